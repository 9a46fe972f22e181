// FilePreferences: the standard preferences store kept in one file (CBOR, which
// holds every value type including bytes exactly).
//
// A file that cannot be read or parsed at start is moved aside (with a log line)
// and the store starts empty, so a damaged file never stops the app. synchronize()
// replaces the file atomically — temp file, fsync, rename, fsync of the folder —
// so a crash at any point leaves either the old or the new file whole.
//
// Owned by the host. Thread-safe.
#pragma once

#include "platform/Log.h"
#include "platform/Preferences.h"

#include <filesystem>

namespace norva {

class FilePreferences final : public MemoryPreferences {
 public:
  FilePreferences(std::filesystem::path file, Log& log);
  bool synchronize() override;
  const std::filesystem::path& file() const { return file_; }

 private:
  void load();
  std::filesystem::path file_;
  Log& log_;
  std::mutex writeMu_;              // one writer at a time
  std::uint64_t writtenGeneration_ = 0;
  bool everWritten_ = false;
};

}  // namespace norva
