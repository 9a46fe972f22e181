// Clock: the wall-clock time and the local time zone. Local-time texts of the app
// ("yyyyMMddHHmmss", "HHmm", "yyyyMMdd") are formatted from these two.
//
// Owned by the host; thread-safe. Tests inject a fixed or settable clock.
#pragma once

#include <chrono>
#include <string>

namespace norva {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  // IANA zone id, e.g. "Asia/Shanghai"; ICU formats local times in it.
  virtual std::string timeZone() const = 0;
};

}  // namespace norva
