/*
 * Runs the talk page as a Screen. It builds a web page from the shared factory and routes every
 * navigation through one policy for both engine callbacks. From that it rebuilds a view model of
 * the top bar and a one-button bottom menu, which the host redraws on each changed(). Deferred
 * work (the top-bar refresh, the frame reset, the ends of menu slides) is posted to the run loop
 * and checks alive_ first, so nothing runs on a destroyed page. open must come first: it builds
 * the web page that the other methods skip while it is absent.
 */
#include "shell/TalkViewController.h"

#include "base/Strings.h"
#include "pms/PMS.h"
#include "shell/ImageColor.h"
#include "shell/ShellTexts.h"
#include "shell/TalkLink.h"
#include "shell/ViewController.h"

#include <algorithm>

namespace norva::shell {
namespace {

// Set once when the page is built and again at the start of every drag.
constexpr double kNormalDecelerationRate = 0.998;
// commonRules counts its allowed loads modulo this, and every 20th one clears the cached
// responses.
constexpr int kCacheCleanEvery = 20;
// Points scrolled in one direction before the menu hides or shows.
constexpr double kScrollGap = 10;
// The length of the menu slide; the back button follows only after it.
constexpr auto kMenuSlide = std::chrono::milliseconds(500);

// A login path "/ab12/" becomes "ab12".
std::string withoutSlashes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '/'), s.end());
  return s;
}

// describe() gives colours as a three-element array [r, g, b].
Value rgbValue(const Rgb& c) { return Value::array({c.r, c.g, c.b}); }

}  // namespace

TalkViewController::TalkViewController(PageContext context, ViewController& mainPage)
    : Screen(context.screens), ctx_(std::move(context)), main_(mainPage) {
  // The menu starts on screen, its top at the default view height of 640 minus kMenuHeight.
  vm_.menu.y = viewHeight_ - BottomMenuState::kMenuHeight;
  // Every entry is set, though only index 0 (the home button) is used.
  vm_.menu.menuBtnType.fill(kMenuTypeHome);
}

TalkViewController::~TalkViewController() {
  *alive_ = false;
  qrVC_.reset();
  if (webView_) {
    // Detached so the page makes no delegate calls into an object being destroyed.
    webView_->setDelegateViews(nullptr);
    webView_->setScrollDelegate(nullptr);
  }
  // The main page hears the menu-link document again, never a page that is gone.
  if (ctx_.state.bottomMenuDelegate == this) ctx_.state.bottomMenuDelegate = &main_;
}

// Only the home button's type is included, as menuBtnType[0].
Value TalkViewController::describe() const {
  const auto& b = vm_.topBar;
  const auto& m = vm_.menu;
  return {{"topBar",
           {{"backVisible", b.backVisible}, {"labelX", b.labelX}, {"labelWidth", b.labelWidth}, {"title", b.title},
            {"url", b.url}}},
          {"menu",
           {{"hidden", m.hidden}, {"y", m.y}, {"backButtonVisible", m.backButtonVisible},
            {"homeBtnType", m.menuBtnType[0]}, {"homeImage", m.homeImage}, {"logoColor", rgbValue(m.logoColor)}}},
          {"statusBarShown", vm_.statusBarShown},
          {"reachabilityErrorViewShown", vm_.reachabilityErrorViewShown}};
}

void TalkViewController::open(const std::string& url, std::function<void()> presented) {
  // Kept for openParams, which hosts that only announce screens read.
  openingUrl_ = url;
  viewDidLoad();
  present(true, std::move(presented));
}

void TalkViewController::viewDidLoad() {
  // From here on, the talk page hears the bottom menu; the destructor hands it back to the main
  // page.
  ctx_.state.bottomMenuDelegate = this;
  initWebView();
}

void TalkViewController::initWebView() {
  vm_.statusBarShown = true;
  // Reopening keeps the existing page and its delegates.
  if (webView_) return;
  auto& factory = ctx_.webViews;
  // Uses the same engine as the main page.
  bool wk = main_.useWKWebView();
  webView_ = factory.create(wk ? WebViewProvider::Engine::WK : WebViewProvider::Engine::UI);
  webView_->setDelegateViews(this);
  webView_->setScrollDelegate(this);
  webView_->setScrollDecelerationRate(kNormalDecelerationRate);
}

void TalkViewController::gotoWebLink(const std::optional<std::string>& url) {
  // A null or empty address, or a page not yet built, loads nothing.
  if (!url || url->empty() || !webView_) return;
  webView_->loadRequestFromString(*url);
}

void TalkViewController::onBack() {
  if (webView_) webView_->goBack();
}

void TalkViewController::onClose(bool animated) {
  if (qrVC_) qrVC_->closeQRView();
  if (webView_) {
    webView_->setDelegateViews(nullptr);
    webView_->setScrollDelegate(nullptr);
    // Detached before the stop, so no callback from the stopped load reaches this page.
    webView_->stopLoadingWebview();
  }
  // A second close while the first dismissal runs only repeats the detaching, so refreshTalk is
  // still posted once.
  if (dismissing_) return;
  dismissing_ = true;
  // Screen's own alive check skips this completion if the page is destroyed first.
  dismiss(animated, [this] {
    ctx_.state.isSubWebView = false;
    ctx_.env.notifications.post(kRefreshTalk);
  });
}

// ---- navigation policy ----

void TalkViewController::decidePolicyForNavigationAction(WebViewProvider& page, const NavigationAction& action,
                                                         std::function<void(bool)> decide) {
  // decide must get one answer; once drops every later call.
  bool decided = false;
  auto once = [&](bool allow) {
    if (decided) return;
    decided = true;
    decide(allow);
  };
  try {
    // wkPath is true here, so needBottomMenu leaves the menu to resetBottomMenu after the load.
    policy(page, action.request, true, once);
  } catch (const std::exception& e) {
    ctx_.env.log.f("talk page navigation policy failed for {} : {}", action.request.url, e.what());
  }
  once(false);  // every branch answered already; this only guards an unexpected error
}

bool TalkViewController::shouldStartLoadWithRequest(WebViewProvider& page, const URLRequest& request, NavigationType) {
  // Stays false when the policy throws, which blocks the load.
  bool result = false;
  try {
    // The synchronous path: the answer passed to finish becomes the return value.
    policy(page, request, false, [&](bool allow) { result = allow; });
  } catch (const std::exception& e) {
    ctx_.env.log.f("talk page navigation policy failed for {} : {}", request.url, e.what());
    result = false;
  }
  return result;
}

void TalkViewController::policy(WebViewProvider& page, const URLRequest& request, bool wkPath,
                                const std::function<void(bool)>& finish) {
  Env& env = ctx_.env;
  const std::string& u = request.url;
  // The refused request is kept for the refresh button, and the error view is shown.
  if (!ctx_.services.checkNetwork(request)) {
    ctx_.state.notReachableRequest = request;
    vm_.reachabilityErrorViewShown = true;
    changed();
    finish(false);
    return;
  }
  // Any reachable request clears an error view still showing.
  if (vm_.reachabilityErrorViewShown) {
    vm_.reachabilityErrorViewShown = false;
    changed();
  }

  const std::string host = env.info.shopMobileHost();
  const std::string video = env.info.string("VideoHost");
  // Forward pages, tracking hits and the video host load at once, skipping the checks below and
  // leaving isErrorPageFlag_ as it was.
  if (containsText(u, host + kForwardPath) || containsText(u, host + kTrackingPrefix) ||
      (!video.empty() && containsText(u, video))) {
    finish(true);
    return;
  }
  // Reset on each navigation that gets this far; only needBottomMenu sets it again.
  isErrorPageFlag_ = false;

  if (auto* pms = ctx_.pms) {
    // A push-message click loads its target instead, and the original request is refused.
    if (auto target = pms->clickMsgProcess(request)) {
      page.loadRequestFromString(*target);
      finish(false);
      return;
    }
  }

  auto url = Url::parse(u);
  // An address that fails to parse gets an empty scheme and falls through to commonRules.
  std::string scheme = url ? asciiLower(url->scheme) : "";
  std::string h = url ? url->hostOrEmpty() : "";
  // No secure-connection bootstrap here: https goes to the common rules on both paths.
  if (scheme == "talk") {
    // Reached only with a parsed address, since an unparsed one has an empty scheme.
    talkCommand(*url);
    finish(false);
    return;
  }
  if (scheme == "tel") {
    // Phone links go to the system and never load in the page.
    env.ui.openExternally(u);
    finish(false);
    return;
  }
  if (scheme == "nvmobile") {
    if (h == "readQRCode") {
      displayZBar();
      finish(false);
      return;
    }
    if (h == "openSetting") {
      // The settings screen opens from the main page only.
      env.log.f("settings are not opened from a talk page : {}", u);
      finish(false);
      return;
    }
    // Marks an error page: commonRules then leaves goods pages alone, and resetBottomMenu shows
    // the menu with the sub button. On the synchronous path the menu shows at once.
    if (h == "needBottomMenu") {
      isErrorPageFlag_ = true;
      if (!wkPath) {
        vm_.menu.hidden = false;
        menuChanged();
      }
    }
    // Other nvmobile commands, and needBottomMenu itself, are decided by commonRules.
    finish(commonRules(request));
    return;
  }
  if (scheme == "logincheck") {
    if (h == "loginId") {
      loginReport(*url);
    } else if (h == "logout") {
      // Only the push client logs out; the shell's login flags are untouched here.
      if (auto* pms = ctx_.pms) pms->logout();
    }
    // Login reports never load in the page.
    finish(false);
    return;
  }
  // Every other scheme, on both paths: the page tries it (no hand-off to the system).
  finish(commonRules(request));
}

bool TalkViewController::commonRules(const URLRequest& request) {
  const std::string& u = request.url;
  if (startsWith(u, kOpenNewWebviewPrefix)) {
    auto at = u.find("http");
    if (at != std::string::npos) ctx_.env.ui.openExternally(u.substr(at));
    return false;  // without a web address there is nothing to open
  }
  // Goods pages hide the menu unless this is an error page.
  if (!isErrorPageFlag_ && containsText(u, kGoodsDetailPage)) {
    vm_.menu.hidden = true;
    menuChanged();
    // Posts another hide for the next loop turn.
    resetWebViewFrame(true);
  }
  // Stays within 0..19; the load that brings it back to 0 clears the cache.
  cleanCacheCheck_ = (cleanCacheCheck_ + 1) % kCacheCleanEvery;
  if (cleanCacheCheck_ == 0) ctx_.webViews.removeAllCachedResponses();
  return true;
}

void TalkViewController::talkCommand(const Url& url) {
  auto link = readTalkLink(url);
  switch (link.kind) {
    case TalkLink::Kind::CloseWebView:
      // The command is used up and does nothing on this page; the page stays open.
      return;
    case TalkLink::Kind::GoBack:
      onBack();
      return;
    case TalkLink::Kind::Open:
      gotoWebLink(link.url);  // in place: a talk page opens no further talk page
      return;
    case TalkLink::Kind::None:
      // Only a None that carries a reason is logged, such as an address without a page; an unknown
      // host is dropped silently.
      if (!link.ignoredBecause.empty()) ctx_.env.log.f("{} : {}", link.ignoredBecause, url.text);
      return;
  }
}

void TalkViewController::loginReport(const Url& url) {
  // The push client hears of the login; the shell's own login state is the main
  // page's business.
  std::string userId = withoutSlashes(url.decodedPath());
  auto* pms = ctx_.pms;
  // Without a push client, the id is dropped.
  if (!pms) return;
  pms->setUserId(userId);
  pms->login();
}

// ---- page events ----

void TalkViewController::didStartProvisionalNavigation(WebViewProvider&) { ctx_.env.ui.setNetworkActivity(true); }

void TalkViewController::didFinishNavigation(WebViewProvider& page) {
  ctx_.env.ui.setNetworkActivity(false);
  auto u = page.URL();
  // Both resets read the page's current address, not the one the navigation started with.
  resetTopBar(u);
  resetBottomMenu(u);
  // The frame follows the menu state resetBottomMenu has just decided.
  resetWebViewFrame(vm_.menu.hidden);
  }

// A failed load updates both bars but posts no frame reset.
void TalkViewController::didFailNavigation(WebViewProvider& page, const WebError&) {
  ctx_.env.ui.setNetworkActivity(false);
  auto u = page.URL();
  resetTopBar(u);
  resetBottomMenu(u);
}

void TalkViewController::createWebView(WebViewProvider& page, const NavigationAction& action) {
  // Links aimed at a new window load in this same page instead.
  if (!action.targetIsMainFrame) page.loadRequest(action.request);
}

// The script dialogs read as on the main page.
void TalkViewController::runJavaScriptAlertPanel(WebViewProvider& page, const std::string& message,
                                                 std::function<void()> done) {
  main_.runJavaScriptAlertPanel(page, message, std::move(done));
}

void TalkViewController::runJavaScriptConfirmPanel(WebViewProvider& page, const std::string& message,
                                                   std::function<void(bool)> done) {
  main_.runJavaScriptConfirmPanel(page, message, std::move(done));
}

void TalkViewController::runJavaScriptTextInputPanel(WebViewProvider& page, const std::string& prompt,
                                                     const std::string& defaultText,
                                                     std::function<void(std::optional<std::string>)> done) {
  main_.runJavaScriptTextInputPanel(page, prompt, defaultText, std::move(done));
}

// ---- top bar ----

std::string TalkViewController::siteLabel(const std::string& url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!startsWith(url, scheme)) continue;
    // A page at the host itself ("https://host", "https://host?x") shows the
    // host too, never the label of the page before.
    auto end = url.find_first_of("/?#", scheme.size());
    return url.substr(0, end);
  }
  return url;
}

void TalkViewController::resetTopBar(const std::optional<std::string>& url) {
  // Runs on the next turn, so canGoBack and the title reflect the finished load; it is skipped
  // once the page is destroyed or absent.
  ctx_.env.loop.post([this, alive = alive_, url] {
    if (!*alive || !webView_) return;
    auto& bar = vm_.topBar;
    bar.backVisible = webView_->canGoBack();
    bar.labelX = bar.backVisible ? TalkTopBar::kLabelXWithBack : TalkTopBar::kLabelXPlain;
    // With width 320 and the back button shown: 320 - 50 - 53 = 217; the result never falls below
    // 0.
    bar.labelWidth = std::max(0.0, bar.width - TalkTopBar::kCloseButtonSpace - bar.labelX);
    bar.title = webView_->getPageTitle();
    if (url) bar.url = siteLabel(*url);
    changed();
  });
}

void TalkViewController::setTopBarWidth(double width) {
  auto& bar = vm_.topBar;
  bar.width = width;
  // Only the width changes here; labelX stays as the last top-bar reset left it.
  bar.labelWidth = std::max(0.0, bar.width - TalkTopBar::kCloseButtonSpace - bar.labelX);
  changed();
}

// ---- the reduced menu ----

void TalkViewController::menuChanged() { changed(); }

void TalkViewController::setMenuButtonType(int type) {
  vm_.menu.menuBtnType[0] = type;  // the home button is the only one here
  menuChanged();
}

void TalkViewController::resetBottomMenu(const std::optional<std::string>& url) {
  Env& env = ctx_.env;
  auto& menu = vm_.menu;
  const std::string& home = ctx_.state.homeURLString;
  // An empty homeURLString must not count, since every address starts with "".
  bool beginsWithHome = url && !home.empty() && startsWith(*url, home);
  bool mainPage = url && containsText(*url, kMainPage);
  // No address, the home prefix, the start index or the main page all count as home.
  bool isHome = !url || beginsWithHome || *url == ctx_.state.startIndexURLString || mainPage;
  if (isHome) {
    menu.homeImage = kHomeImage;
    // The pixel at (1,1) of the home image is read once and cached for the page's life; kLogoAlert
    // is used if it can't be read.
    if (!homeBgColor_)
      homeBgColor_ = getPixelColorAtLocation(env.paths.resources / kHomeImage, 1, 1).value_or(kLogoAlert);
    menu.logoColor = *homeBgColor_;
    menu.menuBtnType[0] = kMenuTypeHome;
  } else {
    menu.homeImage = kHomeImageOff;
    menu.logoColor = kLogoOtherPage;
    menu.menuBtnType[0] = kMenuTypeSub;
  }

  std::string domain = env.info.shopCookieDomain();
  // The leading dot is dropped, so ".a.b" matches "a.b/talk/".
  if (startsWith(domain, ".")) domain.erase(0, 1);
  std::string gateway = env.info.string("PaymentGatewayHost");
  auto noBackButton = [&](bool hidden) {
    menu.hidden = hidden;
    isShowBackButton_ = false;
    menu.backButtonVisible = false;
  };
  // The first matching branch wins: talk paths are tested before goods pages, and both before the
  // shop host.
  if (!url || beginsWithHome || mainPage) {
    noBackButton(false);
  } else if (containsText(*url, domain + "/talk/") || containsText(*url, domain + "/mobile/talk/")) {
    noBackButton(true);
  } else if (containsText(*url, kGoodsDetailPage)) {
    noBackButton(true);
    menu.menuBtnType[0] = kMenuTypeGoods;
  } else if (containsText(*url, env.info.shopMobileHost()) ||
             (!gateway.empty() && containsText(*url, "https://" + gateway))) {
    noBackButton(false);
  } else if (!menu.hidden && menu.y >= viewHeight_) {
    // A foreign site keeps the menu as it is; when the menu has slid away, the
    // back button comes with it when it slides back.
    isShowBackButton_ = true;
  }
  // An error page overrides every branch above: the menu is shown with the sub button.
  if (isErrorPageFlag_) {
    menu.hidden = false;
    menu.menuBtnType[0] = kMenuTypeSub;
  }
  menuChanged();
}

void TalkViewController::resetWebViewFrame(bool menuHidden) {
  // Applies menuHidden on the next turn, after anything set in between.
  ctx_.env.loop.post([this, alive = alive_, menuHidden] {
    if (!*alive) return;
    vm_.statusBarShown = true;
    vm_.menu.hidden = menuHidden;
    changed();
  });
}

void TalkViewController::menuBtnClicked(int tag) {
  // An unknown tag does nothing.
  auto name = menuNameFromTag(tag);
  if (!name) return;
  auto url = ctx_.services.getMenuUrlbyName(name);
  if (!url) return;
  // tag - kTagHome picks the button's type; the home tag picks index 0, the only one this page
  // sets.
  gotoWebLink(menuUrlForType(vm_.menu.menuBtnType[tag - kTagHome], *url));
}

void TalkViewController::loadMenuBar() {
  // The stored dictionary replaces the shared copy; when it is missing, an empty object is stored
  // and the network alert is shown.
  auto stored = ctx_.env.preferences.getDictionary(prefkeys::kMenu);
  ctx_.state.menuLinkFromUserDef = stored.value_or(Value::object());
  if (!stored) networkConnErrorAlert();
  // Set whether or not a dictionary was stored.
  vm_.menu.logoColor = kLogoAlert;
  menuChanged();
  gotoWebLink(ctx_.services.getMenuUrlbyName(std::string("StartIndex")));
}

void TalkViewController::networkConnErrorAlert() {
  vm_.menu.logoColor = kLogoAlert;
  menuChanged();
  Alert alert;
  alert.title = kNetworkAlertTitle;
  alert.message = kNetworkAlertMessage;
  // A single button, in the cancel style.
  alert.buttons = {{kConfirmButton, AlertButton::Style::Cancel}};
  alert.tag = kNetworkAlertTag;
  ctx_.env.ui.showAlert(std::move(alert));
}

// ---- scrolling ----

void TalkViewController::scrollViewWillBeginDragging() {
  if (webView_) webView_->setScrollDecelerationRate(kNormalDecelerationRate);
}

void TalkViewController::scrollViewDidScroll(double y, double contentHeight, double viewHeight) {
  // A non-positive height keeps the last known one.
  viewHeight_ = viewHeight > 0 ? viewHeight : viewHeight_;
  // Bounces past either end, and a hidden menu, are ignored without updating nPrev_.
  if (y < 0 || y > contentHeight - viewHeight || vm_.menu.hidden) return;
  if (nPrev_ < y) {
    // A change of direction restarts the gap. From 100, offsets 104, 108 and 112 give gaps of 4, 8
    // and 12; the last reaches 10 and hides the menu.
    if (!bUp_) nGap_ = 0;
    nGap_ += y - nPrev_;
    bUp_ = true;
  } else {  // an unchanged offset counts as moving toward the top here
    if (bUp_) nGap_ = 0;
    nGap_ += nPrev_ - y;
    bUp_ = false;
  }
  nPrev_ = y;
  // Once past the gap, every further event in the same direction repeats the hide or show.
  if (nGap_ >= kScrollGap) bUp_ ? hideTabbar() : showTabbar();
}

void TalkViewController::hideTabbar() {
  if (vm_.menu.hidden) return;
  // Moves the menu's top to the view's bottom, which slides it out of view.
  vm_.menu.y = viewHeight_;
  menuChanged();
  ctx_.env.loop.postDelayed(kMenuSlide, [this, alive = alive_] {
    if (!*alive) return;
    // The back button goes only once the slide has ended.
    vm_.menu.backButtonVisible = false;
    menuChanged();
  });
}

void TalkViewController::showTabbar() {
  if (vm_.menu.hidden) return;
  vm_.menu.y = viewHeight_ - BottomMenuState::kMenuHeight;
  menuChanged();
  ctx_.env.loop.postDelayed(kMenuSlide, [this, alive = alive_] {
    if (!*alive) return;
    // The back button returns only when resetBottomMenu asked for it.
    vm_.menu.backButtonVisible = isShowBackButton_;
    menuChanged();
  });
}

// ---- QR reader and network-error page ----

void TalkViewController::displayZBar() {
  // Only one reader is open at a time.
  if (qrVC_) {
    ctx_.env.log.line("QR reader already open");
    return;
  }
  qrVC_ = std::make_unique<QRViewController>(ctx_.env.device, ctx_.env.ui, ctx_.env.log, host(), this);
  // The reader is released once its host reports it gone.
  qrVC_->whenGone = [this] { qrVC_.reset(); };
  qrVC_->open();
}

void TalkViewController::receiveZBarReaderData(const std::string& symbolText) {
  // Only a symbol that qrResultLink turns into a link loads anything.
  if (auto link = qrResultLink(symbolText)) gotoWebLink(*link);
}

void TalkViewController::reachabilityBackButton() {
  vm_.reachabilityErrorViewShown = false;
  changed();
}

void TalkViewController::reachabilityRefreshButton() {
  // Retries the request the policy refused while offline; the error view clears when the policy
  // next finds the network reachable.
  if (webView_ && ctx_.state.notReachableRequest) webView_->loadRequest(*ctx_.state.notReachableRequest);
}

}  // namespace norva::shell
