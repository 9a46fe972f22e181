// Finding the dev server a tool should talk to, so nobody copies ports by hand:
// from a data folder the server runs with (its "server.json"), else the one of
// the default folder, else the configured address. Shared by `norva app` and the
// `norva serve` admin commands.
#pragma once

#include "devserver/ServerState.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace norva::cli {

// How long a look-up waits for a server on loopback to answer.
inline constexpr std::chrono::milliseconds kProbeTimeout{2000};

// The folder `norva serve` uses without --data-dir.
std::filesystem::path defaultServeFolder();
// "http://127.0.0.1:8470" from the app's configuration.
std::string configuredServerUrl();
// The running server of the default folder, else the one at the configured
// address; none when neither answers.
std::optional<devserver::ServerState> findDefaultServer();

// Checks a base URL given by hand: http or https, a host, nothing after the
// port but an optional "/". The URL without its trailing "/", or why not.
std::optional<std::string> normalizeServerUrl(const std::string& url, std::string* why);

}  // namespace norva::cli
