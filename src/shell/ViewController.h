// ViewController: the main page — one full-screen web page showing the shop,
// the navigation policy that turns the site's command URLs into native actions,
// the bottom menu, the foreground-notification alert and the QR result.
//
// Owned by the app delegate (the window's root), which hands it the shared state
// and the services it uses. Main thread only.
#pragma once

#include "base/Url.h"
#include "platform/WebViewProvider.h"
#include "shell/AppSettingViewController.h"
#include "shell/AppVersionCheck.h"
#include "shell/BottomMenu.h"
#include "shell/IntroViewController.h"
#include "shell/PageContext.h"
#include "shell/QRViewController.h"
#include "shell/TalkViewController.h"

#include <memory>
#include <optional>
#include <string>

namespace norva::shell {

class ViewController final : public WebViewDelegate,
                             public ScrollDelegate,
                             public BottomMenuDelegate,
                             public QRReaderViewControllerDelegate {
 public:
  explicit ViewController(PageContext context);
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  void viewDidLoad();
  void viewWillAppear();
  void viewDidUnload();

  // Navigation policy, both engine paths.
  void decidePolicyForNavigationAction(WebViewProvider& page, const NavigationAction& action,
                                       std::function<void(bool allow)> decide) override;
  bool shouldStartLoadWithRequest(WebViewProvider& page, const URLRequest& request, NavigationType type) override;
  void didStartProvisionalNavigation(WebViewProvider& page) override;
  void didFinishNavigation(WebViewProvider& page) override;
  void didFailNavigation(WebViewProvider& page, const WebError& error) override;
  void createWebView(WebViewProvider& page, const NavigationAction& action) override;
  void runJavaScriptAlertPanel(WebViewProvider& page, const std::string& message, std::function<void()> done) override;
  void runJavaScriptConfirmPanel(WebViewProvider& page, const std::string& message,
                                 std::function<void(bool)> done) override;
  void runJavaScriptTextInputPanel(WebViewProvider& page, const std::string& prompt, const std::string& defaultText,
                                   std::function<void(std::optional<std::string>)> done) override;

  // Scrolling hides and shows the menu.
  void scrollViewDidScroll(double y, double contentHeight, double viewHeight) override;
  void scrollViewWillBeginDragging() override;
  void hideTabbar();
  void showTabbar();

  // Navigation operations.
  void gotoWebLink(const std::optional<std::string>& url) override;
  void openNewWeb(const std::string& url);
  void openTalkWebLink(const std::string& url);
  void nonNorvaPageBackBtnClicked();
  void displayZBar();
  void receiveZBarReaderData(const std::string& symbolText) override;
  void openSetting();
  void invokeIntroModal();
  // Takes every screen opened over the page away at once (talk page, QR reader,
  // settings); a talk page closes as its close button does.
  void dismissPresentedScreens();
  void networkConnErrorAlert();
  void pushNotificationReceived(const Value& payload);

  // Menu.
  void loadMenuBar() override;
  void setMenuBackgroundRGB();
  void imageViewTapped(int tag);
  void menuBtnClicked(int tag);
  void setMenuButtonType(int type);
  void resetBottomMenu(const std::optional<std::string>& url);
  void resetWebViewFrame(bool menuHidden);

  // Observers of the page's scripts.
  void refreshTalk();
  void awayTalk();

  // State, as the site's commands and the tests see it.
  WebViewProvider* webView() { return webView_.get(); }
  const BottomMenuState& menu() const { return menu_; }
  void setMenuObserver(BottomMenuObserver* observer) { menuObserver_ = observer; }
  bool useWKWebView() const { return useWKWebView_; }
  bool isErrorPageFlag() const { return isErrorPageFlag_; }
  int cleanCacheCheck() const { return cleanCacheCheck_; }
  bool isShowBackButton() const { return isShowBackButton_; }
  bool authenticated() const { return authenticated_; }
  bool reachabilityErrorViewShown() const { return reachabilityErrorViewShown_; }
  const std::string& curAppVersion() const { return curAppVersion_; }
  const std::optional<std::string>& storeAppVersion() const { return storeAppVersion_; }
  const std::string& pushLandingUrl() const { return pushLandingUrl_; }
  // The screens while shown; none otherwise.
  IntroViewController* intro() { return intro_.get(); }
  TalkViewController* talk() { return talk_.get(); }
  QRViewController* qrVC() { return qrVC_.get(); }
  AppSettingViewController* appSetVC() { return appSetVC_.get(); }
  // Chooses the engine for the next initWebView (hosts without one, and tests).
  void setPreferredEngine(WebViewProvider::Engine engine) { preferredEngine_ = engine; }
  void makeUserAgent();
  void initWebView();
  void reachabilityBackButton() { reachabilityErrorViewShown_ = false; }
  void reachabilityRefreshButton();

 private:
  // The common order of tests; `finish` receives allow/cancel exactly once.
  void policy(WebViewProvider& page, const URLRequest& request, bool wkPath, const std::function<void(bool)>& finish);
  bool commonRules(const URLRequest& request);
  void loginReport(const Url& url, bool wkPath);
  void logoutReport(bool wkPath);
  void talkCommand(const Url& url);
  void secureBootstrap(const URLRequest& request);
  void menuChanged();
  void scriptQuietly(const std::string& script);
  std::string pageHost(WebViewProvider& page) const;
  std::string localized(const std::string& key) const;

  PageContext ctx_;
  std::unique_ptr<WebViewProvider> webView_;
  std::unique_ptr<AppVersionCheck> versionCheck_;
  std::optional<WebViewProvider::Engine> preferredEngine_;
  BottomMenuState menu_;
  BottomMenuObserver* menuObserver_ = nullptr;
  std::optional<Rgb> homeBgColor_;
  bool isErrorPageFlag_ = false;
  int cleanCacheCheck_ = 0;
  bool isShowBackButton_ = false;
  bool authenticated_ = false;
  std::optional<URLRequest> requests_;
  std::shared_ptr<HttpTask> bootstrap_;
  bool useWKWebView_ = false;
  bool reachabilityErrorViewShown_ = false;
  std::string curAppVersion_;
  std::optional<std::string> storeAppVersion_;
  std::string pushLandingUrl_;
  double nPrev_ = 0;
  double nGap_ = 0;
  bool bUp_ = false;
  double viewHeight_ = 640;
  bool observing_ = false;
  std::unique_ptr<IntroViewController> intro_;
  std::unique_ptr<TalkViewController> talk_;
  std::unique_ptr<QRViewController> qrVC_;
  std::unique_ptr<AppSettingViewController> appSetVC_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::shell
