// Local-time texts through ICU patterns ("yyyyMMddHHmmss", "HHmm", "yyyy年 M月 d日").
// Formatting uses the given locale and IANA zone; the app passes the Clock's zone
// and the Device's locale.
#pragma once

#include "base/Clock.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace norva {

std::string formatDate(std::chrono::system_clock::time_point t, std::string_view pattern,
                       std::string_view localeId, std::string_view zoneId);

// The clock's current local time with the pattern; POSIX locale unless given.
std::string formatNow(const Clock& clock, std::string_view pattern, std::string_view localeId = "en_US_POSIX");

// Strict parse of `text` with the pattern; none when it does not match.
std::optional<std::chrono::system_clock::time_point> parseDate(std::string_view text, std::string_view pattern,
                                                               std::string_view localeId, std::string_view zoneId);

}  // namespace norva
