/*
 * Saves, loads and checks the small JSON file through which a running dev server is found from its
 * data folder alone. writeServerState serialises ServerState::toValue into a temporary file and
 * renames it over the real one, and readServerState parses it back through fromValue, which
 * rejects missing, zero or out-of-range ports. findServer reads the file, asks the address in it
 * for its admin status through probeServer, and accepts the answer only when the reported data
 * folder is the same one.
 */
#include "devserver/ServerState.h"

#include "base/Numbers.h"
#include "devserver/DevServer.h"

#include <httplib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <limits>

namespace norva::devserver {
namespace {

namespace fs = std::filesystem;

// Accepts only integer members within 0–65535: a string, a float or 70000 all give none, so a
// hand-edited file cannot wrap into a wrong port.
std::optional<uint16_t> port(const Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_number_integer()) return std::nullopt;
  auto n = it->get<int64_t>();
  if (n < 0 || n > std::numeric_limits<uint16_t>::max()) return std::nullopt;
  return static_cast<uint16_t>(n);
}

// "127.0.0.1:8470" or "[::1]:8470" → 8470.
std::optional<uint16_t> portOf(const Value& v, const char* key) {
  auto text = memberString(v, key);
  if (!text) return std::nullopt;
  // rfind takes the last colon, so "[::1]:8470" yields "8470" despite the colons inside the
  // brackets; an empty, non-numeric or zero tail gives none.
  auto colon = text->rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  auto n = parseNumber<uint16_t>(std::string_view(*text).substr(colon + 1));
  if (!n || *n == 0) return std::nullopt;
  return n;
}

}  // namespace

Value ServerState::toValue() const {
  return {{"pid", pid},         {"httpPort", httpPort}, {"httpsPort", httpsPort},
          {"baseUrl", baseUrl}, {"caFile", caFile},     {"dataDir", dataDir}};
}

std::optional<ServerState> ServerState::fromValue(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  ServerState s;
  auto http = port(v, "httpPort");
  auto https = port(v, "httpsPort");
  auto base = memberString(v, "baseUrl");
  // The http port must be non-zero and the base URL non-empty, while an https port of 0 is
  // accepted and means no https listener.
  if (!http || *http == 0 || !https || !base || base->empty()) return std::nullopt;
  s.httpPort = *http;
  s.httpsPort = *https;
  s.baseUrl = *base;
  s.caFile = memberString(v, "caFile").value_or("");
  s.dataDir = memberString(v, "dataDir").value_or("");
  // The pid is optional and stays 0 when absent or not an integer.
  if (auto it = v.find("pid"); it != v.end() && it->is_number_integer()) s.pid = it->get<int>();
  return s;
}

bool writeServerState(const fs::path& dataDir, const ServerState& state, std::string* error) {
  auto file = dataDir / kServerStateFile;
  auto temp = file;
  // The process id in the temporary name keeps two processes writing into the same folder from
  // sharing one temporary file.
  temp += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    out << toJson(state.toValue(), 2) << "\n";
    // A failed write stops here, before the rename, so the state file keeps its previous contents.
    if (!out.flush()) {
      if (error) *error = "cannot write " + temp.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) {
    // The leftover temporary file is removed; a failure of that removal is ignored.
    fs::remove(temp, ec);
    if (error) *error = "cannot write " + file.string();
    return false;
  }
  return true;
}

std::optional<ServerState> readServerState(const fs::path& dataDir) {
  std::ifstream in(dataDir / kServerStateFile);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto v = parseJson(text);
  // Unparsable JSON and a document that fromValue rejects both give none.
  return v ? ServerState::fromValue(*v) : std::nullopt;
}

void removeServerState(const fs::path& dataDir) {
  std::error_code ec;
  // The error_code overload means a file that is already gone raises nothing.
  fs::remove(dataDir / kServerStateFile, ec);
}

std::optional<ServerState> probeServer(const std::string& baseUrl, std::chrono::milliseconds timeout) {
  try {
    httplib::Client client(baseUrl);
    if (!client.is_valid()) return std::nullopt;
    client.set_connection_timeout(timeout);
    client.set_read_timeout(timeout);
    auto answer = client.Get(std::string(kAdminPrefix) + "status");
    // Any transport failure, including the timeout, or any status other than 200 counts as no
    // server.
    if (!answer || answer->status != 200) return std::nullopt;
    auto status = parseJson(answer->body);
    if (!status || !status->is_object()) return std::nullopt;
    ServerState s;
    auto http = portOf(*status, "http");
    if (!http) return std::nullopt;
    s.httpPort = *http;
    // The status answer's "proxy" member, when present, replaces the address that was probed.
    s.httpsPort = portOf(*status, "https").value_or(0);
    s.baseUrl = memberString(*status, "proxy").value_or(baseUrl);
    s.caFile = memberString(*status, "caFile").value_or("");
    s.dataDir = memberString(*status, "dataDir").value_or("");
    return s;
  } catch (const std::exception&) {
    return std::nullopt;  // a URL httplib cannot take
  }
}

std::optional<ServerState> findServer(const fs::path& dataDir, std::chrono::milliseconds timeout) {
  auto state = readServerState(dataDir);
  if (!state) return std::nullopt;
  auto live = probeServer(state->baseUrl, timeout);
  // A port of a server that was killed may have been taken by another one since.
  if (!live || live->dataDir != state->dataDir) return std::nullopt;
  // The status answer carries no pid, so the one recorded in the file is kept.
  live->pid = state->pid;
  return live;
}

}  // namespace norva::devserver
