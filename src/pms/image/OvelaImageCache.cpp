/*
 * Keeps decoded images in a memory map ordered by recent use and mirrors each one to a single file
 * per key, written on a background work queue. remember and forget keep memCache_, recent_ and
 * memoryCost_ in step. imageFromKey falls back to the key's file and puts what it decodes back
 * into memory. Each disk write takes a ticket in the shared WriteLedger before it is dispatched,
 * and its file appears only if the ticket is still there at rename time, which is how clearMemory
 * and removeImageForKey cancel writes. Application notifications reach the memory state only
 * through onLoop.
 */
#include "pms/image/OvelaImageCache.h"

#include "base/Mutex.h"
#include "pms/image/ImageNames.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace norva::pms {
namespace fs = std::filesystem;

namespace {

// Turns an errno value into the library's message text for log lines.
std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Nothing on success, else why not.
std::optional<std::string> writeFile(const fs::path& path, std::string_view data) {
  // O_NOFOLLOW makes the open fail when the final path component is a symlink; O_TRUNC makes a
  // reused .part name start empty.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errnoText(errno);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A signal that arrives before anything is written retries the same call.
    if (n < 0 && errno == EINTR) continue;
    // A zero return for a non-empty write counts as failure, so the loop cannot spin forever.
    if (n <= 0) {
      std::string why = n < 0 ? errnoText(errno) : "nothing written";
      ::close(fd);
      return why;
    }
    // Partial writes advance the offset; a 1 MB write that returns 65536 leaves the rest for the
    // next turn.
    done += static_cast<std::size_t>(n);
  }
  // close can report a deferred write error, so its result decides success too.
  if (::close(fd) != 0) return errnoText(errno);
  return std::nullopt;
}

struct FileRead {
  std::optional<std::string> bytes;
  // No bytes and an empty error means a plain miss; no bytes with text means a failure worth
  // logging.
  std::string error;  // empty when the file is simply not there
};

FileRead readFile(const fs::path& path, std::size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // ENOENT gives an empty error, so a file that was never cached is not logged by imageFromKey.
  if (fd < 0) return {std::nullopt, errno == ENOENT ? std::string() : errnoText(errno)};
  // Closes the descriptor on every return path below.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {std::nullopt, errnoText(errno)};
  // fstat on the open descriptor checks the file actually opened, so directories and FIFOs are
  // refused.
  if (!S_ISREG(st.st_mode)) return {std::nullopt, "not a regular file"};
  // The size is checked before allocating; with the default limit of 20971520 bytes, a 30 MB file
  // is refused unread.
  if (static_cast<unsigned long long>(st.st_size) > maxBytes)
    return {std::nullopt, std::to_string(st.st_size) + " bytes is more than the limit of " + std::to_string(maxBytes) +
                              " bytes"};
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::nullopt, errnoText(errno)};
    // The file ended sooner than fstat said; the resize below trims the unread tail.
    if (n == 0) break;  // shrank while we read
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return {std::move(bytes), {}};
}

}  // namespace

// The writes still waiting on the queue, by ticket. A write runs only while its
// ticket is here, and renames its file into place under the lock, so clearing a
// ticket (clearMemory, removeImageForKey) reliably keeps the file from appearing.
struct OvelaImageCache::WriteLedger {
  Mutex mu;
  // Tickets start at 1 and only grow, so within one ledger a ticket is never reused.
  std::uint64_t next GUARDED_BY(mu) = 1;
  // Holding the key lets removeImageForKey drop every write for that key.
  std::unordered_map<std::uint64_t, std::string> queued GUARDED_BY(mu);  // ticket -> key

  // Lets a queued task skip both encoding and writing once its ticket is cleared.
  bool stillQueued(std::uint64_t ticket) {
    MutexLock lock(mu);
    return queued.count(ticket) != 0;
  }
};

std::unique_ptr<OvelaImageCache> OvelaImageCache::create(Env& env, Options options) {
  // Without makeWorkQueue the queue is null, and queueWrite then writes nothing; disk reads still
  // work.
  return std::make_unique<OvelaImageCache>(env.loop, env.notifications, env.log, env.clock, env.paths.caches,
                                           env.makeWorkQueue ? env.makeWorkQueue("ImageCache") : nullptr,
                                           std::move(options));
}

OvelaImageCache::OvelaImageCache(RunLoop& loop, NotificationCenter& notifications, Log& log, const Clock& clock,
                                 const fs::path& cachesDirectory, std::unique_ptr<WorkQueue> cacheInQueue,
                                 Options options)
    : loop_(loop),
      notifications_(notifications),
      log_(log),
      clock_(clock),
      options_(std::move(options)),
      diskCachePath_(cachesDirectory / imagenames::kDiskCacheFolder),
      ledger_(std::make_shared<WriteLedger>()),
      cacheInQueue_(std::move(cacheInQueue)) {
  std::error_code ec;
  fs::create_directories(diskCachePath_, ec);
  // A folder that cannot be made is only logged; each write tries again to create it.
  if (ec) log_.f(imagenames::kLogCacheFolderFailed, diskCachePath_.string(), ec.message());
  // All three observers use this as their token, so the destructor removes them with one call.
  notifications_.addObserver(
      imagenames::kApplicationDidReceiveMemoryWarning, [this](const Notification&) { onLoop(&OvelaImageCache::clearMemory); },
      this);
  notifications_.addObserver(
      imagenames::kApplicationDidEnterBackground, [this](const Notification&) { onLoop(&OvelaImageCache::clearMemory); },
      this);
  notifications_.addObserver(
      imagenames::kApplicationWillTerminate, [this](const Notification&) { onLoop(&OvelaImageCache::cleanDisk); }, this);
}

OvelaImageCache::~OvelaImageCache() { notifications_.removeObserver(this); }

// On the loop thread the operation runs at once; otherwise it is posted, and the expired alive_
// token turns a post that lands after destruction into a no-op.
void OvelaImageCache::onLoop(void (OvelaImageCache::*operation)()) {
  if (loop_.isLoopThread()) {
    (this->*operation)();
    return;
  }
  loop_.post([this, operation, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) (this->*operation)();
  });
}

std::string OvelaImageCache::cachedFileNameForKey(const std::string& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Returns an empty name when the digest call fails or gives anything other than 16 bytes.
  if (EVP_Digest(key.data(), key.size(), digest, &length, EVP_md5(), nullptr) != 1 || length != 16) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  name.reserve(32);
  // Each byte becomes two hex digits, high nibble first, so 16 bytes give 32 characters.
  for (unsigned int i = 0; i < length; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 0x0f];
  }
  return name;
}

fs::path OvelaImageCache::cachePathForKey(const std::string& key) const {
  return diskCachePath_ / cachedFileNameForKey(key);
}

void OvelaImageCache::storeImage(ImageRef image, const std::string& key) { storeImage(std::move(image), key, true); }

void OvelaImageCache::storeImage(ImageRef image, const std::string& key, bool toDisk) {
  // A null image or an empty key stores nothing at either level.
  if (!image || key.empty()) return;
  remember(key, image);
  // Encoding waits for the write queue too, so a large picture costs the caller
  // nothing; an image that cannot be encoded simply stays in memory only.
  if (toDisk) queueWrite(key, std::move(image), std::nullopt);
}

void OvelaImageCache::storeImage(ImageRef image, std::optional<std::string> imageData, const std::string& key,
                                 bool toDisk) {
  if (!image || key.empty()) return;
  remember(key, image);
  // Only bytes the caller supplied are written; this path never encodes.
  if (imageData && toDisk) queueWrite(key, nullptr, std::move(imageData));
}

void OvelaImageCache::queueWrite(const std::string& key, ImageRef image, std::optional<std::string> bytes) {
  // Without a queue the image stays in memory only.
  if (!cacheInQueue_) return;
  std::uint64_t ticket;
  {
    // The ticket is recorded before dispatch, so a clear issued right after this call still
    // catches the write.
    MutexLock lock(ledger_->mu);
    ticket = ledger_->next++;
    ledger_->queued.emplace(ticket, key);
  }
  // The task captures the ledger by shared pointer and the path parts by value rather than this.
  cacheInQueue_->dispatch([ledger = ledger_, ticket, dir = diskCachePath_, name = cachedFileNameForKey(key),
                           image = std::move(image), bytes = std::move(bytes), &log = log_]() mutable {
    if (!ledger->stillQueued(ticket)) return;
    const fs::path path = dir / name;
    // Every failure logs and removes the ticket, so the ledger does not grow with dead entries.
    auto give_up = [&](const std::string& why) {
      log.f(imagenames::kLogCacheWriteFailed, path.string(), why);
      MutexLock lock(ledger->mu);
      ledger->queued.erase(ticket);
    };
    if (!bytes) {
      // JPEG encoding happens here, on the worker thread, not on the caller's.
      bytes = ImageCodec::encodeJpeg(*image, kJpegQuality);
      if (!bytes) return give_up("the image could not be encoded as JPEG");
    }
    std::error_code ec;
    // The folder may have gone since start-up (a user emptying caches).
    fs::create_directories(dir, ec);
    if (ec) return give_up(ec.message());
    // The temporary file sits in the same folder, so the rename below stays on one filesystem.
    const fs::path partial = dir / ("." + name + ".part");
    if (auto why = writeFile(partial, *bytes)) {
      fs::remove(partial, ec);
      return give_up(*why);
    }
    // The lock is held through the rename: a clear either happens first and the file never
    // appears, or happens after and removeImageForKey's remove deletes the finished file.
    MutexLock lock(ledger->mu);
    if (ledger->queued.erase(ticket) == 0) {
      fs::remove(partial, ec);  // dropped while it was being written
      return;
    }
    // The rename replaces any older file for the same key in one step.
    fs::rename(partial, path, ec);
    if (ec) {
      log.f(imagenames::kLogCacheWriteFailed, path.string(), ec.message());
      fs::remove(partial, ec);
    }
  });
}

ImageRef OvelaImageCache::imageFromKey(const std::string& key, bool fromDisk) {
  if (key.empty()) return nullptr;
  if (auto it = memCache_.find(key); it != memCache_.end()) {
    // splice moves the node to the front without invalidating the iterator stored in Entry.
    recent_.splice(recent_.begin(), recent_, it->second.recent);
    return it->second.image;
  }
  if (!fromDisk) return nullptr;
  const fs::path path = cachePathForKey(key);
  // A missing file is a silent miss; a file over maxEncodedBytes is logged and ignored.
  FileRead file = readFile(path, options_.limits.maxEncodedBytes);
  if (!file.bytes) {
    if (!file.error.empty()) log_.f(imagenames::kLogCacheReadFailed, path.string(), file.error);
    return nullptr;
  }
  // Cached files are decoded under the same limits as downloads.
  DecodedImage decoded = ImageCodec::decode(*file.bytes, options_.limits);
  if (!decoded.image) {
    log_.f(imagenames::kLogCacheReadFailed, path.string(), decoded.error);
    return nullptr;
  }
  remember(key, decoded.image);
  return decoded.image;
}

void OvelaImageCache::remember(const std::string& key, ImageRef image) {
  // Forgetting first keeps re-storing a key from counting its cost twice or leaving a stale list
  // node.
  forget(key);
  recent_.push_front(key);
  memoryCost_ += image->memoryCost();
  memCache_.emplace(key, Entry{std::move(image), recent_.begin()});
  // The newest image stays even when it alone is over the limit: it is the one
  // about to be shown.
  while (memoryCost_ > options_.memoryLimit && memCache_.size() > 1) forget(recent_.back());
}

void OvelaImageCache::forget(const std::string& key) {
  auto it = memCache_.find(key);
  if (it == memCache_.end()) return;
  memoryCost_ -= it->second.image->memoryCost();
  recent_.erase(it->second.recent);
  memCache_.erase(it);
}

void OvelaImageCache::removeImageForKey(const std::string& key) {
  if (key.empty()) return;
  forget(key);
  {
    MutexLock lock(ledger_->mu);
    // Every queued write for the key is dropped, whatever its ticket.
    std::erase_if(ledger_->queued, [&](const auto& entry) { return entry.second == key; });
  }
  std::error_code ec;
  // Removes a file already written; an error, such as the file being absent, is ignored.
  fs::remove(cachePathForKey(key), ec);
}

void OvelaImageCache::clearMemory() {
  {
    MutexLock lock(ledger_->mu);
    // Clearing all tickets stops queued writes and makes a write in progress delete its partial
    // file; files already renamed stay.
    ledger_->queued.clear();
  }
  memCache_.clear();
  recent_.clear();
  memoryCost_ = 0;
}

void OvelaImageCache::cleanDisk() {
  // Files whose modification time is at or before now minus 7 days are deleted.
  const auto expiry = clock_.now() - kMaxCacheAge;
  std::error_code ec;
  std::vector<fs::path> expired;
  // The error-code form never throws; an iteration error ends the walk.
  for (fs::recursive_directory_iterator it(diskCachePath_, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    // is_regular_file follows links, so the is_symlink test is what keeps links to files out.
    if (!it->is_regular_file(fileEc) || it->is_symlink(fileEc)) continue;
    auto modified = it->last_write_time(fileEc);
    if (fileEc) continue;
    // The file time is converted to the system clock so it can be compared with expiry.
    if (std::chrono::file_clock::to_sys(modified) <= expiry) expired.push_back(it->path());
  }
  // Paths are gathered first and deleted afterwards, so the walk never runs over a folder it is
  // changing.
  for (const auto& path : expired) fs::remove(path, ec);
}

}  // namespace norva::pms
