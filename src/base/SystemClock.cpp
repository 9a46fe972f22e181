#include "base/SystemClock.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace norva {

std::string SystemClock::timeZone() const {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString id;
  zone->getID(id);
  std::string out;
  id.toUTF8String(out);
  return out.empty() ? "UTC" : out;
}

}  // namespace norva
