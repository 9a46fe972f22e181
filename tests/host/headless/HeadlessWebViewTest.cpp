/*
 * Tests the headless web view against real loopback HTTP servers, and the page cache against
 * scripted answers on virtual time. RecordingDelegate turns each policy question and each load
 * outcome into an event line. Its `finished` counter rises on both success and failure, and the
 * tests wait on that counter. StallingServer answers from its own thread, so the stall limit and
 * the total load limit can each be reached. The cache test moves a VirtualRunLoop forward instead
 * of sleeping. MixedCaseSchemes runs the whole shell on each engine and checks where each link
 * ends up.
 */
#include "host/headless/CurlHttpClient.h"
#include "host/headless/HeadlessWebView.h"
#include "host/headless/SystemClock.h"
#include "host/headless/ThreadRunLoop.h"
#include "shell/ShellFixture.h"
#include "support/FakeHttpClient.h"
#include "support/LoopbackServer.h"
#include "support/RecordingLog.h"
#include "support/VirtualRunLoop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace norva {
namespace {

using namespace std::chrono_literals;

// Records every decision and event; refuses URLs whose scheme is in `refuse`.
class RecordingDelegate final : public WebViewDelegate {
 public:
  // This is the callback-style policy question. It logs "decide URL" and answers through `decide`.
  // The redirect test tells the engines apart by whether "decide" or "should" lines appear.
  void decidePolicyForNavigationAction(WebViewProvider&, const NavigationAction& a,
                                       std::function<void(bool)> decide) override {
    events.push_back("decide " + a.request.url);
    decide(!refuse(a.request.url));
  }
  // This is the synchronous policy question. It logs "should URL" and returns the answer directly.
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

  // Uses rfind at position 0 as a prefix test, so only URLs that start with "logincheck:" are
  // refused.
  bool refuse(const std::string& url) const { return url.rfind("logincheck:", 0) == 0; }
  std::vector<std::string> events;
  int finished = 0;
};

class HeadlessWebViewTest : public ::testing::Test {
 protected:
  // Sets up four routes. /a sets a cookie, carries three links and a script that defines
  // refreshTalk, and echoes the User-Agent. /b puts the Cookie header it received into its title.
  // /login redirects to /done, which redirects to a logincheck URL.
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

  // The count includes failed loads, because both finish and fail raise `finished`.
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
  // The relative link /b?x=1 comes back absolute, while the talk link is kept as written. The
  // third link is /c with target _blank.
  ASSERT_EQ(headless.links().size(), 3u);
  EXPECT_EQ(headless.links()[0].url, server.url("/b?x=1"));
  EXPECT_EQ(headless.links()[1].url, "talk://https//h/p");

  // Clicking link 0 loads /b. Its title carries the cookie that /a set, which shows the cookie
  // store is shared across navigations.
  ASSERT_TRUE(headless.click(0));
  waitFinished(d, 2);
  EXPECT_EQ(page->getPageTitle(), "B AUTO=Y");  // the cookie set by /a went back
  EXPECT_TRUE(page->canGoBack());
  page->goBack();
  waitFinished(d, 3);
  EXPECT_FALSE(page->canGoBack());
  EXPECT_EQ(page->URL(), server.url("/a"));

  // Running the loop against a condition that is never true just pumps events for 20 ms. That
  // gives the decision time to turn into a createWebView call instead of a load.
  headless.click(2);  // target=_blank: decided, then offered as a new window
  loop.runUntil([] { return false; }, 20ms);
  EXPECT_EQ(d.events.back(), "new window " + server.url("/c"));

  std::string ua;
  page->evaluateJavaScript("navigator.userAgent", [&](auto r, auto) { ua = r.value_or(""); });
  // err2 starts as "unset", so the wait can tell when awayTalk's callback has run even if it
  // stores no error.
  std::optional<std::string> err1, err2 = "unset";
  page->evaluateJavaScript("refreshTalk()", [&](auto, auto e) { err1 = e; });
  page->evaluateJavaScript("awayTalk()", [&](auto, auto e) { err2 = e; });
  loop.runUntil([&] { return !ua.empty() && err2 != std::optional<std::string>("unset"); }, 2s);
  EXPECT_EQ(ua, "Mozilla/5.0 UDID/x MBL_APP_ID/mkvr001 talk/");
  // refreshTalk is declared in /a's script, so it reports no error. awayTalk is not declared, so
  // it fails. All three scripts are still recorded.
  EXPECT_FALSE(err1);
  EXPECT_TRUE(err2);
  EXPECT_EQ(headless.evaluatedScripts().size(), 3u);
}

// On both engines, every redirect hop goes through the policy. The third hop is a logincheck URL,
// which the delegate refuses, so no page is committed.
TEST_F(HeadlessWebViewTest, EveryRedirectHopIsDecidedAndCommandRedirectsAreRefused) {
  for (auto engine : {WebViewProvider::Engine::WK, WebViewProvider::Engine::UI}) {
    auto page = factory.create(engine);
    RecordingDelegate d;
    page->setDelegateViews(&d);
    page->loadRequestFromString(server.url("/login"));
    // After three events the loop runs 50 ms more, so that any extra event would show up in the
    // exact comparison below.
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
  // The port comes from a server that has already been destroyed, so the load fails with -1004.
  // The mailto URL fails with -1002.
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

// A loopback server that accepts and then answers as badly as told: never, with
// a head and a little of the body and then nothing, or one byte now and then
// for ever. It stops when the object goes away, and after 30 s in any case.
class StallingServer {
 public:
  enum class Mode { Silent, StallAfterHead, Trickle };

  // Binding port 0 on loopback lets the system pick a free port, which getsockname reads back. A
  // failure is only recorded with ADD_FAILURE, and construction carries on.
  explicit StallingServer(Mode mode) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "no loopback listener";
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is atomic because serve() reads it on the other thread. The join comes before close so
  // that serve() is no longer polling fd_ when it is closed.
  ~StallingServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  // The 50 ms poll sets how often stop_ and the 30 s deadline are checked. Each client's request
  // is read once. Unless the mode is Silent, the server sends a head that promises 100000 bytes
  // but delivers only "<title>", so the load can never complete. In Trickle mode every client gets
  // one byte per pass.
  void serve() {
    std::vector<int> clients;
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) {
          clients.push_back(c);
          char request[4096];
          (void)::recv(c, request, sizeof request, 0);
          std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n<title>";
          if (mode_ != Mode::Silent) (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        }
      }
      if (mode_ == Mode::Trickle)
        for (int c : clients) (void)::send(c, "x", 1, MSG_NOSIGNAL);
    }
    for (int c : clients) ::close(c);
  }

  Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(HeadlessWebViewTest, LoadsThatStallOrDragOnFailAsTimedOut) {
  struct Case {
    StallingServer::Mode mode;
    const char* logged;
  };
  // The limits live in the factory-wide context, so every page created after this point gets them.
  auto& context = factory.context();
  context.stallTimeout = 300ms;
  context.loadTimeout = 1500ms;
  // Silent and StallAfterHead stop sending, so the 300 ms stall limit fires. Trickle keeps
  // resetting the stall timer, so the 1500 ms total limit fires instead.
  for (const Case& c : {Case{StallingServer::Mode::Silent, "page load timed out: nothing received for 300 ms: "},
                        Case{StallingServer::Mode::StallAfterHead, "page load timed out: nothing received for 300 ms: "},
                        Case{StallingServer::Mode::Trickle, "page load timed out: not finished within 1500 ms: "}}) {
    StallingServer stalling(c.mode);
    SCOPED_TRACE(c.logged);
    auto page = factory.create(WebViewProvider::Engine::WK);
    auto& headless = static_cast<HeadlessWebView&>(*page);
    RecordingDelegate d;
    page->setDelegateViews(&d);
    page->loadRequestFromString(stalling.url("/page"));
    ASSERT_TRUE(loop.runUntil([&] { return d.finished >= 1; }, 20s));
    EXPECT_EQ(d.events.back(), "fail -1001");
    EXPECT_FALSE(headless.isLoading());  // what the headless app waits for before its next command
    EXPECT_FALSE(page->URL());
    EXPECT_TRUE(log.contains(c.logged + stalling.url("/page")));
  }
  // The limits are the engine's, not the page's: an ordinary page still loads.
  auto page = factory.create(WebViewProvider::Engine::WK);
  RecordingDelegate d;
  page->setDelegateViews(&d);
  page->loadRequestFromString(server.url("/b"));
  waitFinished(d, 1);
  EXPECT_EQ(d.events.back(), "finish " + server.url("/b") + " B");
}

// Pages on virtual time and scripted answers: what each Cache-Control lets the
// engine keep, and for how long.
class HeadlessPageCacheTest : public ::testing::Test {
 protected:
  test::VirtualRunLoop loop;
  test::FakeHttpClient http{loop};
  test::RecordingLog log;
  HeadlessWebViewFactory factory{http, loop, log};
};

TEST_F(HeadlessPageCacheTest, MaxAgeIsClampedNeverWrapped) {
  using std::chrono::seconds;
  // For this case the test advances the clock 2^31 - 1 s. This checks that a clamped lifetime
  // still expires on time.
  constexpr seconds kCap{2147483648LL};  // 2^31 s, the most any lifetime counts for
  struct Case {
    const char* cacheControl;
    std::optional<seconds> kept;
  };
  // The first max-age wins, and quotes and upper case are accepted. Zero, a sign, trailing text or
  // an empty value means the page is not kept. s-maxage alone is ignored, and no-store or no-cache
  // anywhere in the header means the page is not kept.
  const Case cases[] = {
      {"max-age=60", seconds(60)},
      {"public, MAX-AGE=\"120\"", seconds(120)},
      {"max-age=2147483647", seconds(2147483647)},
      {"max-age=2147483648", kCap},
      {"max-age=9223372036854775807", kCap},
      {"max-age=99999999999999999999999999999", kCap},
      {"max-age=60, max-age=99999999999", seconds(60)},
      {"max-age=0", std::nullopt},
      {"max-age=-5", std::nullopt},
      {"max-age=+5", std::nullopt},
      {"max-age=60x", std::nullopt},
      {"max-age=", std::nullopt},
      {"s-maxage=60", std::nullopt},
      {"no-store, max-age=60", std::nullopt},
      {"max-age=60, no-cache", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cacheControl);
    // Each case uses a fresh URL, so an entry left by an earlier case cannot match.
    std::string url = "http://m.norva.cn/p" + std::to_string(n++);
    // The responder holds `c` by reference. That is valid because every load in this case finishes
    // within the same iteration.
    http.setResponder([&](const HttpRequest&) {
      return test::FakeAnswer{200, "<title>t</title>", {{"Cache-Control", c.cacheControl}}};
    });
    auto page = factory.create(WebViewProvider::Engine::WK);
    auto& context = factory.context();
    page->loadRequestFromString(url);
    loop.runPending();
    ASSERT_EQ(page->getPageTitle(), "t");
    auto kept = context.cache.find(url);
    if (!c.kept) {
      EXPECT_EQ(kept, context.cache.end());
      continue;
    }
    ASSERT_NE(kept, context.cache.end());
    // The clock has not moved since the load, so expiry minus now is the whole lifetime.
    EXPECT_EQ(kept->second.expires - loop.now(), *c.kept);
    // Served from the cache until a second before it expires, fetched again after.
    size_t requests = http.requests().size(), hits = context.cacheHits;
    // For example, with max-age=60: advancing 59 s still gives a cache hit with no request.
    // Advancing 2 s more puts the page 61 s old, so it is fetched again.
    loop.advance(*c.kept - seconds(1));
    page->loadRequestFromString(url);
    loop.runPending();
    EXPECT_EQ(context.cacheHits, hits + 1);
    EXPECT_EQ(http.requests().size(), requests);
    loop.advance(seconds(2));
    page->loadRequestFromString(url);
    loop.runPending();
    EXPECT_EQ(http.requests().size(), requests + 1);
  }
}

// The engine hands URLs to the navigation policy with the scheme lower-cased, as
// web engines do: the shell's commands work whatever case the page wrote them in.
class MixedCaseSchemes : public shell::test::ShellFixture,
                         public ::testing::WithParamInterface<WebViewProvider::Engine> {};

// Each link is clicked from a page at /page. The expected results are which screen opens, which
// URL goes to the system, and which page is fetched. At most one of these happens for each link.
TEST_P(MixedCaseSchemes, ReachThePolicyLowerCased) {
  struct Case {
    const char* href;
    const char* screen;    // screen opened, if any
    const char* external;  // URL handed to the system, if any
    const char* fetched;   // page requested, if any
  };
  const Case cases[] = {
      {"NVMobile:openNewWebview?url=http://www.example.com/Y", nullptr, "http://www.example.com/Y", nullptr},
      {"NvMobile://readQRCode", "QRViewController", nullptr, nullptr},
      {"Talk://https//m.norva.cn/talk/a?Q=1", "TalkViewController", nullptr, nullptr},
      {"TEL:010-1234-5678", nullptr, "tel:010-1234-5678", nullptr},
      {"LoginCheck://loginId/abc", nullptr, nullptr, nullptr},
      {"HTTP://m.norva.cn/Goods/List.norva?A=B", nullptr, nullptr, "http://m.norva.cn/Goods/List.norva?A=B"},
  };
  launch(GetParam());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href);
    web().loadHTMLString(std::string("<a href=\"") + c.href + "\">go</a>", "http://m.norva.cn/page");
    settle();
    // Screens and external URLs are cleared after the page settles, so only the click's effects
    // are counted.
    t.ui.screens.clear();
    t.ui.external.clear();
    size_t requests = t.http.requests().size();
    ASSERT_TRUE(web().click(0));
    settle();
    EXPECT_EQ(screens(), c.screen ? std::vector<std::string>{c.screen} : std::vector<std::string>{});
    EXPECT_EQ(t.ui.external, c.external ? std::vector<std::string>{c.external} : std::vector<std::string>{});
    if (c.fetched) {
      ASSERT_EQ(t.http.requests().size(), requests + 1);
      EXPECT_EQ(t.http.requests().back().url, c.fetched);
      EXPECT_EQ(web().URL(), c.fetched);
    } else {
      // The push client may talk to its server, and a talk page loads its link in its own view.
      for (size_t i = requests; i < t.http.requests().size(); ++i) {
        const auto& url = t.http.requests()[i].url;
        if (c.screen && std::string(c.screen) == "TalkViewController" && url == "https://m.norva.cn/talk/a?Q=1") continue;
        EXPECT_EQ(url.find("m.norva.cn"), std::string::npos) << url;
      }
      EXPECT_EQ(web().URL(), "http://m.norva.cn/page");
    }
  }
  EXPECT_EQ(t.preferences.getString("LOGINSTATE"), "Y");  // the login report was taken
}

INSTANTIATE_TEST_SUITE_P(BothEngines, MixedCaseSchemes,
                         ::testing::Values(WebViewProvider::Engine::WK, WebViewProvider::Engine::UI));

}  // namespace
}  // namespace norva
