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
// synchronize() hands the values to the kernel before it returns: they are
// written whole to a temp file that is renamed to "<file>.pending", so an app
// that is killed right after still finds them at the next start, and a failure
// (no folder, disk full) is reported by the call itself. Making them survive a
// power loss — fsync, rename over the file, fsync of the folder — is the
// flusher thread's work, off the caller's thread: those disk waits cost
// milliseconds each, and the app synchronizes after every write, often on the
// loop thread. Each stage is renamed into place whole, so a crash or power loss
// at any point leaves a whole older or newer set of values; a power loss may
// lose the last writes, never the file. At start the newest whole stage wins:
// "<file>.pending", then "<file>.flushing", then the file itself.
//
// Owned by the host. Thread-safe.
#pragma once

#include "base/Log.h"
#include "base/Mutex.h"
#include "platform/Preferences.h"

#include <condition_variable>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace norva {

class FilePreferences final : public MemoryPreferences {
 public:
  FilePreferences(std::filesystem::path file, Log& log);
  // Waits for the flusher: what was synchronized is on disk when it returns.
  ~FilePreferences() override;
  bool synchronize() override;
  const std::filesystem::path& file() const { return file_; }

  // Why the file could not be read at start; none when it was read, moved aside
  // as damaged, or absent. While set, nothing is ever written.
  const std::optional<std::string>& readError() const { return readError_; }

 private:
  void load();
  bool loadStage(const std::filesystem::path& stage);
  void moveAside(const std::string& why);
  void scheduleFlush();
  void flushLoop();
  void flushOnce();
  void closeReplacedStages();
  std::filesystem::path stagePath(const char* suffix) const;

  std::filesystem::path file_;
  Log& log_;
  Mutex writeMu_;              // one writer at a time
  Mutex flushMu_;
  std::condition_variable_any flushCv_;
  bool flushDue_ GUARDED_BY(flushMu_) = false;
  bool stopping_ GUARDED_BY(flushMu_) = false;
  std::thread flusher_ GUARDED_BY(flushMu_);  // started by the first write
  // The newest stage written, held open: the next stage renamed over it then
  // only unlinks it, and the disk work of freeing it (with online discard, a
  // wait on the device) happens when the flusher closes it, off the writer's
  // thread.
  int stageFd_ GUARDED_BY(writeMu_) = -1;
  std::vector<int> replacedStages_ GUARDED_BY(flushMu_);  // for the flusher to close
  std::uint64_t writtenGeneration_ GUARDED_BY(mu_) = 0;
  bool everWritten_ GUARDED_BY(mu_) = false;
  std::optional<std::string> readError_;
  bool refusalLogged_ GUARDED_BY(writeMu_) = false;
};

}  // namespace norva
