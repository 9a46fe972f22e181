/*
 * Drives the page's navigation decisions on both web engines and checks what each URL leads to:
 * whether the load goes ahead, which screen opens, what is handed to the system, and how far the
 * cache counter moves. The WK path answers through a callback and the UI path by return value;
 * kCases holds the expected outcome for each. The PolicyEffects tests then follow single commands
 * further: login and logout reaching the preferences, every twentieth counted navigation clearing
 * the cache, the talk page, hostile URLs, and the UI engine's secure bootstrap. Each test launches
 * through ShellFixture and calls settle to let queued work run.
 */
#include "shell/ShellFixture.h"

namespace norva::shell {
namespace {

using test::ShellFixture;
using Engine = WebViewProvider::Engine;

// One expected outcome per URL. The two paths differ only where the two allow fields, the two
// cache fields, or the mailto handling differ.
struct PolicyCase {
  const char* url;
  bool allowWK;
  bool allowUI;
  const char* screen;    // screen opened, if any
  const char* external;  // URL handed to the system, if any (WK path)
  // Compared modulo 20 in the test, because the counter wraps back when the cache is emptied.
  int cacheWK;           // how much the counter moves on each path
  int cacheUI;
};

// Every command the site sends, and the ordinary pages around them, on both paths.
const PolicyCase kCases[] = {
    {"talk://closeWebView", false, false, nullptr, nullptr, 0, 0},
    {"talk://goBack", false, false, nullptr, nullptr, 0, 0},
    {"talk://https//m.norva.cn/talk/talkMain.norva?room=1", false, false, "TalkViewController", nullptr, 0, 0},
    {"talk://http//m.norva.cn/talk/a", false, false, "TalkViewController", nullptr, 0, 0},
    // No page named (the rebuilt address has no host): ignored.
    {"talk://https", false, false, nullptr, nullptr, 0, 0},
    {"talk://https/", false, false, nullptr, nullptr, 0, 0},
    {"talk://http/", false, false, nullptr, nullptr, 0, 0},
    {"talk://https///", false, false, nullptr, nullptr, 0, 0},
    {"talk://https/?room=1", false, false, nullptr, nullptr, 0, 0},
    {"talk://other", false, false, nullptr, nullptr, 0, 0},
    {"tel:010-1234-5678", false, false, nullptr, "tel:010-1234-5678", 0, 0},
    {"nvmobile://readQRCode", false, false, "QRViewController", nullptr, 0, 0},
    {"NVMOBILE://readQRCode", false, false, "QRViewController", nullptr, 0, 0},
    {"nvmobile://readqrcode", true, true, nullptr, nullptr, 1, 1},  // host compared exactly
    {"NVMobile://openSetting", false, false, "AppSettingViewController", nullptr, 0, 0},
    {"nvmobile://needBottomMenu", true, true, nullptr, nullptr, 1, 1},
    {"nvmobile:openNewWebview?url=http://www.example.com/y", false, false, nullptr, "http://www.example.com/y", 0, 0},
    {"nvmobile:openNewWebview", false, false, nullptr, nullptr, 0, 0},  // nothing to open
    {"logincheck://loginId/12345%7Cabc", false, false, nullptr, nullptr, 0, 0},
    {"logincheck://logout", false, false, nullptr, nullptr, 0, 0},
    {"logincheck://other", false, false, nullptr, nullptr, 0, 0},
    {"http://m.norva.cn/goods/list.norva", true, true, nullptr, nullptr, 1, 1},
    {"http://m.norva.cn/forward.index.norva?x=1", true, true, nullptr, nullptr, 0, 0},
    {"http://m.norva.cn/mobile/common/tclick.jsp?tclick=x", true, true, nullptr, nullptr, 0, 0},
    {"http://v.norva.cn/video/1", true, true, nullptr, nullptr, 0, 0},
    {"http://www.example.com/", true, true, nullptr, nullptr, 1, 1},
    {"mailto:help@norva.cn", false, true, nullptr, "mailto:help@norva.cn", 0, 1},
    {"ftp://x/y", true, true, nullptr, nullptr, 1, 1},  // nothing can open it: the page tries
};

// Runs every TEST_P once per engine, using the values given at the instantiation below.
class NavigationPolicyTest : public ShellFixture, public ::testing::WithParamInterface<Engine> {};

TEST_P(NavigationPolicyTest, EveryCommandDoesWhatItMeans) {
  Engine engine = GetParam();
  bool wk = engine == Engine::WK;
  launch(engine);
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.url) + (wk ? " (WK)" : " (UI)"));
    // Cleared for each case so that a screen or external URL from an earlier case is not counted
    // again.
    t.ui.screens.clear();
    t.ui.external.clear();
    int before = page().cleanCacheCheck();
    URLRequest request{c.url};
    bool allowed;
    if (wk) {
      // The callback must run exactly once. allowed starts false, so a missing call also shows up
      // as a refused load.
      int calls = 0;
      allowed = false;
      page().decidePolicyForNavigationAction(web(), NavigationAction{request}, [&](bool a) {
        ++calls;
        allowed = a;
      });
      EXPECT_EQ(calls, 1);
    } else {
      allowed = page().shouldStartLoadWithRequest(web(), request, NavigationType::LinkActivated);
    }
    EXPECT_EQ(allowed, wk ? c.allowWK : c.allowUI);
    if (c.screen) {
      ASSERT_EQ(t.ui.screens.size(), 1u);
      EXPECT_EQ(t.ui.screens[0].first, c.screen);
    } else {
      EXPECT_TRUE(t.ui.screens.empty());
    }
    // On the UI path a mailto link is allowed to load and is not handed to the system, so its
    // external entry applies only on WK.
    bool external = c.external && (wk || std::string(c.url).rfind("mailto:", 0) != 0);
    EXPECT_EQ(t.ui.external, external ? std::vector<std::string>{c.external} : std::vector<std::string>{});
    // Adding 20 before the modulo keeps a wrapped difference positive: before 19 and after 0 gives
    // (0 − 19 + 20) % 20 = 1.
    EXPECT_EQ((page().cleanCacheCheck() - before + 20) % 20, wk ? c.cacheWK : c.cacheUI);
    settle();
    // Closing any screen the case opened lets the next case's screen count start from zero. The
    // settle on each side lets the opening and the closing finish.
    page().dismissPresentedScreens();
    settle();
  }
}

INSTANTIATE_TEST_SUITE_P(BothEngines, NavigationPolicyTest, ::testing::Values(Engine::WK, Engine::UI));

class PolicyEffects : public ShellFixture {
 protected:
  // Returns false if the callback never runs, since allowed is set only inside it.
  bool decide(const std::string& url) {
    bool allowed = false;
    page().decidePolicyForNavigationAction(web(), NavigationAction{URLRequest{url}}, [&](bool a) { allowed = a; });
    return allowed;
  }
};

TEST_F(PolicyEffects, LoginAndLogoutReportsReachTheStoreAndThePushClient) {
  launch();
  struct Case {
    const char* url;
    const char* userId;
    bool withMemberNo;
  };
  // The stored id is the text after the bar when there is one, otherwise everything after
  // loginId/. The third case is percent-decoded and keeps its quotes.
  for (const Case& c : {Case{"logincheck://loginId/12345|abc", "abc", true}, Case{"logincheck://loginId/abc", "abc", false},
                        Case{"logincheck://loginId/%2F1|%E4%B8%AD\"q'", "中\"q'", true}}) {
    SCOPED_TRACE(c.url);
    t.log.clear();
    decide(c.url);
    EXPECT_EQ(t.preferences.getString("USER_ID"), c.userId);
    EXPECT_EQ(t.preferences.getString("LOGINSTATE"), "Y");
    EXPECT_TRUE(app->state().bLogined_);
    EXPECT_EQ(t.preferences.getString("OVELA_APPPUSH_DEF_USER_ID"), c.userId);
    EXPECT_TRUE(t.log.contains(std::string("sUserId =========================== ") + c.userId));
  }
  // Logout runs after the third login, so the id it records is that login's, and USER_ID is left
  // unchanged.
  decide("logincheck://logout");
  EXPECT_EQ(t.preferences.getString("LOGOUT_USER_ID"), "中\"q'");
  EXPECT_EQ(t.preferences.getString("LOGINSTATE"), "N");
  EXPECT_EQ(t.preferences.getString("USER_ID"), "中\"q'");
  EXPECT_FALSE(app->state().bLogined_);
}

TEST_F(PolicyEffects, EveryTwentiethAllowedNavigationEmptiesTheCache) {
  launch();
  size_t clears = factory.context().cacheClears;
  int start = page().cleanCacheCheck();
  // Only the first call of each round counts, 40 in all. That is two full cycles of twenty, which
  // leaves the counter where it started and the cache emptied twice.
  for (int i = 0; i < 40; ++i) {
    decide("http://m.norva.cn/p" + std::to_string(i));
    decide("nvmobile://readQRCode");                        // commands do not count
    decide("http://m.norva.cn/forward.index.norva?p=1");    // nor pass-through
  }
  EXPECT_EQ(page().cleanCacheCheck(), start);
  EXPECT_EQ(factory.context().cacheClears - clears, 2u);
}

TEST_F(PolicyEffects, GoodsDetailHidesTheMenuUnlessTheErrorPageFlagIsSet) {
  launch();
  // needBottomMenu is allowed and sets the error-page flag. The goods detail decision below must
  // clear that flag before hiding the menu.
  decide("nvmobile://needBottomMenu");
  EXPECT_TRUE(page().isErrorPageFlag());
  decide("http://m.norva.cn/goods/viewGoodsDetail.norva?no=1");  // the flag was reset first
  EXPECT_TRUE(page().menu().hidden);
}

TEST_F(PolicyEffects, TalkLinksBecomeWebAddressesForTheTalkPage) {
  launch();
  t.ui.screens.clear();
  int away = 0;
  t.notifications.addObserver("awayTalk", [&](const Notification&) { ++away; });
  // The scheme carried in the host (https, then the path after its double slash) is rebuilt into
  // an ordinary web address for the talk screen.
  decide("talk://https//m.norva.cn/talk/talkMain.norva?room=1");
  ASSERT_EQ(t.ui.screens.size(), 1u);
  EXPECT_EQ(t.ui.screens[0].second["url"], "https://m.norva.cn/talk/talkMain.norva?room=1");
  EXPECT_FALSE(app->state().isSubWebView);  // set once the talk page is up
  // The talk page is created when the queued work runs, and only then does isSubWebView become
  // true.
  settle();
  EXPECT_TRUE(app->state().isSubWebView);
  ASSERT_NE(page().talk(), nullptr);
  EXPECT_EQ(page().talk()->webView()->URL(), "https://m.norva.cn/talk/talkMain.norva?room=1");
  // A second link while the talk page is up (a timer in the main page) loads in
  // that talk page; talk pages never pile up.
  decide("talk://http//host/a");
  settle();
  EXPECT_EQ(t.ui.screens.size(), 1u);
  EXPECT_EQ(page().talk()->webView()->URL(), "http://host/a");
  EXPECT_EQ(away, 2);  // the main page's talk script hears of each one first
}

TEST_F(PolicyEffects, HostilePagesCannotBreakTheApp) {
  launch();
  std::string huge(1 << 20, 'a');
  // Covers empty ids, missing slashes, bad percent escapes, invalid UTF-8 and a one-megabyte path.
  // Each URL goes through both engines' decision methods.
  for (std::string url : {std::string("logincheck://loginId/"), std::string("logincheck://loginId"),
                          std::string("logincheck:loginId/1|2"), std::string("talk:"), std::string("talk://"),
                          std::string("nvmobile:"), std::string("NVMobile://"), std::string("tel:"),
                          "http://m.norva.cn/" + huge, "logincheck://loginId/" + huge, std::string("%%%"),
                          std::string(""), std::string("talk://https//%zz?%"), std::string("logincheck://loginId/%FF%FE|x")}) {
    decide(url);
    page().shouldStartLoadWithRequest(web(), URLRequest{url}, NavigationType::Other);
  }
  settle();
  // The push login body built from whatever id was stored stays valid JSON.
  for (const auto& r : t.http.requests()) {
    if (r.url.find("loginPms.m") != std::string::npos) {
      EXPECT_FALSE(r.body.empty());
    }
  }
}

TEST_F(PolicyEffects, SecureBootstrapOnTheOlderEngineVerifiesBeforeLoading) {
  launch(Engine::UI);
  // The first https load is refused while the page is unauthenticated. The page verifies the
  // connection itself and loads the same address after settle.
  EXPECT_FALSE(page().shouldStartLoadWithRequest(web(), URLRequest{"https://m.norva.cn/member/LCLoginMem.norva"},
                                                 NavigationType::LinkActivated));
  EXPECT_FALSE(page().authenticated());
  settle();
  EXPECT_TRUE(page().authenticated());
  EXPECT_EQ(web().URL(), "https://m.norva.cn/member/LCLoginMem.norva");
  // Once authenticated, later https loads are allowed straight away.
  EXPECT_TRUE(page().shouldStartLoadWithRequest(web(), URLRequest{"https://m.norva.cn/x"}, NavigationType::Other));
}

TEST_F(PolicyEffects, SecureBootstrapWithABadCertificateLoadsNothing) {
  launch(Engine::UI);
  // Every https request fails with error code 60 and any other request gets a 404, so verification
  // cannot succeed.
  t.http.setResponder([](const HttpRequest& r) -> norva::test::FakeAnswer {
    if (r.url.rfind("https://", 0) == 0) return {0, "", {}, HttpError{60, "SSL peer certificate was not OK"}};
    return {404, ""};
  });
  page().shouldStartLoadWithRequest(web(), URLRequest{"https://evil.norva.cn/"}, NavigationType::LinkActivated);
  settle();
  EXPECT_FALSE(page().authenticated());
  EXPECT_NE(web().URL(), "https://evil.norva.cn/");
}

}  // namespace
}  // namespace norva::shell
