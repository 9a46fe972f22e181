// AppDelegate: the app's start-up, cookies across launches, remote
// notifications, the push client's callbacks and the menu-link document; the
// owner of the main page, the push client, the crash kit and the shell's shared
// state (ShellState), which it hands to the pages with the few services they use.
//
// The platform's callbacks (lifecycle, remote notifications) never let an error
// escape into the platform: each logs "Exception at AppDelegate <operation> : ..."
// and carries on, so one bad cookie or observer cannot abort the app.
//
// One per app instance, owned by the host that runs it. Main thread only.
#pragma once

#include "crash/CrashKit.h"
#include "platform/Env.h"
#include "platform/WebViewProvider.h"
#include "pms/PMS.h"
#include "shell/AppUtil.h"
#include "shell/AsyncURLConnection.h"
#include "shell/BottomMenu.h"
#include "shell/CommonData.h"
#include "shell/IntroViewController.h"
#include "shell/MenuLinkXMLParser.h"
#include "shell/MenuLinks.h"
#include "shell/Screen.h"
#include "shell/ShellState.h"

#include <memory>
#include <optional>
#include <string>

namespace norva::shell {

class ViewController;

class AppDelegate final : public RemoteNotificationsDelegate,
                          public MenuLinkXMLParserDelegate,
                          public AppUtilHost,
                          public ShellServices {
 public:
  AppDelegate(Env& env, WebViewFactory& webViews);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Platform lifecycle.
  bool didFinishLaunchingWithOptions(const std::optional<Value>& remoteNotification);
  void applicationWillResignActive();
  void applicationDidBecomeActive();
  void applicationDidEnterBackground();
  void applicationWillTerminate();
  void applicationWillEnterForeground();

  // Remote notifications.
  void didRegisterUserNotificationSettings(int grantedTypes) override;
  void didRegisterForRemoteNotifications(const Bytes& token) override;
  void didFailToRegisterForRemoteNotifications(const std::string& error) override;
  void didReceiveRemoteNotification(const Value& payload, bool inactive) override;

  void registApns();
  bool pushNotificationsEnabled() const;
  void initPMS();
  void cleanCache();
  void postPushNotification(const std::optional<Value>& payload, bool resetBadgeNumber);
  bool checkNetwork(const URLRequest&) const override { return true; }
  bool checkNetwork() override;
  void requestToServer(const std::string& url) override;
  void parserEndResultData(const Value& result) override;
  bool saveToUserDefaults(const std::optional<Value>& object, const std::optional<std::string>& key);
  void report_memory() {}

  // Menu look-ups.
  static int getMenuTagFromName(const std::string& name) { return menuTagFromName(name); }
  static std::optional<std::string> getMenuNameFromTag(int tag) { return menuNameFromTag(tag); }
  std::optional<std::string> getMenuUrlbyName(const std::optional<std::string>& name) override;
  static std::string changeUrlByMenuType(int menuBtnType, const std::string& url) {
    return menuUrlForType(menuBtnType, url);
  }
  std::string menuLinkDocumentUrl() const override;

  void setNotiFlag(bool noti, bool msg, bool mkt, bool info) override;
  void consentKept() override { scheduleConsentRetry(); }
  bool bLogined() const override { return state_.bLogined_; }

  // A stored consent answer the push server has not applied yet is sent once the
  // push client is authorised (and retried, with growing pauses, while it fails).
  void sendUnsentConsent();
  static constexpr std::chrono::seconds kConsentRetryFirst{60};
  static constexpr std::chrono::seconds kConsentRetryLongest{3600};
  // A menu-link answer replaces the stored menu only when it is a successful HTTP
  // answer whose document has a link with a "Name" and a "Url".
  static bool hasMenuLinks(const Value& document);

  // One line per push-client callback, for tools that narrate the app.
  std::function<void(const std::string&)> trace;

  // The shell's shared state.
  ShellState& state() { return state_; }

  Env& env() { return env_; }
  CommonData& commonData() { return data_; }
  AppUtil* appUtil() { return appUtil_.get(); }
  pms::PMS* pms() { return pms_.get(); }
  ViewController* mainPage() { return mainPage_.get(); }
  WebViewFactory& webViews() { return webViews_; }
  crash::CrashKit* crashKit() { return crashKit_.get(); }

  // Where the screens over the main page are drawn. A host that draws them sets
  // itself (before launch, and keeps it while the app lives); without one they
  // are announced through Ui::openScreen.
  void setScreenHost(ScreenHost* host) { screenHost_ = host; }
  ScreenHost& screenHost() { return screenHost_ ? *screenHost_ : announcingScreens_; }
  // How the intro's count waits between steps off the main thread; real time
  // when empty. Tests on a virtual clock set their own.
  IntroViewController::Pacer introPacer;

 private:
  void bindPushCallbacks();
  void notePushCallback(const char* name, const std::string& result);
  void makeKeyAndVisible();
  void launch(const std::optional<Value>& remoteNotification);
  void registerToken(const Bytes& token);
  void saveCookies();
  bool canSendConsent();
  void scheduleConsentRetry();
  void postConsentOutcome(bool marketingOn, const char* key);

  Env& env_;
  WebViewFactory& webViews_;
  CommonData data_;
  ShellState state_;
  std::unique_ptr<AppUtil> appUtil_;
  pms::PMSDelegate pmsDelegate_;  // outlives the push client that points at it
  std::unique_ptr<pms::PMS> pms_;
  std::unique_ptr<ViewController> mainPage_;
  AnnouncingScreenHost announcingScreens_;
  ScreenHost* screenHost_ = nullptr;
  std::shared_ptr<AsyncURLConnection> menuConnection_;  // the menu-link fetch in flight
  std::optional<std::chrono::steady_clock::time_point> lastMenuDocumentAt_;
  int consentAnswersAwaited_ = 0;  // answers given just now, sent, not yet answered
  std::optional<RunLoop::TimerId> consentRetry_;
  std::chrono::seconds consentRetryDelay_ = kConsentRetryFirst;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<crash::CrashKit> crashKit_;  // first to go: stops its uploads and queues
};

}  // namespace norva::shell
