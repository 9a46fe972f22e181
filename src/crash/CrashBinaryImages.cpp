/*
 * Lists the ELF objects mapped into the process, giving each one's path, load base, span of
 * loadable segments and GNU build id. collect gathers them with dl_iterate_phdr, and write stores
 * them as binary-image sections through a temporary file that is renamed into place. read takes
 * them back line by line as JSON objects keyed by that section. loadCount reads the loader's
 * counter of objects added.
 */
#include "crash/CrashBinaryImages.h"

#include "base/Value.h"
#include "crash/CrashRecordFile.h"
#include "crash/CrashRecordNames.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

namespace norva::crash {
namespace {

// Lower-case hex with the high nibble first, so the bytes 0x0a 0xff give "0aff".
std::string hexOf(const unsigned char* bytes, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

// Note names and descriptors are padded to 4 bytes, and the first GNU build-id note found wins.
// The result is "" when no note matches.
std::string buildIdOf(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    auto* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
      // Rounds up to a multiple of 4: 5 becomes 8, and 4 stays 4.
      size_t nameSize = (note->n_namesz + 3) & ~size_t{3};
      size_t descSize = (note->n_descsz + 3) & ~size_t{3};
      const unsigned char* name = p + sizeof(ElfW(Nhdr));
      const unsigned char* desc = name + nameSize;
      // A descriptor that runs past the end of the segment ends the walk of that segment.
      if (desc + note->n_descsz > end) break;
      // n_namesz 4 counts "GNU" plus its terminating zero; only the three letters are compared.
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::string_view(reinterpret_cast<const char*>(name), 3) == "GNU")
        return hexOf(desc, note->n_descsz);
      p = desc + descSize;
    }
  }
  return "";
}

std::string executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// Returning 0 continues the iteration. An empty name on the first object is taken as the
// executable; objects that still lack a path are dropped.
int addImage(dl_phdr_info* info, size_t, void* data) {
  auto* out = static_cast<std::vector<BinaryImage>*>(data);
  BinaryImage image;
  image.path = info->dlpi_name ? info->dlpi_name : "";
  if (image.path.empty() && out->empty()) image.path = executablePath();
  image.base = info->dlpi_addr;
  // Example: PT_LOAD segments at 0x0 (size 0x1000) and 0x2000 (size 0x500) give a size of 0x2500.
  // With no PT_LOAD segment, the size is 0.
  std::uint64_t low = UINT64_MAX, high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    low = std::min<std::uint64_t>(low, ph.p_vaddr);
    high = std::max<std::uint64_t>(high, ph.p_vaddr + ph.p_memsz);
  }
  image.size = high > low ? high - low : 0;
  image.buildId = buildIdOf(info);
  if (!image.path.empty()) out->push_back(std::move(image));
  return 0;
}

// dlpi_adds is read only when the passed size shows the struct reaches that far; otherwise
// loadCount stays 0.
int countLoads(dl_phdr_info* info, size_t size, void* data) {
  if (size >= offsetof(dl_phdr_info, dlpi_adds) + sizeof info->dlpi_adds)
    *static_cast<std::uint64_t*>(data) = info->dlpi_adds;
  return 1;  // the first object carries the counter
}

}  // namespace

std::vector<BinaryImage> CrashBinaryImages::collect() {
  std::vector<BinaryImage> images;
  dl_iterate_phdr(&addImage, &images);
  return images;
}

std::uint64_t CrashBinaryImages::loadCount() {
  std::uint64_t adds = 0;
  dl_iterate_phdr(&countLoads, &adds);
  return adds;
}

// On any failure the temporary file is removed and the target file is left untouched.
bool CrashBinaryImages::write(const std::filesystem::path& file, const std::vector<BinaryImage>& images) {
  auto temp = file;
  temp += ".tmp";
  CrashRecordFile out;
  if (!out.open(temp.c_str(), false, true)) return false;
  for (const auto& image : images) {
    out.beginSection(records::kBinaryImageSection);
    out.beginObject();
    out.textEntry("path", image.path.c_str());
    out.unsignedEntry("base", image.base);
    out.unsignedEntry("size", image.size);
    out.textEntry("build_id", image.buildId.c_str());
    out.endObject();
    out.endSection();
  }
  bool ok = out.close();
  std::error_code ec;
  if (ok) std::filesystem::rename(temp, file, ec);
  if (!ok || ec) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

// A missing file yields an empty list. Lines that are not objects with this section, or whose base
// is not unsigned, are skipped, and so are entries without a path.
std::vector<BinaryImage> CrashBinaryImages::read(const std::filesystem::path& file) {
  std::vector<BinaryImage> out;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    auto v = parseJson(line);
    if (!v || !v->is_object() || !v->contains(records::kBinaryImageSection)) continue;
    const auto& b = (*v)[records::kBinaryImageSection];
    if (!b.is_object() || !b.contains("base") || !b["base"].is_number_unsigned()) continue;
    BinaryImage image;
    image.path = memberString(b, "path").value_or("");
    image.base = b["base"].get<std::uint64_t>();
    if (b.contains("size") && b["size"].is_number_unsigned()) image.size = b["size"].get<std::uint64_t>();
    image.buildId = memberString(b, "build_id").value_or("");
    if (!image.path.empty()) out.push_back(std::move(image));
  }
  return out;
}

}  // namespace norva::crash
