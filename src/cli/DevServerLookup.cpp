/*
 * Works out which dev server a command talks to. It first looks for the server running with the
 * default data folder, then probes the address and HTTP port from the built-in "DevServer"
 * configuration, and each look-up waits at most kProbeTimeout. normalizeServerUrl checks a base
 * URL typed by hand and returns it as scheme, host and optional port.
 */
#include "cli/DevServerLookup.h"

#include "base/Info.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "base/Url.h"
#include "platform/Paths.h"

namespace norva::cli {

std::filesystem::path defaultServeFolder() { return Paths::resolve(std::nullopt).data / "devserver"; }

std::string configuredServerUrl() {
  auto dev = Info::builtIn().get("DevServer");
  Value d = dev && dev->is_object() ? *dev : Value::object();
  std::string address = memberString(d, "address").value_or("127.0.0.1");
  auto port = d.find("httpPort");
  // A missing or non-integer "httpPort" falls back to 8470, and a missing "address" falls back to
  // 127.0.0.1.
  int http = port != d.end() && port->is_number_integer() ? port->get<int>() : 8470;
  return "http://" + address + ":" + std::to_string(http);
}

std::optional<devserver::ServerState> findDefaultServer() {
  if (auto s = devserver::findServer(defaultServeFolder(), kProbeTimeout)) return s;
  return devserver::probeServer(configuredServerUrl(), kProbeTimeout);
}

std::optional<std::string> normalizeServerUrl(const std::string& url, std::string* why) {
  auto u = Url::parse(url);
  std::string scheme = u ? asciiLower(u->scheme) : "";
  if (!u || (scheme != "http" && scheme != "https") || !u->host || u->host->empty()) {
    if (why) *why = "not an http:// or https:// URL: " + url;
    return std::nullopt;
  }
  bool digits = u->port.find_first_not_of("0123456789") == std::string::npos;
  // An empty port passes, because find_first_not_of returns npos on an empty string. "123456"
  // fails on length, and "99999" fails on value.
  if (!digits || u->port.size() > 5 || (!u->port.empty() && parseNumber<int>(u->port).value_or(0) > 65535)) {
    if (why) *why = "not a port number: " + u->port;
    return std::nullopt;
  }
  // A path made only of slashes, such as "/" or "//", is accepted and then dropped from the
  // result.
  if (!u->user.empty() || u->path.find_first_not_of('/') != std::string::npos || u->query || u->fragment) {
    if (why) *why = "give the server's base URL without a path, like " + configuredServerUrl() + ": " + url;
    return std::nullopt;
  }
  return scheme + "://" + *u->host + (u->port.empty() ? "" : ":" + u->port);
}

}  // namespace norva::cli
