#include "shell/ScreenFixture.h"

namespace norva::shell {
namespace {

using Engine = WebViewProvider::Engine;
using test::ScreenFixture;

class TalkTest : public ScreenFixture {
 protected:
  // Opens a talk page from the main page and lets it load.
  TalkViewController& openTalk(const std::string& talkLink = "talk://https//m.norva.cn/chat.norva?room=1") {
    decide(talkLink);
    settle();
    EXPECT_NE(page().talk(), nullptr);
    return *page().talk();
  }
  WebViewProvider& talkWeb() { return *page().talk()->webView(); }
  bool decideInTalk(const std::string& url, Engine engine) {
    auto& talk = *page().talk();
    if (engine == Engine::UI) return talk.shouldStartLoadWithRequest(talkWeb(), URLRequest{url}, NavigationType::LinkActivated);
    bool allowed = false;
    int calls = 0;
    talk.decidePolicyForNavigationAction(talkWeb(), NavigationAction{URLRequest{url}}, [&](bool a) {
      ++calls;
      allowed = a;
    });
    EXPECT_EQ(calls, 1);
    return allowed;
  }
  int count(const std::string& name) { return static_cast<int>(std::count(observed.begin(), observed.end(), name)); }
  void observe(const std::string& name) {
    t.notifications.addObserver(name, [this, name](const Notification&) { observed.push_back(name); });
  }
  std::vector<std::string> observed;
};

struct TalkPolicyCase {
  const char* url;
  bool allowWK;
  bool allowUI;
  const char* loads;     // where the talk page is sent (checked after the load), if anywhere
  const char* external;  // handed to the system, if anything
};

// The talk page's own rules next to the main page's.
const TalkPolicyCase kTalkCases[] = {
    // Talk links are rebuilt and loaded right here: no further talk page.
    {"talk://https//m.norva.cn/talk/chat?id=1", false, false, "https://m.norva.cn/talk/chat?id=1", nullptr},
    {"talk://http//host/a", false, false, "http://host/a", nullptr},
    {"talk://https/", false, false, nullptr, nullptr},  // no host: nothing
    {"talk://closeWebView", false, false, nullptr, nullptr},
    // Refused without failing: the settings open from the main page only.
    {"nvmobile://openSetting", false, false, nullptr, nullptr},
    {"nvmobile://needBottomMenu", true, true, nullptr, nullptr},
    {"logincheck://loginId/12345|abc", false, false, nullptr, nullptr},
    {"logincheck://logout", false, false, nullptr, nullptr},
    {"logincheck://other", false, false, nullptr, nullptr},
    {"tel:4008208820", false, false, nullptr, "tel:4008208820"},
    {"nvmobile:openNewWebview?url=http://www.example.com/y", false, false, nullptr, "http://www.example.com/y"},
    // Other schemes are tried by the page on both paths, never handed to the system.
    {"mailto:help@norva.cn", true, true, nullptr, nullptr},
    // No secure-connection bootstrap on the older engine: https loads at once.
    {"https://m.norva.cn/member/LCLoginMem.norva", true, true, nullptr, nullptr},
    {"http://m.norva.cn/forward.index.norva?x=1", true, true, nullptr, nullptr},
};

class TalkPolicyTest : public TalkTest, public ::testing::WithParamInterface<Engine> {};

TEST_P(TalkPolicyTest, DiffersFromTheMainPageWhereItShould) {
  Engine engine = GetParam();
  launch(engine);
  openTalk();
  observe("refreshTalk");
  for (const auto& c : kTalkCases) {
    SCOPED_TRACE(std::string(c.url) + (engine == Engine::WK ? " (WK)" : " (UI)"));
    t.ui.external.clear();
    size_t events = host.events.size();
    EXPECT_EQ(decideInTalk(c.url, engine), engine == Engine::WK ? c.allowWK : c.allowUI);
    settle();
    if (c.loads) {
      EXPECT_EQ(talkWeb().URL(), c.loads);
    }
    EXPECT_EQ(t.ui.external, c.external ? std::vector<std::string>{c.external} : std::vector<std::string>{});
    // No screen opens or closes: no talk page over this one, no settings.
    EXPECT_EQ(host.events.size(), events);
    ASSERT_NE(page().talk(), nullptr);
  }
  EXPECT_TRUE(t.log.contains("talk link without a page ignored : talk://https/"));
  EXPECT_EQ(count("refreshTalk"), 0);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, TalkPolicyTest, ::testing::Values(Engine::WK, Engine::UI));

TEST_F(TalkTest, LoginReportsReachOnlyThePushClient) {
  launch();
  openTalk();
  decideInTalk("logincheck://loginId/12345|abc", Engine::WK);
  settle();
  EXPECT_EQ(t.preferences.getString("OVELA_APPPUSH_DEF_USER_ID"), "12345|abc");  // no member-number split
  EXPECT_FALSE(t.preferences.getString("USER_ID"));
  EXPECT_FALSE(t.preferences.getString("LOGINSTATE"));
  EXPECT_FALSE(app->state().bLogined_);
  bool pushLogin = false;
  for (const auto& r : t.http.requests()) pushLogin |= r.url.find("loginPms.m") != std::string::npos;
  EXPECT_TRUE(pushLogin);

  decideInTalk("logincheck://logout", Engine::WK);
  settle();
  EXPECT_FALSE(t.preferences.getString("LOGOUT_USER_ID"));
  EXPECT_FALSE(t.preferences.getString("LOGINSTATE"));
}

TEST_F(TalkTest, ClosingPostsRefreshTalkOnceAfterTheDismissal) {
  launch();
  auto& talk = openTalk();
  EXPECT_TRUE(app->state().isSubWebView);
  EXPECT_EQ(app->state().bottomMenuDelegate, &talk);
  observe("refreshTalk");
  host.holdDismissals = true;

  talk.onClose();
  talk.onClose();  // again while it is being dismissed
  settle();
  EXPECT_EQ(count("refreshTalk"), 0);  // not before the dismissal is over
  EXPECT_TRUE(app->state().isSubWebView);
  EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "dismiss TalkViewController animated"), 1);

  host.finishDismissals();
  settle();
  EXPECT_EQ(count("refreshTalk"), 1);
  EXPECT_FALSE(app->state().isSubWebView);
  EXPECT_EQ(page().talk(), nullptr);
  EXPECT_EQ(app->state().bottomMenuDelegate, &page());  // the main page hears the menu again
  auto scripts = web().evaluatedScripts();
  EXPECT_EQ(std::count(scripts.begin(), scripts.end(), "refreshTalk()"), 1);
}

TEST_F(TalkTest, AMenuDocumentArrivingMeanwhileSendsTheTalkPageToTheStart) {
  launch();
  openTalk();
  auto mainBefore = web().URL();
  app->requestToServer(app->menuLinkDocumentUrl());
  settle();
  EXPECT_EQ(talkWeb().URL(), "http://m.norva.cn/index.norva");
  EXPECT_EQ(web().URL(), mainBefore);
}

TEST_F(TalkTest, TheTopBarShowsTitleSiteAndBackButton) {
  launch();
  openTalk("talk://https//m.norva.cn/talk/chat.norva?room=1");
  const auto& bar = page().talk()->viewModel().topBar;
  EXPECT_EQ(bar.title, "/talk/chat.norva");  // the fixture's pages are titled by their path
  EXPECT_EQ(bar.url, "https://m.norva.cn");
  EXPECT_FALSE(bar.backVisible);
  EXPECT_EQ(bar.labelX, 10);
  EXPECT_EQ(bar.labelWidth, 320 - 50 - 10);

  page().talk()->gotoWebLink("http://www.example.com/a/b?x=1");
  settle();
  EXPECT_TRUE(bar.backVisible);
  EXPECT_EQ(bar.labelX, 53);
  EXPECT_EQ(bar.labelWidth, 320 - 50 - 53);
  EXPECT_EQ(bar.url, "http://www.example.com");
}

TEST(TalkSiteLabel, SchemeAndHostOnly) {
  struct Case {
    const char* url;
    const char* label;
  };
  for (const Case& c : {Case{"https://host/a/b", "https://host"}, Case{"http://host/", "http://host"},
                        Case{"http://host:8080/x", "http://host:8080"}, Case{"https://host?x=1", "https://host"},
                        Case{"https://host", "https://host"}, Case{"https://host#top", "https://host"},
                        Case{"about:blank", "about:blank"}, Case{"", ""}}) {
    EXPECT_EQ(TalkViewController::siteLabel(c.url), c.label) << c.url;
  }
}

TEST_F(TalkTest, AnUnchangedScrollOffsetCountsAsMovingUp) {
  launch();
  openTalk();  // a shop page: its menu is shown
  auto& talk = *page().talk();
  ASSERT_FALSE(talk.viewModel().menu.hidden);
  ASSERT_FALSE(page().menu().hidden);
  // Down 6, an event at the same offset, down 5 more.
  for (double y : {6.0, 6.0, 11.0}) {
    page().scrollViewDidScroll(y, 2000, 640);
    talk.scrollViewDidScroll(y, 2000, 640);
  }
  EXPECT_GE(page().menu().y, 640);               // main page: 6 + 0 + 5 = 11, slid away
  EXPECT_LT(talk.viewModel().menu.y, 640);       // talk page: the pause turned the count: 5
}

TEST_F(TalkTest, AForeignSiteKeepsTheMenuAndBringsTheBackButtonWithIt) {
  launch();
  openTalk();
  auto& talk = *page().talk();
  talk.scrollViewDidScroll(20, 2000, 640);  // slid away
  ASSERT_GE(talk.viewModel().menu.y, 640);
  talk.gotoWebLink("http://www.example.com/");
  settle();
  EXPECT_FALSE(talk.viewModel().menu.hidden);
  EXPECT_TRUE(talk.isShowBackButton());
  talk.scrollViewDidScroll(5, 2000, 640);  // back up 15: it slides back, the back button with it
  t.loop.advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(talk.viewModel().menu.backButtonVisible);
}

TEST_F(TalkTest, AScannedLinkLoadsInTheTalkPage) {
  launch();
  openTalk();
  auto mainBefore = web().URL();
  decideInTalk("NVMobile://readQRCode", Engine::WK);
  settle();
  auto* qr = host.top<QRViewController>();
  ASSERT_NE(qr, nullptr);
  qr->readerDidReadSymbols({{"QR-Code", "  HTTP://m.norva.cn/event/event.norva\n"}});
  settle();
  EXPECT_EQ(talkWeb().URL(), "http://m.norva.cn/event/event.norva");
  EXPECT_EQ(web().URL(), mainBefore);
  EXPECT_EQ(host.top<QRViewController>(), nullptr);
  EXPECT_NE(page().talk(), nullptr);
}

TEST_F(TalkTest, ANotificationOpenedFromItsAlertClosesTheTalkPageAsItsButtonDoes) {
  launch();
  openTalk();
  observe("refreshTalk");
  app->didReceiveRemoteNotification(Value{{"aps", {{"alert", "到货"}}}, {"i", "7"}, {"l", "http://m.norva.cn/event/event.norva"}},
                                    false);
  ASSERT_TRUE(t.ui.tap("确认"));
  settle();
  EXPECT_EQ(page().talk(), nullptr);
  EXPECT_FALSE(app->state().isSubWebView);
  EXPECT_EQ(count("refreshTalk"), 1);
  EXPECT_EQ(web().URL(), "http://m.norva.cn/event/event.norva");
}

}  // namespace
}  // namespace norva::shell
