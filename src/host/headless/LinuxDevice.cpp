/*
 * Fills five fixed strings once, at construction, and the getters only return copies of them. The
 * system name, version and hardware name come from uname, and stay empty if that call fails. The
 * identifier is read from a file in the data folder, or made with newUuidText and saved there. The
 * locale comes from LC_ALL, then LANG.
 */
#include "host/headless/LinuxDevice.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>

#include <fmt/format.h>

namespace norva {

std::string newUuidText() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> byte(0, 255);
  unsigned char b[16];
  for (auto& x : b) x = static_cast<unsigned char>(byte(rd));
  // These two masks set version 4 in the high half of byte 6 and the variant bits 10 in byte 8.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                     b[14], b[15]);
}

LinuxDevice::LinuxDevice(const std::filesystem::path& dataDir) {
  utsname u{};
  if (uname(&u) == 0) {
    systemName_ = u.sysname;
    std::string release = u.release;  // "6.1.0-18-amd64" → "6.1.0"
    std::smatch m;
    // A release that does not start with a digit is kept whole.
    systemVersion_ = std::regex_search(release, m, std::regex(R"(^\d+(\.\d+)*)")) ? m.str() : release;
    machine_ = u.machine;
  }
  static const std::regex uuidShape("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  auto file = dataDir / "device-identifier";
  {
    std::ifstream in(file);
    std::getline(in, vendorId_);
  }
  // A missing, empty or malformed file, including one in lower-case hex, gets a new identifier
  // written back, so later runs read the same one.
  if (!std::regex_match(vendorId_, uuidShape)) {
    vendorId_ = newUuidText();
    std::filesystem::create_directories(dataDir);
    std::ofstream(file) << vendorId_ << "\n";
  }
  // LANG=zh_CN.UTF-8 → zh_CN; "C"/"POSIX"/unset → the shop's own locale.
  const char* lang = std::getenv("LC_ALL");
  // LC_ALL wins, and an empty LC_ALL counts as unset.
  if (!lang || !*lang) lang = std::getenv("LANG");
  std::string l = lang ? lang : "";
  // With no "." or "@", find_first_of gives npos and substr keeps the whole value, so "en_US"
  // stays "en_US".
  l = l.substr(0, l.find_first_of(".@"));
  locale_ = (l.empty() || l == "C" || l == "POSIX") ? "zh_CN" : l;
}

}  // namespace norva
