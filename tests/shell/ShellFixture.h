// A launched app on the deterministic platform: virtual time, scripted HTTP (the
// shop answers what a test enqueues or sets as responder), recording Ui.
#pragma once

#include "host/headless/HeadlessWebView.h"
#include "shell/AppDelegate.h"
#include "shell/ViewController.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace norva::shell::test {

inline const char kMenuDocument[] =
    "<m><Version>1</Version>"
    "<Link><Name>StartIndex</Name><Url>http://m.norva.cn/index.norva</Url></Link>"
    "<Link><Name>BaseHome</Name><Url>http://m.norva.cn/home</Url></Link>"
    "<Link><Name>Home</Name><Url>http://m.norva.cn/viewMain.norva</Url></Link>"
    "<Link><Name>Basket</Name><Url>http://m.norva.cn/cart/cart_main_.norva</Url></Link>"
    "<Link><Name>Delivery</Name><Url>http://m.norva.cn/delivery.norva</Url></Link>"
    "<Link><Name>MyPage</Name><Url>http://m.norva.cn/mypage.norva</Url></Link>"
    "<Link><Name>talk</Name><Url>http://m.norva.cn/talk/talkMain.norva</Url></Link></m>";

class ShellFixture : public ::testing::Test {
 protected:
  // Pages answer with a title naming their path; the menu document and the
  // store lookup answer as the real services do; the push server is silent.
  void launch(WebViewProvider::Engine engine = WebViewProvider::Engine::WK,
              std::optional<Value> launchPush = std::nullopt) {
    t.http.setResponder([this](const HttpRequest& r) { return answer(r); });
    factory.setWKAvailable(engine == WebViewProvider::Engine::WK);
    app = std::make_unique<AppDelegate>(t.env(), factory);
    // The intro counts without waiting: its steps run when the work queue drains.
    app->introPacer = [](std::chrono::milliseconds) { return true; };
    if (screenHost) app->setScreenHost(screenHost);
    app->didFinishLaunchingWithOptions(launchPush);
    settle();
  }

  virtual norva::test::FakeAnswer answer(const HttpRequest& r) {
    if (r.url.find("/app/Menu_Link_With_Talk.xml") != std::string::npos) return {menuStatus, menuDocument};
    if (r.url.find("/lookup") != std::string::npos) return {200, R"({"resultCount":1,"results":[{"version":"2.3"}]})"};
    if (r.url.find("push.norva.cn") != std::string::npos) return {0, "", {}, std::nullopt, true};  // never answers
    auto u = Url::parse(r.url);
    return {200, "<title>" + (u ? u->path : r.url) + "</title>"};
  }

  void settle() {
    for (int i = 0; i < 10; ++i) {
      t.work.drain();
      t.loop.runPending();
    }
  }

  ViewController& page() { return *app->mainPage(); }
  HeadlessWebView& web() { return static_cast<HeadlessWebView&>(*page().webView()); }
  std::vector<std::string> screens() const {
    std::vector<std::string> out;
    for (const auto& s : t.ui.screens) out.push_back(s.first);
    return out;
  }

  norva::test::TestEnv t;
  HeadlessWebViewFactory factory{t.http, t.loop, t.log};
  std::unique_ptr<AppDelegate> app;
  ScreenHost* screenHost = nullptr;  // set before launch(); Ui announcements otherwise
  std::string menuDocument = kMenuDocument;
  int menuStatus = 200;
};

}  // namespace norva::shell::test
