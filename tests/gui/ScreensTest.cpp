// The screens over the main page, drawn in the window: each is opened through
// the console as the demo shop's links open it, photographed, and looked at
// where its view model puts things; the gestures go through the drawn widgets.
#include "GuiFixture.h"
#include "Screenshot.h"
#include "host/headless/QrImages.h"

namespace norva::test {
namespace {

using namespace std::chrono_literals;

constexpr char kStartPage[] = "page finished: http://m.norva.cn/index.norva";
constexpr char kMainPage[] = "http://m.norva.cn/viewMain.norva";

class ScreensTest : public GuiFixture {
 protected:
  // The app on the shop's main page, every alert answered with 确认, the intro gone.
  std::unique_ptr<GuiApp> onMainPage() {
    auto app = launch("app", {"--auto-answer", "确认"});
    EXPECT_TRUE(app->waitFor(kStartPage)) << app->transcript();
    EXPECT_TRUE(app->waitFor("screen closed: IntroViewController")) << app->transcript();
    EXPECT_TRUE(app->ask(std::string("open ") + kMainPage, std::string("page finished: ") + kMainPage))
        << app->transcript();
    return app;
  }

  std::string shoot(GuiApp& app, const std::string& name) {
    auto file = (dir_ / (name + ".png")).string();
    EXPECT_TRUE(app.ask("screenshot " + file, "screenshot: " + file)) << app.transcript();
    return file;
  }
};

TEST_F(ScreensTest, TheIntroCoversTheWindowWithItsClockThenFadesAway) {
  auto app = onMainPage();
  ASSERT_TRUE(app->ask("intro", "screen opened: IntroViewController")) << app->transcript();
  // The count is over within half a second (23:59 is the longest).
  app->send("sleep 700");
  auto line = app->ask("state", "state: intro: background=");
  ASSERT_TRUE(line) << app->transcript();
  EXPECT_EQ(line->find("-"), std::string::npos) << *line;  // all four digits counted
  Shot shot(shoot(*app, "intro"));
  ASSERT_TRUE(shot.ok()) << shot.why();
  const bool day = line->find("intro_bg_day") != std::string::npos;
  // The sky of the picture of the hour, over the whole window: the page and
  // the menu band are covered.
  auto sky = shot.at(8, 8);
  EXPECT_TRUE(day ? sky[2] > 200 && sky[0] < 150 : sky[0] < 60 && sky[2] < 90) << rgb(sky);
  // At the bottom the picture's own ground (a red close to the menu's logo band
  // in the day picture), not the menu band.
  auto bottom = shot.at(10, shot.height() - 10);
  EXPECT_TRUE(near(bottom, day ? std::array<int, 3>{184, 31, 20} : std::array<int, 3>{107, 19, 13}))
      << "the menu shows through: " << rgb(bottom);
  // The lit segments of the four digits: white in the clock's row.
  int white = 0;
  for (int y = 190; y < 270; ++y)
    for (int x = 40; x < shot.width() - 40; ++x)
      if (near(shot.at(x, y), {255, 255, 255}, 10)) ++white;
  EXPECT_GT(white, 400);

  // It fades away by itself after its three seconds; the page is back.
  ASSERT_TRUE(app->waitFor("screen closed: IntroViewController", 10s)) << app->transcript();
  Shot after(shoot(*app, "after-intro"));
  ASSERT_TRUE(after.ok());
  EXPECT_GT(after.at(10, after.height() - 10)[0], 150);  // the menu's logo area
}

TEST_F(ScreensTest, TheTalkPageOverTheMainPageAndOneRefreshAfterItCloses) {
  auto app = onMainPage();
  ASSERT_TRUE(app->ask("follow 在线客服", "screen opened: TalkViewController")) << app->transcript();
  ASSERT_TRUE(app->waitFor("talk: title=在线客服 - 诺瓦网购 site=https://m.norva.cn")) << app->transcript();
  ASSERT_TRUE(app->ask("state", "state: talk: title=在线客服")) << app->transcript();
  Shot shot(shoot(*app, "talk"));
  ASSERT_TRUE(shot.ok()) << shot.why();
  // The top bar (white, its title in dark letters) over the talk page, whose
  // shop header (red) starts right under it.
  EXPECT_TRUE(near(shot.at(shot.width() / 2 + 60, 4), {255, 255, 255})) << rgb(shot.at(shot.width() / 2 + 60, 4));
  int dark = 0;
  for (int x = 8; x < 150; ++x)
    if (shot.at(x, 16)[0] < 90) ++dark;
  EXPECT_GT(dark, 5) << "no title drawn";
  auto header = shot.at(5, 70);
  EXPECT_TRUE(header[0] > 180 && header[1] < 80) << rgb(header);
  EXPECT_GT(shot.colours(100, shot.height() - 60), 20u);

  // The page's own links act in the talk page while it is in front.
  ASSERT_TRUE(app->ask("eval location.href", "eval: https://m.norva.cn/talk/chatRoom.norva?room=1")) << app->transcript();
  // Closed with its close button: "refreshTalk" runs once in the main page,
  // after the sheet is gone.
  ASSERT_TRUE(app->ask("talk close", "screen closed: TalkViewController")) << app->transcript();
  app->send("sleep 500");
  ASSERT_TRUE(app->ask("eval norvaTalk.refreshed + '/' + norvaTalk.away", "eval: 1/1")) << app->transcript();
  EXPECT_FALSE(app->send("talk close"));
  EXPECT_EQ(app->lastAnswer(), "error: talk: no talk page open");
}

TEST_F(ScreensTest, SettingsShowTheStoredSwitchAndEachChangeReachesTheShell) {
  auto app = onMainPage();
  ASSERT_TRUE(app->ask("follow 应用设置", "screen opened: AppSettingViewController")) << app->transcript();
  // 确认 to the consent question stored "Y": the table's switch is on.
  ASSERT_TRUE(app->waitFor("settings: 通知[接收通知 on] 版本信息[当前版本 2.1 | 最新版本  2.1]")) << app->transcript();
  Shot on(shoot(*app, "settings-on"));
  ASSERT_TRUE(on.ok()) << on.why();
  // The push row's switch at the row's right end: on, its track is the
  // theme's blue left of the knob.
  const int switchX = on.width() - 50, switchY = 113;
  auto lit = on.at(switchX, switchY);
  EXPECT_TRUE(lit[2] > 180 && lit[0] < 120) << rgb(lit);
  EXPECT_TRUE(near(on.at(on.width() / 2, 8), {255, 255, 255})) << "no top bar";

  // The switch turned off through the widget: one consent change, its toast.
  ASSERT_TRUE(app->ask("settings switch off", "settings: 通知[接收通知 off]")) << app->transcript();
  ASSERT_TRUE(app->waitFor("notification: changePushState false")) << app->transcript();
  ASSERT_TRUE(app->waitFor("toast: ")) << app->transcript();
  Shot off(shoot(*app, "settings-off"));
  ASSERT_TRUE(off.ok());
  auto dim = off.at(switchX, switchY);
  EXPECT_FALSE(dim[2] > 180 && dim[0] < 120) << rgb(dim);
  // Reporting the state it has changes nothing.
  ASSERT_TRUE(app->send("settings switch off"));
  ASSERT_TRUE(app->ask("settings close", "screen closed: AppSettingViewController")) << app->transcript();
  // One change since the screen opened (the consent answer made the first).
  const std::string transcript = app->transcript();
  size_t changes = 0;
  for (size_t at = transcript.find("> settings switch off");
       (at = transcript.find("notification: changePushState", at)) != std::string::npos; ++at)
    ++changes;
  EXPECT_EQ(changes, 1u) << transcript;
  EXPECT_FALSE(app->send("settings close"));
  EXPECT_EQ(app->lastAnswer(), "error: settings: not open");
}

TEST_F(ScreensTest, TheQRReaderWithoutACameraReadsAPictureFile) {
  auto code = dir_ / "delivery.png";
  ASSERT_TRUE(writePng(code, qrPicture("  HTTP://m.norva.cn/order/delivery.norva\n")));
  auto app = onMainPage();
  ASSERT_TRUE(app->ask("follow 扫一扫", "screen opened: QRViewController")) << app->transcript();
  // No camera here: the designed alert, and the reader offers a picture instead.
  ASSERT_TRUE(app->waitFor("alert [0] : 此设备不支持QR功能")) << app->transcript();
  ASSERT_TRUE(app->waitFor("qr: camera=no reading=no torch=flash_off.png caption=flash_on_text.png")) << app->transcript();
  app->send("sleep 400");
  Shot shot(shoot(*app, "qr"));
  ASSERT_TRUE(shot.ok()) << shot.why();
  // The reader's dark area right under the white top bar, down to the bottom:
  // the menu band is covered.
  EXPECT_TRUE(near(shot.at(shot.width() / 2 + 60, 8), {255, 255, 255})) << rgb(shot.at(shot.width() / 2 + 60, 8));
  for (int y : {80, 300, shot.height() - 8}) EXPECT_LT(shot.at(8, y)[0], 40) << y << ": " << rgb(shot.at(8, y));
  EXPECT_GT(shot.colours(250, 450), 5u) << "no message drawn";
  // The torch button without a camera: the alert again, the screen stays.
  ASSERT_TRUE(app->ask("qr torch", "alert [0] : 此设备不支持QR功能")) << app->transcript();

  // A picture of a code: its link (trimmed, its case kept) loads in the main
  // page and the reader closes.
  ASSERT_TRUE(app->ask("qr --image " + code.string(), "screen closed: QRViewController")) << app->transcript();
  ASSERT_TRUE(app->waitFor("page finished: http://m.norva.cn/order/delivery.norva")) << app->transcript();
  EXPECT_FALSE(app->send("qr torch"));
  EXPECT_NE(app->lastAnswer().find("no QR reader open"), std::string::npos) << app->lastAnswer();
}

}  // namespace
}  // namespace norva::test
