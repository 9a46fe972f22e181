/*
 * Picks the app's folders, either under one given data directory or from the XDG variables with
 * fallbacks under HOME, and creates them.
 */
#include "platform/Paths.h"

#include <cstdlib>
#include <system_error>

namespace norva {
namespace {
// A variable that is unset or set to nothing counts as absent and gives the fallback.
std::filesystem::path envPath(const char* name, const std::filesystem::path& fallback) {
  const char* v = std::getenv(name);
  if (v && *v) return v;
  return fallback;
}
}  // namespace

std::filesystem::path Paths::defaultResources() {
  const char* v = std::getenv("NORVA_RESOURCES");
  if (v && *v) return v;
  return std::filesystem::path(NORVA_SOURCE_DIR) / "resources";
}

Paths Paths::resolve(const std::optional<std::filesystem::path>& dataDir) {
  if (dataDir) {
    // A relative directory is made absolute against the current directory: "x" gives
    // <cwd>/x/Documents, <cwd>/x/Caches and <cwd>/x/Data.
    auto root = std::filesystem::absolute(*dataDir);
    return {root / "Documents", root / "Caches", root / "Data", defaultResources()};
  }
  const char* home = std::getenv("HOME");
  // With no HOME the folders land under /tmp, for example /tmp/.local/share/norva/Documents.
  std::filesystem::path h = home && *home ? home : "/tmp";
  auto data = envPath("XDG_DATA_HOME", h / ".local/share") / "norva";
  auto cache = envPath("XDG_CACHE_HOME", h / ".cache") / "norva";
  // Here caches is the norva folder itself, and documents sits inside data.
  return {data / "Documents", cache, data, defaultResources()};
}

bool Paths::create() const {
  std::error_code ec;
  // Stops at the first folder that fails; resources are never created.
  for (const auto& p : {documents, caches, data}) {
    std::filesystem::create_directories(p, ec);
    if (ec) return false;
  }
  return true;
}

}  // namespace norva
