/*
 * Drives the main shop page: it creates the web view with the app's user agent, routes navigations
 * through one policy that turns command URLs into native actions, and keeps the bottom menu state
 * in step with the loaded page and with scrolling. Both engine paths, the asynchronous decide
 * callback and the synchronous boolean, share policy(), which answers through finish. Screens
 * opened over the page (intro, talk, QR reader, settings) are owned here and reset through their
 * whenGone callbacks. Deferred tasks and callbacks hold the shared alive_ flag, which the
 * destructor sets false, so they do nothing once the page is gone.
 */
#include "shell/ViewController.h"

#include "base/Guard.h"
#include "base/Strings.h"
#include "pms/PMS.h"
#include "shell/ImageColor.h"
#include "shell/ShellTexts.h"
#include "shell/TalkLink.h"
#include "shell/UserAgent.h"

#include <algorithm>

namespace norva::shell {
namespace {

// Restored at each drag start, so the page always scrolls with this deceleration.
constexpr double kNormalDecelerationRate = 0.998;
// commonRules clears the shared response cache once every 20 allowed navigations.
constexpr int kCacheCleanEvery = 20;
// Scroll distance in one direction, in the units of the scroll offsets, before the menu hides or
// shows.
constexpr double kScrollGap = 10;
// Delay after the menu moves before the back button's visibility follows it.
constexpr auto kMenuSlide = std::chrono::milliseconds(500);

// Removes every slash, e.g. "/123|alice/" becomes "123|alice"; used on login paths.
std::string withoutSlashes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '/'), s.end());
  return s;
}

}  // namespace

ViewController::ViewController(PageContext context) : ctx_(std::move(context)) {}

// Set first, so any queued task or pending callback sees the page as gone before members are torn
// down.
ViewController::~ViewController() {
  *alive_ = false;
  // The screens first: the talk page hands the menu delegate back to this page.
  qrVC_.reset();
  appSetVC_.reset();
  talk_.reset();
  intro_.reset();
  // The state outlives this page: nothing may call back into it once gone.
  if (ctx_.state.bottomMenuDelegate == this) ctx_.state.bottomMenuDelegate = nullptr;
  // Removes the notification observers registered in viewDidLoad.
  viewDidUnload();
  // Detaches this page as the web view's delegate.
  if (webView_) webView_->setDelegateViews(nullptr);
}

// Looks the key up in the app info's LocalizedStrings object; a missing or non-object table, or a
// missing entry, gives an empty string.
std::string ViewController::localized(const std::string& key) const {
  auto table = ctx_.env.info.get("LocalizedStrings");
  if (!table || !table->is_object()) return "";
  return memberString(*table, key).value_or("");
}

void ViewController::viewDidLoad() {
  Env& env = ctx_.env;
  // Shows the intro first; invokeIntroModal does nothing if one is already up.
  invokeIntroModal();
  setMenuBackgroundRGB();
  // The destructor clears this delegate only while it still points at this page.
  ctx_.state.bottomMenuDelegate = this;
  ctx_.services.requestToServer(ctx_.services.menuLinkDocumentUrl());
  // observing_ keeps these observers from being added twice; viewDidUnload resets it.
  if (!observing_) {
    observing_ = true;
    env.notifications.addObserver(kOrientationChanged, [](const Notification&) {}, this);
    env.notifications.addObserver(kRefreshTalk, [this](const Notification&) { refreshTalk(); }, this);
    env.notifications.addObserver(kAwayTalk, [this](const Notification&) { awayTalk(); }, this);
    env.notifications.addObserver(kNotiLogout, [this](const Notification&) {
      ctx_.env.log.line("로그아웃");
      // Login and logout notifications send the page to the shop's logout or login page, and only
      // once a web view exists.
      if (webView_) gotoWebLink("https://" + ctx_.env.info.shopMobileHost() + kLogoutPath + "?" + kLogoutQuery);
    }, this);
    env.notifications.addObserver(kNotiLogin, [this](const Notification&) {
      ctx_.env.log.line("로그인");
      if (webView_) gotoWebLink("https://" + ctx_.env.info.shopMobileHost() + kLoginPath);
    }, this);
  }
  // Clears the remembered home and start URLs that resetBottomMenu compares against.
  ctx_.state.homeURLString.clear();
  ctx_.state.startIndexURLString.clear();
  // makeUserAgent runs before initWebView, handing the agent to the same factory that then creates
  // the engine.
  makeUserAgent();
  initWebView();
  // A notification without userInfo becomes an empty object: no landing URL is stored, but the
  // alert still shows with an empty message.
  env.notifications.addObserver(kPushNotification, [this](const Notification& n) {
    pushNotificationReceived(n.userInfo.value_or(Value::object()));
  }, this);
  // On the UI engine the frame is sized as though the menu were hidden; on WK the menu stays
  // shown.
  resetWebViewFrame(!useWKWebView_);
  isShowBackButton_ = false;
  // The first load is the intro tracking page on the shop host, over plain http.
  gotoWebLink("http://" + env.info.shopMobileHost() + kIntroTrackingPath + "?" + kIntroTrackingQuery);
  // The store lookup answers asynchronously; its callback checks alive_ because the page may be
  // gone by then.
  versionCheck_ = std::make_unique<AppVersionCheck>(env.http, env.info, env.log, ctx_.data);
  curAppVersion_ = env.info.shortVersion();
  versionCheck_->getAppVersionFromAppStore([this, alive = alive_](const std::string& store) {
    if (!*alive) return;
    storeAppVersion_ = store;
    // A settings screen opened before the answer shows it as it arrives.
    if (appSetVC_) appSetVC_->setVersionLabels(curAppVersion_, store);
  });
}

void ViewController::invokeIntroModal() {
  // One intro at a time; whenGone drops it so a later call can open another.
  if (intro_) return;
  intro_ = std::make_unique<IntroViewController>(ctx_.env, ctx_.screens, ctx_.introPacer);
  intro_->whenGone = [this] { intro_.reset(); };
  intro_->open();
}

// Reclaims the menu delegate, e.g. after a closed talk page calls this.
void ViewController::viewWillAppear() { ctx_.state.bottomMenuDelegate = this; }

// Does nothing unless observers are registered; then removes those registered with this page as
// owner.
void ViewController::viewDidUnload() {
  if (!observing_) return;
  observing_ = false;
  ctx_.env.notifications.removeObserver(this);
}

void ViewController::makeUserAgent() {
  Env& env = ctx_.env;
  // The engine's default agent followed by the suffix, e.g. "<default> UDID/<uuid>
  // MBL_APP_VER_VAL/<version> ...".
  std::string agent = ctx_.webViews.defaultUserAgent() +
                      userAgentSuffix(ctx_.data.getUUID(), env.info.shortVersion(), env.device.systemVersion());
  // Also stored as a preference default under the user-agent key.
  env.preferences.registerDefaults(Value{{prefkeys::kUserAgent, agent}});
  // No engine here reads the registered default, so each gets the string directly.
  ctx_.webViews.setUserAgent(agent);
}

void ViewController::initWebView() {
  auto& factory = ctx_.webViews;
  // A preferred engine wins; otherwise WK when the factory offers it, else UI.
  auto engine = preferredEngine_.value_or(factory.hasEngine(WebViewProvider::Engine::WK) ? WebViewProvider::Engine::WK
                                                                                         : WebViewProvider::Engine::UI);
  // useWKWebView_ selects engine-specific behaviour, e.g. only the UI path alerts on lost
  // connections.
  useWKWebView_ = engine == WebViewProvider::Engine::WK;
  webView_ = factory.create(engine);
  webView_->setDelegateViews(this);
  webView_->setScrollDelegate(this);
  webView_->setScrollDecelerationRate(kNormalDecelerationRate);
}

// ---- navigation policy ----

void ViewController::decidePolicyForNavigationAction(WebViewProvider& page, const NavigationAction& action,
                                                     std::function<void(bool)> decide) {
  NORVA_ASSERT_LOOP_THREAD(ctx_.env.loop);
  bool decided = false;
  // once forwards only the first answer to decide; later calls, including the fallback below, are
  // dropped.
  auto once = [&](bool allow) {
    if (decided) return;
    decided = true;
    decide(allow);
  };
  try {
    // wkPath=true: https is not bootstrapped, and non-web schemes may open outside the app.
    policy(page, action.request, true, once);
  } catch (const std::exception& e) {
    ctx_.env.log.f("navigation policy failed for {} : {}", action.request.url, e.what());
  }
  once(false);  // every branch answered already; this only guards an unexpected error
}

// Synchronous path: policy answers before returning, the last answer given is kept, and no answer
// means cancel.
bool ViewController::shouldStartLoadWithRequest(WebViewProvider& page, const URLRequest& request, NavigationType) {
  NORVA_ASSERT_LOOP_THREAD(ctx_.env.loop);
  bool result = false;
  try {
    policy(page, request, false, [&](bool allow) { result = allow; });
  } catch (const std::exception& e) {
    ctx_.env.log.f("navigation policy failed for {} : {}", request.url, e.what());
    result = false;
  }
  return result;
}

void ViewController::policy(WebViewProvider& page, const URLRequest& request, bool wkPath,
                            const std::function<void(bool)>& finish) {
  Env& env = ctx_.env;
  const std::string& u = request.url;
  // Without network the request is kept for reachabilityRefreshButton to retry, and the load is
  // cancelled.
  if (!ctx_.services.checkNetwork(request)) {
    ctx_.state.notReachableRequest = request;
    reachabilityErrorViewShown_ = true;
    finish(false);
    return;
  }
  reachabilityErrorViewShown_ = false;

  const std::string host = env.info.shopMobileHost();
  // An empty VideoHost is skipped, since every URL contains the empty string.
  const std::string video = env.info.string("VideoHost");
  // Forward and tracking pages on the shop host and video-host URLs load at once, skipping every
  // later rule, including the error-flag reset.
  if (containsText(u, host + kForwardPath) || containsText(u, host + kTrackingPrefix) ||
      (!video.empty() && containsText(u, video))) {
    finish(true);
    return;
  }
  isErrorPageFlag_ = false;

  if (auto* pms = ctx_.pms) {
    // A push-click message that yields a target replaces this navigation with a load of that
    // target.
    if (auto target = pms->clickMsgProcess(request)) {
      page.loadRequestFromString(*target);
      finish(false);
      return;
    }
  }

  // Unparseable URLs get an empty scheme and host, so they fall through to the engine-specific and
  // common rules.
  auto url = Url::parse(u);
  // Web engines hand over URLs with the scheme lower-cased (schemes are
  // case-insensitive), so "HTTP://" from a QR code is an ordinary web page.
  std::string scheme = url ? asciiLower(url->scheme) : "";
  std::string h = url ? url->hostOrEmpty() : "";
  // On the UI path, https navigations are cancelled until secureBootstrap's probe gets a response,
  // which then loads the request itself.
  if (!wkPath && scheme == "https" && !authenticated_) {
    secureBootstrap(request);
    finish(false);
    return;
  }
  if (scheme == "talk") {
    talkCommand(*url);
    finish(false);
    return;
  }
  if (scheme == "tel") {
    env.ui.openExternally(u);
    finish(false);
    return;
  }
  // readQRCode and openSetting open native screens and cancel; needBottomMenu marks an error page,
  // shows the menu and still runs the common rules; other hosts go straight to them.
  if (scheme == "nvmobile") {
    if (h == "readQRCode") {
      displayZBar();
      finish(false);
      return;
    }
    if (h == "openSetting") {
      openSetting();
      finish(false);
      return;
    }
    if (h == "needBottomMenu") {
      isErrorPageFlag_ = true;
      menu_.hidden = false;
      menuChanged();
    }
    finish(commonRules(request));
    return;
  }
  if (scheme == "logincheck") {
    if (h == "loginId")
      loginReport(*url, wkPath);
    else if (h == "logout")
      logoutReport(wkPath);
    finish(false);
    return;
  }
  // On WK, non-web schemes the system can open leave the app; the rest fall to the common rules.
  if (wkPath && scheme != "http" && scheme != "https") {
    env.log.f("[shouldStartLoadWithRequest newOpen] : {}", u);
    if (env.ui.canOpenExternally(u)) {
      env.ui.openExternally(u);
      finish(false);
      return;
    }
  }
  finish(commonRules(request));
}

bool ViewController::commonRules(const URLRequest& request) {
  const std::string& u = request.url;
  if (startsWith(u, kOpenNewWebviewPrefix)) {
    auto at = u.find("http");
    if (at != std::string::npos) openNewWeb(u.substr(at));
    return false;  // without a web address there is nothing to open
  }
  // Goods detail pages hide the menu and grow the page, unless the page is marked as an error
  // page.
  if (!isErrorPageFlag_ && containsText(u, kGoodsDetailPage)) {
    menu_.hidden = true;
    menuChanged();
    resetWebViewFrame(true);
  }
  // The counter cycles 0 to 19; starting at 0, the 20th allowed navigation brings it back to 0 and
  // clears cached responses.
  cleanCacheCheck_ = (cleanCacheCheck_ + 1) % kCacheCleanEvery;
  if (cleanCacheCheck_ == 0) ctx_.webViews.removeAllCachedResponses();
  return true;
}

void ViewController::loginReport(const Url& url, bool wkPath) {
  Env& env = ctx_.env;
  // Path "/123|alice" gives member number 123 and user id alice; without a bar the whole text is
  // the id and there is no member number.
  std::string rest = withoutSlashes(url.decodedPath());
  std::optional<std::string> memberNo;
  std::string userId = rest;
  if (auto bar = rest.find('|'); bar != std::string::npos) {
    memberNo = rest.substr(0, bar);
    userId = rest.substr(bar + 1);
  }
  auto& data = ctx_.data;
  data.setUserId(userId);
  ctx_.state.bLogined_ = true;
  auto* pms = ctx_.pms;
  if (pms) pms->setUserId(userId);
  env.log.f("sUserId =========================== {}", userId);
  env.log.f("mbrNo =========================== {}", memberNo.value_or("(null)"));
  data.setLoginState("Y");
  // Auto-login state is updated only on the UI path.
  if (!wkPath) data.setAutoLoginState();
  if (!pms) return;
  // pms logs in with the member number as data1 when one came, otherwise plainly.
  if (memberNo)
    pms->loginWithUserData(Value{{"data1", *memberNo}});
  else
    pms->login();
}

void ViewController::logoutReport(bool wkPath) {
  auto& data = ctx_.data;
  ctx_.state.bLogined_ = false;
  // The current id is saved as the logged-out id before the state flips to N.
  data.setLogoutUserId(data.getUserId());
  if (auto* pms = ctx_.pms) pms->logout();
  data.setLoginState("N");
  if (!wkPath) data.setAutoLoginState();
}

void ViewController::talkCommand(const Url& url) {
  auto link = readTalkLink(url);
  switch (link.kind) {
    // Closing a web view needs nothing on the main page.
    case TalkLink::Kind::CloseWebView:
      return;
    case TalkLink::Kind::GoBack:
      if (webView_) webView_->goBack();
      return;
    case TalkLink::Kind::Open:
      openTalkWebLink(link.url);
      return;
    case TalkLink::Kind::None:
      // talk://https, talk://https/ and the like name no page: a talk page opened
      // on what they rebuild ("https:", "https:/") could only fail.
      if (!link.ignoredBecause.empty()) ctx_.env.log.f("{} : {}", link.ignoredBecause, url.text);
      return;
  }
}

void ViewController::secureBootstrap(const URLRequest& request) {
  // The first https page is fetched once outside the page to settle trust; the
  // certificate is verified like any other (never accepted as presented).
  requests_ = request;
  HttpRequest probe;
  probe.url = request.url;
  probe.useCookies = true;
  auto alive = alive_;
  HttpCallbacks cb;
  cb.onResponse = [this, alive](const HttpResponseHead&) {
    // Only the first response counts: authenticated_ then lets https through on later navigations,
    // and the probe is cancelled once headers arrive.
    if (!*alive || authenticated_) return;
    authenticated_ = true;
    if (bootstrap_) bootstrap_->cancel();
    if (webView_ && requests_) webView_->loadRequest(*requests_);
  };
  // A failed probe leaves authenticated_ false, so the next https navigation tries again.
  cb.onFailure = [this, alive](const HttpError& e) {
    if (*alive) ctx_.env.log.f("secure connection failed : {}", e.message);
  };
  // bootstrap_ holds the task so its response can cancel it; a new bootstrap replaces it.
  bootstrap_ = ctx_.env.http.start(std::move(probe), std::move(cb));
}

// ---- page events ----

void ViewController::didStartProvisionalNavigation(WebViewProvider&) { ctx_.env.ui.setNetworkActivity(true); }

void ViewController::didFinishNavigation(WebViewProvider& page) {
  ctx_.env.ui.setNetworkActivity(false);
  auto u = page.URL();
  // Records whether the finished page is the talk main page, then recomputes menu and frame from
  // its URL.
  ctx_.state.isTalkPage = u && containsText(*u, kTalkMainPage);
  resetBottomMenu(u);
  // The frame follows the hidden state resetBottomMenu has just chosen.
  resetWebViewFrame(menu_.hidden);
  }

void ViewController::didFailNavigation(WebViewProvider&, const WebError& error) {
  ctx_.env.ui.setNetworkActivity(false);
  // Only the UI engine alerts on a lost connection; WK errors raise nothing here.
  if (!useWKWebView_ && error.code == kWebErrorNotConnectedToInternet) networkConnErrorAlert();
}

void ViewController::createWebView(WebViewProvider& page, const NavigationAction& action) {
  // Requests for a new window (no main-frame target) load in this same page.
  if (!action.targetIsMainFrame) page.loadRequest(action.request);
}

// Host of the page's current URL, or empty when there is none or it does not parse; used in alert
// titles and messages.
std::string ViewController::pageHost(WebViewProvider& page) const {
  auto u = page.URL();
  auto parsed = u ? Url::parse(*u) : std::nullopt;
  return parsed ? parsed->hostOrEmpty() : "";
}

void ViewController::runJavaScriptAlertPanel(WebViewProvider& page, const std::string& message,
                                             std::function<void()> done) {
  Alert alert;
  alert.title = pageHost(page);
  alert.message = message;
  alert.buttons = {{localized("Close"), AlertButton::Style::Cancel}};
  // done runs on any dismissal, whichever button.
  alert.onDismiss = [done](int, const std::optional<std::string>&) { done(); };
  ctx_.env.ui.showAlert(std::move(alert));
}

void ViewController::runJavaScriptConfirmPanel(WebViewProvider& page, const std::string& message,
                                               std::function<void(bool)> done) {
  Alert alert;
  alert.title = pageHost(page);
  alert.message = message;
  alert.buttons = {{"OK", AlertButton::Style::Default}, {localized("Cancel"), AlertButton::Style::Cancel}};
  // Button 0 is OK, so only it confirms.
  alert.onDismiss = [done](int index, const std::optional<std::string>&) { done(index == 0); };
  ctx_.env.ui.showAlert(std::move(alert));
}

void ViewController::runJavaScriptTextInputPanel(WebViewProvider& page, const std::string& prompt,
                                                 const std::string& defaultText,
                                                 std::function<void(std::optional<std::string>)> done) {
  Alert alert;
  // The prompt is the title and the host the message, the reverse of the other panels.
  alert.title = prompt;
  alert.message = pageHost(page);
  alert.textField = defaultText;
  alert.buttons = {{localized("OK"), AlertButton::Style::Default}, {localized("Cancel"), AlertButton::Style::Cancel}};
  alert.onDismiss = [done](int index, const std::optional<std::string>& text) {
    // OK returns the typed text, or empty if none; Cancel returns no value.
    done(index == 0 ? std::optional<std::string>(text.value_or("")) : std::nullopt);
  };
  ctx_.env.ui.showAlert(std::move(alert));
}

// ---- navigation operations ----

void ViewController::gotoWebLink(const std::optional<std::string>& url) {
  NORVA_ASSERT_LOOP_THREAD(ctx_.env.loop);
  // Missing or empty URLs, and a page without a web view, are ignored.
  if (!url || url->empty() || !webView_) return;
  webView_->loadRequestFromString(*url);
}

void ViewController::openNewWeb(const std::string& url) { ctx_.env.ui.openExternally(url); }

void ViewController::openTalkWebLink(const std::string& url) {
  Env& env = ctx_.env;
  // Tells this page's script the user is leaving, through the awayTalk observer.
  env.notifications.post(kAwayTalk);
  if (talk_) {
    // One talk page at a time: a second link (a timer in this page) loads there.
    talk_->gotoWebLink(url);
    return;
  }
  // The talk page gets the shared context and this page as its host.
  talk_ = std::make_unique<TalkViewController>(ctx_, *this);
  talk_->whenGone = [this] {
    talk_.reset();
    viewWillAppear();  // this page is in front again
  };
  // Once opened, the talk page is marked as a sub web view and loads the URL.
  talk_->open(url, [this, url] {
    ctx_.state.isSubWebView = true;
    talk_->gotoWebLink(url);
  });
}

void ViewController::nonNorvaPageBackBtnClicked() {
  if (webView_) webView_->goBack();
}

void ViewController::displayZBar() {
  // One reader at a time; a second request only logs.
  if (qrVC_) {
    ctx_.env.log.line("QR reader already open");
    return;
  }
  qrVC_ = std::make_unique<QRViewController>(ctx_.env.device, ctx_.env.ui, ctx_.env.log, ctx_.screens, this);
  qrVC_->whenGone = [this] { qrVC_.reset(); };
  qrVC_->open();
}

void ViewController::receiveZBarReaderData(const std::string& symbolText) {
  // Only scanned text that qrResultLink turns into a link is loaded.
  if (auto link = qrResultLink(symbolText)) gotoWebLink(*link);
}

void ViewController::openSetting() {
  if (appSetVC_) {
    ctx_.env.log.line("settings already open");
    return;
  }
  std::optional<bool> marketing;
  // The marketing flag is read only when pms is authorized and present; otherwise the settings get
  // none.
  if (ctx_.state.isPMSAuthorize && ctx_.pms) marketing = ctx_.pms->getMktFlag();
  appSetVC_ = std::make_unique<AppSettingViewController>(ctx_.env.info, ctx_.env.notifications, ctx_.data,
                                                         ctx_.screens, marketing);
  appSetVC_->whenGone = [this] { appSetVC_.reset(); };
  appSetVC_->viewDidLoad();
  // Shows the store version known so far, or empty until the lookup in viewDidLoad answers.
  appSetVC_->setVersionLabels(curAppVersion_, storeAppVersion_.value_or(""));
  appSetVC_->open();
}

void ViewController::dismissPresentedScreens() {
  // Each screen closes through its own close action.
  if (qrVC_) qrVC_->closeQRView();
  if (appSetVC_) appSetVC_->backCloseBtn();
  if (talk_) talk_->onClose(false);
  ctx_.env.ui.closeScreen("*");  // the push client's screens, when one is open
}

void ViewController::networkConnErrorAlert() {
  // The logo turns the alert colour before the alert shows.
  menu_.logoColor = kLogoAlert;
  menuChanged();
  Alert alert;
  alert.title = kNetworkAlertTitle;
  alert.message = kNetworkAlertMessage;
  alert.buttons = {{kConfirmButton, AlertButton::Style::Cancel}};
  alert.tag = kNetworkAlertTag;
  ctx_.env.ui.showAlert(std::move(alert));
}

void ViewController::pushNotificationReceived(const Value& payload) {
  if (!payload.is_object()) return;
  auto id = memberText(payload, "i");
  // A landing URL is stored only with a non-empty id; a non-string l is kept as its JSON text.
  if (id && !id->empty() && payload.contains("l")) {
    const Value& l = payload["l"];
    pushLandingUrl_ = l.is_string() ? l.get<std::string>() : toJson(l);
  }
  // On first launch the landing URL is stored, but no alert shows.
  if (ctx_.state.isFirst) return;
  std::string message;
  // The message is aps.alert when a string, its body when an object, otherwise empty.
  if (auto aps = payload.find("aps"); aps != payload.end() && aps->is_object()) {
    if (auto alert = aps->find("alert"); alert != aps->end()) {
      if (alert->is_string())
        message = alert->get<std::string>();
      else if (alert->is_object())
        message = memberString(*alert, "body").value_or("");
    }
  }
  Alert alert;
  alert.title = kPushAlertTitle;
  alert.message = message;
  alert.buttons = {{kCancelButton, AlertButton::Style::Cancel}, {kConfirmButton, AlertButton::Style::Default}};
  alert.tag = kPushAlertTag;
  // Any dismissal clears the badge; button 1, the confirm button, closes open screens and loads
  // the stored landing URL.
  alert.onDismiss = [this, alive = alive_](int index, const std::optional<std::string>&) {
    if (!*alive) return;
    Env& env = ctx_.env;
    env.ui.setBadgeNumber(0);
    if (index == 1) {
      dismissPresentedScreens();
      gotoWebLink(pushLandingUrl_);
    }
  };
  ctx_.env.ui.showAlert(std::move(alert));
}

void ViewController::refreshTalk() { scriptQuietly("refreshTalk()"); }
void ViewController::awayTalk() { scriptQuietly("awayTalk()"); }

void ViewController::scriptQuietly(const std::string& script) {
  if (!webView_) return;
  try {
    webView_->evaluateJavaScript(script, nullptr);
  } catch (...) {
    // A page that fails to run the script changes nothing here.
  }
}

void ViewController::reachabilityRefreshButton() {
  // Retries the request stored when the policy found no network.
  if (webView_ && ctx_.state.notReachableRequest) webView_->loadRequest(*ctx_.state.notReachableRequest);
}

// ---- the bottom menu ----

void ViewController::menuChanged() {
  // Each menu change goes to the observer, if one is set.
  if (menuObserver_) menuObserver_->menuChanged(menu_);
}

void ViewController::setMenuBackgroundRGB() {
  menu_.areaColor = kAreaColor;
  menuChanged();
}

void ViewController::setMenuButtonType(int type) {
  // Every button gets the same type.
  menu_.menuBtnType.fill(type);
  menuChanged();
}

void ViewController::loadMenuBar() {
  auto stored = ctx_.env.preferences.getDictionary(prefkeys::kMenu);
  ctx_.state.menuLinkFromUserDef = stored.value_or(Value::object());
  // A missing stored menu raises the network alert and leaves an empty object as the menu links.
  if (!stored) networkConnErrorAlert();
  // A pending menu tag is used once: reset to 0 before its page loads; otherwise the start index
  // loads.
  if (ctx_.state.callWhichMenu != 0) {
    menu_.homeImage = kHomeImageOff;
    menu_.logoColor = kLogoOtherPage;
    menuChanged();
    int tag = ctx_.state.callWhichMenu;
    ctx_.state.callWhichMenu = 0;
    gotoWebLink(ctx_.services.getMenuUrlbyName(menuNameFromTag(tag)));
    return;
  }
  menu_.logoColor = kLogoAlert;
  menuChanged();
  gotoWebLink(ctx_.services.getMenuUrlbyName(std::string("StartIndex")));
}

void ViewController::imageViewTapped(int tag) {
  auto name = menuNameFromTag(tag);
  if (!name) return;
  gotoWebLink(ctx_.services.getMenuUrlbyName(name));
}

void ViewController::menuBtnClicked(int tag) {
  auto name = menuNameFromTag(tag);
  if (!name) return;
  auto url = ctx_.services.getMenuUrlbyName(name);
  if (!url) return;
  // menuBtnType is indexed from kTagHome, e.g. tag kTagHome+2 uses entry 2, and that type shapes
  // the target URL.
  gotoWebLink(menuUrlForType(menu_.menuBtnType[tag - kTagHome], *url));
}

void ViewController::resetBottomMenu(const std::optional<std::string>& url) {
  Env& env = ctx_.env;
  const std::string& home = ctx_.state.homeURLString;
  bool beginsWithHome = url && !home.empty() && startsWith(*url, home);
  bool mainPage = url && containsText(*url, kMainPage);
  // No URL, one starting with the stored home URL, the start index URL or a main page counts as
  // home.
  bool isHome = !url || beginsWithHome || *url == ctx_.state.startIndexURLString || mainPage;
  if (isHome) {
    menu_.homeImage = kHomeImage;
    // The home colour is sampled once from pixel (1,1) of the home image and cached, falling back
    // to the alert colour if unreadable.
    if (!homeBgColor_)
      homeBgColor_ = getPixelColorAtLocation(env.paths.resources / kHomeImage, 1, 1).value_or(kLogoAlert);
    menu_.logoColor = *homeBgColor_;
    menu_.menuBtnType.fill(kMenuTypeHome);
  } else {
    menu_.homeImage = kHomeImageOff;
    menu_.logoColor = kLogoOtherPage;
    menu_.menuBtnType.fill(kMenuTypeSub);
  }

  std::string domain = env.info.shopCookieDomain();
  // A leading dot is dropped so domain + "/talk/" can match URLs, e.g. ".d" becomes "d".
  if (startsWith(domain, ".")) domain.erase(0, 1);
  std::string gateway = env.info.string("PaymentGatewayHost");
  // Order matters: home, then talk pages, goods detail, shop or payment-gateway hosts; only other
  // sites get the back button.
  if (!url || beginsWithHome || mainPage) {
    menu_.hidden = false;
    isShowBackButton_ = false;
  } else if (containsText(*url, domain + "/talk/") || containsText(*url, domain + "/mobile/talk/")) {
    menu_.hidden = true;
    isShowBackButton_ = false;
  } else if (containsText(*url, kGoodsDetailPage)) {
    menu_.hidden = true;
    isShowBackButton_ = false;
    menu_.menuBtnType.fill(kMenuTypeGoods);
  } else if (containsText(*url, env.info.shopMobileHost()) ||
             (!gateway.empty() && containsText(*url, "https://" + gateway))) {
    menu_.hidden = false;
    isShowBackButton_ = false;
  } else {
    menu_.hidden = false;
    isShowBackButton_ = true;
  }
  // An error page shows the menu with sub buttons, overriding the choices above.
  if (isErrorPageFlag_) {
    menu_.hidden = false;
    menu_.menuBtnType.fill(kMenuTypeSub);
  }
  // The back button shows only with the menu.
  menu_.backButtonVisible = !menu_.hidden && isShowBackButton_;
  menuChanged();
}

void ViewController::resetWebViewFrame(bool menuHidden) {
  // Posted to the loop so it runs after the current callback, using the latest viewHeight_.
  ctx_.env.loop.post([this, alive = alive_, menuHidden] {
    if (!*alive) return;
    menu_.statusBarShown = true;
    // Computed from the view each time, so repeated calls never lengthen the page.
    double base = viewHeight_ - BottomMenuState::kStatusBarHeight;
    if (menuHidden) {
      // E.g. with a 640 view: 640 minus the status bar, plus the menu height when hidden.
      menu_.frameHeight = base + BottomMenuState::kMenuHeight;
    } else {
      // Showing the menu also places it at the bottom edge.
      menu_.hidden = false;
      menu_.frameHeight = base;
      menu_.y = viewHeight_ - BottomMenuState::kMenuHeight;
    }
    menuChanged();
  });
}

void ViewController::scrollViewWillBeginDragging() {
  if (webView_) webView_->setScrollDecelerationRate(kNormalDecelerationRate);
}

void ViewController::scrollViewDidScroll(double y, double contentHeight, double viewHeight) {
  // Non-positive heights keep the last known height.
  viewHeight_ = viewHeight > 0 ? viewHeight : viewHeight_;
  // Bounces past the top or bottom and a hidden menu are ignored.
  if (y < 0 || y > contentHeight - viewHeight || menu_.hidden) return;
  // nGap_ sums movement in one direction and restarts on reversal, e.g. 0 to 4 to 12 gives 12 and
  // hides; back to 5 restarts at 7.
  if (nPrev_ <= y) {
    if (!bUp_) nGap_ = 0;
    nGap_ += y - nPrev_;
    bUp_ = true;
  } else {
    if (bUp_) nGap_ = 0;
    nGap_ += nPrev_ - y;
    bUp_ = false;
  }
  nPrev_ = y;
  if (nGap_ >= kScrollGap) bUp_ ? hideTabbar() : showTabbar();
}

void ViewController::hideTabbar() {
  if (menu_.hidden) return;
  // Moves the menu just below the view; the back button hides after the slide.
  menu_.y = viewHeight_;
  menuChanged();
  ctx_.env.loop.postDelayed(kMenuSlide, [this, alive = alive_] {
    if (!*alive) return;
    menu_.backButtonVisible = false;
    menuChanged();
  });
}

void ViewController::showTabbar() {
  if (menu_.hidden) return;
  menu_.y = viewHeight_ - BottomMenuState::kMenuHeight;
  menuChanged();
  ctx_.env.loop.postDelayed(kMenuSlide, [this, alive = alive_] {
    if (!*alive) return;
    // Uses isShowBackButton_ as it stands when the slide ends.
    menu_.backButtonVisible = isShowBackButton_;
    menuChanged();
  });
}

}  // namespace norva::shell
