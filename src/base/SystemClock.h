// SystemClock: the machine's wall clock and its local time zone (TZ, else
// /etc/localtime as ICU reads it).
#pragma once

#include "base/Clock.h"

namespace norva {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::string timeZone() const override;
};

}  // namespace norva
