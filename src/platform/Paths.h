// Paths: where the app keeps its files. By default under the XDG folders of the
// user; one --data-dir puts everything (documents, caches, preferences) under a
// single folder, which is how tests and support tools keep installations apart.
#pragma once

#include <filesystem>
#include <optional>

namespace norva {

struct Paths {
  std::filesystem::path documents;    // the message store lives here
  std::filesystem::path caches;       // URL cache, image cache, crash reports
  std::filesystem::path data;         // preferences and the device identifier
  // The app's read-only resources (images, pages); NORVA_RESOURCES overrides.
  std::filesystem::path resources = defaultResources();

  static std::filesystem::path defaultResources();

  // XDG_DATA_HOME/norva and XDG_CACHE_HOME/norva, or everything under dataDir.
  static Paths resolve(const std::optional<std::filesystem::path>& dataDir);
  // Creates the three folders; false when one cannot be created.
  bool create() const;
};

}  // namespace norva
