#include "host/headless/FilePreferences.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

namespace norva {
namespace {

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

void FilePreferences::load() {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return;
  std::ifstream in(file_, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Value v = in.bad() ? Value(Value::value_t::discarded)
                     : Value::from_cbor(bytes, /*strict=*/true, /*allow_exceptions=*/false);
  if (!v.is_discarded() && v.is_object()) {
    replaceAll(v);
    std::lock_guard lock(mu_);
    writtenGeneration_ = generation_;
    return;
  }
  auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  auto aside = file_;
  aside += ".corrupt-" + std::to_string(stamp);
  std::filesystem::rename(file_, aside, ec);
  log_.f("Preferences file {} is unreadable; moved aside to {}{}", file_.string(), aside.string(),
         ec ? " (move failed: " + ec.message() + ")" : "");
}

bool FilePreferences::synchronize() {
  std::lock_guard writeLock(writeMu_);
  std::vector<std::uint8_t> bytes;
  std::uint64_t generation;
  {
    std::lock_guard lock(mu_);
    generation = generation_;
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
  bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), file_.c_str()) == 0;
  if (!ok) {
    log_.f("Preferences synchronize failed: {}", std::strerror(errno));
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename itself is durable only once the folder is synced.
  fsyncPath(file_.parent_path(), O_RDONLY | O_DIRECTORY);
  std::lock_guard lock(mu_);
  writtenGeneration_ = generation;
  everWritten_ = true;
  return true;
}

}  // namespace norva
