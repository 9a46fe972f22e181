#include "host/headless/FilePreferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace norva {
namespace {

// Far beyond what the app stores; a bigger file is not one of ours.
constexpr size_t kMaxFileBytes = 64u * 1024 * 1024;

// How long a flush waits for more writes to come and join it: the longest a
// power loss may take back the last synchronized values.
constexpr auto kFlushGathering = std::chrono::milliseconds(50);

// Replaced stages held open until the flusher closes them: a start-up's burst
// fits; a writer that never pauses frees the rest itself rather than run out
// of descriptors.
constexpr size_t kMaxReplacedStagesHeld = 64;

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

bool fsyncPath(const std::filesystem::path& p, int flags) {
  int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

FilePreferences::FilePreferences(std::filesystem::path file, Log& log) : file_(std::move(file)), log_(log) {
  load();
}

FilePreferences::~FilePreferences() {
  std::thread flusher;
  {
    MutexLock lock(flushMu_);
    stopping_ = true;
    flusher.swap(flusher_);
  }
  flushCv_.notify_all();
  if (flusher.joinable()) flusher.join();
  closeReplacedStages();
  MutexLock writeLock(writeMu_);
  if (stageFd_ >= 0) ::close(stageFd_);
}

std::filesystem::path FilePreferences::stagePath(const char* suffix) const {
  auto p = file_;
  p += suffix;
  return p;
}

// A stage left by a run that ended before its flush. True when it held a whole
// store, which is then the newest state; one that is not whole (cut short by a
// power loss) is removed, and the older stages are read instead.
bool FilePreferences::loadStage(const std::filesystem::path& stage) {
  int fd = ::open(stage.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxFileBytes;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t off = 0;
    while (ok && off < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + off, bytes.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else off += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  if (ok) {
    auto v = parseCbor(bytes);
    if (v && v->is_object()) {
      replaceAll(*v);
      return true;
    }
  }
  log_.f("Preferences stage {} is not whole; removed, the older state is read", stage.string());
  ::unlink(stage.c_str());
  return false;
}

void FilePreferences::load() {
  for (const char* suffix : {".pending", ".flushing"}) {
    if (loadStage(stagePath(suffix))) {
      // Written by this installation, never flushed: the flusher finishes it.
      {
        MutexLock lock(mu_);
        writtenGeneration_ = generation_;
        everWritten_ = true;
      }
      scheduleFlush();
      return;
    }
  }
  // Opened without blocking (a FIFO in its place must not hang the start) and
  // only a regular file is read.
  int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return;  // a new installation
    readError_ = std::strerror(errno);
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      readError_ = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
      readError_ = std::strerror(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
      readError_ = "not a regular file";
    }
  }
  std::vector<std::uint8_t> bytes;
  bool tooLarge = false;
  if (!readError_) {
    unsigned char buffer[64 * 1024];
    while (true) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        readError_ = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      if (bytes.size() + static_cast<size_t>(n) > kMaxFileBytes) {
        tooLarge = true;
        break;
      }
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
  }
  if (fd >= 0) ::close(fd);
  if (readError_) {
    log_.f("Preferences file {} cannot be read ({}); it is left as it is and nothing is saved this run",
           file_.string(), *readError_);
    return;
  }
  if (tooLarge) {
    moveAside("larger than any preferences file");
    return;
  }
  auto v = parseCbor(bytes);
  if (v && v->is_object()) {
    replaceAll(*v);
    MutexLock lock(mu_);
    writtenGeneration_ = generation_;
    return;
  }
  moveAside("unreadable");
}

void FilePreferences::moveAside(const std::string& why) {
  std::error_code ec;
  auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  auto aside = file_;
  aside += ".corrupt-" + std::to_string(stamp);
  std::filesystem::rename(file_, aside, ec);
  log_.f("Preferences file {} is {}; moved aside to {}{}", file_.string(), why, aside.string(),
         ec ? " (move failed: " + ec.message() + ")" : "");
}

bool FilePreferences::synchronize() {
  MutexLock writeLock(writeMu_);
  std::vector<std::uint8_t> bytes;
  std::uint64_t generation;
  {
    MutexLock lock(mu_);
    generation = generation_;
    if (readError_) {
      // The real installation's file stays untouched; only a change is a failure.
      if (generation == writtenGeneration_) return true;
      if (!refusalLogged_)
        log_.f("Preferences not saved: {} could not be read at start ({})", file_.string(), *readError_);
      refusalLogged_ = true;
      return false;
    }
    if (everWritten_ && generation == writtenGeneration_) return true;
    Value all = Value::object();
    for (const auto& [k, v] : values_) all[k] = v;
    bytes = Value::to_cbor(all);
  }

  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  auto tmp = file_;
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_.f("Preferences synchronize failed: cannot create {}: {}", tmp.string(), std::strerror(errno));
    return false;
  }
  bool ok = writeAll(fd, bytes);
  // A copy stays open (see stageFd_); closing the first still reports what a
  // file system only reports at close.
  const int held = ok ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  ok = (::close(fd) == 0) && ok && held >= 0;
  if (ok) ok = ::rename(tmp.c_str(), stagePath(".pending").c_str()) == 0;
  if (!ok) {
    log_.f("Preferences synchronize failed: {}", std::strerror(errno));
    if (held >= 0) ::close(held);
    ::unlink(tmp.c_str());
    return false;
  }
  if (stageFd_ >= 0) {
    int closeNow = -1;
    {
      MutexLock lock(flushMu_);
      if (replacedStages_.size() < kMaxReplacedStagesHeld)
        replacedStages_.push_back(stageFd_);
      else
        closeNow = stageFd_;
    }
    if (closeNow >= 0) ::close(closeNow);
  }
  stageFd_ = held;
  {
    MutexLock lock(mu_);
    writtenGeneration_ = generation;
    everWritten_ = true;
  }
  scheduleFlush();
  return true;
}

void FilePreferences::scheduleFlush() {
  {
    MutexLock lock(flushMu_);
    flushDue_ = true;
    if (!flusher_.joinable() && !stopping_) flusher_ = std::thread([this] { flushLoop(); });
  }
  flushCv_.notify_all();
}

void FilePreferences::flushLoop() {
  for (;;) {
    {
      MutexLock lock(flushMu_);
      while (!flushDue_ && !stopping_) flushCv_.wait(flushMu_);
      if (!flushDue_) return;  // stopping, and everything is flushed
      // The app writes in bursts (a start-up sets about twenty values): one
      // flush for the burst keeps the disk free for the others' waits.
      const auto gathered = std::chrono::steady_clock::now() + kFlushGathering;
      while (!stopping_ && flushCv_.wait_until(flushMu_, gathered) != std::cv_status::timeout) {
      }
      flushDue_ = false;
    }
    flushOnce();
  }
}

// Takes the newest stage out of the writers' way, makes its content durable, and
// only then puts it in place of the file: the file is always a whole store.
void FilePreferences::closeReplacedStages() {
  std::vector<int> replaced;
  {
    MutexLock lock(flushMu_);
    replaced.swap(replacedStages_);
  }
  for (int fd : replaced) ::close(fd);
}

void FilePreferences::flushOnce() {
  closeReplacedStages();
  const auto pending = stagePath(".pending");
  const auto flushing = stagePath(".flushing");
  {
    MutexLock writeLock(writeMu_);
    if (::rename(pending.c_str(), flushing.c_str()) != 0 && errno != ENOENT) {
      log_.f("Preferences flush failed: {}", std::strerror(errno));
      return;
    }
  }
  if (::access(flushing.c_str(), F_OK) != 0) return;
  if (!fsyncPath(flushing, O_RDONLY) || ::rename(flushing.c_str(), file_.c_str()) != 0) {
    // The stage stays and is read first at the next start.
    log_.f("Preferences flush failed: {}", std::strerror(errno));
    return;
  }
  // The rename itself is durable only once the folder is synced.
  fsyncPath(file_.parent_path(), O_RDONLY | O_DIRECTORY);
}

}  // namespace norva
