/*
 * Tests AppPushUtil's date reformatting and its one-button alert helper. The fixture's calc fills
 * in defaults so each case names only what it varies: no locale, no AM/PM symbols and a
 * "yyyyMMddHHmmss" source pattern. Every failure returns none. A RecordingLog collects what
 * calcDate and alertWithTitle write, so the tests can tell quiet failures from logged exceptions.
 * The alert tests pass either a RecordingUi or a Ui whose showAlert throws.
 */
#include "pms/AppPushUtil.h"

#include "support/Doubles.h"
#include "support/RecordingLog.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace norva::pms {
namespace {

class AppPushUtilTest : public ::testing::Test {
 protected:
  // The source pattern comes last here so most cases can leave it out. A nullopt locale or symbol
  // leaves the choice to calcDate.
  std::optional<std::string> calc(std::optional<std::string_view> date,
                                  std::optional<std::string_view> newFormat,
                                  std::optional<std::string_view> locale = std::nullopt,
                                  std::optional<std::string_view> am = std::nullopt,
                                  std::optional<std::string_view> pm = std::nullopt,
                                  std::optional<std::string_view> origin = "yyyyMMddHHmmss") {
    // calcDate takes the source pattern second, between the text and the target format.
    return AppPushUtil::calcDate(log, date, origin, newFormat, locale, am, pm);
  }
  test::RecordingLog log;
};

TEST_F(AppPushUtilTest, FormatsStoredTimesForTheMessageCells) {
  // Hour 09 picks the AM symbol. In the next case hour 21 picks PM, and "h" prints 21 − 12 = 9.
  EXPECT_EQ(calc("20160105093000", "a h:mm", std::nullopt, "AM", "PM"), "AM 9:30");
  EXPECT_EQ(calc("20160105213000", "a h:mm", std::nullopt, "AM", "PM"), "PM 9:30");
  // The symbols change nothing when the target pattern has no "a" field.
  EXPECT_EQ(calc("20160105093000", "yyyy.MM.dd", std::nullopt, "AM", "PM"), "2016.01.05");
  // Defaults: ko_KR and its own symbols.
  EXPECT_EQ(calc("20160105093000", "a h:mm"), "오전 9:30");
  // Hour 15 in the 12-hour "h" field prints as 3.
  EXPECT_EQ(calc("20160105153000", "a h:mm"), "오후 3:30");
  EXPECT_EQ(calc("20160105093000", "yyyy년 M월 d일 EEEE"), "2016년 1월 5일 화요일");
  // Only the locale changes here: it is the same date that prints as 화요일 above.
  EXPECT_EQ(calc("20160105093000", "EEEE", "en_US"), "Tuesday");
  // The symbols are used for parsing too.
  EXPECT_EQ(calc("PM 3:05", "HH:mm", std::nullopt, "AM", "PM", "a h:mm"), "15:05");
  // Successful conversions write nothing to the log.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AppPushUtilTest, MissingOrUnparsableInputGivesNone) {
  // A missing text, target format or source pattern gives none without a log line.
  EXPECT_EQ(calc(std::nullopt, "a h:mm"), std::nullopt);
  EXPECT_EQ(calc("20160105093000", std::nullopt), std::nullopt);
  EXPECT_EQ(calc("20160105093000", "a h:mm", std::nullopt, std::nullopt, std::nullopt, std::nullopt),
            std::nullopt);
  // Text that does not match, an out-of-range field and characters left after the pattern all fail
  // quietly. So the whole text must be consumed.
  EXPECT_EQ(calc("not a date", "a h:mm"), std::nullopt);
  EXPECT_EQ(calc("20161305093000", "yyyy.MM.dd"), std::nullopt);  // month 13
  EXPECT_EQ(calc("20160105093000trailing", "yyyy.MM.dd"), std::nullopt);
  EXPECT_TRUE(log.lines().empty());
}

// Unlike the quiet failures above, this one goes through the exception path and is logged.
TEST_F(AppPushUtilTest, YearOutsideTheTextIsCaughtAndLogged) {
  // "yyyy" sits at 6 in the format, but the text that parses is shorter.
  EXPECT_EQ(calc("0930 16", "yyyy.MM.dd", std::nullopt, std::nullopt, std::nullopt, "HHmm yyyy"),
            std::nullopt);
  ASSERT_EQ(log.lines().size(), 1u);
  // rfind(prefix, 0) == 0 is a starts-with check; on failure the streamed line shows what was
  // logged.
  EXPECT_EQ(log.lines()[0].rfind("PMS Exception at Util calcDate : ", 0), 0u) << log.lines()[0];
}

TEST_F(AppPushUtilTest, YearCorrectionKeepsTheInstantInABuddhistCalendarLocale) {
  // Thai counts 543 years ahead: without the correction "2016" would be read as
  // Buddhist 2016, which is Gregorian 1473.
  EXPECT_EQ(calc("20160105093000", "yyyy.MM.dd", "th_TH"), "2559.01.05");
  // The calendar keyword in the locale switches display back to Gregorian years.
  EXPECT_EQ(calc("20160105093000", "yyyy.MM.dd", "th_TH@calendar=gregorian"), "2016.01.05");
}

// The alert carries the given title and message and exactly one button, titled "OK".
TEST(AppPushUtilAlert, ShowsOneOkButton) {
  test::RecordingLog log;
  test::RecordingUi ui;
  AppPushUtil::alertWithTitle(log, ui, "저장", "이미지를 저장했습니다");
  ASSERT_EQ(ui.alerts.size(), 1u);
  EXPECT_EQ(ui.alerts[0].title, "저장");
  EXPECT_EQ(ui.alerts[0].message, "이미지를 저장했습니다");
  ASSERT_EQ(ui.alerts[0].buttons.size(), 1u);
  EXPECT_EQ(ui.alerts[0].buttons[0].title, "OK");
  EXPECT_TRUE(log.lines().empty());
}

TEST(AppPushUtilAlert, AFailingUiIsCaughtAndLogged) {
  // Every Ui method is overridden so the type can be built, but only showAlert throws.
  struct ThrowingUi final : public Ui {
    void showAlert(Alert) override { throw std::runtime_error("no window"); }
    void showToast(Toast) override {}
    void openScreen(const std::string&, const Value&) override {}
    void closeScreen(const std::string&) override {}
    bool openExternally(const std::string&) override { return false; }
    bool canOpenExternally(const std::string&) override { return false; }
    void setNetworkActivity(bool) override {}
    void setBadgeNumber(int) override {}
  } ui;
  test::RecordingLog log;
  AppPushUtil::alertWithTitle(log, ui, "t", "m");
  // The exception's text is appended to the prefix, and alertWithTitle returns normally instead of
  // passing the exception on.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"PMS Exception at AppPushUtil alertWithTitle : no window"});
}

}  // namespace
}  // namespace norva::pms
