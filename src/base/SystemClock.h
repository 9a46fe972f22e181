// SystemClock: the machine's wall clock and its local time zone (TZ, else
// /etc/localtime as ICU reads it). Any thread may call it.
#pragma once

#include "base/Clock.h"
#include "base/Mutex.h"

#include <optional>
#include <string>

namespace norva {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::string timeZone() const override;

 private:
  // Finding the host's zone reads files, and callers ask for it page after page;
  // the answer is kept for a second, so a zone changed on the machine still
  // reaches the app at once as far as anyone can tell.
  mutable Mutex mu_;
  mutable std::optional<std::chrono::steady_clock::time_point> readAt_ GUARDED_BY(mu_);
  mutable std::string zone_ GUARDED_BY(mu_);
};

}  // namespace norva
