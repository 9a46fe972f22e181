// The rich message view (HTML and link messages, click processing, refused
// schemes) and the image viewer (progress text, zoom limits, save outcomes,
// failures, leaving while it downloads).
#include "pms/box/BoxFixture.h"
#include "pms/image/OvelaImageCache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace norva::pms::box::test {
namespace {

using Strings = std::vector<std::string>;

// A tracked link whose "||"-separated parts are read as message id 700001, link sequence 1, type H
// and the final target. The click test relies on exactly these parts.
constexpr char kTracked[] =
    "http://m.norva.cn/mobile/pushLink.norva?||700001||1||H||http://m.norva.cn/goods/viewGoodsDetail.norva?goodsNo=1001";

class RichMessageTest : public BoxFixture {
 protected:
  // Certifies first, then clears the server log, so only calls made inside each test are counted.
  void SetUp() override {
    openBox();
    certify();
    server.calls.clear();
  }
  // A rich message stored as intake stores it (its own group, "-1" for the first).
  AppPushMessageRichViewController& openRich(const std::string& type, const std::string& body) {
    // The group code given here is not kept: intake files a rich message under a group of its own,
    // "-1" for the first one. So the group to open is read back from the store.
    store({message(1, "ignored", type, "20160105090000", body)});
    const auto groups = db.getMsgGrpList();
    box->main().startChatFromConversation(groups[0]["MSG_CODE"], "Rich", type);
    EXPECT_NE(box->vcMsgRich(), nullptr);
    return *box->vcMsgRich();
  }
  // Clicking links needs the headless web view behind the rich view's web view.
  HeadlessWebView& page() { return *dynamic_cast<HeadlessWebView*>(box->vcMsgRich()->wvRich()); }
};

TEST_F(RichMessageTest, AnHtmlMessageIsShownReportedReadAndItsTrackedLinkIsClicked) {
  auto& rich = openRich("H", std::string("<html><body><a href=\"") + kTracked + "\">new scarf</a></body></html>");
  // The group code the store gave the first rich message.
  EXPECT_EQ(rich.msgCode(), "-1");
  EXPECT_EQ(rich.msgId(), "1");
  EXPECT_EQ(rich.viewModel().msgType, "H");
  EXPECT_EQ(rich.viewModel().webFrame, (Rect{0, 44, 320, 416}));
  EXPECT_EQ(box->stack(), (std::vector<BoxScreen>{BoxScreen::Main, BoxScreen::Rich}));
  ASSERT_EQ(page().links().size(), 1u);
  run();
  auto reads = server.callsTo("readMsg");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].body["userMsgIds"], Value::array({"1"}));

  // A click on the tracked link loads only the target part. It reports the id and sequence through
  // clickMsg, and run() empties the click queue.
  ASSERT_TRUE(page().click(0));
  run();
  EXPECT_TRUE(t.log.contains("strRequestUrl :http://m.norva.cn/goods/viewGoodsDetail.norva?goodsNo=1001"));
  EXPECT_EQ(page().URL(), "http://m.norva.cn/goods/viewGoodsDetail.norva?goodsNo=1001");
  auto clicks = server.callsTo("clickMsg");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].body["clicks"][0]["msgId"], "700001");
  EXPECT_EQ(clicks[0].body["clicks"][0]["linkSeq"], "1");
  EXPECT_EQ(c->clickQueueLength(), 0u);

  // Back keeps the rich view until the next one replaces it.
  rich.pressBack();
  run();
  EXPECT_EQ(box->stack(), std::vector<BoxScreen>{BoxScreen::Main});
  EXPECT_NE(box->vcMsgRich(), nullptr);
}

TEST_F(RichMessageTest, ALinkMessageLoadsItsWebAddressAndNothingElse) {
  struct Case {
    std::string body;
    bool loads;
  };
  const Case cases[] = {{"http://m.norva.cn/event/event.norva", true},
                        {"javascript:alert(document.cookie)", false},
                        {"file:///etc/passwd", false},
                        {"not a url at all", false}};
  int id = 0;
  for (const auto& tc : cases) {
    // Every round stores a new id with a later minute, 09:01 to 09:04. It then opens whatever
    // group the store lists first.
    ++id;
    store({message(id, "x", "L", fmt::format("2016010509{:02}00", id), tc.body)});
    box->main().startChatFromConversation(db.getMsgGrpList()[0]["MSG_CODE"], "Link", "L");
    run();
    const auto url = box->vcMsgRich()->wvRich()->URL();
    // It loads only if the view holds a URL exactly equal to the body.
    EXPECT_EQ(url.has_value() && *url == tc.body, tc.loads) << tc.body;
    // Each refused body is logged with the reason "not a web address".
    EXPECT_EQ(t.log.contains("PMS rich message refused : " + tc.body + " : not a web address"), !tc.loads);
    box->vcMsgRich()->pressBack();
    run();
  }
}

TEST_F(RichMessageTest, LinksInsideAMessageCannotReachFilesOrScripts) {
  auto& rich = openRich("H",
                        "<a href=\"file:///etc/passwd\">a</a><a href=\"javascript:alert(1)\">b</a>"
                        "<a href=\"tel:01012345678\">c</a><a href=\"http://m.norva.cn/event/event.norva\">d</a>");
  (void)rich;
  ASSERT_EQ(page().links().size(), 4u);
  // The file, javascript and tel links are clicked first.
  for (std::size_t i = 0; i < 3; ++i) page().click(i);
  run();
  // The page stays blank. A tel link is handed to the system, while the other two are refused, the
  // file one logged as "scheme not allowed".
  EXPECT_EQ(page().URL(), "about:blank");
  EXPECT_TRUE(t.log.contains("PMS rich message refused : file:///etc/passwd : scheme not allowed"));
  EXPECT_EQ(t.ui.external, Strings{"tel:01012345678"});
  page().click(3);
  run();
  EXPECT_EQ(page().URL(), "http://m.norva.cn/event/event.norva");
}

TEST_F(RichMessageTest, ATenMegabyteMessageWithScriptsLeavesTheBoxUsable) {
  std::string body = "<html><head><script>while(true){}</script></head><body><p>";
  // 10u << 20 is 10,485,760 bytes of text, with a looping script before it and a redirecting
  // script after it.
  body.append(10u << 20, 'x');
  body += "</p><script>document.location='file:///etc/passwd'</script></body></html>";
  auto& rich = openRich("H", body);
  run();
  EXPECT_EQ(rich.viewModel().msgType, "H");
  rich.pressBack();
  run();
  box->main().loadProcess();
  // After leaving, the main list still loads, and it shows the single conversation.
  EXPECT_EQ(box->vcConv().numberOfRowsInSection(), 1);
  // Nothing stored was lost on the way.
  EXPECT_EQ(db.getMsgList(std::nullopt, 10)[0]["MSG"].get<std::string>().size(), body.size());
}

class ImageViewerTest : public BoxFixture {
 protected:
  void SetUp() override {
    // These sizes leave 424 points below the 44-point title bar, as the overlay frame shows.
    // Images are fitted into that height.
    openBox(320, 468, 2);
    store({message(1, "1", "T", "20160105090000", "text")});
    box->main().startChatFromConversation("1", "Group", "T");
  }
  AppPushImageViewController& view(const std::string& path) {
    // The same address serves as both the image path and the attachment id.
    box->vcMsg()->pressBubbleImageview(kImageHost + path, kImageHost + path);
    EXPECT_NE(box->vcImage(), nullptr);
    return *box->vcImage();
  }
};

TEST_F(ImageViewerTest, DownloadsWithProgressThenShowsFittedWithinTheZoomLimits) {
  serveImage("tall.jpg", 640, 960);
  const std::size_t size = images[std::string(kImageHost) + "tall.jpg"].body.size();
  auto& v = view("tall.jpg");
  EXPECT_EQ(box->stack().back(), BoxScreen::Image);
  EXPECT_TRUE(v.viewModel().overlayShown);
  // Its label sits at (424 − 20) / 2 = 202, centred in the overlay.
  EXPECT_EQ(v.viewModel().overlayFrame, (Rect{0, 44, 320, 424}));
  EXPECT_EQ(v.viewModel().lblLoading.frame, (Rect{0, 202, 320, 20}));
  EXPECT_EQ(v.viewModel().titleBar.left.tag, 301);
  EXPECT_EQ(v.viewModel().titleBar.right->tag, 302);
  EXPECT_EQ(v.viewModel().titleBar.right->frame.x, 250);
  EXPECT_EQ(v.viewModel().titleBar.right->background, "PMS.bundle/images/green_btn_close_off.png");
  settle();
  EXPECT_TRUE(observer.saw(BoxScreen::Image, "progress"));
  EXPECT_EQ(v.viewModel().lblLoading.text, fmt::format("{} / {} (100%)", size, size));
  EXPECT_FALSE(v.viewModel().overlayShown);
  EXPECT_TRUE(v.isDone());
  const auto& s = v.viewModel().scroll;
  // The fit uses the smaller of 320 / 640 = 0.5 and 424 / 960 ≈ 0.442, so the image fills the
  // height.
  EXPECT_DOUBLE_EQ(s.minimumZoomScale, 424.0 / 960);
  EXPECT_DOUBLE_EQ(s.maximumZoomScale, 1.5);
  EXPECT_DOUBLE_EQ(s.zoomScale, 424.0 / 960);
  // At that scale the image is about 282.7 wide, centred with (320 − 282.7) / 2 ≈ 18.7 on each
  // side.
  EXPECT_NEAR(s.imageFrame.x, (320 - 640 * 424.0 / 960) / 2, 1e-9);
  EXPECT_DOUBLE_EQ(s.imageFrame.y, 0);
  v.zoom(9);
  // Zoom is clamped to the 1.5 maximum. The image is then wider than 320, so there is no side
  // margin.
  EXPECT_DOUBLE_EQ(v.viewModel().scroll.zoomScale, 1.5);
  EXPECT_EQ(v.viewModel().scroll.imageFrame.x, 0);
  v.zoom(0.01);
  EXPECT_DOUBLE_EQ(v.viewModel().scroll.zoomScale, 424.0 / 960);
  // Kept in memory and on disk under the image's address.
  EXPECT_TRUE(std::filesystem::exists(box->imageCache().cachePathForKey(std::string(kImageHost) + "tall.jpg")));

  // Opened again: at once, no overlay, no download.
  v.clickedButton(AppPushImageViewController::kBackTag);
  run();
  auto& again = view("tall.jpg");
  EXPECT_TRUE(again.isDone());
  EXPECT_FALSE(again.viewModel().overlayShown);
  // The second opening is served from the cache, so the only request is still the first download.
  EXPECT_EQ(imageRequests.size(), 1u);
}

TEST_F(ImageViewerTest, ProgressTextWithAndWithoutAKnownLength) {
  auto& v = view("never.jpg");
  OvelaWebImageDownloader d(box->context().downloads, "http://img.test/x", nullptr, std::nullopt, false);
  v.ovelaImageDownloaderStart(d, 1000);
  // The announced length is printed as a floating-point number at first. Later updates print it as
  // a whole number.
  EXPECT_EQ(v.viewModel().lblLoading.text, "0 / 1000.000000 (0%)");
  v.ovelaImageDownloading(d, std::string(250, 'a'));
  EXPECT_EQ(v.viewModel().lblLoading.text, "250 / 1000 (25%)");
  v.ovelaImageDownloading(d, std::string(1000, 'a'));  // more than announced
  // Bytes received add up past the announced length, while the percentage stops at 100.
  EXPECT_EQ(v.viewModel().lblLoading.text, "1250 / 1000 (100%)");
  v.ovelaImageDownloaderStart(d, -1);
  // A length of -1 shows "?". The count shown resets to 0, but bytes already received keep
  // counting: 1250 + 5000 = 6250.
  EXPECT_EQ(v.viewModel().lblLoading.text, "0 / ?");
  v.ovelaImageDownloading(d, std::string(5000, 'a'));
  EXPECT_EQ(v.viewModel().lblLoading.text, "6250 / ?");
}

TEST_F(ImageViewerTest, SaveWaitsForTheImageAndTellsWhatTheAlbumDid) {
  serveImage("a.jpg", 100, 80);
  auto& v = view("a.jpg");
  // Save does nothing until the image has arrived.
  v.clickedButton(AppPushImageViewController::kSaveTag);  // still downloading: nothing
  EXPECT_TRUE(album.saved.empty());
  settle();
  v.clickedButton(AppPushImageViewController::kSaveTag);
  ASSERT_EQ(album.saved.size(), 1u);
  EXPECT_EQ(album.saved[0]->width, 100);
  // The album answers later, so the alert comes only after run().
  EXPECT_TRUE(t.ui.alerts.empty());  // told once the album has answered
  run();
  ASSERT_EQ(t.ui.alerts.size(), 1u);
  EXPECT_EQ(t.ui.alerts[0].title, "저장");
  EXPECT_EQ(t.ui.alerts[0].message, "사진이 갤러리에 저장되었습니다.");

  album.succeed = false;
  v.clickedButton(AppPushImageViewController::kSaveTag);
  run();
  ASSERT_EQ(t.ui.alerts.size(), 2u);
  EXPECT_EQ(t.ui.alerts[1].title, "저장");
  EXPECT_EQ(t.ui.alerts[1].message, "사진을 저장하지 못했습니다.");
  // A failing album gives its own alert and a log line that carries the path and the system error.
  EXPECT_TRUE(t.log.contains("PMS image save failed : /pictures : Read-only file system"));
}

TEST_F(ImageViewerTest, LeavingWhileItDownloadsCancelsTheDownload) {
  // This answer stays pending, which keeps the box busy while the viewer is open.
  images[std::string(kImageHost) + "slow.jpg"] = norva::test::FakeAnswer{200, "", {}, std::nullopt, true};
  auto& v = view("slow.jpg");
  EXPECT_TRUE(box->busy());
  v.clickedButton(AppPushImageViewController::kBackTag);
  // Back cancels the one pending download and clears busy at once. After run() the message screen
  // is on top again.
  EXPECT_EQ(t.http.cancelledCount(), 1u);
  EXPECT_FALSE(box->busy());
  run();
  EXPECT_EQ(box->vcImage(), nullptr);
  EXPECT_EQ(box->stack().back(), BoxScreen::Message);
}

}  // namespace
}  // namespace norva::pms::box::test
