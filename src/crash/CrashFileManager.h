// CrashFileManager: the crash reporter's directory tree under the app's caches
// folder: root = caches/"com.crashkit.data"/<bundle id, "/" → "_">, and below
// root/"v3" the state directories "active", "pending", "processing", "prepared"
// and the launch marker "launchmarker".
//
// Owned by the kit. Thread-safe (it keeps no state but paths).
#pragma once

#include "base/Log.h"

#include <chrono>

#include <filesystem>
#include <string>
#include <vector>

namespace norva::crash {

class CrashFileManager {
 public:
  struct Entry {
    std::filesystem::path path;
    std::string extension;  // without the dot; "" when none
  };

  CrashFileManager(const std::filesystem::path& caches, const std::string& bundleIdentifier, Log& log);

  const std::filesystem::path& rootPath() const { return root_; }
  const std::filesystem::path& structurePath() const { return structure_; }
  std::filesystem::path activePath() const { return structure_ / "active"; }
  std::filesystem::path pendingPath() const { return structure_ / "pending"; }
  std::filesystem::path processingPath() const { return structure_ / "processing"; }
  std::filesystem::path preparedPath() const { return structure_ / "prepared"; }
  std::filesystem::path launchMarkerPath() const { return structure_ / "launchmarker"; }

  // Deletes the whole root when it holds the legacy layout (root/"sendable").
  void removeLegacyStructure();
  // Creates "active", "processing" and "prepared"; false with a log line on failure.
  [[nodiscard]] bool createStructure();
  // Entries of a directory with full path and extension, names beginning with
  // "." skipped, in name order. Empty when the directory cannot be read.
  std::vector<Entry> contentsOfDirectory(const std::filesystem::path& dir) const;
  bool fileExists(const std::filesystem::path& p) const;
  bool removeItem(const std::filesystem::path& p) const;
  bool moveItem(const std::filesystem::path& from, const std::filesystem::path& to) const;
  bool createDirectory(const std::filesystem::path& p) const;
  // Empty file with mode 0644.
  bool createFile(const std::filesystem::path& p) const;
  void removeContentsOfAllStateDirectories() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path structure_;
  Log& log_;
};

// One report directory (one run of the app), named by the run's execution identifier.
class CrashInternalReport {
 public:
  explicit CrashInternalReport(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }
  void setPath(std::filesystem::path p) { path_ = std::move(p); }
  std::string identifier() const { return directoryName(); }
  std::string directoryName() const { return path_.filename().string(); }
  std::filesystem::path metadataPath() const;
  std::filesystem::path binaryImagePath() const;
  std::filesystem::path pathForContentFile(const std::string& name) const { return path_ / name; }

  // A report with a crash or a recorded error is sent; others are deleted.
  bool needsToBeSubmitted() const;
  bool isCrash() const;
  // When the run started: its metadata's start time, else the directory's time.
  std::chrono::system_clock::time_point creationDate() const;

 private:
  bool hasAny(std::initializer_list<const char*> names) const;
  std::filesystem::path path_;
};

}  // namespace norva::crash
