/*
 * Runs the push-consent question: it decides when the question is due, shows it, and turns the
 * answer into stored settings, flags for the host and a dated toast. The constructor subscribes to
 * kChangePushState and kSetFlagsPMSNotification. The destructor unsubscribes and clears alive_,
 * which each deferred callback checks before using this. An answer flows from alertDismissed to a
 * kChangePushState post, then to changePushState. That stores "Y" or "N" with an unsent mark and
 * either hands flags to the host or, when offline, posts a kept outcome itself.
 * setFlagsPMSNotification then shows the toast and, unless the outcome is AppliedLater, closes the
 * banner state.
 */
#include "shell/AppUtil.h"

#include "platform/DateFormat.h"
#include "shell/ShellTexts.h"

#include <fmt/format.h>

namespace norva::shell {
namespace {
// Only booleans and nonzero numbers count as true; strings such as "true", null and absent values
// are false.
bool boolValue(const std::optional<Value>& v) {
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  return false;
}
bool boolObject(const Notification& n) { return boolValue(n.object); }

// A notification without an object user-info counts as Applied; kept wins over deferred when both
// are set.
ConsentOutcome outcomeOf(const Notification& n) {
  if (!n.userInfo || !n.userInfo->is_object()) return ConsentOutcome::Applied;
  auto flag = [&](const char* key) {
    auto it = n.userInfo->find(key);
    return it != n.userInfo->end() && boolValue(*it);
  };
  if (flag(kConsentKeptKey)) return ConsentOutcome::Kept;
  if (flag(kConsentDeferredKey)) return ConsentOutcome::AppliedLater;
  return ConsentOutcome::Applied;
}
}  // namespace

AppUtil::AppUtil(Env& env, CommonData& data, AppUtilHost& host) : env_(env), data_(data), host_(host) {
  env_.notifications.addObserver(kChangePushState, [this](const Notification& n) { changePushState(boolObject(n)); },
                                 this);
  env_.notifications.addObserver(
      kSetFlagsPMSNotification,
      [this](const Notification& n) { setFlagsPMSNotification(boolObject(n), outcomeOf(n)); }, this);
}

AppUtil::~AppUtil() {
  *alive_ = false;
  env_.notifications.removeObserver(this);
}

// The comparison is case-sensitive, so "yes" or "True" read as off.
bool AppUtil::isOn(const std::optional<std::string>& setting) {
  return setting && (*setting == "Y" || *setting == "YES" || *setting == "true");
}

// At launch, a pending banner or no stored setting means ask; a stored setting calls
// setUpgradeUser and clears the pending mark. Later, a pending banner means ask, as does a
// non-empty logout id that differs from userId, or an identity that has never been shown the
// banner.
bool AppUtil::needToShowPushBanner(bool atLaunch, const std::optional<std::string>& userId) {
  bool pending = data_.getPushBanerOpen();
  if (atLaunch) {
    if (pending) return true;
    if (!data_.getPushSetting()) {
      data_.setPushBannerOpen(true);
      return true;
    }
    data_.setUpgradeUser();
    data_.setPushBannerOpen(false);
    return false;
  }
  if (pending) return true;
  auto logoutId = data_.getLogoutUserId();
  // userId != logoutId compares optionals, so an absent userId differs from any stored id and the
  // question is asked.
  if (logoutId && !logoutId->empty() && userId != logoutId) {
    data_.setPushBannerOpen(true);
    return true;
  }
  if (!data_.hadShownPushBannerWithId(userId)) {
    data_.setPushBannerOpen(true);
    return true;
  }
  data_.setPushBannerOpen(false);
  return false;
}

void AppUtil::showPushBannerViewAtLaunch(bool atLaunch, const std::optional<std::string>& userId, bool condition) {
  if (!condition && !needToShowPushBanner(atLaunch, userId)) return;
  // Asked from the loop, so the caller's launch or login handling finishes first.
  env_.loop.post([this, alive = alive_] {
    if (!*alive) return;
    Alert alert;
    alert.title = env_.info.displayName();
    alert.message = kConsentMessage;
    alert.buttons = {{kCancelButton, AlertButton::Style::Cancel}, {kConfirmButton, AlertButton::Style::Default}};
    alert.tag = kConsentAlertTag;
    alert.onDismiss = [this, alive](int index, const std::optional<std::string>&) {
      if (*alive) alertDismissed(kConsentAlertTag, index);
    };
    env_.ui.showAlert(std::move(alert));
  });
}

void AppUtil::alertDismissed(int tag, int buttonIndex) {
  if (tag != kConsentAlertTag) return;
  // Index 0 is the cancel button, so any other index counts as consent.
  env_.notifications.post(kChangePushState, Value(buttonIndex != 0));
  setFlagAfterClose();
}

void AppUtil::changePushState(bool consent) {
  data_.setPushSetting(consent ? "Y" : "N");
  data_.setPushSettingUnsent(true);  // until the push server has applied it
  // The answer is already marked unsent in both branches. When online, the host gets
  // flagsFor(consent); a refusal, for example, gives false, false, false, true.
  if (host_.checkNetwork()) {
    auto f = flagsFor(consent);
    host_.setNotiFlag(f[0], f[1], f[2], f[3]);
    return;
  }
  // Offline: the answer is kept and confirmed as given (never as the opposite).
  host_.consentKept();
  env_.notifications.post(kSetFlagsPMSNotification, Value(consent), Value{{kConsentKeptKey, true}});
}

void AppUtil::setFlagsPMSNotification(bool marketingOn, ConsentOutcome outcome) {
  std::string date = formatNow(env_.clock, kConsentDatePattern, env_.device.localeId());
  const char* result = outcome == ConsentOutcome::Kept
                           ? (marketingOn ? kConsentAcceptedKeptText : kConsentRefusedKeptText)
                           : (marketingOn ? kConsentAcceptedText : kConsentRefusedText);
  std::string line = fmt::format("您在{} {}", date, result);
  Toast toast;
  toast.message = fmt::format("[{}] {}", env_.info.displayName(), line);
  if (host_.bLogined()) toast.description = kConsentLoggedInNote;
  toast.durationSeconds = 3.0;
  toast.position = "bottom";
  toast.style = {{"cornerRadius", 10},
                 {"background", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0.8}}},
                 {"shadow", {{"opacity", 0.8}, {"radius", 6}, {"offsetX", 4}, {"offsetY", 4}}},
                 {"textColor", "white"},
                 {"bottomMargin", 30},
                 {"fadeSeconds", 0.2}};
  env_.ui.showToast(std::move(toast));
  // A kept answer applied later was closed when it was given; the identity that
  // happens to be logged in now has not answered anything.
  if (outcome != ConsentOutcome::AppliedLater) setFlagAfterClose();
}

void AppUtil::setFlagAfterClose() {
  // Records whose answer closed the banner: the current user id when logged in, an empty string
  // otherwise.
  if (host_.bLogined())
    data_.setShownPushBannerWithId(data_.getUserId());
  else
    data_.setShownPushBannerWithId(std::string());
  data_.setPushBannerOpen(false);
}

}  // namespace norva::shell
