// LinuxDevice: system name and version from uname(2), the machine's hardware
// name, a per-installation identifier kept in the data folder, and the user's
// locale from the environment (the shop's own locale when none is set).
#pragma once

#include "platform/Device.h"

#include <filesystem>

namespace norva {

class LinuxDevice final : public Device {
 public:
  explicit LinuxDevice(const std::filesystem::path& dataDir);
  std::string systemName() const override { return systemName_; }
  std::string systemVersion() const override { return systemVersion_; }
  std::string machineModel() const override { return machine_; }
  std::string identifierForVendor() const override { return vendorId_; }
  std::string localeId() const override { return locale_; }

 private:
  std::string systemName_, systemVersion_, machine_, vendorId_, locale_;
};

// A new random (version 4) UUID in canonical upper-case text.
std::string newUuidText();

}  // namespace norva
