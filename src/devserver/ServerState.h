// ServerState: what a running dev server writes into its data folder
// ("server.json") so other tools find it from the folder alone — its loopback
// ports, its admin URL and the CA file clients trust — instead of having ports
// copied from its first line by hand. Written when the server has started,
// removed when it stops; a file left behind by a killed server is recognised
// because nothing (or another server) answers at its address.
//
// Plain functions; any thread.
#pragma once

#include "base/Value.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace norva::devserver {

inline constexpr char kServerStateFile[] = "server.json";

struct ServerState {
  int pid = 0;
  uint16_t httpPort = 0;
  uint16_t httpsPort = 0;  // 0: no https listener
  std::string baseUrl;     // the admin API and path-dispatched use
  std::string caFile;
  std::string dataDir;

  Value toValue() const;
  static std::optional<ServerState> fromValue(const Value& v);
};

// Writes atomically (temp file, rename), so a reader never sees half a file.
[[nodiscard]] bool writeServerState(const std::filesystem::path& dataDir, const ServerState& state,
                                    std::string* error);
// The state in `dataDir`, when there is a well-formed one.
std::optional<ServerState> readServerState(const std::filesystem::path& dataDir);
void removeServerState(const std::filesystem::path& dataDir);

// The dev server answering at `baseUrl` ("http://127.0.0.1:8470"), told by its
// own status call; none when nothing (or something else) answers in time.
std::optional<ServerState> probeServer(const std::string& baseUrl, std::chrono::milliseconds timeout);
// The dev server running with `dataDir`: its state file, checked by asking the
// server at that address whether it is the one of this folder.
std::optional<ServerState> findServer(const std::filesystem::path& dataDir, std::chrono::milliseconds timeout);

}  // namespace norva::devserver
