// The GTK app in a real window against the dev server: the start page, the menu,
// the site's command links, the user agent on the wire, cookies both ways,
// pushes in the foreground and the background, a second start, screenshots.
#include "GuiFixture.h"
#include "devserver/AdminClient.h"
#include "support/LoopbackServer.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fstream>
#include <mutex>
#include <set>

namespace norva::test {
namespace {

using namespace std::chrono_literals;

constexpr char kStartPage[] = "page finished: http://m.norva.cn/index.norva";

// The text after "userAgent=" in the app's state line.
std::string userAgentOf(GuiApp& app) {
  auto line = app.ask("state", "userAgent=");
  if (!line) return "";
  return line->substr(line->find("userAgent=") + 10);
}

std::string evalResult(GuiApp& app, const std::string& script) {
  auto line = app.ask("eval " + script, "eval: ");
  if (!line) return "(no answer)";
  auto at = line->find("eval: ");
  return at == std::string::npos ? *line : line->substr(at + 6);
}

class AppWindowTest : public GuiFixture {};

TEST_F(AppWindowTest, StartPageMenuAndTheSiteCommands) {
  auto app = launch("app");
  // The consent question comes with the launch, before the start page.
  ASSERT_TRUE(app->waitFor("alert [2000]")) << app->transcript();
  ASSERT_TRUE(app->waitFor(kStartPage)) << app->transcript();
  ASSERT_TRUE(app->ask("answer 2000 确认", "alert [2000] answered: 确认")) << app->transcript();
  EXPECT_TRUE(app->waitFor("toast: [诺瓦网购] 您在")) << app->transcript();

  // Menu buttons are real widgets; each drives the core's menu rules.
  ASSERT_TRUE(app->ask("menu MyPage", "page finished: http://m.norva.cn/mypage/myPage.norva")) << app->transcript();
  EXPECT_TRUE(app->waitFor("menu: shown type=1 back=no logo=233,235,239 app_1_off.png")) << app->transcript();
  ASSERT_TRUE(app->ask("menu Basket", "page finished: http://m.norva.cn/cart/cart_sub_.norva")) << app->transcript();

  // The site sees exactly the designed user agent, and so do its scripts.
  std::string agent = userAgentOf(*app);
  ASSERT_FALSE(agent.empty());
  EXPECT_TRUE(agent.size() > 6 && agent.compare(agent.size() - 6, 6, " talk/") == 0) << agent;
  EXPECT_NE(agent.find(" MARKET_NAME/AppleChina MACH_KND_CD/iphone MBL_APP_ID/mkvr001 talk/"), std::string::npos);
  ASSERT_TRUE(app->ask("menu MyPage", "page finished: http://m.norva.cn/mypage/myPage.norva")) << app->transcript();
  EXPECT_EQ(evalResult(*app, "document.getElementById('device').textContent"), "本机标识：" + agent);
  EXPECT_EQ(evalResult(*app, "navigator.userAgent"), agent);

  // Command links are decided by the core and never reach the network.
  ASSERT_TRUE(app->ask("open http://m.norva.cn/viewMain.norva", "page finished: http://m.norva.cn/viewMain.norva")) << app->transcript();
  ASSERT_TRUE(app->ask("follow 扫一扫", "screen opened: QRViewController")) << app->transcript();
  EXPECT_TRUE(app->waitFor("navigation cancelled: nvmobile://readQRCode")) << app->transcript();
  ASSERT_TRUE(app->ask("follow 客服热线", "opened by the system: tel:")) << app->transcript();
  ASSERT_TRUE(app->ask("follow 关闭客服页", "navigation cancelled: talk://closeWebView")) << app->transcript();
  ASSERT_TRUE(app->ask("follow 应用设置", "screen opened: AppSettingViewController")) << app->transcript();
  ASSERT_TRUE(app->ask("state", "state: url=http://m.norva.cn/viewMain.norva")) << app->transcript();
  for (const auto& line : requests()) {
    for (const char* scheme : {"nvmobile", "NVMobile", "readQRCode", "tel:", "talk:", "logincheck", "openSetting"})
      EXPECT_EQ(line.find(scheme), std::string::npos) << line;
  }
}

TEST_F(AppWindowTest, EveryRequestCarriesTheUserAgent) {
  // A page of the test's own, reached directly (loopback bypasses the dev
  // server's proxy), with every kind of request a page makes.
  LoopbackServer site;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> seen;  // path, User-Agent
  auto record = [&](const httplib::Request& req) {
    std::lock_guard lock(mu);
    seen.emplace_back(req.path, req.get_header_value("User-Agent"));
  };
  site.server().Get("/page", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content(
        "<html><head><title>ua</title><link rel=stylesheet href=/style.css><script src=/s.js></script></head>"
        "<body><img src=/img.svg><script>fetch('/fetched').then(function(){ var x = new XMLHttpRequest();"
        " x.open('GET', '/xhr'); x.send(); });</script><a id=r href=/redirect>r</a></body></html>",
        "text/html");
  });
  for (const char* path : {"/style.css", "/s.js", "/fetched", "/xhr", "/final"}) {
    site.server().Get(path, [&, path](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(std::string("/* ") + path + " */", std::string(path) == "/final" ? "text/html" : "text/plain");
    });
  }
  site.server().Get("/img.svg", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>", "image/svg+xml");
  });
  site.server().Get("/redirect", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_redirect("/final");
  });

  auto app = launch("app", {"--auto-answer", "确认"});
  ASSERT_TRUE(app->waitFor(kStartPage)) << app->transcript();
  std::string agent = userAgentOf(*app);
  ASSERT_FALSE(agent.empty());
  ASSERT_TRUE(app->ask("open " + site.url("/page"), "page finished: " + site.url("/page"))) << app->transcript();
  ASSERT_TRUE(app->ask("follow r", "page finished: " + site.url("/final"))) << app->transcript();

  std::lock_guard lock(mu);
  std::set<std::string> paths;
  for (const auto& [path, ua] : seen) {
    paths.insert(path);
    EXPECT_EQ(ua, agent) << path;
  }
  for (const char* path : {"/page", "/style.css", "/s.js", "/img.svg", "/fetched", "/xhr", "/redirect", "/final"})
    EXPECT_TRUE(paths.count(path)) << path;
}

TEST_F(AppWindowTest, CookiesTravelBothWaysAndSurviveARestart) {
  {
    auto app = launch("app", {"--auto-answer", "确认"});
    ASSERT_TRUE(app->waitFor(kStartPage)) << app->transcript();
    // The https login page is reached through the dev server with its
    // certificate checked against the dev CA.
    ASSERT_TRUE(app->ask("open https://m.norva.cn/member/LCLoginMem.norva",
                         "page finished: https://m.norva.cn/member/LCLoginMem.norva"))
        << app->transcript();
    app->send("eval document.querySelector('input[name=userId]').value = 'kim'; document.forms[0].submit(); 1");
    ASSERT_TRUE(app->waitFor("navigation cancelled: logincheck://loginId/")) << app->transcript();
    // The site's cookies reach the shell's store.
    ASSERT_TRUE(app->ask("cookies", "cookies:")) << app->transcript();
    auto line = app->ask("cookies", "cookies:");
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("NVLOGIN@"), std::string::npos) << *line;
    ASSERT_TRUE(app->ask("state", "state: logined=true")) << app->transcript();
    app->send("quit");
    int status = -1;
    ASSERT_TRUE(app->waitExit(30s, &status)) << app->transcript();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The engine forgets its own cookies; the shell's archive brings them back.
  std::error_code ec;
  std::filesystem::remove_all(dir_ / "app" / "Data" / "webkit", ec);
  auto app = launch("app", {"--auto-answer", "确认"});
  ASSERT_TRUE(app->waitFor(kStartPage)) << app->transcript();
  ASSERT_TRUE(app->ask("menu MyPage", "page finished: http://m.norva.cn/mypage/myPage.norva")) << app->transcript();
  EXPECT_EQ(evalResult(*app, "document.body.textContent.indexOf('会员：kim') >= 0"), "true") << app->transcript();
}

TEST_F(AppWindowTest, OnlyTheDevServersOwnNamesAreTrustedAndNothingElse) {
  // Another server with a CA of its own, reached directly on loopback.
  devserver::DevServerOptions o;
  o.dataDir = dir_ / "stranger";
  o.httpPort = 0;
  o.httpsPort = 0;
  RecordingLog strangerLog;
  devserver::DevServer stranger(o, strangerLog);
  std::string error;
  ASSERT_TRUE(stranger.start(&error)) << error;

  auto app = launch("app", {"--auto-answer", "确认"});
  ASSERT_TRUE(app->waitFor(kStartPage)) << app->transcript();
  // The dev server's own https host names: trusted after the chain check.
  ASSERT_TRUE(app->ask("open https://m.norva.cn/member/LCLoginMem.norva",
                       "page finished: https://m.norva.cn/member/LCLoginMem.norva"))
      << app->transcript();
  // A certificate of an unknown CA: refused, the error page instead.
  std::string foreign = "https://127.0.0.1:" + std::to_string(stranger.httpsPort()) + "/";
  ASSERT_TRUE(app->ask("open " + foreign, "certificate refused for 127.0.0.1")) << app->transcript();
  ASSERT_TRUE(app->waitFor("error page shown")) << app->transcript();
  // Even the trusted dev CA's certificate counts only for the dev host names.
  std::string ownByAddress = "https://127.0.0.1:" + std::to_string(server_->httpsPort()) + "/";
  ASSERT_TRUE(app->ask("open " + ownByAddress, "certificate refused for 127.0.0.1")) << app->transcript();
  EXPECT_FALSE(app->printed("page finished: " + foreign));
  EXPECT_FALSE(app->printed("page finished: " + ownByAddress));
  stranger.stop();
}

TEST_F(AppWindowTest, PushInTheForegroundAndFromTheBackground) {
  auto app = launch("app");
  ASSERT_TRUE(app->waitFor("alert [2000]")) << app->transcript();
  ASSERT_TRUE(app->waitFor(kStartPage)) << app->transcript();
  ASSERT_TRUE(app->ask("answer 2000 取消", "alert [2000] answered: 取消")) << app->transcript();
  std::string payload =
      R"({"aps":{"alert":"到货通知","badge":1},"i":"700001","l":"http://m.norva.cn/event/event.norva"})";
  // In the foreground: the designed alert, and its "确认" opens the landing page.
  ASSERT_TRUE(app->ask("push " + payload, "alert [100] 诺瓦网购: 到货通知 [取消 | 确认]")) << app->transcript();
  ASSERT_TRUE(app->ask("answer 100 确认", "page finished: http://m.norva.cn/event/event.norva")) << app->transcript();

  // In the background: a desktop notification; opening it brings the app back.
  ASSERT_TRUE(app->ask("background", "app in the background")) << app->transcript();
  ASSERT_TRUE(app->ask("push " + payload, "desktop notification")) << app->transcript();
  ASSERT_TRUE(app->ask("open-notification", "app in the foreground")) << app->transcript();
  ASSERT_TRUE(app->waitFor("notification opened")) << app->transcript();
  ASSERT_TRUE(app->waitFor("alert [100] 诺瓦网购: 到货通知")) << app->transcript();
  ASSERT_TRUE(app->ask("answer 100 取消", "alert [100] answered: 取消")) << app->transcript();

  // A second start on the same data folder hands over and ends.
  GuiApp second(dir_ / "app", *server_);
  int status = -1;
  ASSERT_TRUE(second.waitExit(30s, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(second.waitFor("handed over", 5s)) << second.transcript();
  EXPECT_TRUE(app->waitFor("> present")) << app->transcript();
}

TEST_F(AppWindowTest, AScreenshotShowsThePageAndTheMenuBandAtTheBottom) {
  auto app = launch("app", {"--auto-answer", "确认"});
  ASSERT_TRUE(app->waitFor(kStartPage)) << app->transcript();
  ASSERT_TRUE(app->waitFor("screen closed: IntroViewController")) << app->transcript();
  // Past the consent toast.
  app->send("sleep 3600");
  auto file = (dir_ / "shot.png").string();
  ASSERT_TRUE(app->ask("screenshot " + file, "screenshot: " + file)) << app->transcript();

  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), &error);
  ASSERT_TRUE(image) << (error ? error->message : "");
  int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  const guchar* px = gdk_pixbuf_read_pixels(image);
  auto at = [&](int x, int y) {
    const guchar* p = px + y * stride + x * channels;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_GE(width, 300);
  EXPECT_GE(height, 600);
  // The menu band: the logo area on the left in the shop's red, the entries'
  // grey on the right, in the bottom 49 points.
  auto logo = at(10, height - 10);
  EXPECT_GT(logo[0], 150);
  EXPECT_LT(logo[1], 80);
  auto entries = at(width - 8, height - 45);
  EXPECT_NEAR(entries[0], 239, 12);
  EXPECT_NEAR(entries[1], 241, 12);
  EXPECT_NEAR(entries[2], 243, 12);
  // The page area is drawn: many colours, not one blank fill.
  std::set<int> colours;
  for (int y = 0; y < height - 60; y += 7)
    for (int x = 0; x < width; x += 7) {
      auto c = at(x, y);
      colours.insert((c[0] << 16) | (c[1] << 8) | c[2]);
    }
  EXPECT_GT(colours.size(), 20u);
  g_object_unref(image);
}

}  // namespace
}  // namespace norva::test
