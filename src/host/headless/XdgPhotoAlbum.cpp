/*
 * Saves pictures into a folder from a work queue and answers on the run loop. save stamps the
 * current time and counts the request in pending_; its task picks the bytes to store, and write
 * puts them in a hidden .part file, syncs it to disk and hard-links it to the first free numbered
 * name. The result is posted to the loop, where pending_ drops and done is called.
 */
#include "host/headless/XdgPhotoAlbum.h"

#include "platform/DateFormat.h"
#include "pms/image/ImageCodec.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace norva {
namespace {

std::filesystem::path home() {
  const char* h = std::getenv("HOME");
  // An unset or empty HOME falls back to /tmp.
  return h && *h ? std::filesystem::path(h) : std::filesystem::path("/tmp");
}

// XDG_PICTURES_DIR="$HOME/Pictures" from user-dirs.dirs; empty when absent.
std::filesystem::path fromUserDirs() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path file =
      (config && *config ? std::filesystem::path(config) : home() / ".config") / "user-dirs.dirs";
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const std::string key = "XDG_PICTURES_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // Quotes are stripped first; "$HOME/Pictures" becomes home()/"Pictures" and a bare "$HOME" the
    // home folder itself. Values neither under $HOME nor absolute are skipped and the search goes
    // on.
    if (value.rfind("$HOME", 0) == 0) return home() / value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return {};
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

pms::box::PhotoAlbum::Result write(const std::filesystem::path& folder, const std::string& stamp,
                                   const std::string& bytes, const char* extension) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return {false, folder.string() + " : " + ec.message()};
  // The pid in the name and O_EXCL keep two processes from sharing one aside file; if that name
  // already exists, the save fails rather than overwrite it.
  const std::filesystem::path aside = folder / (".norva-" + stamp + "-" + std::to_string(::getpid()) + ".part");
  int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return {false, aside.string() + " : " + std::strerror(errno)};
  bool ok = writeAll(fd, bytes);
  // errno is kept at once, since the fsync and close that follow may change it.
  int error = errno;
  if (ok && ::fsync(fd) != 0) ok = false, error = errno;
  if (::close(fd) != 0 && ok) ok = false, error = errno;
  if (!ok) {
    ::unlink(aside.c_str());
    return {false, aside.string() + " : " + std::strerror(error)};
  }
  // Numbers run from 1 to 9999: when -1 and -2 already exist for this stamp, the picture becomes
  // -3.
  for (int n = 1; n < 10000; ++n) {
    const std::filesystem::path target = folder / ("norva-" + stamp + "-" + std::to_string(n) + extension);
    // link() never replaces: a name already taken tries the next number.
    if (::link(aside.c_str(), target.c_str()) == 0) {
      ::unlink(aside.c_str());
      return {true, target.string()};
    }
    if (errno != EEXIST) {
      error = errno;
      ::unlink(aside.c_str());
      return {false, target.string() + " : " + std::strerror(error)};
    }
  }
  ::unlink(aside.c_str());
  return {false, folder.string() + " : no free name"};
}

}  // namespace

XdgPhotoAlbum::XdgPhotoAlbum(RunLoop& loop, const Clock& clock, std::unique_ptr<WorkQueue> queue,
                             std::filesystem::path folder)
    : loop_(loop), clock_(clock), folder_(std::move(folder)), queue_(std::move(queue)) {}

// Destroying the queue first lets a ThreadWorkQueue finish the writes already dispatched while
// loop_ and the other members still exist.
XdgPhotoAlbum::~XdgPhotoAlbum() { queue_.reset(); }

std::filesystem::path XdgPhotoAlbum::picturesFolder() {
  auto named = fromUserDirs();
  return named.empty() ? home() / "Pictures" : named;
}

void XdgPhotoAlbum::save(pms::ImageRef image, std::optional<std::string> bytes, std::function<void(Result)> done) {
  const std::string stamp = formatNow(clock_, "yyyyMMdd-HHmmss");
  // Both the increment here and the decrement in the posted answer run on the loop thread; each
  // task holds its own reference to the counter.
  ++*pending_;
  auto task = [this, image = std::move(image), bytes = std::move(bytes), done = std::move(done), stamp,
               folder = folder_, pending = pending_]() mutable {
    Result result;
    // Ready JPEG or PNG bytes are stored unchanged; only otherwise is the image encoded as PNG.
    if (bytes && pms::ImageCodec::looksLikeJpeg(*bytes)) {
      result = write(folder, stamp, *bytes, ".jpg");
    } else if (bytes && pms::ImageCodec::looksLikePng(*bytes)) {
      result = write(folder, stamp, *bytes, ".png");
    } else if (!image) {
      result = {false, "no picture"};
    } else if (auto png = pms::ImageCodec::encodePng(*image)) {
      result = write(folder, stamp, *png, ".png");
    } else {
      result = {false, "the picture could not be encoded"};
    }
    loop_.post([done = std::move(done), result = std::move(result), pending] {
      --*pending;
      done(result);
    });
  };
  // Without a queue the write runs inside save, but the answer is still posted, so done never runs
  // before save returns.
  if (queue_)
    queue_->dispatch(std::move(task));
  else
    task();
}

}  // namespace norva
