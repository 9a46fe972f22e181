/*
 * Tests the QR reader. qrResultLink picks a plain http link out of scanned text, and
 * QRViewController is driven through ScreenFixture's fake camera and barcode reader. openReader
 * opens the screen through the readQRCode command and returns the controller. Tests then deliver
 * frames, read image files, toggle the torch or lose the camera, and check the view model, alerts,
 * log lines and whether the screen closed. A read link is loaded by the main page and the screen
 * is dismissed; other symbol text closes the screen without loading.
 */
#include "shell/ScreenFixture.h"

namespace norva::shell {
namespace {

using test::ScreenFixture;

TEST(QRResultLink, OnlyHttpLinksTrimmedWithTheirCaseKept) {
  struct Case {
    const char* text;
    std::optional<std::string> link;
  };
  // Leading spaces and tabs, and trailing whitespace including line ends, are trimmed while the
  // case is kept. The scheme matches without regard to case, and only http followed by two slashes
  // qualifies.
  const Case cases[] = {
      {"  HTTP://M.NORVA.CN/Event?ID=A\n", "HTTP://M.NORVA.CN/Event?ID=A"},
      {"\t http://x/y \t\r\n", "http://x/y"},
      {"http://x/y\xE3\x80\x80", "http://x/y"},  // an ideographic space at the end
      {"Http://x", "Http://x"},
      {"https://m.norva.cn/", std::nullopt},
      {"norva", std::nullopt},
      {"", std::nullopt},
      {"\nhttp://x", std::nullopt},  // a line break first is not a space or a tab
      {"ftp://x", std::nullopt},
      {"http:/x", std::nullopt},
      {"http://x\xFF", "http://x\xFF"},  // broken UTF-8 is kept, never read past
  };
  for (const Case& c : cases) EXPECT_EQ(qrResultLink(c.text), c.link) << c.text;
}

class QRTest : public ScreenFixture {
 protected:
  // Clears the launch's consent alert first, so alertMessages sees only what the reader shows.
  QRViewController& openReader() {
    t.ui.alerts.clear();  // the consent question of the launch
    decide("nvmobile://readQRCode");
    settle();
    EXPECT_NE(page().qrVC(), nullptr);
    return *page().qrVC();
  }
  std::vector<std::string> alertMessages() const {
    std::vector<std::string> out;
    for (const auto& a : t.ui.alerts) out.push_back(a.message);
    return out;
  }
  test::FakeCamera& camera() { return host.camera_; }
  test::FakeBarcodeReader& reader() { return host.reader_; }
};

TEST_F(QRTest, TheFirstSymbolIsLoadedByTheMainPageAndTheScreenCloses) {
  launch();
  auto& qr = openReader();
  EXPECT_TRUE(qr.viewModel().reading);
  // One read holding two symbols; only the first is used, after trimming.
  reader().answers.push_back({{"QR-Code", " HTTP://m.norva.cn/event/event.norva\r\n"}, {"QR-Code", "http://m.norva.cn/x"}});
  camera().deliver(CameraFrame{2, 2, {0, 0, 0, 0}});
  camera().deliver(CameraFrame{2, 2, {0, 0, 0, 0}});  // a frame after the read: ignored
  settle();
  // The reader saw only the first frame, because the second arrived after a result and was not
  // passed on.
  EXPECT_EQ(reader().frames, 1);
  EXPECT_EQ(web().URL(), "http://m.norva.cn/event/event.norva");
  EXPECT_EQ(page().qrVC(), nullptr);
  EXPECT_FALSE(camera().running);
  EXPECT_EQ(host.events.back(), "dismiss QRViewController");
}

TEST_F(QRTest, AnythingButAnHttpLinkClosesTheScreenAndLoadsNothing) {
  launch();
  for (const char* text : {"https://m.norva.cn/event/event.norva", "诺瓦", ""}) {
    SCOPED_TRACE(text);
    auto before = web().URL();
    size_t requests = t.http.requests().size();
    openReader().readerDidReadSymbols({{"QR-Code", text}});
    settle();
    EXPECT_EQ(page().qrVC(), nullptr);
    EXPECT_EQ(web().URL(), before);
    EXPECT_EQ(t.http.requests().size(), requests);
  }
}

TEST_F(QRTest, TheTorchFollowsItsStateMachine) {
  launch();
  camera().lit = true;  // left on by something else
  auto& qr = openReader();
  // The screen starts with the torch off, whatever state the camera was left in.
  EXPECT_FALSE(camera().lit);  // off on the way in
  EXPECT_EQ(qr.viewModel().flashImage, "flash_off.png");
  EXPECT_EQ(qr.viewModel().flashTextImage, "flash_on_text.png");
  qr.flashBtnAction();
  EXPECT_TRUE(camera().lit);
  EXPECT_EQ(qr.viewModel().flashImage, "flash_on.png");        // the state it is in
  EXPECT_EQ(qr.viewModel().flashTextImage, "flash_off_text.png");  // what a tap does
  qr.flashBtnAction();
  EXPECT_FALSE(camera().lit);
  qr.flashBtnAction();
  // Cleared while the torch is on, so closing must record exactly one switch-off call.
  camera().torchCalls.clear();
  qr.closeQRView();  // lit: switched off before the screen goes
  EXPECT_EQ(camera().torchCalls, std::vector<bool>{false});
  EXPECT_FALSE(camera().lit);
  EXPECT_TRUE(t.ui.alerts.empty());
}

TEST_F(QRTest, ATorchThatWillNotSwitchShowsWhatItIs) {
  launch();
  camera().torchWorks = false;
  auto& qr = openReader();
  qr.flashBtnAction();
  EXPECT_EQ(qr.viewModel().flashImage, "flash_off.png");
  EXPECT_TRUE(t.log.contains("QR reader: the torch did not switch on"));
}

TEST_F(QRTest, WithoutACameraTheAlertComesOnOpeningAndOnEachTorchTap) {
  host.cameraPtr = nullptr;
  launch();
  auto& qr = openReader();
  EXPECT_FALSE(qr.viewModel().cameraAvailable);
  EXPECT_FALSE(qr.viewModel().reading);
  EXPECT_EQ(alertMessages(), std::vector<std::string>{"此设备不支持QR功能"});
  EXPECT_EQ(t.ui.alerts[0].title, "");
  EXPECT_EQ(t.ui.alerts[0].buttons.at(0).title, "确认");
  // Each torch tap repeats the no-camera alert: one on opening plus two taps gives three.
  qr.flashBtnAction();
  qr.flashBtnAction();
  EXPECT_EQ(alertMessages().size(), 3u);
  qr.closeQRView();  // not a fourth time on the way out
  settle();
  EXPECT_EQ(alertMessages().size(), 3u);
  EXPECT_EQ(page().qrVC(), nullptr);
}

TEST_F(QRTest, ACameraWithoutATorchIgnoresTheTorchButton) {
  camera().torch = false;
  launch();
  auto& qr = openReader();
  qr.flashBtnAction();
  EXPECT_TRUE(t.ui.alerts.empty());
  EXPECT_TRUE(camera().torchCalls.empty());
  EXPECT_TRUE(qr.viewModel().reading);
}

TEST_F(QRTest, ACameraLostMidScanSaysSoAndAnImageCanStillBeRead) {
  launch();
  auto& qr = openReader();
  qr.flashBtnAction();
  // Losing the camera mid-scan with the torch on stops reading and shows the torch as off.
  camera().lose("/dev/video0 stopped delivering");
  EXPECT_FALSE(qr.viewModel().reading);
  EXPECT_FALSE(qr.viewModel().cameraAvailable);
  EXPECT_EQ(qr.viewModel().flashImage, "flash_off.png");
  EXPECT_EQ(alertMessages(), std::vector<std::string>{"相机已断开，无法继续扫描"});
  EXPECT_TRUE(t.log.contains("QR reader: camera lost: /dev/video0 stopped delivering"));
  // Reading from an image file still works without the camera. On success it loads the link and
  // closes the screen.
  reader().fileAnswer = BarcodeScan{{{"QR-Code", "http://m.norva.cn/viewMain.norva"}}, std::nullopt};
  qr.readImageFile("/tmp/code.png");
  settle();
  EXPECT_EQ(web().URL(), "http://m.norva.cn/viewMain.norva");
  EXPECT_EQ(page().qrVC(), nullptr);
}

TEST_F(QRTest, ACameraThatWillNotStartSaysSo) {
  camera().startWorks = false;
  launch();
  auto& qr = openReader();
  EXPECT_FALSE(qr.viewModel().reading);
  EXPECT_EQ(alertMessages(), std::vector<std::string>{"相机无法使用"});
}

TEST_F(QRTest, AnImageThatCannotBeReadKeepsTheScreenOpen) {
  launch();
  auto& qr = openReader();
  struct Case {
    BarcodeScan scan;
    const char* message;
    const char* log;
  };
  // A reader error and an image with no code give different alerts and log lines, and neither one
  // closes the screen.
  const Case cases[] = {
      {BarcodeScan{{}, std::string("not a picture")}, "无法读取这张图片", "QR image not read: /tmp/x: not a picture"},
      {BarcodeScan{{}, std::nullopt}, "这张图片里没有找到二维码", "QR image holds no code: /tmp/x"},
  };
  for (const auto& c : cases) {
    t.ui.alerts.clear();
    reader().fileAnswer = c.scan;
    qr.readImageFile("/tmp/x");
    EXPECT_EQ(alertMessages(), std::vector<std::string>{c.message});
    EXPECT_TRUE(t.log.contains(c.log));
    EXPECT_EQ(page().qrVC(), &qr);
  }
}

TEST_F(QRTest, TheReaderSitsRightUnderTheTopBar) {
  launch();
  auto& qr = openReader();
  // The test expects the frame's top at 20 + 44 = 64, its height to be the rest of 736 (736 − 64 =
  // 672), and its width to be the full 414.
  qr.setMetrics({414, 736, 20, 44});
  const auto& f = qr.viewModel().readerFrame;
  EXPECT_EQ(f.y, 64);  // in points, not scaled by the screen's density again
  EXPECT_EQ(f.width, 414);
  EXPECT_EQ(f.height, 736 - 64);
}

}  // namespace
}  // namespace norva::shell
