#include "platform/CookieStore.h"

#include "base/Strings.h"
#include "base/Url.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>

namespace norva {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// What a time point can hold (nanoseconds in 64 bits: about ±292 years).
const std::int64_t kMaxRepresentableSeconds =
    std::chrono::duration_cast<seconds>(system_clock::duration::max()).count() - 1;

system_clock::time_point fromSeconds(std::int64_t s) {
  s = std::clamp<std::int64_t>(s, -kMaxRepresentableSeconds, kMaxRepresentableSeconds);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(seconds(s)));
}

std::int64_t toSeconds(system_clock::time_point t) {
  return std::chrono::duration_cast<seconds>(t.time_since_epoch()).count();
}

// Control characters would end the header line they travel in.
bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

bool isIpAddress(const std::string& host) {
  if (!host.empty() && host.front() == '[') return true;
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool domainMatches(const std::string& host, const std::string& domain) {
  std::string d = asciiLower(domain), h = asciiLower(host);
  if (d.empty()) return false;
  if (d.front() == '.') {
    std::string bare = d.substr(1);
    if (h == bare) return true;
    // An address has no parent domains.
    return !isIpAddress(h) && h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0;
  }
  return h == d;
}

bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (cookiePath.empty() || cookiePath == "/") return true;
  if (!startsWith(requestPath, cookiePath)) return false;
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
         requestPath[cookiePath.size()] == '/';
}

// A registry's suffix ("cn", "com.cn", "github.io"): nobody may set cookies for
// all the sites under it. The list is the one built into libpsl; unknown
// top-level names count as suffixes, as browsers treat them.
bool isPublicSuffix(const std::string& domain) {
  if (const psl_ctx_t* psl = psl_builtin()) return psl_is_public_suffix(psl, domain.c_str()) != 0;
  // A libpsl without its list: at least no top-level name.
  return domain.find('.') == std::string::npos;
}

// RFC 7231 IMF-fixdate, also the older RFC 850 and asctime forms; seconds since
// the epoch, however far away (the caller clamps).
std::optional<std::int64_t> parseHttpDate(const std::string& text) {
  for (const char* fmt : {"%a, %d %b %Y %H:%M:%S", "%a, %d-%b-%Y %H:%M:%S", "%A, %d-%b-%y %H:%M:%S",
                          "%a %b %d %H:%M:%S %Y"}) {
    std::tm tm{};
    if (!strptime(text.c_str(), fmt, &tm)) continue;
    // Years past 9999 are not dates a server means; 1601 is where cookie dates begin.
    if (tm.tm_year < 1601 - 1900 || tm.tm_year > 9999 - 1900) return std::nullopt;
    return static_cast<std::int64_t>(timegm(&tm));
  }
  return std::nullopt;
}

// Max-Age: an optional "-" and digits only; anything else is no attribute at all.
// Saturates instead of overflowing.
std::optional<std::int64_t> parseMaxAge(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.size() > 4096) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value < std::numeric_limits<std::int64_t>::max() / 10) value = value * 10 + (c - '0');
    else value = std::numeric_limits<std::int64_t>::max();
  }
  return negative ? -value : value;
}

}  // namespace

std::vector<Cookie> CookieStore::all() const {
  MutexLock lock(mu_);
  return cookies_;
}

void CookieStore::set(Cookie cookie) {
  MutexLock lock(mu_);
  size_t sameDomain = 0;
  for (auto& c : cookies_) {
    if (c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path) {
      c = std::move(cookie);
      return;
    }
    if (c.domain == cookie.domain) ++sameDomain;
  }
  // A site that sets cookies without end must not grow the store (and the
  // archive in the preferences) without end: its oldest cookie makes room.
  if (sameDomain >= kMaxCookiesPerDomain) {
    auto oldest = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) { return c.domain == cookie.domain; });
    cookies_.erase(oldest);
  }
  cookies_.push_back(std::move(cookie));
}

void CookieStore::remove(std::string_view name, std::string_view domain, std::string_view path) {
  MutexLock lock(mu_);
  std::erase_if(cookies_, [&](const Cookie& c) { return c.name == name && c.domain == domain && c.path == path; });
}

void CookieStore::clear() {
  MutexLock lock(mu_);
  cookies_.clear();
}

std::string CookieStore::headerFor(std::string_view url, system_clock::time_point now) const {
  auto u = Url::parse(url);
  if (!u || !u->host || u->host->empty()) return "";
  std::string scheme = asciiLower(u->scheme);
  if (scheme != "http" && scheme != "https") return "";
  std::string path = u->path.empty() ? "/" : u->path;
  std::string out;
  MutexLock lock(mu_);
  for (const auto& c : cookies_) {
    if (!domainMatches(*u->host, c.domain) || !pathMatches(path, c.path)) continue;
    if (c.secure && scheme != "https") continue;
    if (c.expires && *c.expires <= now) continue;
    if (hasControl(c.name) || hasControl(c.value)) continue;
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.value;
  }
  return out;
}

system_clock::time_point CookieStore::expiryAfter(system_clock::time_point now, std::int64_t deltaSeconds) {
  if (deltaSeconds <= 0) return fromSeconds(std::numeric_limits<std::int64_t>::min());
  const std::int64_t from = toSeconds(now);
  const std::int64_t cap = kMaxLifetime.count();
  return fromSeconds(from + std::min(deltaSeconds, cap));
}

void CookieStore::setFromHeader(std::string_view url, std::string_view setCookie, system_clock::time_point now) {
  auto u = Url::parse(url);
  if (!u || !u->host || u->host->empty()) return;
  const std::string host = asciiLower(*u->host);
  std::string_view rest = setCookie;
  auto semi = rest.find(';');
  std::string_view pair = rest.substr(0, semi);
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  Cookie c;
  c.name = trim(pair.substr(0, eq), kHttpWhiteSpace);
  c.value = trim(pair.substr(eq + 1), kHttpWhiteSpace);
  if (c.name.empty() || hasControl(c.name) || hasControl(c.value)) return;
  if (c.name.size() + c.value.size() > kMaxNameAndValueBytes) return;
  c.domain = host;
  const std::string& path = u->path;
  c.path = path.empty() || path.front() != '/' ? "/" : path.substr(0, std::max<size_t>(1, path.rfind('/')));
  std::optional<std::int64_t> maxAge;
  std::optional<std::int64_t> expires;  // an Expires that is no date is no attribute
  while (semi != std::string_view::npos) {
    rest = rest.substr(semi + 1);
    semi = rest.find(';');
    std::string_view attr = rest.substr(0, semi);
    auto aeq = attr.find('=');
    std::string name = asciiLower(trim(attr.substr(0, aeq), kHttpWhiteSpace));
    std::string value(aeq == std::string_view::npos ? std::string_view{} : trim(attr.substr(aeq + 1), kHttpWhiteSpace));
    if (name == "domain" && !value.empty()) {
      std::string d = asciiLower(value);
      while (!d.empty() && d.front() == '.') d.erase(0, 1);
      if (d.empty()) continue;
      if (d == host) {
        // A site may name itself; for an address or a registry name that stays
        // a cookie of this host alone.
        c.domain = isIpAddress(host) || isPublicSuffix(d) ? host : "." + d;
        continue;
      }
      // Only a parent of this host's name, and never a registry's suffix that
      // other sites share ("Domain=cn" from evil.cn must not reach m.norva.cn).
      if (isIpAddress(host) || !domainMatches(host, "." + d) || isPublicSuffix(d)) return;
      c.domain = "." + d;
    } else if (name == "path" && !value.empty() && value.front() == '/') {
      c.path = value;
    } else if (name == "expires") {
      expires = parseHttpDate(value);
    } else if (name == "max-age") {
      if (auto m = parseMaxAge(value)) maxAge = m;
    } else if (name == "secure") {
      c.secure = true;
    } else if (name == "httponly") {
      c.httpOnly = true;
    }
  }
  // Max-Age wins over Expires; both are capped, so a date in year 9999 or a
  // Max-Age of 2^63-1 is a long-lived cookie, never an overflow.
  if (maxAge) {
    c.expires = expiryAfter(now, *maxAge);
  } else if (expires) {
    const std::int64_t from = toSeconds(now);
    c.expires = *expires <= from ? fromSeconds(std::numeric_limits<std::int64_t>::min())
                                 : expiryAfter(now, *expires - from);
  }
  if (c.expires && *c.expires <= now) {
    remove(c.name, c.domain, c.path);
    return;
  }
  set(std::move(c));
}

namespace {

Value bytesOf(const std::string& s) { return Value::binary(Bytes(s.begin(), s.end())); }

// A text member of either archive form: byte string (current) or UTF-8 text (older).
std::optional<std::string> textOf(const Value& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end()) return std::nullopt;
  if (it->is_binary()) {
    const auto& b = it->get_binary();
    return std::string(b.begin(), b.end());
  }
  if (it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

constexpr char kArchiveFormat[] = "norva-cookies";

}  // namespace

Bytes CookieStore::archive() const {
  // Names and values are bytes as the servers sent them (a GBK nickname is not
  // UTF-8), so they travel as CBOR byte strings: nothing here can refuse them.
  Value list = Value::array();
  for (const auto& c : all()) {
    Value item = Value::object();
    item["name"] = bytesOf(c.name);
    item["value"] = bytesOf(c.value);
    item["domain"] = bytesOf(c.domain);
    item["path"] = bytesOf(c.path);
    item["secure"] = c.secure;
    item["httpOnly"] = c.httpOnly;
    if (c.expires) item["expires"] = toSeconds(*c.expires);
    list.push_back(std::move(item));
  }
  Value root = Value::object();
  root["format"] = kArchiveFormat;
  root["version"] = 2;
  root["cookies"] = std::move(list);
  return Value::to_cbor(root);
}

std::optional<std::vector<Cookie>> CookieStore::unarchive(const Bytes& bytes) {
  // Version 2 is CBOR; version 1 was JSON text, still read so an update keeps the login.
  auto root = parseCbor(bytes);
  if (!root || memberString(*root, "format") != kArchiveFormat)
    root = parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!root || memberString(*root, "format") != kArchiveFormat) return std::nullopt;
  auto it = root->find("cookies");
  if (it == root->end() || !it->is_array()) return std::nullopt;
  std::vector<Cookie> out;
  for (const auto& item : *it) {
    if (!item.is_object()) continue;
    auto name = textOf(item, "name");
    auto value = textOf(item, "value");
    auto domain = textOf(item, "domain");
    if (!name || !value || !domain || name->empty()) continue;
    Cookie c;
    c.name = *name;
    c.value = *value;
    c.domain = *domain;
    c.path = textOf(item, "path").value_or("/");
    auto flag = [&](const char* key) {
      auto f = item.find(key);
      return f != item.end() && f->is_boolean() && f->get<bool>();
    };
    c.secure = flag("secure");
    c.httpOnly = flag("httpOnly");
    if (auto e = item.find("expires"); e != item.end() && e->is_number_integer()) {
      // Unsigned CBOR integers above 2^63 read back as unsigned; both saturate.
      std::int64_t s = e->is_number_unsigned() && e->get<std::uint64_t>() > std::uint64_t(INT64_MAX)
                           ? INT64_MAX
                           : e->get<std::int64_t>();
      c.expires = fromSeconds(s);
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace norva
