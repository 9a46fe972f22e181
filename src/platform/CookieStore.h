// CookieStore: the shared cookie storage of the app — the web pages, the shell's
// own cookie writes and archived cookies all meet here.
//
// Cookies follow the browsers' rules: a server sets cookies for its own host or a
// parent domain of it, never for an address's neighbours or a registry's suffix
// ("cn", "com.cn"; the public suffix list built into libpsl); a lifetime is capped
// at kMaxLifetime however far away Expires or Max-Age point; Secure cookies travel
// over https only.
//
// One per app instance, owned by the host. Thread-safe. Cookies keep the order in
// which they were first stored; setting a cookie replaces the one with the same
// name, domain and path in place.
#pragma once

#include "base/Mutex.h"
#include "base/Value.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // ".norva.cn" covers every host under it; "m.norva.cn" that host only
  // Name, value and path are bytes as the server sent them, not necessarily UTF-8.
  std::string path = "/";
  std::optional<std::chrono::system_clock::time_point> expires;  // none = session cookie
  bool secure = false;
  bool httpOnly = false;

  bool operator==(const Cookie&) const = default;
};

class CookieStore {
 public:
  // The longest a cookie lives from the moment it is set (what browsers allow).
  static constexpr std::chrono::seconds kMaxLifetime{400LL * 24 * 60 * 60};
  // A site's cookies beyond this push out its oldest one.
  static constexpr std::size_t kMaxCookiesPerDomain = 180;
  // Longer Set-Cookie pairs are ignored, as browsers do.
  static constexpr std::size_t kMaxNameAndValueBytes = 4096;

  std::vector<Cookie> all() const;
  void set(Cookie cookie);
  void remove(std::string_view name, std::string_view domain, std::string_view path);
  void clear();

  // Cookies to send to `url` (http or https; domain and path match, secure only
  // over https, not expired at `now`), as one "Cookie" header value; empty when
  // none. Asked anew for every request and every redirect hop.
  std::string headerFor(std::string_view url, std::chrono::system_clock::time_point now) const;
  // Stores one Set-Cookie header received from `url`. An expiry in the past
  // deletes the cookie. Malformed headers, and Domain attributes the host may
  // not claim, are ignored (the whole cookie is dropped).
  void setFromHeader(std::string_view url, std::string_view setCookie,
                     std::chrono::system_clock::time_point now);

  // `now` plus a lifetime in seconds, capped at kMaxLifetime; zero or less is
  // already past. Never overflows.
  static std::chrono::system_clock::time_point expiryAfter(std::chrono::system_clock::time_point now,
                                                           std::int64_t deltaSeconds);

  // Archive of the whole store (order kept) for persisting in the preferences:
  // CBOR, names and values as byte strings, so any bytes a server sent archive.
  // Never fails.
  Bytes archive() const;
  // None when the bytes are not an archive of ours (the older JSON archives
  // are still read).
  static std::optional<std::vector<Cookie>> unarchive(const Bytes& bytes);

 private:
  mutable Mutex mu_;
  std::vector<Cookie> cookies_ GUARDED_BY(mu_);
};

}  // namespace norva
