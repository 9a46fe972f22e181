// FilePreferences: the standard preferences store kept in one file (CBOR, which
// holds every value type including bytes exactly).
//
// At start the file is read once:
// - absent: the store starts empty (a new installation);
// - read, but not a preferences file (it fails to decode): it is moved aside
//   with a log line and the store starts empty, so a damaged file never stops
//   the app;
// - present but unreadable (permissions, a folder in its place, an I/O error):
//   the file is left exactly as it is, the reason is logged and kept in
//   readError(), and the store is read-only: values set during the run live in
//   memory only and synchronize() refuses (false, one log line), so the file of
//   the real installation is never replaced by an empty one. The owner decides
//   whether to run at all (the tools refuse to, rather than act as a new
//   installation).
//
// synchronize() replaces the file atomically — temp file, fsync, rename, fsync of
// the folder — so a crash at any point leaves either the old or the new file whole.
//
// Owned by the host. Thread-safe.
#pragma once

#include "base/Log.h"
#include "base/Mutex.h"
#include "platform/Preferences.h"

#include <filesystem>
#include <optional>
#include <string>

namespace norva {

class FilePreferences final : public MemoryPreferences {
 public:
  FilePreferences(std::filesystem::path file, Log& log);
  bool synchronize() override;
  const std::filesystem::path& file() const { return file_; }

  // Why the file could not be read at start; none when it was read, moved aside
  // as damaged, or absent. While set, nothing is ever written.
  const std::optional<std::string>& readError() const { return readError_; }

 private:
  void load();
  void moveAside(const std::string& why);
  std::filesystem::path file_;
  Log& log_;
  Mutex writeMu_;              // one writer at a time
  std::uint64_t writtenGeneration_ GUARDED_BY(mu_) = 0;
  bool everWritten_ GUARDED_BY(mu_) = false;
  std::optional<std::string> readError_;
  bool refusalLogged_ GUARDED_BY(writeMu_) = false;
};

}  // namespace norva
