// JumpingClock: a wall clock that stands still until the test moves it, and may
// move backwards as well as forwards — as NTP corrections, a changed time zone
// setting or a person setting the time make real clocks jump. It starts at
// 2016-01-05 13:20:00 UTC unless told otherwise.
//
// Thread-safe: servers read it on their own threads while the test moves it.
#pragma once

#include "base/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace norva::test {

class JumpingClock final : public Clock {
 public:
  explicit JumpingClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point(
                            std::chrono::milliseconds(1452000000000)),
                        std::string zone = "UTC")
      : ms_(std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count()),
        zone_(std::move(zone)) {}

  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms_.load()));
  }
  std::string timeZone() const override { return zone_; }

  // Forwards (positive) or backwards (negative).
  void jump(std::chrono::milliseconds by) { ms_ += by.count(); }

 private:
  std::atomic<std::int64_t> ms_;
  const std::string zone_;
};

}  // namespace norva::test
