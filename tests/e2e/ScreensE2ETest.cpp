// The screens over the main page in the headless app, against the dev server.
#include "host/headless/HeadlessApp.h"
#include "host/headless/HeadlessScreens.h"
#include "host/headless/QrImages.h"
#include "shell/ViewController.h"
#include "support/DevServerFixture.h"

#include <gtest/gtest.h>

#include <regex>

namespace norva {
namespace {

// Each test runs one HeadlessApp over a script of commands against the dev server and then checks
// the narrated output lines, which the static helpers count or slice into sections.
class ScreensE2ETest : public test::DevServerFixture {
 protected:
  // Runs the app on the script, every alert answered with 确认 and no camera;
  // `inspect` runs where the script says "inspect". Returns the narration.
  std::vector<std::string> run(std::vector<std::string> script, std::function<void(HeadlessApp&)> inspect = {}) {
    // The console and control socket are off, so the script is the only input; quitAfterScript
    // makes app.run() return when the script ends, and the test expects exit code 0.
    HeadlessAppOptions o;
    o.host = hostOptions(dir_ / "app");
    o.autoAnswer = "确认";
    o.readConsole = false;
    o.controlSocket = false;
    o.quitAfterScript = true;
    o.script = std::move(script);
    std::vector<std::string> lines;
    // The lambda writes into the local `lines` by reference; this works because `app` is destroyed
    // before run returns.
    o.output = [&](const std::string& l) { lines.push_back(l); };
    HeadlessApp app(std::move(o));
    // Without a camera, opening the QR reader always raises the "此设备不支持QR功能" alert, which the QR
    // test counts in every case.
    app.screens().useCamera(nullptr);
    // "inspect" hands the live app to the callback at that point in the script, so a test can read
    // page or preference state partway through; an empty `inspect` does nothing.
    app.addCommand("inspect", [&](const std::string&) {
      if (inspect) inspect(app);
    });
    EXPECT_EQ(app.run(), 0);
    return lines;
  }
  // Matches on substrings, so a line holding `text` twice still counts once.
  static size_t count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  // The lines after the one holding `from`, up to the next "say" line.
  static std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& from) {
    // If `from` is never found, the result is empty.
    auto begin = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(from) != std::string::npos; });
    if (begin == lines.end()) return {};
    // Stops at the next line that begins with "== ", which is how a "say" command is narrated (for
    // example "say switched" gives "== switched"); with no later "say", the section runs to the
    // end.
    auto end = std::find_if(begin + 1, lines.end(), [](const std::string& l) { return l.rfind("== ", 0) == 0; });
    return {begin + 1, end};
  }
};

TEST_F(ScreensE2ETest, ALoginInsideTheTalkPageAndOneRefreshAfterItCloses) {
  std::vector<std::string> mainScripts;
  std::string myPage;
  auto lines = run({"open http://m.norva.cn/viewMain.norva", "follow 在线客服", "follow 登录后咨询",
                    "submit 0 userId=kim password=x", "follow 通知应用", "state", "talk close", "inspect",
                    "menu MyPage", "inspect"},
                   [&](HeadlessApp& app) {
                     // The first inspect comes after "talk close" and records the main page's
                     // scripts; the second comes after "menu MyPage" and records that page's HTML.
                     if (mainScripts.empty()) {
                       mainScripts = app.page()->evaluatedScripts();
                       // getString gives an optional, and false means USER_ID was never set.
                       EXPECT_FALSE(app.host().env().preferences.getString("USER_ID"));  // the shell's own login untouched
                     } else {
                       myPage = app.page()->html();
                     }
                   });
  EXPECT_EQ(count(lines, "screen opened: TalkViewController"), 1u);
  EXPECT_EQ(count(lines, "state: talk: title=登录成功 - 诺瓦网购 site=https://m.norva.cn"), 1u);
  EXPECT_EQ(count(lines, "notification: refreshTalk"), 1u);
  // The main page must have run refreshTalk() and awayTalk() exactly once each.
  EXPECT_EQ(std::count(mainScripts.begin(), mainScripts.end(), "refreshTalk()"), 1);
  EXPECT_EQ(std::count(mainScripts.begin(), mainScripts.end(), "awayTalk()"), 1);
  // The push server knows the user the talk page reported (member number and id, unsplit).
  auto devices = server_->store().devices();
  ASSERT_EQ(devices.size(), 1u);
  // The custId holds the member number and the id joined by '|', so the test looks only for
  // "|kim".
  EXPECT_NE(devices[0]["custId"].get<std::string>().find("|kim"), std::string::npos) << devices.dump();
  // Same cookies, same login: the main page's site knows the user logged in over there.
  EXPECT_NE(myPage.find("会员：kim"), std::string::npos);
}

TEST_F(ScreensE2ETest, TheSettingsSwitchReachesThePushServerWithADatedToast) {
  std::optional<std::string> stored;
  auto lines = run({"open http://m.norva.cn/viewMain.norva", "follow 应用设置", "say switched", "settings switch off",
                    "inspect", "say flipped", "settings flip 99", "inspect", "settings close"},
                   [&](HeadlessApp& app) { stored = app.host().env().preferences.getString("PUSH_SETTING"); });
  auto switched = section(lines, "== switched");
  EXPECT_EQ(count(switched, "notification: changePushState false"), 1u);
  // The toast carries the date as a four-digit year and one- or two-digit month and day, each
  // followed by a space.
  std::regex dated(R"(toast: \[诺瓦网购\] 您在\d{4}年 \d{1,2}月 \d{1,2}日 申请的拒绝接受营销通知已处理成功\.)");
  EXPECT_TRUE(std::any_of(switched.begin(), switched.end(), [&](const std::string& l) { return std::regex_search(l, dated); }));
  // 99 is odd, so 99 flips starting from off leave the switch on, which is stored as "Y".
  EXPECT_EQ(stored, "Y");  // the last answer, after 99 flips from off

  auto flipped = section(lines, "== flipped");
  // Each flip sends its own changePushState notification.
  EXPECT_EQ(count(flipped, "notification: changePushState"), 99u);
  auto devices = server_->store().devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["mktFlag"], "Y") << devices.dump();
  EXPECT_EQ(devices[0]["infoFlag"], "Y");
  EXPECT_EQ(count(lines, "screen closed: AppSettingViewController"), 1u);
}

TEST_F(ScreensE2ETest, QRImagesThroughTheReaderOnTheMainPage) {
  auto dir = dir_ / "codes";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(test::writePng(dir / "spaced.png", test::qrPicture("  HTTP://m.norva.cn/event/event.norva\n")));
  ASSERT_TRUE(test::writePng(dir / "https.png", test::qrPicture("https://m.norva.cn/event/event.norva")));
  ASSERT_TRUE(test::writePng(dir / "text.png", test::qrPicture("诺瓦网购")));
  ASSERT_TRUE(test::writePng(dir / "two.png", test::sideBySide(test::qrPicture("http://m.norva.cn/order/delivery.norva"),
                                                                test::qrPicture("http://m.norva.cn/cart/cart_main_.norva"))));
  // The code is built at QR_ECLEVEL_L, the lowest error correction level, and then damaged; the
  // reader must report that it found no QR code.
  ASSERT_TRUE(test::writePng(dir / "damaged.png", test::damaged(test::qrPicture("http://m.norva.cn/", 6, QR_ECLEVEL_L))));
  test::writeText(dir / "notes.png", "no picture\n");
  test::writeLargeFile(dir / "huge.png", 50u * 1024 * 1024);
  test::writeCorruptHeader(dir / "corrupt.png", test::qrPicture("http://m.norva.cn/"));

  // `loads` is the expected next main page URL; the value "one of the two" means either code in
  // two.png is accepted. A null `alert` means the reader closed.
  struct Case {
    const char* file;
    std::optional<std::string> loads;  // the main page's next page, if any
    const char* alert;                 // what the reader says, staying open; none: it closed
  };
  const Case cases[] = {
      {"spaced.png", "http://m.norva.cn/event/event.norva", nullptr},
      {"https.png", std::nullopt, nullptr},
      {"text.png", std::nullopt, nullptr},
      {"two.png", "one of the two", nullptr},
      {"damaged.png", std::nullopt, "这张图片里没有找到二维码"},
      {"notes.png", std::nullopt, "无法读取这张图片"},
      {"huge.png", std::nullopt, "无法读取这张图片"},
      {"corrupt.png", std::nullopt, "无法读取这张图片"},
  };
  std::vector<std::string> script;
  // Every case begins with a "say" line, so section() can split the output per case, and then
  // reopens the main page and the reader.
  for (const auto& c : cases) {
    script.push_back(std::string("say case ") + c.file);
    script.push_back("open http://m.norva.cn/viewMain.norva");
    script.push_back("follow 扫一扫");
    script.push_back("qr --image " + (dir / c.file).string());
    script.push_back("state");
    script.push_back("qr close");
  }
  auto lines = run(script);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto caseLines = section(lines, std::string("== case ") + c.file);
    EXPECT_EQ(count(caseLines, "screen opened: QRViewController"), 1u);
    EXPECT_EQ(count(caseLines, "alert [0] : 此设备不支持QR功能"), 1u);  // no camera here
    std::vector<std::string> finished;  // after the picture was read
    // Only page loads after the "> qr --image" echo are counted, so the main page load from "open"
    // is left out; if the echo is missing, `finished` stays empty.
    auto read = std::find_if(caseLines.begin(), caseLines.end(), [](const std::string& l) { return l.rfind("> qr --image", 0) == 0; });
    for (auto it = read; it != caseLines.end(); ++it)
      if (it->rfind("page finished: ", 0) == 0) finished.push_back(*it);
    if (!c.loads) {
      EXPECT_TRUE(finished.empty()) << finished.front();
    } else if (*c.loads == "one of the two") {
      ASSERT_EQ(finished.size(), 1u);
      EXPECT_TRUE(finished[0].find("/order/delivery.norva") != std::string::npos ||
                  finished[0].find("/cart/cart_main_.norva") != std::string::npos)
          << finished[0];
    } else {
      ASSERT_EQ(finished.size(), 1u);
      // The space after the URL makes this match the whole URL field, not the start of a longer
      // URL.
      EXPECT_EQ(finished[0].rfind("page finished: " + *c.loads + " ", 0), 0u) << finished[0];
    }
    if (c.alert) {
      EXPECT_EQ(count(caseLines, std::string("alert [0] : ") + c.alert), 1u);
      // When an alert is shown the reader stays open, so "state" reports it.
      EXPECT_EQ(count(caseLines, "state: qr: "), 1u);  // still open
    } else {
      EXPECT_EQ(count(caseLines, "state: qr: "), 0u);
      // When the reader has already closed itself, "qr close" finds nothing open.
      EXPECT_EQ(count(caseLines, "qr: no QR reader open"), 1u);  // "qr close" found it gone
    }
  }
}

TEST_F(ScreensE2ETest, AScannedLinkInTheTalkPageLoadsThere) {
  auto code = dir_ / "talk.png";
  ASSERT_TRUE(test::writePng(code, test::qrPicture("http://m.norva.cn/order/delivery.norva")));
  std::string mainUrl;
  auto lines = run({"open http://m.norva.cn/viewMain.norva", "follow 在线客服", "follow 扫码发送订单",
                    "qr --image " + code.string(), "state", "inspect"},
                   [&](HeadlessApp& app) { mainUrl = app.page()->URL().value_or(""); });
  // A link scanned from the talk page loads in the talk page, so the main page keeps its URL.
  EXPECT_EQ(mainUrl, "http://m.norva.cn/viewMain.norva");
  EXPECT_EQ(count(lines, "state: talk: title=物流查询 - 诺瓦网购 site=http://m.norva.cn"), 1u);
}

TEST_F(ScreensE2ETest, TheIntroCountsThenFadesAway) {
  auto lines = run({"sleep 3500", "state"});
  EXPECT_EQ(count(lines, "screen opened: IntroViewController"), 1u);
  std::vector<std::string> intro;
  for (const auto& l : lines)
    if (l.rfind("intro: ", 0) == 0) intro.push_back(l);
  // Expect the picture line, at least four step lines and the fade line.
  ASSERT_GE(intro.size(), 6u);  // the picture, at least 4 first steps, the fade
  EXPECT_NE(intro.back().find("fading out over 0.2 s"), std::string::npos);
  // The clock digits may be dashes as well as numbers.
  std::regex line(R"(intro: background=intro_bg_(day|night)\.jpg clock=[0-9-]{2}:[0-9-]{2} korea=韩国 \d\d:\d\d.*)");
  for (const auto& l : intro) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_EQ(count(lines, "screen closed: IntroViewController"), 1u);
  EXPECT_EQ(count(lines, "state: intro:"), 0u);
}

}  // namespace
}  // namespace norva
