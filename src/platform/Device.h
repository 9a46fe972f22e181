// Device: what the app knows about the machine it runs on.
//
// Owned by the host; thread-safe; values do not change while the app runs.
#pragma once

#include <string>

namespace norva {

class Device {
 public:
  virtual ~Device() = default;
  virtual std::string systemName() const = 0;     // e.g. "Linux"
  virtual std::string systemVersion() const = 0;  // e.g. "6.1.0"
  virtual std::string machineModel() const = 0;   // hardware model id, e.g. "x86_64"
  // Stable per installation: created once and persisted by the host.
  virtual std::string identifierForVendor() const = 0;  // canonical UUID text
  virtual std::string localeId() const = 0;             // ICU locale id, e.g. "zh_CN"
  // Host capabilities that stand in for the phone's system-version checks.
  virtual bool supportsUserNotificationSettings() const { return true; }
};

}  // namespace norva
