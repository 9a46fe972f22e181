// The image cache as the conversation view uses it: a thumbnail found in memory,
// a thumbnail found on disk (read and decoded), and the memory 1,000 cached
// thumbnails hold. Thumbnails are 200 x 100 pictures, the size a 230 x 125 image
// button shows, stored as the cache writes them (JPEG, quality 100).
//
// After the runs a summary prints the disk hit as a multiple of the memory hit,
// and the bytes per thumbnail: as the cache accounts them and as the allocator
// saw them (mallinfo2, heap and mapped blocks).
//
//   bench_image_cache [--benchmark_filter=...]
#include "pms/image/ImageCodec.h"
#include "pms/image/OvelaImageCache.h"
#include "support/TestEnv.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace norva;
using pms::ImageRef;
using pms::OvelaImageCache;

constexpr int kThumbnails = 1000;
constexpr int kWidth = 200, kHeight = 100;

std::string keyOf(int i) { return fmt::format("http://127.0.0.1:8080/attach/{}.jpg", i); }

// A photo-like picture: smooth areas with some texture, different per index.
std::shared_ptr<pms::Image> thumbnail(int seed) {
  auto image = std::make_shared<pms::Image>();
  image->width = kWidth;
  image->height = kHeight;
  image->rgba.resize(kWidth * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &image->rgba[(y * kWidth + x) * 4];
      p[0] = static_cast<std::uint8_t>(x + seed);
      p[1] = static_cast<std::uint8_t>(y * 2 + ((x * 7 + y * 13 + seed) % 17));
      p[2] = static_cast<std::uint8_t>((x ^ y) + seed * 3);
      p[3] = 255;
    }
  return image;
}

// One app instance whose cache holds kThumbnails on disk (and, when asked, in memory).
struct Fixture {
  explicit Fixture(bool inMemory) {
    cache = OvelaImageCache::create(env.env());
    for (int i = 0; i < kThumbnails; ++i) cache->storeImage(thumbnail(i), keyOf(i));
    env.work.drain();
    if (!inMemory) cache->clearMemory();
  }
  test::TestEnv env;
  std::unique_ptr<OvelaImageCache> cache;
};

void memoryHit(benchmark::State& state) {
  Fixture f(true);
  int i = 0;
  for (auto _ : state) {
    ImageRef image = f.cache->imageFromKey(keyOf(i));
    benchmark::DoNotOptimize(image);
    if (!image) state.SkipWithError("miss");
    i = (i + 1) % kThumbnails;
  }
}

void diskHit(benchmark::State& state) {
  Fixture f(false);
  int i = 0;
  for (auto _ : state) {
    // Emptying memory (one image) keeps every lookup a disk hit.
    f.cache->clearMemory();
    ImageRef image = f.cache->imageFromKey(keyOf(i));
    benchmark::DoNotOptimize(image);
    if (!image) state.SkipWithError("miss");
    i = (i + 1) % kThumbnails;
  }
}

std::size_t heapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct MemoryFigures {
  double allocatorBytes = 0;
  double accountedBytes = 0;
  double fileBytes = 0;
};
MemoryFigures memoryFigures;

// Not a timing: fills a cache with 1,000 thumbnails read from disk and reports
// what they hold, as counters.
void thousandThumbnails(benchmark::State& state) {
  Fixture f(false);
  std::size_t files = 0;
  for (int i = 0; i < kThumbnails; ++i) files += std::filesystem::file_size(f.cache->cachePathForKey(keyOf(i)));
  for (auto _ : state) {
    state.PauseTiming();
    f.cache->clearMemory();
    malloc_trim(0);
    const std::size_t before = heapInUse();
    state.ResumeTiming();
    for (int i = 0; i < kThumbnails; ++i) benchmark::DoNotOptimize(f.cache->imageFromKey(keyOf(i)));
    state.PauseTiming();
    memoryFigures.allocatorBytes = static_cast<double>(heapInUse() - before) / kThumbnails;
    memoryFigures.accountedBytes = static_cast<double>(f.cache->memoryCost()) / kThumbnails;
    memoryFigures.fileBytes = static_cast<double>(files) / kThumbnails;
    state.ResumeTiming();
  }
  state.counters["bytes_per_thumbnail"] = memoryFigures.allocatorBytes;
  state.counters["accounted_per_thumbnail"] = memoryFigures.accountedBytes;
  state.counters["file_bytes_per_thumbnail"] = memoryFigures.fileBytes;
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
        micros_[r.benchmark_name()] = r.GetAdjustedRealTime();
        cpuMicros_[r.benchmark_name()] = r.GetAdjustedCPUTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
  void printSummary() const {
    const double memory = at("memory_hit", micros_), disk = at("disk_hit", micros_);
    const double memoryCpu = at("memory_hit", cpuMicros_), diskCpu = at("disk_hit", cpuMicros_);
    std::printf("\nimage cache, %d x %d thumbnails\n", kWidth, kHeight);
    if (memory > 0 && disk > 0 && memoryCpu > 0 && diskCpu > 0)
      std::printf("  hit from memory %.3f us (CPU %.3f), from disk %.1f us (CPU %.1f): disk / memory = %.0fx (CPU %.0fx)\n",
                  memory, memoryCpu, disk, diskCpu, disk / memory, diskCpu / memoryCpu);
    if (memoryFigures.allocatorBytes > 0)
      std::printf("  1,000 thumbnails in memory: %.0f bytes each by the allocator (%.0f accounted by the cache,"
                  " %d of pixels = %.3fx), file on disk %.0f bytes each\n",
                  memoryFigures.allocatorBytes, memoryFigures.accountedBytes, kWidth * kHeight * 4,
                  memoryFigures.allocatorBytes / (kWidth * kHeight * 4), memoryFigures.fileBytes);
  }

 private:
  static double at(const std::string& name, const std::map<std::string, double>& from) {
    auto it = from.find(name);
    return it == from.end() ? 0 : it->second;
  }
  std::map<std::string, double> micros_, cpuMicros_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("memory_hit", memoryHit)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("disk_hit", diskHit)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("thousand_thumbnails", thousandThumbnails)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary();
  benchmark::Shutdown();
  return 0;
}
