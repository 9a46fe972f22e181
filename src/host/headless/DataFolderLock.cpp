/*
 * Takes an exclusive, non-blocking flock on a lock file in the data folder, creating both as
 * needed, and writes the holder's pid into it so a refused process can report who holds it. The
 * returned object owns the descriptor. A move hands the descriptor over and leaves the source at
 * -1, so exactly one object closes it and so releases the lock.
 */
#include "host/headless/DataFolderLock.h"

#include "base/Numbers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace norva {

std::optional<DataFolderLock> DataFolderLock::acquire(const std::filesystem::path& folder,
                                                      const std::string& lockName, std::optional<Held>* held,
                                                      std::string* error) {
  // Cleared first, so `held` is set only when another process holds the lock.
  if (held) held->reset();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) {
    if (error) *error = "cannot use data folder " + folder.string() + (ec ? ": " + ec.message() : ": not a folder");
    return std::nullopt;
  }
  auto file = folder / lockName;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = "cannot open " + file.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // LOCK_NB makes a busy lock fail at once with EWOULDBLOCK instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EWOULDBLOCK) {
      // The holder wrote its pid when it took the lock.
      char text[32] = {};
      // One byte is kept back so the text stays null-terminated; an empty file leaves pid 0.
      ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
      Held h;
      if (n > 0) h.pid = static_cast<pid_t>(leadingInteger(text));
      if (held) *held = h;
      if (error) *error = "data folder " + folder.string() + " is in use";
    } else if (error) {
      *error = "cannot lock " + file.string() + ": " + std::strerror(err);
    }
    ::close(fd);
    return std::nullopt;
  }
  std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating first drops a longer pid left by an earlier holder.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock holds all the same; only the holder's pid stays unknown to others.
  }
  return DataFolderLock(fd, std::move(file));
}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    // The lock this object holds is released before it takes over the other's.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    file_ = std::move(other.file_);
    other.fd_ = -1;
  }
  return *this;
}

DataFolderLock::~DataFolderLock() {
  // The file stays: removing it would race with a newcomer that opened it already.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace norva
