// DataFolderLock: one running instance per data folder. The app and the dev
// server each keep state in their folder that a second process would overwrite
// (preferences, the control socket, the SQLite state), so whoever runs takes an
// exclusive flock on a file in the folder and holds it until it ends. The kernel
// drops the lock when the process dies, however it dies, so a crash never leaves
// a folder locked.
//
// A second instance learns who holds the folder and stops with a clear line. A
// host that should hand its command line over instead (a window host opened
// again from a desktop menu) sends it through the running app's control socket
// (HeadlessApp::sendToControlSocket) rather than starting.
//
// Owned by whoever runs the instance. Not copyable; movable.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace norva {

class DataFolderLock {
 public:
  struct Held {
    pid_t pid = 0;  // 0 when the holder could not be told
  };

  // Creates the folder if needed and takes the lock on `folder/lockName`.
  // Without the lock: `held` tells who has it, or `error` says why the folder
  // cannot be used.
  static std::optional<DataFolderLock> acquire(const std::filesystem::path& folder, const std::string& lockName,
                                               std::optional<Held>* held, std::string* error);

  DataFolderLock(DataFolderLock&& other) noexcept : fd_(other.fd_), file_(std::move(other.file_)) { other.fd_ = -1; }
  DataFolderLock& operator=(DataFolderLock&& other) noexcept;
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  ~DataFolderLock();

  const std::filesystem::path& file() const { return file_; }

 private:
  DataFolderLock(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {}
  int fd_ = -1;
  std::filesystem::path file_;
};

}  // namespace norva
