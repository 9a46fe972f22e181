// TalkViewController: the talk (customer chat) page — a second, modal web page
// over the main page with its own top bar (title, the site's scheme and host,
// back, close) and a reduced bottom menu (the home button and the back button).
// Its page comes from the same WebViewFactory as the main page, so it shares the
// site's cookies and login. It follows the main page's navigation policy with a
// few differences: talk links load in place, login reports reach only the push
// client, "openSetting" is refused. While shown it is the shared state's
// bottomMenuDelegate. Closing it posts "refreshTalk" once, after the dismissal.
//
// Owned by the main page while shown, and given the main page's context. Main
// thread only.
#pragma once

#include "base/Url.h"
#include "platform/WebViewProvider.h"
#include "shell/BottomMenu.h"
#include "shell/PageContext.h"
#include "shell/QRViewController.h"
#include "shell/Screen.h"
#include "shell/ShellTexts.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace norva::shell {

class ViewController;

// The top bar: the title and the site's scheme and host, one above the other,
// starting right of the back button when there is one.
struct TalkTopBar {
  static constexpr double kLabelXWithBack = 53;
  static constexpr double kLabelXPlain = 10;
  static constexpr double kCloseButtonSpace = 50;

  double width = 320;
  bool backVisible = false;
  double labelX = kLabelXPlain;
  double labelWidth = 320 - kCloseButtonSpace - kLabelXPlain;
  std::string title;
  std::string url;  // scheme and host of the page
};

struct TalkViewModel {
  TalkTopBar topBar;
  BottomMenuState menu;  // only menuBtnType[0] (the home button) is used
  bool statusBarShown = true;
  bool reachabilityErrorViewShown = false;
};

class TalkViewController final : public Screen,
                                 public WebViewDelegate,
                                 public ScrollDelegate,
                                 public BottomMenuDelegate,
                                 public QRReaderViewControllerDelegate {
 public:
  // Shown over `mainPage`, which owns it.
  TalkViewController(PageContext context, ViewController& mainPage);
  ~TalkViewController() override;

  const char* name() const override { return kTalkScreen; }
  Value openParams() const override { return {{"url", openingUrl_}}; }
  Value describe() const override;
  const TalkViewModel& viewModel() const { return vm_; }
  WebViewProvider* webView() { return webView_.get(); }
  QRViewController* qrVC() { return qrVC_.get(); }

  // Loads the view and presents the page, animated; `presented` runs when it is up.
  void open(const std::string& url, std::function<void()> presented);
  void viewDidLoad();
  void initWebView();

  // Navigation and the top bar's buttons.
  void gotoWebLink(const std::optional<std::string>& url) override;
  void onBack();
  // Detaches and stops the page, then dismisses (unless already being dismissed);
  // once gone: isSubWebView = NO and "refreshTalk" is posted.
  void onClose(bool animated = true);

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

  // The top bar and the menu.
  void resetTopBar(const std::optional<std::string>& url);
  void resetBottomMenu(const std::optional<std::string>& url);
  void resetWebViewFrame(bool menuHidden);
  void setMenuButtonType(int type);
  void menuBtnClicked(int tag);
  void loadMenuBar() override;
  void networkConnErrorAlert();
  // The host's layout width of the top bar.
  void setTopBarWidth(double width);

  // Scrolling hides and shows the menu; an unchanged offset counts as moving up.
  void scrollViewDidScroll(double y, double contentHeight, double viewHeight) override;
  void scrollViewWillBeginDragging() override;
  void hideTabbar();
  void showTabbar();

  void displayZBar();
  void receiveZBarReaderData(const std::string& symbolText) override;
  void reachabilityBackButton();
  void reachabilityRefreshButton();

  bool isErrorPageFlag() const { return isErrorPageFlag_; }
  int cleanCacheCheck() const { return cleanCacheCheck_; }
  bool isShowBackButton() const { return isShowBackButton_; }

  // The scheme and host the top bar shows for a page address.
  static std::string siteLabel(const std::string& url);

 private:
  void policy(WebViewProvider& page, const URLRequest& request, bool wkPath, const std::function<void(bool)>& finish);
  bool commonRules(const URLRequest& request);
  void talkCommand(const Url& url);
  void loginReport(const Url& url);
  void menuChanged();

  PageContext ctx_;
  ViewController& main_;
  std::unique_ptr<WebViewProvider> webView_;
  std::unique_ptr<QRViewController> qrVC_;
  TalkViewModel vm_;
  std::string openingUrl_;
  std::optional<Rgb> homeBgColor_;
  bool isErrorPageFlag_ = false;
  int cleanCacheCheck_ = 0;
  bool isShowBackButton_ = false;
  bool dismissing_ = false;
  double nPrev_ = 0;
  double nGap_ = 0;
  bool bUp_ = false;
  double viewHeight_ = 640;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::shell
