/*
 * Runs the app's life cycle. At launch it restores archived cookies, builds the push client and
 * binds its callbacks, asks for remote-notification permission, installs the URL cache and shows
 * the main page. Cookies are saved whenever the app may stop. It fetches the menu link document
 * over HTTP and stores it, and it looks up menu URLs by name. It also carries the user's marketing
 * consent answer to the push server: an answer that cannot be applied yet stays marked unsent and
 * is sent again, with growing delays, after authorisation or after a failed attempt. The shared
 * `alive_` flag keeps queued tasks and callbacks from touching a destroyed delegate.
 */
#include "shell/AppDelegate.h"

#include "base/Guard.h"
#include "shell/CommonFunc.h"
#include "shell/Reachability.h"
#include "shell/ShellTexts.h"
#include "shell/ViewController.h"

namespace norva::shell {
namespace {

// The URL cache the shell installs at launch.
constexpr size_t kCacheMemoryCapacity = 4 * 1024 * 1024;
constexpr size_t kCacheDiskCapacity = 32 * 1024 * 1024;
constexpr char kCacheDiskPath[] = "nsurlcache";
constexpr auto kMenuRefetchPause = std::chrono::seconds(10);

// The line an operation logs when something inside it failed.
constexpr char kFailLaunch[] = "Exception at AppDelegate didFinishLaunchingWithOptions : %@";
constexpr char kFailRestoreCookies[] = "Exception at AppDelegate restoreCookies : %@";
constexpr char kFailResignActive[] = "Exception at AppDelegate applicationWillResignActive : %@";
constexpr char kFailBecomeActive[] = "Exception at AppDelegate applicationDidBecomeActive : %@";
constexpr char kFailEnterBackground[] = "Exception at AppDelegate applicationDidEnterBackground : %@";
constexpr char kFailTerminate[] = "Exception at AppDelegate applicationWillTerminate : %@";
constexpr char kFailRegisterSettings[] = "Exception at AppDelegate didRegisterUserNotificationSettings : %@";
constexpr char kFailRegisterToken[] = "Exception at AppDelegate didRegisterForRemoteNotifications : %@";
constexpr char kFailRegisterError[] = "Exception at AppDelegate didFailToRegisterForRemoteNotifications : %@";
constexpr char kFailReceiveRemote[] = "Exception at AppDelegate didReceiveRemoteNotification : %@";
constexpr char kFailSendConsent[] = "Exception at AppDelegate sendUnsentConsent : %@";

// A missing value gives "(null)", and a string is given without JSON quotes. Any other value gives
// its JSON text, so the number 3 gives "3".
std::string describe(const std::optional<Value>& v) {
  if (!v) return "(null)";
  return v->is_string() ? v->get<std::string>() : v->dump();
}

}  // namespace

AppDelegate::AppDelegate(Env& env, WebViewFactory& webViews)
    : env_(env),
      webViews_(webViews),
      data_(env.preferences, env.cookies, env.device, env.log),
      announcingScreens_(env.loop, env.ui) {
  env_.remoteNotifications.setDelegate(this);
}

// Every posted task and connection callback holds `alive_`. Clearing it first makes any task still
// queued return without touching this object.
AppDelegate::~AppDelegate() {
  *alive_ = false;
  env_.remoteNotifications.setDelegate(nullptr);
  if (consentRetry_) env_.loop.cancel(*consentRetry_);
  if (menuConnection_) menuConnection_->cancel();
  mainPage_.reset();
}

bool AppDelegate::didFinishLaunchingWithOptions(const std::optional<Value>& remoteNotification) {
  NORVA_ASSERT_LOOP_THREAD(env_.loop);
  // A failure inside launch is logged with the kFailLaunch line, and launching still reports
  // success.
  guarded(env_.log, kFailLaunch, [&] { launch(remoteNotification); });
  return true;
}

void AppDelegate::launch(const std::optional<Value>& remoteNotification) {
  // While isFirst holds, postPushNotification only remembers a notification's link.
  // parserEndResultData clears it and goes to that link once the menu bar is loaded.
  state_.isFirst = true;
  // Cookies that cannot be restored must not keep the shop from opening.
  guarded(env_.log, kFailRestoreCookies, [&] {
    if (auto archived = env_.preferences.getBytes(prefkeys::kCookies); archived && !archived->empty()) {
      if (auto cookies = CookieStore::unarchive(*archived))
        for (auto& c : *cookies) env_.cookies.set(std::move(c));
    }
  });
  // Each part is built only when it is missing, so a second launch keeps the parts it already has.
  if (!appUtil_) appUtil_ = std::make_unique<AppUtil>(env_, data_, *this);
  initPMS();
  registApns();
  if (!crashKit_) crashKit_ = crash::KitRegistry::with(env_);
  // This is the notification that started the app. Because isFirst is set, its link is only kept
  // in pushString, and the badge is cleared.
  if (remoteNotification) postPushNotification(remoteNotification, true);
  cleanCache();
  makeKeyAndVisible();
  appUtil_->showPushBannerViewAtLaunch(true, std::nullopt, false);
}

void AppDelegate::makeKeyAndVisible() {
  if (mainPage_) return;
  mainPage_ = std::make_unique<ViewController>(
      PageContext{env_, state_, data_, webViews_, screenHost(), *this, pms_.get(), introPacer});
  mainPage_->viewDidLoad();
  mainPage_->viewWillAppear();
}

void AppDelegate::applicationWillResignActive() {
  guarded(env_.log, kFailResignActive, [&] {
    if (state_.isTalkPage) env_.notifications.post(kAwayTalk);
  });
}

void AppDelegate::applicationDidBecomeActive() {
  guarded(env_.log, kFailBecomeActive, [&] {
    if (state_.isTalkPage) env_.notifications.post(kRefreshTalk);
  });
}

// Saved whenever the app may be stopped, so the site's login survives a restart.
// An archive that cannot be made leaves the last saved cookies in place.
void AppDelegate::saveCookies() {
  Bytes archive = env_.cookies.archive();
  env_.preferences.setBytes(prefkeys::kCookies, archive);
  (void)env_.preferences.synchronize();
}

void AppDelegate::applicationDidEnterBackground() { guarded(env_.log, kFailEnterBackground, [&] { saveCookies(); }); }

void AppDelegate::applicationWillTerminate() { guarded(env_.log, kFailTerminate, [&] { saveCookies(); }); }

void AppDelegate::applicationWillEnterForeground() {}

void AppDelegate::initPMS() {
  try {
    // If the client's constructor throws, pms_ stays null. registApns, registerToken and
    // canSendConsent each check pms_ before using it.
    if (!pms_) pms_ = std::make_unique<pms::PMS>(env_);
    bindPushCallbacks();
    // The callbacks are bound before the delegate is handed to the client, so the client never
    // calls into empty callbacks.
    pms_->setPMSDelegate(&pmsDelegate_);
  } catch (...) {
    // The push client's start-up problems must not stop the shop from opening.
  }
}

void AppDelegate::notePushCallback(const char* name, const std::string& result) {
  env_.log.line(result);
  if (trace) trace(std::string("push callback: ") + name + " " + result);
}

void AppDelegate::bindPushCallbacks() {
  auto& d = pmsDelegate_;
  d.authorizePMS = [this](const std::string& result) {
    notePushCallback("authorizePMS", result);
    // "000" is the success answer throughout. Only a successful authorisation makes canSendConsent
    // possible, and it then sends any kept consent answer.
    state_.isPMSAuthorize = result == "000";
    // After the client has finished its own handling of the answer.
    if (state_.isPMSAuthorize) env_.loop.post([this, alive = alive_] {
      if (*alive) sendUnsentConsent();
    });
  };
  d.loginPMS = [this](const std::string& result) {
    notePushCallback("loginPMS", result);
    if (result != "000") {
      state_.isPMSLogined = false;
      return;
    }
    state_.isPMSLogined = true;
    // The server's marketing flag is compared with the local setting. For example, the server says
    // on, the local setting is off and nothing is unsent, so the banner call gets true as its
    // third argument. When an answer is unsent, sending it takes the place of asking again.
    bool marketing = pms_ && pms_->getMktFlag();
    bool local = AppUtil::isOn(data_.getPushSetting());
    // An answer not yet sent explains a mismatch: send it rather than ask again.
    bool unsent = data_.getPushSettingUnsent();
    if (unsent) sendUnsentConsent();
    if (appUtil_) appUtil_->showPushBannerViewAtLaunch(false, data_.getUserId(), !unsent && marketing != local);
  };
  d.logoutPMS = [this](const std::string& result) {
    notePushCallback("logoutPMS", result);
    // A successful logout ("000") clears the flag, and any other answer sets it.
    state_.isPMSLogined = result != "000";
  };
  auto logOnly = [this](const char* name) {
    return [this, name](const std::string& result, bool) { notePushCallback(name, result); };
  };
  d.notiFlagPMS = logOnly("notiFlagPMS");
  d.msgFlagPMS = logOnly("msgFlagPMS");
  d.mktFlagPMS = logOnly("mktFlagPMS");
  d.infoFlagPMS = logOnly("infoFlagPMS");
  d.setFlagsPMS = [this](const std::string& result, bool, bool, bool mkt, bool) {
    notePushCallback("setFlagsPMS", result);
    // Only setNotiFlag counts a call here; sendUnsentConsent does not. For one user answer the
    // counter goes from 1 to 0 and the toast has no extra key. An answer to a retry finds the
    // counter at 0, so its toast carries kConsentDeferredKey.
    bool answerJustGiven = consentAnswersAwaited_ > 0;
    if (answerJustGiven) --consentAnswersAwaited_;
    bool wanted = AppUtil::isOn(data_.getPushSetting());
    if (result == "000") {
      // The toast tells what the server applied; the answer is settled when that
      // is what the user asked for.
      if (mkt == wanted) {
        data_.setPushSettingUnsent(false);
        consentRetryDelay_ = kConsentRetryFirst;
      }
      postConsentOutcome(mkt, answerJustGiven ? nullptr : kConsentDeferredKey);
      // The server may have applied a flag other than the wanted one. The answer then stays unsent
      // and another try is scheduled.
      if (data_.getPushSettingUnsent()) scheduleConsentRetry();
      return;
    }
    // Not applied (an error answer or none): the answer stays kept and is sent
    // again later; the user hears so once, not on every retry.
    env_.log.f("consent answer not applied by the push server ({}), kept for later", result);
    if (data_.getPushSettingUnsent()) scheduleConsentRetry();
    // Only the answer to a choice the user just made posts the kept toast; retries stay silent.
    if (answerJustGiven) postConsentOutcome(wanted, kConsentKeptKey);
  };
  auto logFirst = [this](const char* name) {
    return [this, name](const std::string& result, const Value&) { notePushCallback(name, result); };
  };
  d.getMsgPMS = logFirst("getMsgPMS");
  d.msgListPMS = logFirst("msgListPMS");
  d.grpListPMS = logFirst("grpListPMS");
  d.readPMS = [this](const std::string& result) { notePushCallback("readPMS", result); };
}

bool AppDelegate::pushNotificationsEnabled() const {
  return (env_.remoteNotifications.enabledTypes() & kNotificationAlert) != 0;
}

void AppDelegate::registApns() {
  auto& remote = env_.remoteNotifications;
  // Clears the client's token and authorises again without it. isPMSAuthorize stays false until
  // authorizePMS reports "000".
  auto withdraw = [this] {
    env_.log.line("OFF");
    if (pms_) {
      pms_->setPushToken(std::nullopt);
      state_.isPMSAuthorize = false;
      pms_->authorize();
    }
  };
  // When alerts are allowed, the app asks for alert and sound permission. When alerts are off but
  // the device is still registered, the token is withdrawn. When alerts are off and the device is
  // unregistered, a stored token is withdrawn; with no stored token, permission is asked for.
  // Systems without notification settings are unregistered and then registered anew.
  if (env_.device.supportsUserNotificationSettings()) {
    bool enabled = pushNotificationsEnabled();
    bool registered = remote.isRegisteredForRemoteNotifications();
    if (!enabled && !registered) {
      if (data_.getPushToken()) {
        withdraw();
        return;
      }
      env_.log.line("ON");
    } else if (!enabled) {
      withdraw();
      return;
    } else {
      env_.log.line("ON");
    }
    remote.registerUserNotificationSettings(kNotificationAlert | kNotificationSound);
  } else {
    remote.unregisterForRemoteNotifications();
    remote.registerForRemoteNotifications();
  }
}

void AppDelegate::didRegisterUserNotificationSettings(int grantedTypes) {
  guarded(env_.log, kFailRegisterSettings, [&] {
    // A grant of no types leaves the device unregistered.
    if (grantedTypes != 0) env_.remoteNotifications.registerForRemoteNotifications();
  });
}

void AppDelegate::didRegisterForRemoteNotifications(const Bytes& token) {
  guarded(env_.log, kFailRegisterToken, [&] { registerToken(token); });
}

void AppDelegate::registerToken(const Bytes& token) {
  if (pms_) {
    pms_->setPushToken(token);
    state_.isPMSAuthorize = false;
    pms_->authorize();
  }
  auto& prefs = env_.preferences;
  if (env_.device.supportsUserNotificationSettings()) {
    prefs.setBool(prefkeys::kPushEnable, env_.remoteNotifications.isRegisteredForRemoteNotifications());
  } else {
    int types = env_.remoteNotifications.enabledTypes();
    // Systems without notification settings store each granted type as "Y" or "N", and kPushEnable
    // is stored as false.
    prefs.setString(prefkeys::kPushBadge, (types & kNotificationBadge) ? "Y" : "N");
    prefs.setString(prefkeys::kPushAlert, (types & kNotificationAlert) ? "Y" : "N");
    prefs.setString(prefkeys::kPushSound, (types & kNotificationSound) ? "Y" : "N");
    prefs.setBool(prefkeys::kPushEnable, false);
  }
  prefs.remove(prefkeys::kDeviceToken);
  (void)prefs.synchronize();
  prefs.setString(prefkeys::kDeviceToken, CommonFunc::makePushToken(token));
  (void)prefs.synchronize();
}

void AppDelegate::didFailToRegisterForRemoteNotifications(const std::string& error) {
  guarded(env_.log, kFailRegisterError, [&] {
    env_.log.f("Error in registration. Error: {}", error);
    if (!pms_) return;
    pms_->setPushToken(std::nullopt);
    state_.isPMSAuthorize = false;
    pms_->authorize();
  });
}

void AppDelegate::didReceiveRemoteNotification(const Value& payload, bool inactive) {
  guarded(env_.log, kFailReceiveRemote, [&] { postPushNotification(payload, inactive); });
}

void AppDelegate::postPushNotification(const std::optional<Value>& payload, bool resetBadgeNumber) {
  if (!payload) return;
  // The "l" member is kept only from object payloads. A string value is kept as it is, and any
  // other value as its JSON text.
  if (payload->is_object() && payload->contains("l")) state_.pushString = describe((*payload)["l"]);
  if (resetBadgeNumber) env_.ui.setBadgeNumber(0);
  if (!state_.isFirst) env_.notifications.post(kPushNotification, std::nullopt, *payload);
}

void AppDelegate::cleanCache() { webViews_.installURLCache(kCacheMemoryCapacity, kCacheDiskCapacity, kCacheDiskPath); }

bool AppDelegate::checkNetwork() {
  auto probe = Reachability::reachabilityForInternetConnection(env_.reachability, env_.log);
  // Any status other than NotReachable counts as connected.
  return probe->currentReachabilityStatus() != NetworkStatus::NotReachable;
}

std::string AppDelegate::menuLinkDocumentUrl() const {
  return "http://" + env_.info.shopMobileHost() + kMenuLinkPath;
}

void AppDelegate::requestToServer(const std::string& url) {
  if (menuConnection_) menuConnection_->cancel();
  auto alive = alive_;
  menuConnection_ = AsyncURLConnection::request(
      env_.http, url,
      [this, alive](int status, const std::string& data) {
        // Cleared before the status check, so that a rejected answer (for example HTTP 302) also
        // lets getMenuUrlbyName start a new fetch.
        menuConnection_.reset();
        // An error page (or a portal's page) is no menu, however well-formed.
        if (status < 200 || status > 299) {
          env_.log.f("menu link document not used: HTTP status {}", status);
          return;
        }
        // Parsed from the loop, never inside the connection's own callback.
        env_.loop.post([this, alive, data] {
          if (!*alive) return;
          MenuLinkXMLParser parser(env_.log);
          parser.xmlDelegate = this;
          parser.setXMLWithData(data);
        });
      },
      [this, alive](const HttpError& error) {
        if (!*alive) return;
        menuConnection_.reset();
        env_.log.f("AsyncURLConnection fail error={}", error.code);
      });
}

// For example, [{"Name":"BaseHome","Url":""}] gives false, because at least one object entry needs
// both a non-empty Name and a non-empty Url.
bool AppDelegate::hasMenuLinks(const Value& document) {
  if (!document.is_object()) return false;
  auto links = document.find("Link");
  if (links == document.end() || !links->is_array()) return false;
  for (const auto& link : *links) {
    if (!link.is_object()) continue;
    auto name = memberString(link, "Name");
    auto url = memberString(link, "Url");
    if (name && !name->empty() && url && !url->empty()) return true;
  }
  return false;
}

void AppDelegate::parserEndResultData(const Value& result) {
  // A document without one usable link is no menu: the stored one stays, and the
  // page is not sent anywhere (as for a document that failed to arrive).
  if (!hasMenuLinks(result)) {
    env_.log.line("menu link document without links ignored");
    return;
  }
  // Stamped only for usable documents. If menuLinkFromUserDef has no links, the two lookups below
  // then fall within kMenuRefetchPause and start no new fetch.
  lastMenuDocumentAt_ = env_.loop.now();
  if (!saveToUserDefaults(result, std::string(prefkeys::kMenu)))
    env_.log.line("save menu link info to UserDefaults fail");
  if (state_.bottomMenuDelegate) state_.bottomMenuDelegate->loadMenuBar();
  state_.isFirst = false;
  // The link from a launch notification is followed once the menu bar has loaded.
  if (state_.pushString && state_.bottomMenuDelegate) state_.bottomMenuDelegate->gotoWebLink(state_.pushString);
  state_.homeURLString = getMenuUrlbyName(std::string("BaseHome")).value_or("");
  state_.startIndexURLString = getMenuUrlbyName(std::string("StartIndex")).value_or("");
}

bool AppDelegate::saveToUserDefaults(const std::optional<Value>& object, const std::optional<std::string>& key) {
  if (!key) return env_.preferences.synchronize();
  env_.preferences.setOptional(*key, object);
  return env_.preferences.synchronize();
}

// When the stored document has a non-empty Link array, the first object whose Name equals `name`
// gives its Url. Without such an array, the menu asked for is remembered in callWhichMenu and the
// document is fetched.
std::optional<std::string> AppDelegate::getMenuUrlbyName(const std::optional<std::string>& name) {
  const Value* links = nullptr;
  if (state_.menuLinkFromUserDef.is_object()) {
    auto it = state_.menuLinkFromUserDef.find("Link");
    if (it != state_.menuLinkFromUserDef.end() && it->is_array() && !it->empty()) links = &*it;
  }
  if (!links) {
    state_.callWhichMenu = getMenuTagFromName(name.value_or(""));
    // A document that arrived without links would otherwise be fetched again
    // at once, for ever: one fetch at a time, and none right after a document.
    bool justArrived = lastMenuDocumentAt_ && env_.loop.now() - *lastMenuDocumentAt_ < kMenuRefetchPause;
    if (!menuConnection_ && !justArrived) requestToServer(menuLinkDocumentUrl());
    return std::nullopt;
  }
  if (!name) return std::nullopt;
  for (const auto& link : *links) {
    if (!link.is_object()) continue;
    if (memberString(link, "Name") == *name) return memberString(link, "Url");
  }
  return std::nullopt;
}

// Sending needs an authorised client that holds a certificate.
bool AppDelegate::canSendConsent() { return state_.isPMSAuthorize && pms_ && pms_->getCert(); }

void AppDelegate::setNotiFlag(bool noti, bool msg, bool mkt, bool info) {
  if (canSendConsent()) {
    // Counted so that setFlagsPMS can tell an answer to the user's own choice from an answer to a
    // retry.
    ++consentAnswersAwaited_;
    pms_->setNotiFlag(noti, msg, mkt, info);
    return;
  }
  // Without an authorised push client the answer is kept (marked unsent) and
  // sent once the client is authorised; the confirmation says so, for the answer
  // as given.
  postConsentOutcome(AppUtil::isOn(data_.getPushSetting()), kConsentKeptKey);
}

void AppDelegate::postConsentOutcome(bool marketingOn, const char* key) {
  std::optional<Value> info;
  // Without a key, the notification carries only the marketing flag.
  if (key) info = Value{{key, true}};
  env_.notifications.post(kSetFlagsPMSNotification, Value(marketingOn), std::move(info));
}

void AppDelegate::sendUnsentConsent() {
  guarded(env_.log, kFailSendConsent, [&] {
    // Returns at once when nothing is unsent. Without an authorised client, authorizePMS sends the
    // answer later. Without a network, a retry is scheduled instead.
    if (!data_.getPushSettingUnsent()) return;
    if (!canSendConsent()) return;  // the next authorisation sends it
    if (!checkNetwork()) {
      scheduleConsentRetry();
      return;
    }
    auto f = AppUtil::flagsFor(AppUtil::isOn(data_.getPushSetting()));
    env_.log.line("sending the kept consent answer");
    pms_->setNotiFlag(f[0], f[1], f[2], f[3]);
  });
}

void AppDelegate::scheduleConsentRetry() {
  // At most one retry waits at a time. The delay doubles on each scheduling, for example d, 2d,
  // 4d, up to kConsentRetryLongest. It starts again from kConsentRetryFirst once setFlagsPMS finds
  // the answer settled.
  if (consentRetry_) return;
  auto delay = consentRetryDelay_;
  consentRetryDelay_ = std::min(consentRetryDelay_ * 2, kConsentRetryLongest);
  consentRetry_ = env_.loop.postDelayed(delay, [this, alive = alive_] {
    if (!*alive) return;
    // Cleared before sending, so that sendUnsentConsent can schedule the next retry.
    consentRetry_.reset();
    sendUnsentConsent();
  });
}

}  // namespace norva::shell
