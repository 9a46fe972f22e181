// Formatters are kept between calls: every pattern, locale and zone must still get
// its own, also when more are in use than are kept.
#include "platform/DateFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace norva {
namespace {

TEST(DateFormat, EachPatternLocaleAndZoneKeepsItsOwnTextWhateverWasFormattedBefore) {
  // 2016-01-05 00:30:00 UTC: still the 4th in New York, already 09:30 in Seoul.
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1451953800));
  struct Case {
    const char* pattern;
    const char* locale;
    const char* zone;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"yyyyMMddHHmmss", "en_US_POSIX", "UTC", "20160105003000"},
      {"yyyyMMddHHmmss", "en_US_POSIX", "Asia/Seoul", "20160105093000"},
      {"yyyyMMdd", "en_US_POSIX", "America/New_York", "20160104"},
      {"yyyyMMdd", "en_US_POSIX", "Asia/Seoul", "20160105"},
      {"HHmm", "en_US_POSIX", "Asia/Seoul", "0930"},
      {"yyyy年 M月 d日", "zh_CN", "Asia/Shanghai", "2016年 1月 5日"},
      {"EEE", "en_US", "UTC", "Tue"},
      {"EEE", "zh_CN", "UTC", "周二"},
      {"EEE", "ko_KR", "UTC", "화"},
      {"a", "en_US", "Asia/Seoul", "AM"},
      {"yyyy-MM-dd HH:mm", "en_US_POSIX", "Europe/Berlin", "2016-01-05 01:30"},
  };
  // Twice round, more than are kept, in an order that evicts each before its reuse.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.pattern) + " " + c.locale + " " + c.zone);
      EXPECT_EQ(formatDate(t, c.pattern, c.locale, c.zone), c.text);
    }
  }
  // Another thread has formatters of its own and gets the same texts.
  std::string other;
  std::thread([&] { other = formatDate(t, "yyyyMMddHHmmss", "en_US_POSIX", "Asia/Seoul"); }).join();
  EXPECT_EQ(other, "20160105093000");
}

}  // namespace
}  // namespace norva
