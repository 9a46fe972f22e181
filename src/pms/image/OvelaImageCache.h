// OvelaImageCache: the push client's two-level image cache — decoded images in
// memory, and one file per image in "<caches>/ImageCache" named by the MD5 of the
// key (32 lower-case hex digits, no extension), holding the image as JPEG at
// quality 100 or the bytes the caller handed in. Files outlive the process until
// cleanDisk finds them 7 days old.
//
// Disk writes run one at a time on the cache's own WorkQueue and never block the
// caller; a file is written under a temporary name and renamed into place, so a
// reader never sees half an image. clearMemory drops the writes still queued.
//
// Memory is held to `memoryLimit` bytes (least recently used images go first; they
// stay on disk) and let go on a memory warning or when the app goes to the
// background; the app's end runs cleanDisk. Those three arrive as the platform's
// notifications on the centre (see ImageNames.h).
//
// A cache folder that cannot be made or written (read-only, full) costs only the
// disk level: a log line says why, memory goes on working.
//
// One per app instance, owned by the push client. Main (loop) thread only, except
// that the application notifications may be posted from any thread.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/Env.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/WorkQueue.h"
#include "pms/image/Image.h"
#include "pms/image/ImageCodec.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace norva::pms {

struct OvelaImageCacheOptions {
  std::size_t memoryLimit = 256u * 1024 * 1024;
  ImageLimits limits{};
};

class OvelaImageCache {
 public:
  using Options = OvelaImageCacheOptions;

  static constexpr std::chrono::seconds kMaxCacheAge{604800};  // 7 days
  static constexpr int kJpegQuality = 100;

  // The cache of an app instance: Env's caches folder, a queue from makeWorkQueue.
  static std::unique_ptr<OvelaImageCache> create(Env& env, Options options = {});

  OvelaImageCache(RunLoop& loop, NotificationCenter& notifications, Log& log, const Clock& clock,
                  const std::filesystem::path& cachesDirectory, std::unique_ptr<WorkQueue> cacheInQueue,
                  Options options = {});
  // Runs the writes still queued, then goes.
  ~OvelaImageCache();
  OvelaImageCache(const OvelaImageCache&) = delete;
  OvelaImageCache& operator=(const OvelaImageCache&) = delete;

  // Memory and disk (JPEG at quality 100). Nothing without an image and a key.
  void storeImage(ImageRef image, const std::string& key);
  // toDisk false: memory only.
  void storeImage(ImageRef image, const std::string& key, bool toDisk);
  // The common path: with imageData and toDisk, those bytes become the key's file;
  // without bytes nothing is written.
  void storeImage(ImageRef image, std::optional<std::string> imageData, const std::string& key, bool toDisk);

  // Memory first, then (fromDisk) the key's file, which joins the memory cache.
  // nullptr for an empty key or when neither level has a usable image.
  [[nodiscard]] ImageRef imageFromKey(const std::string& key, bool fromDisk = true);

  // Forgets the key in memory and on disk, queued write included.
  void removeImageForKey(const std::string& key);
  // Empties memory and drops the disk writes still queued.
  void clearMemory();
  // Deletes every file under the folder whose modification time is 7 days before
  // now or earlier.
  void cleanDisk();

  // MD5 of the key's UTF-8 bytes as 32 lower-case hex digits.
  static std::string cachedFileNameForKey(const std::string& key);
  std::filesystem::path cachePathForKey(const std::string& key) const;
  const std::filesystem::path& diskCachePath() const { return diskCachePath_; }

  // Bytes held by images in memory, and their count.
  std::size_t memoryCost() const { return memoryCost_; }
  std::size_t memoryCount() const { return memCache_.size(); }

 private:
  struct Entry {
    ImageRef image;
    std::list<std::string>::iterator recent;
  };
  struct WriteLedger;

  void remember(const std::string& key, ImageRef image);
  void forget(const std::string& key);
  void queueWrite(const std::string& key, ImageRef image, std::optional<std::string> bytes);
  // Application events may come from any thread; the caches are the loop's.
  void onLoop(void (OvelaImageCache::*operation)());

  RunLoop& loop_;
  NotificationCenter& notifications_;
  Log& log_;
  const Clock& clock_;
  Options options_;
  std::filesystem::path diskCachePath_;
  std::unordered_map<std::string, Entry> memCache_;
  std::list<std::string> recent_;  // most recently used first
  std::size_t memoryCost_ = 0;
  std::shared_ptr<WriteLedger> ledger_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<WorkQueue> cacheInQueue_;  // last: destroyed first, running its writes
};

}  // namespace norva::pms
