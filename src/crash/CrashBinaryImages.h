// CrashBinaryImages: the loaded binary images (executable and shared objects)
// with their load address, size and build id, as "binary_images.crashrecord"
// lines. Collected with dl_iterate_phdr at start and again whenever the loader
// has loaded something since (never in a signal handler); the reports'
// symbolication maps frame addresses to files with it.
//
// Stateless functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace norva::crash {

struct BinaryImage {
  std::string path;
  std::uint64_t base = 0;  // load bias (what dl_iterate_phdr calls dlpi_addr)
  std::uint64_t size = 0;  // span of the loadable segments
  std::string buildId;     // lower-case hex; empty when the image has none
};

class CrashBinaryImages {
 public:
  static std::vector<BinaryImage> collect();
  // The loader's count of objects loaded so far; changes after a dlopen.
  static std::uint64_t loadCount();
  // Writes the whole list (to a temporary name, then renamed over the file).
  [[nodiscard]] static bool write(const std::filesystem::path& file, const std::vector<BinaryImage>& images);
  // Reads a list back; lines that are not whole records are skipped.
  static std::vector<BinaryImage> read(const std::filesystem::path& file);
};

}  // namespace norva::crash
