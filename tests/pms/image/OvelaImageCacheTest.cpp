/*
 * Exercises OvelaImageCache's two tiers: memory, answered at once, and a folder under
 * Caches/ImageCache whose writes wait on the cache's queue until the test drains t.work.
 * imageFromKey with false as its second argument looks only in memory; with the default it falls
 * back to the file, decodes it and keeps the result in memory. The tests cover naming, which store
 * calls reach disk, how clearing and removal treat queued writes, age-based cleaning, application
 * notifications and the least-recently-used limit. They also check how a blocked folder, a
 * size-limited file system and damaged files are logged while memory keeps working.
 */
#include "pms/image/OvelaImageCache.h"

#include "ImageFixtures.h"
#include "pms/image/ImageNames.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

namespace norva::pms {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using imagetest::gradientImage;

// A missing or unreadable file leaves the stream failed, so the iterator range is empty and the
// result is an empty string.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The ofstream is a temporary, so it is flushed and closed at the end of this statement, before a
// caller sets the file's time.
void writeAll(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The error_code overloads turn a missing folder into an empty list instead of an exception; names
// are relative to dir and sorted, so comparisons ignore listing order.
std::vector<std::string> filesUnder(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) names.push_back(fs::relative(it->path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

class ImageCacheTest : public ::testing::Test {
 protected:
  std::unique_ptr<OvelaImageCache> makeCache(OvelaImageCache::Options options = {}) {
    return OvelaImageCache::create(t.env(), options);
  }

  norva::test::TestEnv t;
  std::unique_ptr<OvelaImageCache> cache = makeCache();
  ImageRef image = gradientImage(40, 30);
};

TEST_F(ImageCacheTest, FileNamesAreTheMd5OfTheKeyInLowerCaseHex) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"http://127.0.0.1:8080/attach/1.jpg", "012ffd764e2118a1e64bdd68d881a841"},
      {"이미지 보기", "9771c732d9c0c43311342b0510db430c"},  // the key's UTF-8 bytes
  };
  for (const auto& [key, md5] : cases) {
    EXPECT_EQ(OvelaImageCache::cachedFileNameForKey(key), md5) << key;
  }
  // The disk folder sits under the test root. After draining, storing "abc" leaves exactly one
  // file, named by the digest listed for "abc".
  EXPECT_EQ(cache->diskCachePath(), t.root / "Caches" / "ImageCache");
  cache->storeImage(image, "abc");
  t.work.drain();
  EXPECT_EQ(filesUnder(cache->diskCachePath()), std::vector<std::string>{"900150983cd24fb0d6963f7d28e17f72"});
}

TEST_F(ImageCacheTest, StoringAnswersFromMemoryAtOnceAndWritesTheFileOnTheQueue) {
  const std::string key = "http://127.0.0.1:8080/attach/1.jpg";
  cache->storeImage(image, key);
  EXPECT_EQ(cache->imageFromKey(key, false), image);
  // Nothing has touched the disk yet: the write waits on the cache's queue.
  EXPECT_EQ(t.work.size(), 1u);
  EXPECT_FALSE(fs::exists(cache->cachePathForKey(key)));
  t.work.drain();
  const std::string file = readAll(cache->cachePathForKey(key));
  EXPECT_TRUE(ImageCodec::looksLikeJpeg(file));

  // A later run of the app finds it on disk, and keeps it in memory from then on.
  auto next = makeCache();
  EXPECT_FALSE(next->imageFromKey(key, false));
  // The default lookup reads the file written by the earlier cache and decodes the 40 x 30 image;
  // the memory-only lookup after it returns that same pointer.
  ImageRef fromDisk = next->imageFromKey(key);
  ASSERT_TRUE(fromDisk);
  EXPECT_EQ(fromDisk->width, 40);
  EXPECT_EQ(fromDisk->height, 30);
  EXPECT_EQ(next->imageFromKey(key, false), fromDisk);
}

TEST_F(ImageCacheTest, WhatReachesTheDiskDependsOnTheStoreCall) {
  const std::string png = imagetest::pngOf(5, 5);
  // Only the call that passes bytes with true writes a file, and that file holds those PNG bytes
  // unchanged. Bytes with false, nullopt with true, the memory-only call, the null image and the
  // empty key add no file; the last two are not kept in memory either.
  cache->storeImage(image, png, "given bytes", true);
  cache->storeImage(image, png, "bytes, memory only", false);
  cache->storeImage(image, std::nullopt, "no bytes", true);
  cache->storeImage(image, "memory only", false);
  cache->storeImage(nullptr, "no image");
  cache->storeImage(image, "");
  t.work.drain();
  EXPECT_EQ(readAll(cache->cachePathForKey("given bytes")), png);
  EXPECT_EQ(filesUnder(cache->diskCachePath()),
            std::vector<std::string>{OvelaImageCache::cachedFileNameForKey("given bytes")});
  for (const char* key : {"given bytes", "bytes, memory only", "no bytes", "memory only"})
    EXPECT_EQ(cache->imageFromKey(key, false), image) << key;
  EXPECT_FALSE(cache->imageFromKey("no image"));
  EXPECT_FALSE(cache->imageFromKey(""));
}

TEST_F(ImageCacheTest, ClearMemoryDropsQueuedWritesButKeepsWrittenFiles) {
  cache->storeImage(image, "written");
  t.work.drain();
  cache->storeImage(image, "queued 1");
  cache->storeImage(image, "queued 2");
  // The two stores after the first drain are still queued when memory is cleared, so the drain
  // below writes nothing; "written" is found again by reading its file.
  cache->clearMemory();
  t.work.drain();
  EXPECT_EQ(cache->memoryCount(), 0u);
  EXPECT_EQ(cache->memoryCost(), 0u);
  EXPECT_EQ(filesUnder(cache->diskCachePath()), std::vector<std::string>{OvelaImageCache::cachedFileNameForKey("written")});
  EXPECT_FALSE(cache->imageFromKey("queued 1"));
  EXPECT_TRUE(cache->imageFromKey("written"));
}

TEST_F(ImageCacheTest, RemovingAKeyForgetsItEverywhereIncludingAQueuedWrite) {
  cache->storeImage(image, "on disk");
  t.work.drain();
  cache->storeImage(image, "queued");
  // Removal deletes a written file and also stops the queued write for "queued" from landing; an
  // unknown key is ignored.
  cache->removeImageForKey("on disk");
  cache->removeImageForKey("queued");
  cache->removeImageForKey("never stored");
  t.work.drain();
  EXPECT_TRUE(filesUnder(cache->diskCachePath()).empty());
  EXPECT_FALSE(cache->imageFromKey("on disk"));
  EXPECT_FALSE(cache->imageFromKey("queued"));
}

TEST_F(ImageCacheTest, CleanDiskDeletesFilesSevenDaysOldOrOlder) {
  struct Case {
    std::string file;
    std::chrono::seconds age;
    bool kept;
  };
  // 604800 s is exactly seven days and is deleted, while one second less is kept. A future time is
  // kept, and files in a subfolder are cleaned too. Ages are set relative to t.clock.now().
  const std::vector<Case> cases = {
      {"exactly-7-days", 604800s, false},  {"one-second-younger", 604799s, true}, {"8-days", 691200s, false},
      {"fresh", 0s, true},                 {"from-the-future", -86400s, true},  {"sub/30-days", 2592000s, false},
      {"sub/1-day", 86400s, true},
  };
  const fs::path dir = cache->diskCachePath();
  fs::create_directories(dir / "sub");
  for (const auto& c : cases) {
    writeAll(dir / c.file, "x");
    fs::last_write_time(dir / c.file, std::chrono::file_clock::from_sys(t.clock.now() - c.age));
  }
  cache->cleanDisk();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.file), c.kept) << c.file;
}

TEST_F(ImageCacheTest, ApplicationEventsReleaseMemoryAndCleanTheDisk) {
  for (const char* event : {imagenames::kApplicationDidReceiveMemoryWarning, imagenames::kApplicationDidEnterBackground}) {
    cache->storeImage(image, "k", false);
    t.notifications.post(event);
    EXPECT_EQ(cache->memoryCount(), 0u) << event;
  }
  // Posted from another thread, the release waits for the loop.
  cache->storeImage(image, "k", false);
  // The thread is joined before the check, so a count of 1 shows the release was handed to the
  // loop rather than run on the posting thread.
  std::thread([&] { t.notifications.post(imagenames::kApplicationDidEnterBackground); }).join();
  EXPECT_EQ(cache->memoryCount(), 1u);
  t.loop.runPending();
  EXPECT_EQ(cache->memoryCount(), 0u);

  writeAll(cache->diskCachePath() / "old", "x");
  // Eight days is past the seven-day cut-off, so the cleaning triggered by termination must delete
  // this file before post returns.
  fs::last_write_time(cache->diskCachePath() / "old", std::chrono::file_clock::from_sys(t.clock.now() - 8 * 24h));
  t.notifications.post(imagenames::kApplicationWillTerminate);
  EXPECT_FALSE(fs::exists(cache->diskCachePath() / "old"));

  // A cache that is gone no longer listens.
  cache.reset();
  EXPECT_EQ(t.notifications.observerCount(imagenames::kApplicationDidEnterBackground), 0u);
}

TEST_F(ImageCacheTest, MemoryIsHeldToItsLimitLeastRecentlyUsedFirst) {
  OvelaImageCache::Options options;
  options.memoryLimit = 3 * image->memoryCost();
  cache = makeCache(options);
  for (const char* key : {"a", "b", "c"}) cache->storeImage(image, key);
  ASSERT_TRUE(cache->imageFromKey("a", false));  // "b" is now the least recent
  // Storing "d" evicts "b", the least recently used. The two-argument stores also queued files, so
  // "b" is read back from disk after the drain.
  cache->storeImage(image, "d");
  EXPECT_EQ(cache->memoryCount(), 3u);
  EXPECT_LE(cache->memoryCost(), options.memoryLimit);
  EXPECT_FALSE(cache->imageFromKey("b", false));
  t.work.drain();
  EXPECT_TRUE(cache->imageFromKey("b"));  // still on disk

  // One image over the whole limit is still kept: it is the one being shown.
  ImageRef big = gradientImage(200, 200);
  // A 200 x 200 image costs more than the whole limit: everything else is evicted and it alone
  // stays, so the count drops to 1.
  cache->storeImage(big, "big", false);
  EXPECT_EQ(cache->memoryCount(), 1u);
  EXPECT_EQ(cache->imageFromKey("big", false), big);
}

TEST_F(ImageCacheTest, ACachesFolderThatCannotBeMadeLeavesMemoryWorking) {
  // A file where the folder should be: no permission trick, so it holds as root.
  const fs::path blocked = t.root / "CachesFile";
  writeAll(blocked, "not a folder");
  t.log.clear();
  // Built directly with an InlineQueue, the cache runs each disk write inside storeImage, so the
  // write's log line exists without draining. Folder creation reports "Not a directory" because a
  // file occupies that path.
  cache = std::make_unique<OvelaImageCache>(t.loop, t.notifications, t.log, t.clock, blocked,
                                            std::make_unique<imagetest::InlineQueue>());
  const std::string folder = (blocked / "ImageCache").string();
  EXPECT_TRUE(t.log.contains("Image cache could not create " + folder + " : Not a directory"));
  cache->storeImage(image, "k");
  EXPECT_EQ(cache->imageFromKey("k"), image);
  EXPECT_TRUE(t.log.contains("Image cache could not write " + (blocked / "ImageCache" / OvelaImageCache::cachedFileNameForKey("k")).string() +
                             " : Not a directory"));
  // The remaining calls must leave the blocking file alone: a lookup misses, and cleaning and
  // removal leave its contents as they were.
  EXPECT_FALSE(cache->imageFromKey("other"));
  cache->cleanDisk();
  cache->removeImageForKey("k");
  EXPECT_EQ(readAll(blocked), "not a folder");
}

// Stands in for a full disk: writes past a few kilobytes fail as they would
// with no space left.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered; the hard limit is copied from the saved values. Ignoring
  // SIGXFSZ makes a write past the limit fail with EFBIG, "File too large", instead of ending the
  // process. The limit covers the whole process until the destructor restores both.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(ImageCacheTest, AFullDiskLeavesNoPartialFileAndSaysWhy) {
  // Both writes wait on the queue, so they run only in the drain inside the limited scope. The
  // large JPEG passes 4096 bytes and fails, while the 2 x 2 one fits.
  cache->storeImage(gradientImage(300, 300), "large");
  cache->storeImage(gradientImage(2, 2), "small");
  {
    FileSizeLimit full(4096);
    t.work.drain();
  }
  const std::string path = cache->cachePathForKey("large").string();
  EXPECT_TRUE(t.log.contains("Image cache could not write " + path + " : File too large"));
  // The failed write leaves no partial file, and the image stays in memory.
  EXPECT_EQ(filesUnder(cache->diskCachePath()), std::vector<std::string>{OvelaImageCache::cachedFileNameForKey("small")});
  EXPECT_TRUE(cache->imageFromKey("large", false));
}

TEST_F(ImageCacheTest, DamagedFilesOnDiskAreMissesWithALine) {
  OvelaImageCache::Options options;
  options.limits.maxEncodedBytes = 1000;
  cache = makeCache(options);
  writeAll(cache->cachePathForKey("garbage"), "<html>");
  writeAll(cache->cachePathForKey("cut short"), imagetest::jpegOf(16, 16).substr(0, 200));
  writeAll(cache->cachePathForKey("too big"), std::string(1001, 'x'));
  fs::create_directories(cache->cachePathForKey("a folder"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"garbage", "neither JPEG nor PNG"},
      {"cut short", "corrupt JPEG"},
      {"too big", "1001 bytes is more than the limit of 1000 bytes"},
      {"a folder", "not a regular file"},
  };
  for (const auto& [key, why] : cases) {
    t.log.clear();
    EXPECT_FALSE(cache->imageFromKey(key)) << key;
    // Each damaged entry is a miss with exactly one line naming the path and the reason; a file
    // that does not exist at all is a silent miss.
    ASSERT_EQ(t.log.lines().size(), 1u) << key;
    const std::string prefix = "Image cache could not read " + cache->cachePathForKey(key).string() + " : ";
    EXPECT_EQ(t.log.lines()[0].substr(0, prefix.size()), prefix);
    EXPECT_NE(t.log.lines()[0].find(why), std::string::npos) << t.log.lines()[0];
  }
  t.log.clear();
  EXPECT_FALSE(cache->imageFromKey("simply absent"));
  EXPECT_TRUE(t.log.lines().empty());
}

}  // namespace
}  // namespace norva::pms
