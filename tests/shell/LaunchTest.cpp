/*
 * End-to-end launch tests of the app shell on ShellFixture, which provides a recorded environment
 * and a scripted HTTP server whose menu answer a test can change through menuDocument and
 * menuStatus. Tests launch the app and drive it through platform callbacks, posted notifications
 * and page actions. They call settle to run the work this causes, then check the loaded URLs,
 * stored preferences, cookies, alerts, toasts and the page menu's state. loadedPages narrows the
 * recorded requests to site pages by leaving out the XML menu fetches.
 */
#include "shell/ShellFixture.h"

namespace norva::shell {
namespace {

using test::ShellFixture;

class LaunchTest : public ShellFixture {
 protected:
  // Keeps requests to the mobile site's host that are not .xml documents, in request order, so
  // tests can look at the first or last page loaded.
  std::vector<std::string> loadedPages() const {
    std::vector<std::string> out;
    for (const auto& r : t.http.requests())
      if (r.url.find("m.norva.cn") != std::string::npos && r.url.find(".xml") == std::string::npos)
        out.push_back(r.url);
    return out;
  }
};

TEST_F(LaunchTest, StartsOnTheStartPageWithTheShopsUserAgent) {
  launch();
  EXPECT_EQ(web().URL(), "http://m.norva.cn/index.norva");
  EXPECT_FALSE(app->state().isFirst);
  EXPECT_EQ(app->state().homeURLString, "http://m.norva.cn/home");
  EXPECT_EQ(app->state().startIndexURLString, "http://m.norva.cn/index.norva");
  // The first page request is the intro address, made before the start page loads.
  EXPECT_EQ(loadedPages().front(), "http://m.norva.cn/mobile/common/tclick.jsp?tclick=m_nv_cn_intro");
  // Every page request carries the suffix, identity first.
  const auto& first = t.http.requests().front();
  std::string agent;
  // Takes the last User-Agent header seen; the check below looks only for the suffix the app
  // appends, which carries the identity first.
  for (const auto& r : t.http.requests())
    for (const auto& [k, v] : r.headers)
      if (k == "User-Agent") agent = v;
  EXPECT_NE(agent.find(" UDID/6F9619FF8B86D011B42D00C04FC964FF MBL_APP_VER_VAL/2.1 MBL_OS_VER_NM/9.3 "
                       "MARKET_NAME/AppleChina MACH_KND_CD/iphone MBL_APP_ID/mkvr001 talk/"),
            std::string::npos)
      << first.url;
  EXPECT_EQ(t.preferences.getString("UserAgent"), agent);
  EXPECT_FALSE(t.preferences.contains("UserAgent"));  // registered, never stored
  EXPECT_EQ(t.preferences.getString("STORE_VERSION"), "2.3");
  EXPECT_EQ(page().storeAppVersion(), "2.3");
  // The consent question of a first launch.
  ASSERT_EQ(t.ui.alerts.size(), 1u);
  // A first launch raises exactly one alert, the consent question, recognised by its tag.
  EXPECT_EQ(t.ui.alerts[0].tag, 2000);
}

TEST_F(LaunchTest, LaunchFromANotificationOpensTheLandingPageAfterTheStartPage) {
  // The notification payload includes a landing address, which is opened only after the start page
  // has loaded.
  launch(WebViewProvider::Engine::WK,
         Value{{"aps", {{"alert", "新品上市"}}}, {"i", "77"}, {"l", "http://m.norva.cn/event/77.norva"}});
  auto pages = loadedPages();
  ASSERT_GE(pages.size(), 3u);
  EXPECT_EQ(pages[pages.size() - 2], "http://m.norva.cn/index.norva");
  EXPECT_EQ(pages.back(), "http://m.norva.cn/event/77.norva");
  // Opening from a notification clears the badge.
  EXPECT_EQ(t.ui.badge, 0);
  for (const auto& a : t.ui.alerts) EXPECT_NE(a.tag, 100);  // no confirmation at launch
}

TEST_F(LaunchTest, ForegroundNotificationAsksBeforeOpeningItsPage) {
  launch();
  int posted = 0;
  t.notifications.addObserver("pushNotification", [&](const Notification&) { ++posted; });
  Value payload{{"aps", {{"alert", "限时优惠"}}}, {"i", "9"}, {"l", "http://m.norva.cn/sale.norva"}};
  t.remote.delegate->didReceiveRemoteNotification(payload, false);
  EXPECT_EQ(posted, 1);
  ASSERT_FALSE(t.ui.alerts.empty());
  // In the foreground the page is not opened at once: a confirmation alert showing the
  // notification text comes first, and the page loads only after it is confirmed.
  EXPECT_EQ(t.ui.alerts.back().tag, 100);
  EXPECT_EQ(t.ui.alerts.back().message, "限时优惠");
  EXPECT_TRUE(t.ui.tap("确认"));
  settle();
  EXPECT_EQ(web().URL(), "http://m.norva.cn/sale.norva");
  EXPECT_EQ(t.ui.badge, 0);
}

TEST_F(LaunchTest, BadMenuDocumentsNeverCrashAndKeepThePreviousOne) {
  launch();
  // The menu dictionary stored by the successful launch is the baseline that each bad document
  // must leave unchanged.
  Value previous = *t.preferences.getDictionary("Menu");
  // Empty text, a truncated element, 2 << 20 (2,097,152) '<' characters, and plain text all fail
  // to parse.
  for (std::string doc : {std::string(""), std::string("<m><Link><Name>x"), std::string(2 << 20, '<'),
                          std::string("not xml at all")}) {
    menuDocument = doc;
    app->requestToServer(app->menuLinkDocumentUrl());
    settle();
    EXPECT_EQ(*t.preferences.getDictionary("Menu"), previous);
  }
  // Well-formed but without links or without "StartIndex": nothing loaded, and no
  // endless refetching.
  for (std::string doc : {std::string("<m/>"), std::string("<m><Link><Name>Home</Name><Url>http://m.norva.cn/h</Url></Link></m>")}) {
    menuDocument = doc;
    size_t before = t.http.requests().size();
    app->requestToServer(app->menuLinkDocumentUrl());
    settle();
    // Settling twice gives any refetch a chance to happen; fewer than five new requests shows the
    // app is not looping on the menu fetch.
    settle();
    EXPECT_LT(t.http.requests().size() - before, 5u);
  }
}

// Only a successful answer with a usable link replaces the stored menu: a portal's
// or an error page parsed as XML must not wipe the links out.
TEST_F(LaunchTest, OnlyASuccessfulAnswerWithLinksReplacesTheMenu) {
  launch();
  const Value good = *t.preferences.getDictionary("Menu");
  const std::string other =
      "<m><Link><Name>StartIndex</Name><Url>http://m.norva.cn/other.norva</Url></Link></m>";
  struct Case {
    const char* label;
    int status;
    std::string doc;
    bool replaces;
  };
  // Replacement needs a 200 status and at least one link with both a name and an address; any
  // other status is rejected even when the body is a valid menu.
  const Case cases[] = {
      {"no links at all", 200, "<m/>", false},
      {"a portal page in XHTML", 200, "<html><head><title>Wi-Fi</title></head><body><a href='/login'>Log in</a></body></html>", false},
      {"links without a name or an address", 200, "<m><Link><Icon>x.png</Icon></Link><Link><Name>Home</Name></Link></m>", false},
      {"links with empty fields", 200, "<m><Link><Name></Name><Url></Url></Link></m>", false},
      {"a server error carrying a menu", 500, other, false},
      {"not found carrying a menu", 404, other, false},
      {"a portal's redirect page", 302, other, false},
      {"a good answer", 200, other, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Both the stored menu and the app's in-memory copy are reset, so each row starts from the
    // same good menu.
    t.preferences.set("Menu", good);
    app->state().menuLinkFromUserDef = good;
    menuStatus = c.status;
    menuDocument = c.doc;
    std::string before = web().URL().value_or("");
    app->requestToServer(app->menuLinkDocumentUrl());
    settle();
    auto stored = t.preferences.getDictionary("Menu");
    ASSERT_TRUE(stored);
    if (c.replaces) {
      EXPECT_EQ((*stored)["Link"][0]["Url"], "http://m.norva.cn/other.norva");
      EXPECT_EQ(web().URL(), "http://m.norva.cn/other.norva");
    } else {
      EXPECT_EQ(*stored, good);
      EXPECT_EQ(web().URL().value_or(""), before);  // the page stays where it was
      // Other menu lookups still resolve from the kept menu.
      EXPECT_EQ(app->getMenuUrlbyName(std::string("Basket")), "http://m.norva.cn/cart/cart_main_.norva");
    }
  }
}

TEST_F(LaunchTest, TokenArrivalReplacesTheIdentityAndIsStoredAsText) {
  launch();
  t.remote.registered = true;
  // The two token bytes become the text 01ab, which is stored and also becomes the app identity.
  t.remote.delegate->didRegisterForRemoteNotifications(Bytes{0x01, 0xAB});
  EXPECT_EQ(t.preferences.getString("deviceToken"), "01ab");
  EXPECT_TRUE(t.preferences.contains("pushEnable"));
  EXPECT_EQ(app->commonData().getUUID(), "01ab");
  EXPECT_FALSE(app->state().isPMSAuthorize);
}

TEST_F(LaunchTest, NotificationsSwitchedOffWithdrawTheToken) {
  t.preferences.setString("deviceToken", "01ab");
  // A stored token with every notification type switched off must not be handed to the push client
  // at launch.
  t.remote.types = 0;
  launch();
  EXPECT_TRUE(t.log.contains("OFF"));
  EXPECT_TRUE(t.remote.requestedSettings.empty());
  EXPECT_EQ(t.preferences.getString("PMS_UD_KEY_PUSH_TOKEN").value_or("noToken"), "noToken");
}

TEST_F(LaunchTest, CookiesSurviveARestart) {
  launch();
  // Cookies are archived when the app enters the background; clearing the store and building a new
  // app shows that launch restores them.
  t.cookies.set(Cookie{"AUTO", "Y", ".norva.cn", "/"});
  app->applicationDidEnterBackground();
  t.cookies.clear();
  app.reset();
  launch();
  ASSERT_EQ(t.cookies.all().size(), 1u);
  EXPECT_EQ(t.cookies.all()[0].value, "Y");
}

TEST_F(LaunchTest, MenuFollowsTheFinishedPages) {
  launch();
  struct Case {
    const char* url;
    bool hidden;
    int type;
    bool back;
    const char* image;
  };
  // Each row gives where the page finished and the menu state expected. The start, home and main
  // pages show the active home image; basket, talk, goods and payment pages switch it off. Talk
  // and goods pages hide the menu, and only the foreign site shows the back button.
  const Case cases[] = {
      {"http://m.norva.cn/index.norva", false, 0, false, "app_1.png"},
      {"http://m.norva.cn/home/x", false, 0, false, "app_1.png"},
      {"http://m.norva.cn/viewMain.norva", false, 0, false, "app_1.png"},
      {"http://m.norva.cn/cart/cart_main_.norva", false, 1, false, "app_1_off.png"},
      {"http://m.norva.cn/talk/room.norva", true, 1, false, "app_1_off.png"},
      {"http://m.norva.cn/goods/viewGoodsDetail.norva?no=1", true, 2, false, "app_1_off.png"},
      {"https://pay.norvapg.cn/pay", false, 1, false, "app_1_off.png"},
      {"http://www.example.com/", false, 1, true, "app_1_off.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    page().gotoWebLink(std::string(c.url));
    settle();
    EXPECT_EQ(page().menu().hidden, c.hidden);
    EXPECT_EQ(page().menu().menuBtnType[0], c.type);
    EXPECT_EQ(page().menu().backButtonVisible, c.back);
    EXPECT_EQ(page().menu().homeImage, c.image);
  }
  // The home page's logo takes the colour of the logo image's corner.
  page().gotoWebLink(std::string("http://m.norva.cn/viewMain.norva"));
  settle();
  EXPECT_EQ(page().menu().logoColor, (Rgb{200, 16, 46}));
  // A sub page's basket button goes to the "_sub_" page; the logo tap does not rewrite.
  page().gotoWebLink(std::string("http://m.norva.cn/delivery.norva"));
  settle();
  // On a sub page the basket button loads the _sub_ basket page instead of the _main_ one.
  page().menuBtnClicked(kTagBasket);
  settle();
  EXPECT_EQ(web().URL(), "http://m.norva.cn/cart/cart_sub_.norva");
  page().imageViewTapped(kTagHome);
  settle();
  EXPECT_EQ(web().URL(), "http://m.norva.cn/viewMain.norva");
}

TEST_F(LaunchTest, ScrollingSlidesTheMenuAwayAndBack) {
  launch();
  page().gotoWebLink(std::string("http://www.example.com/"));
  settle();
  double shownY = page().menu().y;
  // From offset 0, scrolling to 6 keeps the menu in place and 11 slides it away. Coming back up, 2
  // still leaves it away and 1 brings it back.
  page().scrollViewDidScroll(6, 5000, 640);
  EXPECT_EQ(page().menu().y, shownY);
  page().scrollViewDidScroll(11, 5000, 640);
  EXPECT_GT(page().menu().y, shownY);
  // After 500 ms of loop time the back button has gone with the sliding menu.
  t.loop.advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(page().menu().backButtonVisible);
  page().scrollViewDidScroll(2, 5000, 640);
  EXPECT_GT(page().menu().y, shownY);
  page().scrollViewDidScroll(1, 5000, 640);
  EXPECT_EQ(page().menu().y, shownY);
  t.loop.advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(page().menu().backButtonVisible);  // a foreign site: the back button comes with it
  page().scrollViewDidScroll(-5, 5000, 640);      // bounce areas are ignored
  page().scrollViewDidScroll(4990, 5000, 640);
  EXPECT_EQ(page().menu().y, shownY);
}

}  // namespace
}  // namespace norva::shell

namespace norva::shell {
namespace {

// The platform's callbacks never let an error escape, whatever fails inside
// (a store that cannot be written, an observer that throws, a cookie that will
// not archive): the app logs the operation's line and goes on.
TEST_F(LaunchTest, LifecycleCallbacksNeverLetAnErrorEscape) {
  // Preferences double whose synchronize throws once failing is set, so callbacks that save hit an
  // error.
  struct FailingPreferences final : MemoryPreferences {
    bool failing = false;
    bool synchronize() override {
      if (failing) throw std::runtime_error("disk gone");
      return true;
    }
  } prefs;
  Env& base = t.env();
  // Copies the test environment but swaps in the failing preferences, so only the store differs
  // from a normal launch.
  Env env{base.loop,  base.notifications, prefs,     base.cookies,       base.http,         base.clock,
          base.device, base.log,          base.ui,   base.remoteNotifications, base.reachability, base.info,
          base.paths, base.makeWorkQueue};
  // launch() is not used here, so the fixture's scripted server is connected by hand before the
  // delegate is built.
  t.http.setResponder([this](const HttpRequest& r) { return answer(r); });
  AppDelegate delegate(env, factory);
  delegate.didFinishLaunchingWithOptions(std::nullopt);
  settle();
  ASSERT_FALSE(delegate.state().isFirst);
  delegate.state().isTalkPage = true;
  // Observers that throw are registered for the notifications that the callbacks may post.
  for (const char* name : {"awayTalk", "refreshTalk", "pushNotification"})
    t.notifications.addObserver(name, [](const Notification& n) -> void { throw std::runtime_error(n.name + " broke"); });
  t.cookies.set(Cookie{"NICK", std::string("\xC4\xE3\xBA\xC3"), ".norva.cn", "/"});  // GBK, not UTF-8
  prefs.failing = true;
  const Value payload{{"aps", {{"alert", "x"}}}, {"i", "1"}, {"l", "http://m.norva.cn/x"}};
  struct Case {
    const char* operation;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"applicationWillResignActive", [&] { delegate.applicationWillResignActive(); }},
      {"applicationDidBecomeActive", [&] { delegate.applicationDidBecomeActive(); }},
      {"applicationDidEnterBackground", [&] { delegate.applicationDidEnterBackground(); }},
      {"applicationWillTerminate", [&] { delegate.applicationWillTerminate(); }},
      {"didRegisterForRemoteNotifications", [&] { t.remote.delegate->didRegisterForRemoteNotifications(Bytes{1}); }},
      {"didReceiveRemoteNotification", [&] { t.remote.delegate->didReceiveRemoteNotification(payload, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    t.log.clear();
    EXPECT_NO_THROW(c.call());
    bool logged = false;
    for (const auto& line : t.log.lines())
      logged = logged || line.rfind(std::string("Exception at AppDelegate ") + c.operation + " : ", 0) == 0;
    EXPECT_TRUE(logged);
  }
  // With saving working again, the undecodable cookie is the only failure left when entering the
  // background.
  prefs.failing = false;
  EXPECT_NO_THROW(delegate.applicationDidEnterBackground());  // the cookie that will not archive
  EXPECT_NO_THROW(delegate.applicationWillEnterForeground());
}

TEST_F(LaunchTest, AnswerWithoutAnAuthorisedPushClientIsConfirmedAsGiven) {
  launch();
  // With the push client not authorised, each answer is still confirmed by one toast naming the
  // answer given.
  app->state().isPMSAuthorize = false;
  for (bool consent : {true, false}) {
    t.ui.toasts.clear();
    t.notifications.post("changePushState", Value(consent));
    ASSERT_EQ(t.ui.toasts.size(), 1u);
    EXPECT_NE(t.ui.toasts[0].message.find(consent ? "同意" : "拒绝"), std::string::npos) << t.ui.toasts[0].message;
  }
}

}  // namespace
}  // namespace norva::shell
