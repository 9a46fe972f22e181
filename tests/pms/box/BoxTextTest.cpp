// The data detector of the bubbles and the platform string's integer reading.
#include "pms/box/BoxText.h"

#include <gtest/gtest.h>

namespace norva::pms::box {
namespace {

// The URLs expected for a text, in the order they appear.
struct LinkCase {
  std::string text;
  std::vector<std::string> urls;
};

TEST(BoxTextTest, DetectsLinksMailAddressesAndTelephoneNumbers) {
  const LinkCase cases[] = {
      {"see https://m.norva.cn/a?b=1.", {"https://m.norva.cn/a?b=1"}},
      {"(www.norva.cn/event)", {"http://www.norva.cn/event"}},
      {"wiki http://x.org/A_(b) end", {"http://x.org/A_(b)"}},
      {"HTTP://M.NORVA.CN", {"HTTP://M.NORVA.CN"}},
      {"call 010-1234-5678 now", {"tel:01012345678"}},
      {"call (02) 123-4567", {"tel:021234567"}},
      {"intl +82 10 1234 5678!", {"tel:+821012345678"}},
      {"01012345678", {"tel:01012345678"}},
      {"mail kim.j@norva.co.kr, thanks", {"mailto:kim.j@norva.co.kr"}},
      {"주문 010-9876-5432 로 연락 https://m.norva.cn", {"tel:01098765432", "https://m.norva.cn"}},
      // Chinese text around an address without spaces.
      {"详情：http://m.norva.cn/goods?no=1002查看，电话010-1234-5678", {"http://m.norva.cn/goods?no=1002", "tel:01012345678"}},
      // Not numbers to dial: dates, times, order numbers, prices, versions.
      {"2016.01.05 09:30 order 20160105 total 1,250,000 v1.2.3", {}},
      {"id 123456789012345678901", {}},
      {"ftp://x.org http:// https://", {}},
      {"a@b @c user@host", {}},
      {"", {}},
  };
  for (const auto& tc : cases) {
    std::vector<std::string> urls;
    for (const auto& l : detectLinks(tc.text)) {
      urls.push_back(l.url);
      // A link's span never runs past the text's byte size.
      EXPECT_LE(l.start + l.length, tc.text.size());
    }
    EXPECT_EQ(urls, tc.urls) << tc.text;
  }
  const auto links = detectLinks("x 010-1234-5678 y");
  ASSERT_EQ(links.size(), 1u);
  // The span covers the number as written, dashes included, while the URL keeps only its digits.
  EXPECT_EQ(links[0].start, 2u);
  EXPECT_EQ(links[0].length, 13u);
  EXPECT_EQ(links[0].kind, "phone");
}

TEST(BoxTextTest, IntegerReadingAsThePlatformStringDoesIt) {
  // Leading spaces are skipped, an explicit sign is taken, reading stops at the first non-digit,
  // no digits give 0, and values past int's range clamp to INT_MAX or INT_MIN.
  const std::pair<std::string, int> cases[] = {{"3", 3},        {" 42x", 42}, {"-7", -7},          {"+5", 5},
                                               {"", 0},         {"abc", 0},   {"99999999999", INT_MAX},
                                               {"-99999999999", INT_MIN}, {"0012", 12}};
  for (const auto& [text, value] : cases) EXPECT_EQ(intValue(text), value) << text;
}

TEST(BoxTextTest, TextIsMadeValidAndCutAtACharacter) {
  // Each byte that starts no valid sequence becomes U+FFFD (EF BF BD); the three bytes of an
  // encoded surrogate give three of them.
  EXPECT_EQ(validUtf8("ok \xC3\xA9 \xFF\xFE end"), "ok \xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD end");
  EXPECT_EQ(validUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a lone surrogate
  // "가" is 3 bytes, so a 4-byte limit keeps it and drops the partial second character; a limit
  // past the end keeps the whole text.
  EXPECT_EQ(utf8Prefix("가나다", 4), "가");
  EXPECT_EQ(utf8Prefix("abc", 10), "abc");
  // dayOf keeps the first 8 characters, or the whole text when it is shorter.
  EXPECT_EQ(dayOf("20160105093000"), "20160105");
  EXPECT_EQ(dayOf("2016"), "2016");
}

}  // namespace
}  // namespace norva::pms::box
