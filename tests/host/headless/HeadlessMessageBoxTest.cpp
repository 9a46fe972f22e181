// The message box on the headless host: one printed line per change, the whole
// box for `state`, and console commands that act as the user's gestures.
#include "host/headless/HeadlessMessageBox.h"

#include "host/headless/HeadlessWebView.h"
#include "pms/FakePushServer.h"
#include "pms/PMS.h"
#include "pms/AppPushMainViewController.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

using Lines = std::vector<std::string>;

// Fixture that saves three fake messages through the PMS controller before the box exists, then
// builds the box with a printer that appends every line to `lines`, so each test reads the box's
// output from that vector.
class HeadlessMessageBoxTest : public ::testing::Test {
 protected:
  HeadlessMessageBoxTest() {
    pms = std::make_unique<pms::PMS>(t.env());
    Value list = Value::array();
    for (int i = 1; i <= 3; ++i) {
      // Messages 1 and 2 get group key "1" and message 3 gets "2", which gives the list two
      // groups. For i = 3 the time string is "2016010509" + "13" + "00", which the list prints as
      // AM 9:13.
      Value m = pms::test::FakePushServer::message(i, i < 3 ? "1" : "2", "T", "2016010509" + std::to_string(10 + i) + "00");
      // Each text ends its phone number with the message id, so a link in message 2 opens
      // tel:01012345672.
      m["msgText"] = "call 010-1234-567" + std::to_string(i);
      list.push_back(m);
    }
    EXPECT_TRUE(pms->controller()->saveNewMsg(list));
    HeadlessMessageBox::Options o;
    o.picturesFolder = t.root / "Pictures";
    box = std::make_unique<HeadlessMessageBox>(t.env(), *pms, webViews, [this](const std::string& l) { lines.push_back(l); }, o);
  }
  // Resets the box before the PMS whose reference it was constructed with, before any other member
  // is destroyed.
  ~HeadlessMessageBoxTest() override {
    box.reset();
    pms.reset();
  }
  // Uses rfind at position 0 as a prefix test, so a line only has to begin with `start`.
  bool printed(const std::string& start) const {
    for (const auto& l : lines)
      if (l.rfind(start, 0) == 0) return true;
    return false;
  }

  test::TestEnv t;
  pms::test::FakePushServer server{t};
  HeadlessWebViewFactory webViews{t.http, t.loop, t.log};
  std::unique_ptr<pms::PMS> pms;
  std::unique_ptr<HeadlessMessageBox> box;
  Lines lines;
};

TEST_F(HeadlessMessageBoxTest, CommandsDriveTheScreensAndEachChangeIsOneLine) {
  // The list line appears only after the loop runs the pending work that the command queued.
  EXPECT_TRUE(box->command(""));
  t.loop.runPending();
  EXPECT_TRUE(printed("box list: 2 groups | [0] \"title 3\" \"call 010-1234-5673\" AM 9:13 badge 1 | [1] \"title 2\""));
  lines.clear();
  EXPECT_TRUE(box->command("tap 1"));
  EXPECT_TRUE(printed("box screens: box > conversation"));
  // Group "1" holds messages 1 and 2, so its conversation has two bubbles plus one date line,
  // giving three rows.
  EXPECT_TRUE(printed("box conversation rows: 3 (1 date lines)"));
  EXPECT_TRUE(printed("box row [1] \"title 2\""));
  lines.clear();
  box->printState();
  EXPECT_TRUE(printed("box state: shown (green), screens box > conversation"));
  EXPECT_TRUE(printed("box state row [0] date line \"2016년 1월 5일 화요일\" h=30"));
  EXPECT_TRUE(printed("box state row [1] bubble T id=2 unread h="));
  lines.clear();
  EXPECT_TRUE(box->command("link 1 0"));
  EXPECT_EQ(t.ui.external, Lines{"tel:01012345672"});
  // The pull shows header state 2 with a spinner at once, and it reaches state 1 only after the
  // loop runs.
  EXPECT_TRUE(box->command("pull top 70"));
  EXPECT_TRUE(printed("box header: state 2 \"새 메시지를 가져오는 중...\" (spinner)"));
  t.loop.runPending();
  EXPECT_TRUE(printed("box header: state 1"));
  EXPECT_TRUE(box->command("back"));
  EXPECT_TRUE(printed("box screens: box"));
  lines.clear();
  EXPECT_TRUE(box->command("settings"));
  EXPECT_TRUE(box->command("theme pink"));
  EXPECT_TRUE(printed("box theme panel: open, 옐로우 그린 selected"));
  EXPECT_TRUE(printed("box title: \"IN BOX\" PMS.bundle/images/pink_header.png"));
  EXPECT_TRUE(printed("box theme panel: closed"));
}

// Each command that does not fit the current screen returns false and prints exactly one
// explaining line, and nothing else.
TEST_F(HeadlessMessageBoxTest, CommandsThatDoNotFitTheScreenSaySo) {
  const std::pair<std::string, std::string> cases[] = {
      {"save", "box: save works in the image viewer"},
      {"pull top", "box: pull top|bottom [D] works in a conversation"},
      {"tap 9", "box: no such row"},
      {"tap x", "box: tap N works on the list"},
      {"back", "box: already at the list"},
      {"click 0", "box: click works on a rich message"},
      {"fly", "box: unknown command: fly"},
  };
  for (const auto& [command, said] : cases) {
    lines.clear();
    EXPECT_FALSE(box->command(command)) << command;
    EXPECT_EQ(lines, Lines{said}) << command;
  }
}

}  // namespace
}  // namespace norva
