/*
 * Asks ICU for the host's zone name and caches it under the mutex for a second; an empty id
 * becomes "UTC". The lock is not held during detection, so the result written last is the one
 * cached.
 */
#include "base/SystemClock.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace norva {

std::string SystemClock::timeZone() const {
  const auto now = std::chrono::steady_clock::now();
  {
    MutexLock lock(mu_);
    if (readAt_ && now - *readAt_ < std::chrono::seconds(1)) return zone_;
  }
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString id;
  zone->getID(id);
  std::string out;
  id.toUTF8String(out);
  if (out.empty()) out = "UTC";
  MutexLock lock(mu_);
  readAt_ = now;
  zone_ = out;
  return out;
}

}  // namespace norva
