// Hostile input against the message box: attachments that fail in every way, a
// cache folder that cannot be written, huge texts, and screens let go under
// the user by a new certification. The box stays usable, the placeholder stays,
// the log says why, nothing stored is lost.
#include "pms/box/BoxFixture.h"
#include "pms/image/OvelaImageCache.h"

#include <gtest/gtest.h>

#include <fstream>

namespace norva::pms::box::test {
namespace {

using namespace std::chrono_literals;

// Every test here runs on an opened box.
class BadInputTest : public BoxFixture {
 protected:
  void SetUp() override { openBox(); }
};

struct AttachmentCase {
  const char* name;
  std::string url;
  norva::test::FakeAnswer answer;
  // Matched as a prefix of a log line, so the rest of the line may say anything.
  std::string logged;  // the start of the line that says why
};

// A valid 64 by 64 JPEG with 64 bytes from its middle overwritten, so it arrives with status 200
// but the bytes do not make a usable picture.
std::string corruptJpeg() {
  std::string jpeg = norva::pms::imagetest::jpegOf(64, 64);
  for (std::size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 64; ++i) jpeg[i] = static_cast<char>(0xA5 ^ i);
  return jpeg;
}

TEST_F(BadInputTest, AFailingAttachmentKeepsItsPlaceholderInTheStripAndTheViewer) {
  // Failed transfers (a 404, a silent answer, a 50 MB body, a non-web address) log "Image download
  // failed"; bodies that arrive but are not a picture log "Image download gave no image".
  const AttachmentCase cases[] = {
      {"404", "http://img.test/gone.jpg", {404, "gone"}, "Image download failed : http://img.test/gone.jpg"},
      {"silent", "http://img.test/silent.jpg", {200, "", {}, std::nullopt, true},
       "Image download failed : http://img.test/silent.jpg"},
      {"50 MB", "http://img.test/huge.jpg", {200, std::string(50u << 20, 'x')},
       "Image download failed : http://img.test/huge.jpg"},
      {"corrupt JPEG", "http://img.test/corrupt.jpg", {200, corruptJpeg()},
       "Image download gave no image : http://img.test/corrupt.jpg"},
      {"a page", "http://img.test/page.jpg", {200, "<html>not a picture</html>"},
       "Image download gave no image : http://img.test/page.jpg"},
      {"no web address", "javascript:alert(1)", {}, "Image download failed : javascript:alert(1)"},
  };
  int id = 0;
  for (const auto& tc : cases) {
    images[tc.url] = tc.answer;
    ++id;
    // Each case gets its own group and a type "A" message whose text is the case name and whose
    // attachment is the case's URL.
    store({message(id, std::to_string(id), "A", "20160105090000", tc.name, tc.url)});
    box->main().startChatFromConversation(std::to_string(id), tc.name, "A");
    settle();
    // Advancing 61 seconds and settling again lets slow or silent downloads end one way or the
    // other before the row is checked.
    t.loop.advance(61s);
    settle();
    auto r = box->vcMsg()->table().rowView(1);
    ASSERT_TRUE(r) << tc.name;
    ASSERT_EQ(r->images.size(), 1u) << tc.name;
    const auto& button = r->images[0].button;
    ASSERT_TRUE(button) << tc.name;
    EXPECT_FALSE(button->ivImg.image) << tc.name;
    EXPECT_FALSE(button->indicator.present) << tc.name;
    EXPECT_EQ(button->backgroundImage, "PMS.bundle/images/photo_frame.png");
    bool logged = false;
    // rfind with a start of 0 only matches at position 0, which makes it a prefix test.
    for (const auto& line : t.log.lines()) logged = logged || line.rfind(tc.logged, 0) == 0;
    EXPECT_TRUE(logged) << tc.name;

    // The viewer says it failed, keeps its overlay, and saves nothing.
    t.ui.alerts.clear();
    // Opening the failed picture in the viewer shows the same failure: one alert, the overlay
    // kept, and Save storing nothing in the album.
    ASSERT_TRUE(box->vcMsg()->table().pressImage(1, 0));
    settle();
    t.loop.advance(61s);
    settle();
    auto* viewer = box->vcImage();
    ASSERT_NE(viewer, nullptr);
    EXPECT_FALSE(viewer->isDone()) << tc.name;
    EXPECT_TRUE(viewer->viewModel().overlayShown) << tc.name;
    ASSERT_EQ(t.ui.alerts.size(), 1u) << tc.name;
    EXPECT_EQ(t.ui.alerts[0].title, "");
    EXPECT_EQ(t.ui.alerts[0].message, "이미지 다운로드가 실패했습니다");
    viewer->clickedButton(AppPushImageViewController::kSaveTag);
    run();
    EXPECT_TRUE(album.saved.empty());
    viewer->clickedButton(AppPushImageViewController::kBackTag);
    // Backing out of the viewer and the message screen leaves only Main on the stack and the box
    // idle, so the next case starts from the list.
    box->vcMsg()->pressBack();
    run();
    EXPECT_EQ(box->stack(), std::vector<BoxScreen>{BoxScreen::Main});
    EXPECT_FALSE(box->busy()) << tc.name;
  }
  // No failure removed a message: one is still stored for each case.
  EXPECT_EQ(db.getMsgList(std::nullopt, 100).size(), std::size(cases));
}

TEST_F(BadInputTest, ACachesFolderThatCannotBeWrittenCostsOnlyTheDiskCopy) {
  // A file where the cache folder should be, so the folder can never be made.
  const auto blocked = t.root / "CachesFile";
  std::ofstream(blocked) << "not a folder";
  OvelaImageCache cache(t.loop, t.notifications, t.log, t.clock, blocked, t.env().makeWorkQueue("ImageCache"));
  box.reset();
  BoxServices s{t.env(), *c, db, webViews, measure, album, &cache};
  box = std::make_unique<MessageBox>(s);
  serveImage("a.jpg", 50, 40);
  store({message(1, "1", "A", "20160105090000", "picture", "http://img.test/a.jpg")});
  box->main().startChatFromConversation("1", "Pictures", "A");
  settle();
  // The picture still shows and still saves; only the disk copy is lost, and the log says so.
  EXPECT_TRUE(box->vcMsg()->table().rowView(1)->images[0].button->ivImg.image);
  box->vcMsg()->table().pressImage(1, 0);
  settle();
  ASSERT_NE(box->vcImage(), nullptr);
  EXPECT_TRUE(box->vcImage()->isDone());
  box->vcImage()->clickedButton(AppPushImageViewController::kSaveTag);
  run();
  EXPECT_EQ(album.saved.size(), 1u);
  bool said = false;
  for (const auto& line : t.log.lines()) said = said || line.rfind("Image cache could not", 0) == 0;
  EXPECT_TRUE(said);
  box.reset();
}

TEST_F(BadInputTest, AHugeTextIsLaidOutAndShownOnlyInItsHead) {
  std::string text = "head ";
  // "head " followed by 10 MiB of 'y'.
  text.append(10u << 20, 'y');
  store({message(1, "1", "T", "20160105090000", text)});
  box->main().startChatFromConversation("1", "Huge", "T");
  auto r = box->vcMsg()->table().rowView(1);
  ASSERT_TRUE(r);
  // The bubble holds only the first kMaxBubbleText bytes and is measured once; its height is
  // 17-point lines of 40 characters plus 55.
  EXPECT_EQ(r->tvBubble.text.size(), kMaxBubbleText);
  EXPECT_EQ(measure.calls, 1);
  EXPECT_EQ(r->height, std::ceil(kMaxBubbleText / 40.0) * 17 + 55);
  // The store keeps the whole text; only the screen cuts it.
  EXPECT_EQ(db.getMsgList(std::nullopt, 1)[0]["MSG"].get<std::string>().size(), text.size());
}

TEST_F(BadInputTest, ACertificationTakesTheUserBackToTheListAndNothingHiddenIsReportedRead) {
  certify();
  store({message(1, "1", "T", "20160105090000", "one")});
  box->main().startChatFromConversation("1", "One", "T");
  run();
  server.calls.clear();
  // A new certification while a conversation is open pops back to Main and clears the current
  // group code.
  c->startCert(std::nullopt);  // the session ended: certify again
  EXPECT_EQ(box->stack(), std::vector<BoxScreen>{BoxScreen::Main});
  EXPECT_EQ(c->curGroupCode(), "");
  server.messages = {norva::pms::test::FakePushServer::message(2, "1")};
  run();
  EXPECT_EQ(box->vcMsg(), nullptr);
  // Message 2 arrives in group "1" after its screen is gone, so it is stored but not reported
  // read.
  EXPECT_TRUE(server.callsTo("readMsg").empty());
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(box->vcConv().numberOfRowsInSection(), 1);
}

TEST_F(BadInputTest, RowsWithMissingOrOddMembersStillDraw) {
  // Rows with wrong types, a null date, a plain string in place of a row, and a number as the
  // attachment; each must still get a height and a view.
  Value odd = Value::array({Value{{"MSG_TYPE", 7}, {"REG_DATE", nullptr}, {"MSG", Value::array()}},
                            Value{{"MSG_ID", "x"}}, Value("not a row"), Value{{"MSG_TYPE", "A"}, {"ATTACH_INFO", 5}}});
  AppPushMessageTableView tv(box->context(), nullptr);
  tv.setViewSize({0, 44, 320, 416});
  tv.setTableList(odd);
  EXPECT_EQ(tv.tableDataHeightList().size(), tv.tableDataList().size());
  for (int i = 0; i < static_cast<int>(tv.tableDataList().size()); ++i) EXPECT_TRUE(tv.rowView(i)) << i;
  box->vcConv().setList(Value::array({Value("x"), Value{{"TITLE", 3}, {"MSG_TYPE", "H"}}}));
  EXPECT_EQ(box->vcConv().numberOfRowsInSection(), 2);
  // The "H" row is 45 points high and shows its numeric TITLE as the text "3".
  EXPECT_EQ(box->vcConv().heightForRowAtIndexPath(1), 45);
  EXPECT_EQ(box->vcConv().cellForRowAtIndexPath(1)->lblTitle.text, "3");
  // Row 0 is the bare string "x", which has no code.
  box->vcConv().didSelectRowAtIndexPath(0);  // a row without a code opens nothing
  EXPECT_EQ(box->stack(), std::vector<BoxScreen>{BoxScreen::Main});
}

}  // namespace
}  // namespace norva::pms::box::test
