// CookieStore: the shared cookie storage of the app — the web pages, the shell's
// own cookie writes and archived cookies all meet here.
//
// One per app instance, owned by the host. Thread-safe. Cookies keep the order in
// which they were first stored; setting a cookie replaces the one with the same
// name, domain and path in place.
#pragma once

#include "platform/Value.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // ".norva.cn" covers every host under it; "m.norva.cn" that host only
  std::string path = "/";
  std::optional<std::chrono::system_clock::time_point> expires;  // none = session cookie
  bool secure = false;
  bool httpOnly = false;

  bool operator==(const Cookie&) const = default;
};

class CookieStore {
 public:
  std::vector<Cookie> all() const;
  void set(Cookie cookie);
  void remove(std::string_view name, std::string_view domain, std::string_view path);
  void clear();

  // Cookies to send to `url` (domain and path match, secure only over https,
  // not expired at `now`), as one "Cookie" header value; empty when none.
  std::string headerFor(std::string_view url, std::chrono::system_clock::time_point now) const;
  // Stores one Set-Cookie header received from `url`. An expiry in the past
  // deletes the cookie. Malformed headers are ignored.
  void setFromHeader(std::string_view url, std::string_view setCookie,
                     std::chrono::system_clock::time_point now);

  // Archive of the whole store (order kept) for persisting in the preferences.
  Bytes archive() const;
  // None when the bytes are not an archive of ours.
  static std::optional<std::vector<Cookie>> unarchive(const Bytes& bytes);

 private:
  mutable std::mutex mu_;
  std::vector<Cookie> cookies_;
};

}  // namespace norva
