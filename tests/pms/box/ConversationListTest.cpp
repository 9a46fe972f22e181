// The message box's list of conversations: time labels around midnight and year
// ends, the unread badge, row looks by type, the tap highlight by theme, swipe
// to delete, the empty text and the certification overlays.
#include "pms/PushPreferenceKeys.h"
#include "pms/box/AppPushConversationCellView.h"
#include "pms/box/BoxFixture.h"
#include "pms/box/BoxTheme.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace norva::pms::box::test {
namespace {

using namespace std::chrono_literals;

class ConversationListTest : public BoxFixture {
 protected:
  void SetUp() override { openBox(); }
  AppPushConversationViewController& list() { return box->vcConv(); }
  // A missing cell fails the test and yields a default cell, so the checks after it still run.
  ConversationCell cell(int row) {
    auto c = list().cellForRowAtIndexPath(row);
    EXPECT_TRUE(c) << "row " << row;
    return c.value_or(ConversationCell{});
  }
};

struct TimeCase {
  const char* now;
  std::string regDate;
  std::string shown;
};

TEST_F(ConversationListTest, TimeIsTheHourTodayAndTheDayOtherwise) {
  // A time on the clock's local day shows as a 12-hour time with AM or PM (midnight AM 12:00, noon
  // PM 12:00); any other day shows as year.month.day using the calendar year. A 14-character text
  // holding a non-digit also leaves the label as it was.
  const TimeCase cases[] = {
      {"20160105093000", "20160105093000", "AM 9:30"},
      {"20160105093000", "20160105000000", "AM 12:00"},
      {"20160105093000", "20160105120000", "PM 12:00"},
      {"20160105093000", "20160105235959", "PM 11:59"},
      {"20160105093000", "20160104235959", "2016.01.04"},
      // A week-based year would print 2016 here.
      {"20160105093000", "20151231235959", "2015.12.31"},
      // Just past midnight, yesterday's evening is a day, today's first second an hour.
      {"20160106000001", "20160105235959", "2016.01.05"},
      {"20160106000001", "20160106000000", "AM 12:00"},
      // Around the year's end.
      {"20161231235959", "20161231235959", "PM 11:59"},
      {"20170101000001", "20161231235959", "2016.12.31"},
      {"20170101000001", "20170101000000", "AM 12:00"},
      // Only a text of exactly 14 characters is shown; others leave the label.
      {"20160105093000", "201601050930", "before"},
      {"20160105093000", "2016010509300", "before"},
      {"20160105093000", "201601050930001", "before"},
      {"20160105093000", "2016013109300x", "before"},
  };
  for (const auto& tc : cases) {
    t.clock.setLocal(tc.now);
    AppPushConversationCellView view(box->context());
    view.cellViewInitalization(320);
    // "before" shows whether setDate touched the label at all.
    view.view().lblTime.text = "before";
    view.setDate(tc.regDate);
    EXPECT_EQ(view.view().lblTime.text, tc.shown) << tc.regDate << " at " << tc.now;
  }
}

struct BadgeCase {
  std::optional<std::string> count;
  bool badge;
  std::string text;
};

TEST_F(ConversationListTest, BadgeShowsForACountOfOneOrMoreAndShiftsTheTitle) {
  // The badge shows when the count's leading integer is 1 or more, and then shows the text as
  // given: "3abc" and " 7" qualify, "-2", "abc", empty and none do not, and an out-of-range count
  // still shows.
  const BadgeCase cases[] = {
      {"0", false, ""},        {"1", true, "1"},           {"3", true, "3"},     {"-2", false, ""},
      {"", false, ""},         {std::nullopt, false, ""},  {"abc", false, ""},   {"3abc", true, "3abc"},
      {" 7", true, " 7"},      {"99999999999", true, "99999999999"},
  };
  for (const auto& tc : cases) {
    AppPushConversationCellView view(box->context());
    view.cellViewInitalization(320);
    view.setNewCount(tc.count);
    view.setCellFrame();
    const auto& v = view.view();
    EXPECT_EQ(!v.ivNewCount.hidden, tc.badge) << tc.count.value_or("(none)");
    EXPECT_EQ(!v.lblNewCount.hidden, tc.badge);
    EXPECT_EQ(v.lblNewCount.text, tc.text);
    // With the badge shown the title moves right from x 12 to x 45; the badge's own frame never
    // moves.
    EXPECT_EQ(v.lblTitle.frame.x, tc.badge ? 45 : 12) << tc.count.value_or("(none)");
    EXPECT_EQ(v.ivNewCount.frame, (Rect{12, 17, 28, 14}));
  }
}

TEST_F(ConversationListTest, RowsAreNewestFirstWithHeightAndLookByType) {
  // Five messages with rising dates, so the list is ids 5 to 1; types "B", "A" and "T" get
  // 75-point rows with a message line, "H" and "L" 45-point rows without one, and "A", "H" and "L"
  // show the icon.
  store({message(1, "10", "T", "20160104100000", "text"), message(2, "20", "A", "20160104110000", "pictures"),
         message(3, "", "H", "20160104120000", "<p>rich</p>"), message(4, "", "L", "20160104130000", "http://a.b/"),
         message(5, "30", "B", "20160104140000", "plain")});
  box->main().loadProcess();
  ASSERT_EQ(list().numberOfRowsInSection(), 5);
  struct Row {
    std::string type;
    double height;
    bool icon;
    bool message;
  };
  const Row expected[] = {{"B", 75, false, true}, {"L", 45, true, false}, {"H", 45, true, false},
                          {"A", 75, true, true},  {"T", 75, false, true}};
  for (int i = 0; i < 5; ++i) {
    const auto c = cell(i);
    EXPECT_EQ(c.msgType, expected[i].type);
    EXPECT_EQ(list().heightForRowAtIndexPath(i), expected[i].height) << c.msgType;
    EXPECT_EQ(c.frame.height, expected[i].height);
    EXPECT_EQ(!c.ivImg.hidden, expected[i].icon) << c.msgType;
    EXPECT_EQ(!c.lblMsg.hidden, expected[i].message) << c.msgType;
    if (!expected[i].message) {
      EXPECT_EQ(c.lblMsg.text, "");
    }
    EXPECT_EQ(c.ivImg.image, "PMS.bundle/images/green_icon_pic.png");
    // Arrow centred, line along the bottom, whatever the height.
    EXPECT_EQ(c.ivArrow.frame.y, (expected[i].height - 17) / 2);
    EXPECT_EQ(c.separator, (Rect{0, expected[i].height - 1, 320, 1}));
  }
  EXPECT_EQ(cell(4).lblMsg.text, "text");
  EXPECT_EQ(cell(4).lblTime.text, "2016.01.04");
  // Three 75-point rows and two 45-point rows give 315 points.
  EXPECT_EQ(list().viewModel().contentHeight, 75 * 3 + 45 * 2);
}

struct ThemeCase {
  std::string stored;
  Rgb background;
  Rgb title;
};

TEST_F(ConversationListTest, ATappedRowTakesTheThemesLookForThreeTenthsOfASecond) {
  store({message(1, "10", "T", "20160105093000", "hello")});
  box->main().loadProcess();
  // An unknown theme name, "purple", draws with the green colours.
  const ThemeCase cases[] = {{"green", {162, 201, 94}, {193, 223, 125}},
                             {"pink", {246, 149, 202}, {254, 214, 240}},
                             {"brown", {208, 159, 118}, {253, 217, 185}},
                             {"black", {92, 92, 92}, {148, 148, 148}},
                             {"purple", {162, 201, 94}, {193, 223, 125}}};
  for (const auto& tc : cases) {
    t.preferences.setString(keys::kThemeStatus, tc.stored);
    list().didSelectRowAtIndexPath(0);
    ASSERT_EQ(list().viewModel().visibleCells.size(), 1u);
    auto tapped = list().viewModel().visibleCells[0];
    EXPECT_TRUE(tapped.selected);
    EXPECT_EQ(tapped.background, tc.background) << tc.stored;
    EXPECT_EQ(tapped.lblTitle.color, tc.title) << tc.stored;
    EXPECT_EQ(tapped.lblMsg.color, colors::kWhite);
    EXPECT_EQ(tapped.lblTime.color, colors::kWhite);
    EXPECT_EQ(tapped.ivArrow.image, "PMS.bundle/images/arrow_on.png");
    // The highlight holds through 299 ms and is gone at 300 ms.
    t.loop.advance(299ms);
    EXPECT_TRUE(list().viewModel().visibleCells[0].selected);
    t.loop.advance(1ms);
    const auto normal = list().viewModel().visibleCells[0];
    EXPECT_FALSE(normal.selected);
    EXPECT_EQ(normal.background, colors::kWhite);
    EXPECT_EQ(normal.lblTitle.color, colors::kBlack);
    EXPECT_EQ(normal.lblMsg.color, colors::kGrey);
    EXPECT_EQ(normal.ivArrow.image, "PMS.bundle/images/arrow_off.png");
    // The tap opened the conversation; going back restores the list for the next theme.
    box->vcMsg()->pressBack();
    run();
  }
  // The unknown name stays stored (nothing is lost) and is logged once.
  EXPECT_EQ(t.preferences.getString(keys::kThemeStatus), "purple");
  EXPECT_EQ(t.log.count("PMS theme unknown : purple, drawn as green"), 1u);
}

TEST_F(ConversationListTest, AnEmptyStoreShowsTheEmptyTextAndNoRows) {
  box->main().loadProcess();
  EXPECT_EQ(list().numberOfRowsInSection(), 0);
  const auto& v = list().viewModel();
  EXPECT_FALSE(v.lblNoData.hidden);
  EXPECT_EQ(v.lblNoData.text, "데이터가 존재하지 않습니다.");
  // The label sits a third of the way down the 416 points under the 44-point bar, at about y
  // 138.7.
  EXPECT_EQ(v.lblNoData.frame, (Rect{0, (460 - 44) / 3.0, 320, 30}));
  EXPECT_EQ(v.lblNoData.fontSize, 15);
  EXPECT_TRUE(v.separatorsHidden);
  EXPECT_TRUE(v.visibleCells.empty());
}

TEST_F(ConversationListTest, DeletingAGroupTakesItsMessagesAndRecountsTheUnread) {
  // Two groups; "it's" holds the newest message, so it is row 0, and its quote tests that the
  // delete does not break on it.
  store({message(1, "10", "T", "20160105080000", "a"), message(2, "10", "T", "20160105080100", "b"),
         message(3, "10", "T", "20160105080200", "c"), message(4, "it's", "T", "20160105090000", "quote"),
         message(5, "it's", "T", "20160105090100", "quote 2")});
  c->notiUnReadMessage(false);
  box->main().loadProcess();
  ASSERT_EQ(list().numberOfRowsInSection(), 2);
  EXPECT_EQ(cell(0).msgCode, "it's");

  // A code holding a quote deletes its own group, nothing else.
  ASSERT_TRUE(list().commitEditingStyleDelete(0));
  EXPECT_EQ(list().numberOfRowsInSection(), 1);
  EXPECT_EQ(db.getMsgList(std::string("it's"), std::nullopt, 100).value_or(Value::array()).size(), 0u);
  EXPECT_EQ(db.getMsgList(std::string("10"), std::nullopt, 100).value_or(Value::array()).size(), 3u);
  // Only group "10"'s three unread messages remain, and the stored count and text follow.
  EXPECT_EQ(t.preferences.get(keys::kNewReceiveMessage),
            (Value{{"message", "You have new notification"}, {"count", "3"}}));
  EXPECT_TRUE(list().viewModel().lblNoData.hidden);

  ASSERT_TRUE(list().commitEditingStyleDelete(0));
  EXPECT_EQ(list().numberOfRowsInSection(), 0);
  EXPECT_FALSE(list().viewModel().lblNoData.hidden);
  EXPECT_TRUE(db.getMsgGrpList().empty());
  EXPECT_EQ(db.getMsgList(std::nullopt, 100).size(), 0u);
  EXPECT_EQ(t.preferences.get(keys::kNewReceiveMessage),
            (Value{{"message", "You have no notification"}, {"count", "0"}}));
  // A row that no longer exists makes the delete return false.
  EXPECT_FALSE(list().commitEditingStyleDelete(0));  // no such row: nothing happens
  EXPECT_EQ(list().viewModel().deleteTitle, "삭제");
}

TEST_F(ConversationListTest, CertificationOverlaysShowOnlyWhileTheBoxIsShown) {
  // With no UUID, certProcess draws nothing while the overlay is off and a not-ready text without
  // a spinner while it is on.
  t.preferences.remove(keys::kUuid);
  c->setIsShowPGS(false);
  c->certProcess();
  EXPECT_FALSE(list().viewModel().progress.shown);

  c->setIsShowPGS(true);
  c->certProcess();
  EXPECT_TRUE(list().viewModel().progress.shown);
  EXPECT_EQ(list().viewModel().progress.text, "인증 준비가 되어있지 않습니다.");
  EXPECT_FALSE(list().viewModel().progress.spinner);

  identity.saveUUID("UUID-0002");
  // With a UUID and the state set to certifying, the overlay shows the in-progress text with a
  // spinner.
  c->setIsCert(AppPushMainViewController::kCertifying);
  c->certProcess();
  EXPECT_EQ(list().viewModel().progress.text, "인증 중...");
  EXPECT_TRUE(list().viewModel().progress.spinner);

  // A successful certification takes the overlay away.
  c->setIsCert(AppPushMainViewController::kNotCertified);
  c->certProcess();
  run();
  EXPECT_EQ(c->isCert(), AppPushMainViewController::kCertified);
  EXPECT_FALSE(list().viewModel().progress.shown);
}

TEST_F(ConversationListTest, OnlyTheRowsOnScreenAreMadeIntoCells) {
  std::vector<Value> many;
  for (int i = 1; i <= 500; ++i)
    many.push_back(message(i, std::to_string(i), "T", fmt::format("2016010408{:02}{:02}", i / 60, i % 60),
                           "m" + std::to_string(i)));
  store(std::move(many));
  box->main().loadProcess();
  EXPECT_EQ(list().numberOfRowsInSection(), 500);
  EXPECT_EQ(list().viewModel().rowHeights.size(), 500u);
  // 416 visible points of 75-point rows is 5.55 rows, so 6 cells.
  EXPECT_EQ(list().viewModel().visibleCells.size(), 6u);  // 416 points of 75-point rows
  // At 7510 the top of the screen lies inside row 100, which starts at y 7500, so it is the first
  // cell.
  list().scrollTo(75 * 100 + 10);
  ASSERT_FALSE(list().viewModel().visibleCells.empty());
  EXPECT_EQ(list().viewModel().visibleCells.front().row, 100);
  EXPECT_EQ(list().viewModel().visibleCells.front().frame.y, 7500);
  // A scroll far past the end still shows the last rows, ending with row 499.
  list().scrollTo(1e9);  // past the end: the last rows
  EXPECT_EQ(list().viewModel().visibleCells.back().row, 499);
}

}  // namespace
}  // namespace norva::pms::box::test
