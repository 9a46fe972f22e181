#include "host/headless/CurlHttpClient.h"
#include "host/headless/HeadlessWebView.h"
#include "host/headless/SystemClock.h"
#include "host/headless/ThreadRunLoop.h"
#include "support/LoopbackServer.h"
#include "support/RecordingLog.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

using namespace std::chrono_literals;

// Records every decision and event; refuses URLs whose scheme is in `refuse`.
class RecordingDelegate final : public WebViewDelegate {
 public:
  void decidePolicyForNavigationAction(WebViewProvider&, const NavigationAction& a,
                                       std::function<void(bool)> decide) override {
    events.push_back("decide " + a.request.url);
    decide(!refuse(a.request.url));
  }
  bool shouldStartLoadWithRequest(WebViewProvider&, const URLRequest& r, NavigationType) override {
    events.push_back("should " + r.url);
    return !refuse(r.url);
  }
  void didFinishNavigation(WebViewProvider& page) override {
    events.push_back("finish " + page.URL().value_or("") + " " + page.getPageTitle());
    ++finished;
  }
  void didFailNavigation(WebViewProvider&, const WebError& e) override {
    events.push_back("fail " + std::to_string(e.code));
    ++finished;
  }
  void createWebView(WebViewProvider&, const NavigationAction& a) override { events.push_back("new window " + a.request.url); }

  bool refuse(const std::string& url) const { return url.rfind("logincheck:", 0) == 0; }
  std::vector<std::string> events;
  int finished = 0;
};

class HeadlessWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.server();
    s.Get("/a", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Set-Cookie", "AUTO=Y; Path=/");
      res.set_content("<html><head><title>首页 &amp; more</title></head><body>"
                      "<a href='/b?x=1'>next</a> <A HREF=\"talk://https//h/p\">talk</A>"
                      "<a href=/c target=_blank>blank</a><script>function refreshTalk(){}</script>"
                      "UA=" + req.get_header_value("User-Agent") + "</body></html>",
                      "text/html");
    });
    s.Get("/b", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<title>B " + req.get_header_value("Cookie") + "</title>", "text/html");
    });
    s.Get("/login", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/done"); });
    s.Get("/done", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("logincheck://loginId/1|abc"); });
  }

  void waitFinished(RecordingDelegate& d, int count) {
    ASSERT_TRUE(loop.runUntil([&] { return d.finished >= count; }, 10s)) << "events: " << d.events.size();
  }

  test::LoopbackServer server;
  ThreadRunLoop loop;
  CookieStore cookies;
  SystemClock clock;
  test::RecordingLog log;
  CurlHttpClient http{loop, cookies, clock, {}};
  HeadlessWebViewFactory factory{http, loop, log};
};

TEST_F(HeadlessWebViewTest, LoadsReadsAndNavigatesBackWithDecisions) {
  factory.setUserAgent("Mozilla/5.0 UDID/x MBL_APP_ID/mkvr001 talk/");
  auto page = factory.create(WebViewProvider::Engine::WK);
  auto& headless = static_cast<HeadlessWebView&>(*page);
  RecordingDelegate d;
  page->setDelegateViews(&d);
  page->loadRequestFromString(server.url("/a"));
  waitFinished(d, 1);
  EXPECT_EQ(page->getPageTitle(), "首页 & more");
  EXPECT_EQ(page->request()->url, server.url("/a"));
  ASSERT_EQ(headless.links().size(), 3u);
  EXPECT_EQ(headless.links()[0].url, server.url("/b?x=1"));
  EXPECT_EQ(headless.links()[1].url, "talk://https//h/p");

  ASSERT_TRUE(headless.click(0));
  waitFinished(d, 2);
  EXPECT_EQ(page->getPageTitle(), "B AUTO=Y");  // the cookie set by /a went back
  EXPECT_TRUE(page->canGoBack());
  page->goBack();
  waitFinished(d, 3);
  EXPECT_FALSE(page->canGoBack());
  EXPECT_EQ(page->URL(), server.url("/a"));

  headless.click(2);  // target=_blank: decided, then offered as a new window
  loop.runUntil([] { return false; }, 20ms);
  EXPECT_EQ(d.events.back(), "new window " + server.url("/c"));

  std::string ua;
  page->evaluateJavaScript("navigator.userAgent", [&](auto r, auto) { ua = r.value_or(""); });
  std::optional<std::string> err1, err2 = "unset";
  page->evaluateJavaScript("refreshTalk()", [&](auto, auto e) { err1 = e; });
  page->evaluateJavaScript("awayTalk()", [&](auto, auto e) { err2 = e; });
  loop.runUntil([&] { return !ua.empty() && err2 != std::optional<std::string>("unset"); }, 2s);
  EXPECT_EQ(ua, "Mozilla/5.0 UDID/x MBL_APP_ID/mkvr001 talk/");
  EXPECT_FALSE(err1);
  EXPECT_TRUE(err2);
  EXPECT_EQ(headless.evaluatedScripts().size(), 3u);
}

TEST_F(HeadlessWebViewTest, EveryRedirectHopIsDecidedAndCommandRedirectsAreRefused) {
  for (auto engine : {WebViewProvider::Engine::WK, WebViewProvider::Engine::UI}) {
    auto page = factory.create(engine);
    RecordingDelegate d;
    page->setDelegateViews(&d);
    page->loadRequestFromString(server.url("/login"));
    loop.runUntil([&] { return d.events.size() >= 3; }, 10s);
    loop.runUntil([] { return false; }, 50ms);
    std::string verb = engine == WebViewProvider::Engine::WK ? "decide " : "should ";
    EXPECT_EQ(d.events, (std::vector<std::string>{verb + server.url("/login"), verb + server.url("/done"),
                                                  verb + "logincheck://loginId/1|abc"}));
    EXPECT_FALSE(page->URL());  // nothing was committed
  }
}

TEST_F(HeadlessWebViewTest, UnreachableAndUnsupportedUrlsFail) {
  auto page = factory.create(WebViewProvider::Engine::WK);
  RecordingDelegate d;
  page->setDelegateViews(&d);
  int port;
  {
    test::LoopbackServer gone;
    port = gone.port();
  }
  page->loadRequestFromString("http://127.0.0.1:" + std::to_string(port) + "/");
  waitFinished(d, 1);
  EXPECT_EQ(d.events.back(), "fail -1004");
  page->loadRequestFromString("mailto:someone@norva.cn");
  waitFinished(d, 2);
  EXPECT_EQ(d.events.back(), "fail -1002");
}

TEST(HtmlReading, ToleratesBrokenMarkup) {
  for (std::string html : std::vector<std::string>{"", "<a", "<a href", "<title>unclosed", "<a href='x'>no end", "<form action=/f><input name=a",
                           "&amp", "<<<>>>", std::string(10000, '<')}) {
    htmlTitle(html);
    htmlLinks(html, "http://m.norva.cn/");
    htmlForms(html, "http://m.norva.cn/");
  }
  auto forms = htmlForms("<form method=post action='/member/login'><input name=id value=u1><input type=submit name=go>"
                         "</form>",
                         "http://m.norva.cn/member/LCLoginMem.norva");
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].action, "http://m.norva.cn/member/login");
  EXPECT_EQ(forms[0].method, "POST");
  EXPECT_EQ(forms[0].fields, (std::vector<std::pair<std::string, std::string>>{{"id", "u1"}}));
}

}  // namespace
}  // namespace norva
