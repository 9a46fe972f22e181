// The conversation view: date lines, row heights measured once, pull to refresh
// at both ends, paging through the store and then the server (course "P"),
// read reporting, read and unread looks, links and the image strip.
#include "pms/PushPreferenceKeys.h"
#include "pms/box/BoxFixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace norva::pms::box::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Builds one bare table row. READ_YN is always "Y", so these rows never take the unread look, and
// the id and text default to "1" and "x".
Value row(const std::string& type, const std::string& regDate, const std::string& id = "1",
          const std::string& text = "x") {
  return {{"MSG_TYPE", type}, {"REG_DATE", regDate}, {"MSG_ID", id}, {"MSG", text}, {"READ_YN", "Y"}};
}

// The rows as "type@day", date lines as "|day".
Strings shape(const Value& rows) {
  Strings out;
  for (const auto& r : rows) {
    const std::string type = r["MSG_TYPE"], date = r["REG_DATE"];
    // substr(0, 8) keeps the yyyymmdd part of REG_DATE. A shorter date is kept whole, so "2016"
    // gives "|2016" and "" gives "|" or "T@" rather than throwing.
    out.push_back(type == "DATE_LINE" ? "|" + date.substr(0, 8) : type + "@" + date.substr(0, 8));
  }
  return out;
}

// Keeps every paging callback in the order it arrived, so each pull step can compare the whole
// history so far and not just the last call.
class RecordingTableDelegate final : public AppPushMessageTableViewDelegate {
 public:
  void refreshPage() override { calls.push_back("refreshPage"); }
  void morePage() override { calls.push_back("morePage"); }
  Strings calls;
};

class ConversationTest : public BoxFixture {
 protected:
  void SetUp() override { openBox(); }
  // Builds a bare table on the box context with a 320 by 416 view placed 44 points down. The
  // delegate may be null when a test does not check paging callbacks.
  std::unique_ptr<AppPushMessageTableView> table(AppPushMessageTableViewDelegate* d = nullptr) {
    auto tv = std::make_unique<AppPushMessageTableView>(box->context(), d);
    tv->setViewSize({0, 44, 320, 416});
    return tv;
  }
  // Messages `from`..`to` of group "1", newest registered last, over two days.
  static std::vector<Value> messages(int from, int to) {
    std::vector<Value> out;
    // Ids up to 30 fall on 4 January and later ones on 5 January. The time is 10, then i / 60,
    // then i % 60, so id 45 gives 20160105100045 and id 60 gives 20160105100100.
    for (int i = from; i <= to; ++i)
      out.push_back(message(i, "1", "T", fmt::format("201601{:02}10{:02}{:02}", i <= 30 ? 4 : 5, i / 60, i % 60),
                            "message " + std::to_string(i)));
    return out;
  }
  // Starts the chat the way the main list does and hands back the message controller that this
  // opens.
  AppPushMessageViewController& open(const std::string& code = "1", const std::string& type = "T") {
    box->main().startChatFromConversation(code, "Group " + code, type);
    EXPECT_NE(box->vcMsg(), nullptr);
    return *box->vcMsg();
  }
  // Date lines are dropped, so the result is message ids in the order shown, newest first.
  Strings shownIds() {
    Strings ids;
    for (const auto& r : box->vcMsg()->table().tableDataList())
      if (r["MSG_TYPE"] != "DATE_LINE") ids.push_back(r["MSG_ID"]);
    return ids;
  }
};

// One date-line case: rows given newest first, and the expected shape of the table once date lines
// are added.
struct DateLineCase {
  const char* name;
  std::vector<Value> rows;
  Strings expected;
};

TEST_F(ConversationTest, DateLinesGoAboveTheFirstMessageOfEachDay) {
  // A date line goes above the first row of each day. A B row never gets one, and the row after a
  // B gets none either, even on a new day. Empty dates still give a line when the day changes from
  // "2016" to "", but not between two empty dates.
  const DateLineCase cases[] = {
      {"days change",
       {row("T", "20160105100000"), row("T", "20160105090000"), row("T", "20160104230000")},
       {"|20160105", "T@20160105", "T@20160105", "|20160104", "T@20160104"}},
      {"one day", {row("T", "20160105100000"), row("A", "20160105000000")}, {"|20160105", "T@20160105", "A@20160105"}},
      {"B between two days",
       {row("T", "20160105100000"), row("B", "20160105000000"), row("T", "20160104100000")},
       {"|20160105", "T@20160105", "B@20160105", "T@20160104"}},
      {"B first",
       {row("B", "20160106100000"), row("T", "20160105100000"), row("T", "20160104100000")},
       {"B@20160106", "T@20160105", "|20160104", "T@20160104"}},
      {"B last", {row("T", "20160105100000"), row("B", "20160101000000")}, {"|20160105", "T@20160105", "B@20160101"}},
      {"midnight", {row("T", "20160106000000"), row("T", "20160105235959")},
       {"|20160106", "T@20160106", "|20160105", "T@20160105"}},
      {"year end", {row("T", "20160101000000"), row("T", "20151231235959")},
       {"|20160101", "T@20160101", "|20151231", "T@20151231"}},
      {"short dates", {row("T", "2016"), row("T", ""), row("T", "")}, {"|2016", "T@2016", "|", "T@", "T@"}},
  };
  for (const auto& tc : cases) {
    // A fresh table for each case, so no date lines or heights carry over from the case before.
    auto tv = table();
    Value rows = Value::array();
    for (const auto& r : tc.rows) rows.push_back(r);
    tv->setTableList(rows);
    EXPECT_EQ(shape(tv->tableDataList()), tc.expected) << tc.name;
    // The heights list stays parallel to the data list, date lines included, so the two can be
    // indexed together.
    EXPECT_EQ(tv->tableDataHeightList().size(), tv->tableDataList().size()) << tc.name;
    // Working the lines out again (a reload, a page appended) never doubles them.
    tv->calcDateLine();
    EXPECT_EQ(shape(tv->tableDataList()), tc.expected) << tc.name;
  }
}

TEST_F(ConversationTest, AnAppendedPageContinuesTheDaysWithoutDoublingLines) {
  auto tv = table();
  // The second page starts on the same day as the end of the first page. The recount over the
  // whole list must join it to the existing "|20160105" line, not open a second one.
  tv->setTableList(Value::array({row("T", "20160105100000", "4"), row("T", "20160105090000", "3")}));
  tv->addTableList(Value::array({row("T", "20160105080000", "2"), row("T", "20160104080000", "1")}));
  EXPECT_EQ(shape(tv->tableDataList()),
            (Strings{"|20160105", "T@20160105", "T@20160105", "T@20160105", "|20160104", "T@20160104"}));
  // getMinID gives the id of the oldest row held. Here that is the last row appended, "1".
  EXPECT_EQ(tv->getMinID(), "1");
}

TEST_F(ConversationTest, RowHeightsFollowTheTextAndEachTextIsMeasuredOnce) {
  const std::string hundred(100, 'w');  // 40 characters a line in 280 points: 3 lines
  auto tv = table();
  tv->setTableList(Value::array({row("T", "20160105100000", "9", hundred), row("A", "20160105090000", "8", hundred),
                                 row("H", "20160105080000", "7", hundred), row("L", "20160105070000", "6", hundred),
                                 row("B", "20160105060000", "", hundred), row("X", "20160105050000", "5", hundred),
                                 row("T", "20160105040000", "4", "")}));
  EXPECT_EQ(tv->tableDataHeightList(), (std::vector<double>{30, 3 * 17 + 55, 3 * 17 + 175, 1036, 1036, 3 * 17 + 55,
                                                            3 * 17 + 55, 55}));
  // The four identical hundred-character texts are each measured on their own. So the five calls
  // are the T, A, B and X rows plus the empty one, which shows results are kept per row, not per
  // text.
  EXPECT_EQ(measure.calls, 5);  // H and L are not measured; the date line neither

  // Appending, reloading and scrolling measure only what is new.
  tv->addTableList(Value::array({row("T", "20160105030000", "3", "short")}));
  // One appended row costs exactly one more measurement.
  EXPECT_EQ(measure.calls, 6);
  for (double y : {0.0, 500.0, 1500.0, 3000.0, 0.0}) tv->drag(y);
  // Nine rows: the date line plus eight messages.
  for (int i = 0; i < 9; ++i) (void)tv->rowView(i);
  EXPECT_EQ(measure.calls, 6);
  EXPECT_EQ(tv->measureCount(), 6u);

  // Another width is another layout.
  tv->setViewSize({0, 44, 200, 416});
  // A new width measures the six measured rows again: 6 + 6 = 12.
  EXPECT_EQ(measure.calls, 12);
  // 100 characters at 22 per line need 5 lines, so 5 × 17 + 55 = 140.
  EXPECT_EQ(tv->tableDataHeightList()[1], 5 * 17 + 55);  // 22 characters a line: 5 lines
}

// The header and footer states seen in these steps: 1 is idle ("pull"), 0 is past the trigger
// while dragging ("release"), and 2 is loading. insetTop is 60 while the header loads and -60
// while the footer loads.
struct PullStep {
  const char* action;  // "drag", "scroll" (still dragging), "release", "finish"
  double offset;
  int header;
  int footer;
  Strings calls;
  double insetTop;
};

TEST_F(ConversationTest, PullToRefreshStateMachineOnASyntheticScroll) {
  RecordingTableDelegate d;
  auto tv = table(&d);
  Value rows = Value::array();
  for (int i = 20; i >= 1; --i) rows.push_back(row("T", "20160105100000", std::to_string(i), std::string(90, 'x')));
  // 90 characters at 40 per line make 3 lines, so each row is 3 × 17 + 55 = 106 and the content is
  // 2150 points. The last scroll offset is 2150 − 416 = 1734.
  tv->setTableList(rows);  // 30 + 20 x 106 = 2150 points of content in a 416-point view
  const double end = tv->tableViewHeight() - 416;
  ASSERT_EQ(end, 1734);
  // The trigger is 65 points. While dragging, 66 shows "release" and 65 does not, yet letting go
  // at 65 loads. While loading, further pulls change nothing until finish, and the footer follows
  // the same rules past `end`.
  const PullStep steps[] = {
      {"drag", -30, 1, 1, {}, 0},
      {"scroll", -66, 0, 1, {}, 0},        // past the trigger: "release"
      {"scroll", -40, 1, 1, {}, 0},        // back under it: "pull"
      {"release", -64, 1, 1, {}, 0},       // 64 points do nothing
      {"drag", -65, 1, 1, {}, 0},          // exactly 65: no "release" look while dragging...
      {"release", -65, 2, 1, {"refreshPage"}, 60},  // ...but letting go there loads
      {"drag", -100, 2, 1, {"refreshPage"}, 60},    // nothing changes while loading
      {"release", -100, 2, 1, {"refreshPage"}, 60},
      {"finish", 0, 1, 1, {"refreshPage"}, 0},
      {"drag", end + 66, 1, 0, {"refreshPage"}, 0},
      {"release", end + 66, 1, 2, {"refreshPage", "morePage"}, -60},
      {"finish", 0, 1, 1, {"refreshPage", "morePage"}, 0},
      {"drag", end + 64, 1, 1, {"refreshPage", "morePage"}, 0},
      {"release", end + 64, 1, 1, {"refreshPage", "morePage"}, 0},
  };
  for (const auto& s : steps) {
    const std::string action = s.action;
    // "drag" starts a new gesture. "scroll" moves within the current one. "release" scrolls first
    // and then lets go, so the last offset decides whether loading starts.
    if (action == "drag") {
      tv->scrollViewWillBeginDragging();
      tv->scrollViewDidScroll(s.offset);
    } else if (action == "scroll") {
      tv->scrollViewDidScroll(s.offset);
    } else if (action == "release") {
      tv->scrollViewDidScroll(s.offset);
      tv->scrollViewDidEndDragging();
    } else {
      tv->dataSourceDidFinishLoadingNewData();
    }
    const auto& v = tv->viewModel();
    EXPECT_EQ(v.header.state, s.header) << action << " " << s.offset;
    EXPECT_EQ(v.footer.state, s.footer) << action << " " << s.offset;
    EXPECT_EQ(d.calls, s.calls) << action << " " << s.offset;
    EXPECT_EQ(v.contentInset.top, s.insetTop) << action << " " << s.offset;
  }
  const auto& v = tv->viewModel();
  EXPECT_EQ(v.header.statusText, "최신 메시지를 보시려면 아래로 당기세요.");
  EXPECT_EQ(v.footer.statusText, "이전 메시지를 보시려면 위로 당기세요.");
  // After the steps the footer sits at the bottom of the content, and the header sits one view
  // height (416) above the top.
  EXPECT_EQ(v.footer.frame.y, tv->tableViewHeight());
  EXPECT_EQ(v.header.frame.y, -416);
}

TEST_F(ConversationTest, RefreshViewTextsArrowAndLastUpdatedByState) {
  auto tv = table();
  tv->setTableList(Value::array({row("T", "20160105100000")}));
  tv->scrollViewWillBeginDragging();
  // 70 points down, past the 65-point trigger, while still dragging.
  tv->scrollViewDidScroll(-70);
  EXPECT_EQ(tv->viewModel().header.statusText, "최신 메시지를 보시려면 당겼다 놓으세요.");
  EXPECT_TRUE(tv->viewModel().header.arrowTurned);
  tv->scrollViewDidEndDragging();
  const auto& loading = tv->viewModel().header;
  EXPECT_EQ(loading.statusText, "새 메시지를 가져오는 중...");
  EXPECT_TRUE(loading.spinning);
  EXPECT_TRUE(loading.arrowHidden);
  // Loading animates the inset in 0.2 seconds. Finishing animates it back in 0.3 seconds.
  EXPECT_EQ(tv->viewModel().insetAnimationSeconds, 0.2);
  // The last-updated text is stamped when loading finishes, so the clock must be set before
  // dataSourceDidFinishLoadingNewData.
  t.clock.setLocal("20160105143000");
  tv->dataSourceDidFinishLoadingNewData();
  EXPECT_EQ(tv->viewModel().header.lastUpdated, "Last Updated: 2016.01.05 PM 2:30");
  EXPECT_EQ(t.preferences.getString("OvelaRefreshTableHeaderView_LastRefresh"), "Last Updated: 2016.01.05 PM 2:30");
  EXPECT_EQ(tv->viewModel().insetAnimationSeconds, 0.3);
  // The footer was not used: it keeps its (empty) time.
  EXPECT_FALSE(t.preferences.contains("OvelaRefreshTableFooterView_LastRefresh"));
  // A new view shows the time kept.
  EXPECT_EQ(table()->viewModel().header.lastUpdated, "Last Updated: 2016.01.05 PM 2:30");

  // 70 points past the end while dragging, and then letting go, starts the footer's load with the
  // footer's own loading text.
  tv->drag(tv->tableViewHeight() - 416 + 70);
  EXPECT_EQ(tv->viewModel().footer.statusText, "메시지를 가져오는 중...");
}

TEST_F(ConversationTest, OpeningAGroupShowsTheNewestTwentyAndReportsThemRead) {
  certify();
  server.calls.clear();
  // 45 messages stored: ids 16 to 60.
  store(messages(16, 60));
  auto& m = open();
  EXPECT_EQ(box->stack(), (std::vector<BoxScreen>{BoxScreen::Main, BoxScreen::Message}));
  EXPECT_EQ(c->curGroupCode(), "1");
  EXPECT_EQ(m.viewModel().titleBar.lblTitle.text, "Group 1");
  Strings expected;
  for (int i = 60; i >= 41; --i) expected.push_back(std::to_string(i));
  EXPECT_EQ(shownIds(), expected);

  run();
  auto reads = server.callsTo("readMsg");
  ASSERT_EQ(reads.size(), 1u);
  // Only the 20 rows shown are reported read.
  EXPECT_EQ(reads[0].body["userMsgIds"].size(), 20u);
  // The 45 stored messages less the 20 reported read leaves 25 unread for the group.
  EXPECT_EQ(db.getMsgGrp(std::string("WHERE MSG_CODE = '1'"))["NEW_MSG_CNT"], "25");

  // The rows keep the look they were loaded with...
  auto first = m.table().rowView(1);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->isRead);
  EXPECT_EQ(first->bubbleImage.image, "PMS.bundle/images/green_msg_box_bg_new.png");
  EXPECT_EQ(first->lblDate.color, colors::kWhite);
  EXPECT_EQ(first->lblDate.text, "AM 10:01");
  // ...until the view reloads.
  m.loadMsgView(std::nullopt);
  first = m.table().rowView(1);
  EXPECT_TRUE(first->isRead);
  EXPECT_EQ(first->bubbleImage.image, "PMS.bundle/images/msg_box_bg.png");
  EXPECT_EQ(first->lblDate.color, colors::kGrey);
  EXPECT_EQ(first->bubbleImage.capLeft, 150);
  EXPECT_EQ(first->bubbleImage.capTop, 37);

  // Back: the group is no longer current and the list shows the new count.
  m.pressBack();
  // Leaving clears the current group, and the main list re-reads the count that is now 25.
  run();
  EXPECT_EQ(box->vcMsg(), nullptr);
  EXPECT_EQ(c->curGroupCode(), "");
  EXPECT_EQ(box->stack(), std::vector<BoxScreen>{BoxScreen::Main});
  ASSERT_FALSE(box->vcConv().viewModel().visibleCells.empty());
  EXPECT_EQ(box->vcConv().viewModel().visibleCells[0].lblNewCount.text, "25");
}

TEST_F(ConversationTest, PullingAtTheEndPagesTheStoreThenAsksTheServerForOlderMessages) {
  certify();
  store(messages(16, 60));
  // The server holds ids 1 to 60, so only ids 1 to 15 are missing from the store.
  std::vector<Value> all = messages(1, 60);
  server.messages = all;
  server.calls.clear();
  auto& m = open();
  auto pullUp = [&] {
    // Pulls 70 points past the end of the content. run() then lets the page load finish.
    m.table().drag(m.table().tableViewHeight() - 416 + 70);
    run();
  };
  pullUp();
  // Each pull appends up to 20 older rows from the store: 20 becomes 40, then 45 once the stored
  // 16 to 60 run out.
  EXPECT_EQ(shownIds().size(), 40u);
  pullUp();
  EXPECT_EQ(shownIds().size(), 45u);
  EXPECT_TRUE(server.callsTo("newMsg").empty());  // all from the store so far

  pullUp();  // nothing older is stored: the server is asked, course "P" from the oldest
  auto asked = server.callsTo("newMsg");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body["type"], "P");
  // Course "P" asks for messages older than the oldest one shown, id 16.
  EXPECT_EQ(asked[0].body["reqUserMsgId"], "16");
  EXPECT_EQ(asked[0].body["msgGrpCd"], "1");
  EXPECT_EQ(storedIds().size(), 60u);
  // The answer reloads the view from the newest; the older ones follow the pulls.
  EXPECT_EQ(shownIds().size(), 20u);
  EXPECT_FALSE(m.table().reloading());
  EXPECT_EQ(m.table().viewModel().footer.state, 1);
  pullUp();
  pullUp();
  // 20, then 40, then 60 ends at id 1, with no second server call.
  EXPECT_EQ(shownIds().size(), 60u);
  EXPECT_EQ(shownIds().back(), "1");
  EXPECT_EQ(server.callsTo("newMsg").size(), 1u);
}

TEST_F(ConversationTest, PullingAtTheTopAsksForNewerMessagesAndShowsThem) {
  certify();
  store(messages(16, 40));
  server.messages = messages(16, 45);
  server.calls.clear();
  auto& m = open();
  m.table().drag(-70);
  EXPECT_EQ(m.table().viewModel().header.statusText, "새 메시지를 가져오는 중...");
  run();
  auto asked = server.callsTo("newMsg");
  ASSERT_FALSE(asked.empty());
  // Course "N" asks for messages newer than the newest one shown, id 40. After the answer, 45
  // heads the list and the header returns to idle with no inset.
  EXPECT_EQ(asked[0].body["type"], "N");
  EXPECT_EQ(asked[0].body["reqUserMsgId"], "40");
  EXPECT_EQ(shownIds().front(), "45");
  EXPECT_EQ(m.table().viewModel().header.state, 1);
  EXPECT_EQ(m.table().viewModel().contentInset.top, 0);
}

TEST_F(ConversationTest, LinksAndTelephoneNumbersInABubbleOpenThroughTheSystem) {
  store({message(1, "1", "T", "20160105090000", "Call 010-1234-5678 or see https://m.norva.cn/event. Mail: a.b@norva.cn")});
  auto& m = open();
  auto r = m.table().rowView(1);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->links.size(), 3u);
  // Hyphens are stripped from the phone number. The address ends before the full stop, and the
  // mail address becomes a mailto link.
  EXPECT_EQ(r->links[0].url, "tel:01012345678");
  EXPECT_EQ(r->links[1].url, "https://m.norva.cn/event");
  EXPECT_EQ(r->links[2].url, "mailto:a.b@norva.cn");
  EXPECT_TRUE(m.table().openLink(1, 0));
  EXPECT_TRUE(m.table().openLink(1, 1));
  // An index past the row's links opens nothing. ui.external records only the links actually
  // opened, in order.
  EXPECT_FALSE(m.table().openLink(1, 9));
  EXPECT_EQ(t.ui.external, (Strings{"tel:01012345678", "https://m.norva.cn/event"}));
}

TEST_F(ConversationTest, AnImageMessageShowsItsStripAndATapOpensTheViewer) {
  for (int i = 1; i <= 3; ++i) serveImage(std::to_string(i) + ".jpg", 400, 300);
  // Parts are split on commas. The empty part and the blank one are dropped, leaving three images.
  const std::string attach = "http://img.test/1.jpg,,http://img.test/2.jpg, ,http://img.test/3.jpg";
  store({message(1, "1", "A", "20160105090000", "three pictures", attach)});
  auto& m = open();
  settle();
  auto r = m.table().rowView(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, RowKind::ImageBubble);
  ASSERT_EQ(r->images.size(), 3u);  // empty parts are no images
  // The strip starts below one 17-point text line: 30 + 17 + 10 = 57. It is 280 wide and 100 high.
  EXPECT_EQ(r->strip, (Rect{20, 30 + 17 + 10, 280, 100}));
  // Each thumbnail is 135 wide with a 10-point gap, so image i starts at i × 145. Three images
  // span 3 × 145 − 10 = 425.
  EXPECT_EQ(r->images[1].frame, (Rect{145, 0, 135, 100}));
  EXPECT_EQ(r->stripContentWidth, 425);
  for (const auto& img : r->images) {
    ASSERT_TRUE(img.button);
    EXPECT_TRUE(img.button->ivImg.image);
    EXPECT_EQ(img.button->backgroundImage, "PMS.bundle/images/photo_frame.png");
  }
  // One text line plus the 175 that a bubble with images takes.
  EXPECT_EQ(r->height, 17 + 175);

  ASSERT_TRUE(m.table().pressImage(1, 1));
  auto* viewer = box->vcImage();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->imagePath(), "http://img.test/2.jpg");
  EXPECT_EQ(viewer->attachId(), "http://img.test/2.jpg");
  EXPECT_EQ(viewer->viewModel().titleBar.lblTitle.text, "이미지 보기");
  // The thumbnail stored it under the same key: no overlay, no download.
  EXPECT_TRUE(viewer->isDone());
  EXPECT_FALSE(viewer->viewModel().overlayShown);
  EXPECT_EQ(imageRequests.size(), 3u);
}

TEST_F(ConversationTest, AHundredAttachmentsLoadAsTheStripScrolls) {
  std::string attach;
  for (int i = 0; i < 120; ++i) {
    serveImage(std::to_string(i) + ".jpg", 40, 30);
    attach += (i ? "," : "") + std::string(kImageHost) + std::to_string(i) + ".jpg";
  }
  store({message(1, "1", "A", "20160105090000", "many", attach)});
  auto& m = open();
  settle();
  auto r = m.table().rowView(1);
  ASSERT_TRUE(r);
  // Only the first 100 of the 120 attachments are kept.
  EXPECT_EQ(r->images.size(), 100u);
  EXPECT_TRUE(t.log.contains("PMS message 1 names 120 images; the first 100 are shown"));
  // 280 points show two 145-point strides, and one more beyond them is fetched.
  EXPECT_EQ(imageRequests.size(), 3u);  // what is on screen and the next one
  m.table().scrollStrip(1, 145 * 10);
  settle();
  // Scrolling ten strides (1450) loads what comes into view there, which brings the total to 7.
  EXPECT_EQ(imageRequests.size(), 7u);
  m.table().scrollStrip(1, 1e9);
  settle();
  // An oversized offset is clamped to the content width less the visible width: 100 × 145 − 10 −
  // 280 = 14210.
  EXPECT_EQ(m.table().rowView(1)->stripOffset, 100 * 145 - 10 - 280);
  EXPECT_EQ(imageRequests.size(), 10u);
}

}  // namespace
}  // namespace norva::pms::box::test
