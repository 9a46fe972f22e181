#include "platform/CookieStore.h"

#include "platform/Url.h"

#include <algorithm>
#include <ctime>

namespace norva {
namespace {

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

bool domainMatches(const std::string& host, const std::string& domain) {
  std::string d = asciiLower(domain), h = asciiLower(host);
  if (d.empty()) return false;
  if (d.front() == '.') {
    std::string bare = d.substr(1);
    return h == bare || (h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0);
  }
  return h == d;
}

bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (cookiePath.empty() || cookiePath == "/") return true;
  if (!startsWith(requestPath, cookiePath)) return false;
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
         requestPath[cookiePath.size()] == '/';
}

// RFC 7231 IMF-fixdate, also the older RFC 850 and asctime forms curl's peers send.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(const std::string& text) {
  std::tm tm{};
  for (const char* fmt : {"%a, %d %b %Y %H:%M:%S", "%a, %d-%b-%Y %H:%M:%S", "%A, %d-%b-%y %H:%M:%S",
                          "%a %b %d %H:%M:%S %Y"}) {
    tm = {};
    if (strptime(text.c_str(), fmt, &tm)) return std::chrono::system_clock::from_time_t(timegm(&tm));
  }
  return std::nullopt;
}

}  // namespace

std::vector<Cookie> CookieStore::all() const {
  std::lock_guard lock(mu_);
  return cookies_;
}

void CookieStore::set(Cookie cookie) {
  std::lock_guard lock(mu_);
  for (auto& c : cookies_) {
    if (c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path) {
      c = std::move(cookie);
      return;
    }
  }
  cookies_.push_back(std::move(cookie));
}

void CookieStore::remove(std::string_view name, std::string_view domain, std::string_view path) {
  std::lock_guard lock(mu_);
  std::erase_if(cookies_, [&](const Cookie& c) { return c.name == name && c.domain == domain && c.path == path; });
}

void CookieStore::clear() {
  std::lock_guard lock(mu_);
  cookies_.clear();
}

std::string CookieStore::headerFor(std::string_view url, std::chrono::system_clock::time_point now) const {
  auto u = Url::parse(url);
  if (!u || !u->host) return "";
  std::string scheme = asciiLower(u->scheme);
  std::string path = u->path.empty() ? "/" : u->path;
  std::string out;
  std::lock_guard lock(mu_);
  for (const auto& c : cookies_) {
    if (!domainMatches(*u->host, c.domain) || !pathMatches(path, c.path)) continue;
    if (c.secure && scheme != "https") continue;
    if (c.expires && *c.expires <= now) continue;
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.value;
  }
  return out;
}

void CookieStore::setFromHeader(std::string_view url, std::string_view setCookie,
                                std::chrono::system_clock::time_point now) {
  auto u = Url::parse(url);
  if (!u || !u->host || u->host->empty()) return;
  std::string_view rest = setCookie;
  auto semi = rest.find(';');
  std::string_view pair = rest.substr(0, semi);
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  Cookie c;
  c.name = trimmed(pair.substr(0, eq));
  c.value = trimmed(pair.substr(eq + 1));
  if (c.name.empty()) return;
  c.domain = asciiLower(*u->host);
  std::string defaultPath = u->path.empty() ? "/" : u->path.substr(0, std::max<size_t>(1, u->path.rfind('/')));
  c.path = defaultPath;
  std::optional<long long> maxAge;
  while (semi != std::string_view::npos) {
    rest = rest.substr(semi + 1);
    semi = rest.find(';');
    std::string_view attr = rest.substr(0, semi);
    auto aeq = attr.find('=');
    std::string name = asciiLower(trimmed(attr.substr(0, aeq)));
    std::string value = aeq == std::string_view::npos ? "" : trimmed(attr.substr(aeq + 1));
    if (name == "domain" && !value.empty()) {
      std::string d = asciiLower(value);
      if (d.front() != '.') d = "." + d;
      // A server may only set cookies for its own domain or a parent of it.
      if (!domainMatches(*u->host, d)) return;
      c.domain = d;
    } else if (name == "path" && !value.empty() && value.front() == '/') {
      c.path = value;
    } else if (name == "expires") {
      c.expires = parseHttpDate(value);
    } else if (name == "max-age") {
      try {
        maxAge = std::stoll(value);
      } catch (...) {
      }
    } else if (name == "secure") {
      c.secure = true;
    } else if (name == "httponly") {
      c.httpOnly = true;
    }
  }
  if (maxAge) c.expires = now + std::chrono::seconds(*maxAge);
  if (c.expires && *c.expires <= now) {
    remove(c.name, c.domain, c.path);
    return;
  }
  set(std::move(c));
}

Bytes CookieStore::archive() const {
  Value list = Value::array();
  for (const auto& c : all()) {
    Value item = {{"name", c.name}, {"value", c.value}, {"domain", c.domain}, {"path", c.path},
                  {"secure", c.secure}, {"httpOnly", c.httpOnly}};
    if (c.expires)
      item["expires"] = std::chrono::duration_cast<std::chrono::seconds>(c.expires->time_since_epoch()).count();
    list.push_back(std::move(item));
  }
  Value root = {{"format", "norva-cookies"}, {"version", 1}, {"cookies", std::move(list)}};
  std::string text = root.dump();
  return Bytes(text.begin(), text.end());
}

std::optional<std::vector<Cookie>> CookieStore::unarchive(const Bytes& bytes) {
  auto root = parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!root || memberString(*root, "format") != "norva-cookies") return std::nullopt;
  auto it = root->find("cookies");
  if (it == root->end() || !it->is_array()) return std::nullopt;
  std::vector<Cookie> out;
  for (const auto& item : *it) {
    if (!item.is_object()) continue;
    auto name = memberString(item, "name");
    auto value = memberString(item, "value");
    auto domain = memberString(item, "domain");
    if (!name || !value || !domain) continue;
    Cookie c;
    c.name = *name;
    c.value = *value;
    c.domain = *domain;
    c.path = memberString(item, "path").value_or("/");
    auto flag = [&](const char* key) {
      auto f = item.find(key);
      return f != item.end() && f->is_boolean() && f->get<bool>();
    };
    c.secure = flag("secure");
    c.httpOnly = flag("httpOnly");
    if (auto e = item.find("expires"); e != item.end() && e->is_number_integer())
      c.expires = std::chrono::system_clock::time_point(std::chrono::seconds(e->get<long long>()));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace norva
