// Hostile pages against the GTK app: a page that never finishes, a loop of
// 1,000 command navigations, a 10 MB page, a web process that dies. The app
// keeps answering, the commands never reach a server, nothing stored is lost.
#include "GuiFixture.h"
#include "support/LoopbackServer.h"

#include <atomic>
#include <fstream>

namespace norva::test {
namespace {

using namespace std::chrono_literals;

constexpr char kStartPage[] = "page finished: http://m.norva.cn/index.norva";

class BadInputTest : public GuiFixture {
 protected:
  void SetUp() override {
    GuiFixture::SetUp();
    if (IsSkipped()) return;
    site_ = std::make_unique<LoopbackServer>();
    auto& s = site_->server();
    s.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
      // Sends its head and a little, then nothing more until the test ends.
      res.set_chunked_content_provider("text/html", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          std::string head = "<html><head><title>slow</title></head><body>loading";
          sink.write(head.data(), head.size());
          return true;
        }
        for (int i = 0; i < 600 && !stop_; ++i) std::this_thread::sleep_for(100ms);
        sink.done();
        return true;
      });
    });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><title>loop</title></head><body>loop<script>"
          "var schemes = ['nvmobile://noSuchCommand', 'logincheck://elsewhere', 'talk://closeWebView',"
          " 'NVMobile://needBottomMenu'];"
          "for (var i = 0; i < 1000; i++) { var a = document.createElement('a');"
          " a.href = schemes[i % schemes.length] + '?n=' + i; a.click(); }"
          "</script></body></html>",
          "text/html");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      std::string body = "<html><head><title>big</title></head><body>";
      std::string row = "<p>诺瓦网购 一个很长的页面 0123456789 abcdefghijklmnopqrstuvwxyz</p>\n";
      while (body.size() < 10 * 1024 * 1024) body += row;
      body += "<p id=end>end</p></body></html>";
      res.set_content(body, "text/html");
    });
  }
  void TearDown() override {
    stop_ = true;
    site_.reset();
    GuiFixture::TearDown();
  }

  // The web processes once one has run long enough to be killed safely.
  static std::vector<pid_t> settledWebProcesses(GuiApp& app) {
    for (int i = 0; i < 100; ++i) {
      auto web = app.webProcesses(500ms);
      if (!web.empty()) return web;
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  std::unique_ptr<LoopbackServer> site_;
  std::atomic<bool> stop_{false};
};

TEST_F(BadInputTest, TheAppStaysResponsiveAndLosesNothing) {
  auto app = launch("app", {"--auto-answer", "确认"});
  ASSERT_TRUE(app->waitFor(kStartPage)) << app->transcript();

  // A page that never finishes: the menu still works at once.
  app->send("open " + site_->url("/hang"));
  ASSERT_TRUE(app->waitFor("navigation allowed: " + site_->url("/hang"))) << app->transcript();
  ASSERT_TRUE(app->ask("menu Home", "page finished: http://m.norva.cn/viewMain.norva")) << app->transcript();

  // 1,000 command navigations in a loop: refused one by one, none on the wire.
  ASSERT_TRUE(app->ask("open " + site_->url("/loop"), "?n=999")) << app->transcript();
  ASSERT_TRUE(app->ask("eval document.title + ' ' + document.readyState", "eval: loop complete")) << app->transcript();
  // Allowed or refused, no command became a load of its own.
  EXPECT_FALSE(app->printed("page failed: nvmobile"));
  for (const auto& line : requests()) {
    EXPECT_EQ(line.find("noSuchCommand"), std::string::npos) << line;
    EXPECT_EQ(line.find("elsewhere"), std::string::npos) << line;
  }

  // A 10 MB page loads and the app answers afterwards.
  ASSERT_TRUE(app->ask("open " + site_->url("/big"), "page finished: " + site_->url("/big"))) << app->transcript();
  ASSERT_TRUE(app->ask("eval document.title", "eval: big")) << app->transcript();

  // The web process dies: the page comes back.
  ASSERT_TRUE(app->ask("open http://m.norva.cn/viewMain.norva", "page finished: http://m.norva.cn/viewMain.norva"));
  auto web = settledWebProcesses(*app);
  ASSERT_FALSE(web.empty());
  for (pid_t pid : web) ::kill(pid, SIGKILL);
  ASSERT_TRUE(app->waitFor("web process crashed")) << app->transcript();
  ASSERT_TRUE(app->waitFor("web process ended: reloading")) << app->transcript();
  ASSERT_TRUE(app->waitFor("page finished: http://m.norva.cn/viewMain.norva")) << app->transcript();

  // A second death soon after shows the error page; its refresh loads again.
  // (The page's new process may still be young: kill until the page's own goes.)
  bool shown = false;
  for (int attempt = 0; attempt < 10 && !shown; ++attempt) {
    for (pid_t pid : settledWebProcesses(*app)) ::kill(pid, SIGKILL);
    shown = app->waitFor("error page shown", 3s).has_value();
  }
  ASSERT_TRUE(shown) << app->transcript();
  ASSERT_TRUE(app->ask("error-refresh", "page finished: http://m.norva.cn/viewMain.norva")) << app->transcript();
  EXPECT_TRUE(app->printed("error page hidden"));

  app->send("quit");
  int status = -1;
  ASSERT_TRUE(app->waitExit(30s, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // What the app keeps is all there.
  std::ifstream prefs(dir_ / "app" / "Data" / "preferences.cbor", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(prefs)), std::istreambuf_iterator<char>());
  for (const char* key : {"Menu", "deviceToken", "MkvrCookies", "PUSH_SETTING"})
    EXPECT_NE(bytes.find(key), std::string::npos) << key;
}

}  // namespace
}  // namespace norva::test
