/*
 * Implements the preference accessors that do more than one get or set. Every write goes through
 * store, which saves, synchronises, and logs the key if that fails. Consent answers are kept per
 * identity, the upgrade mark is written once, and the device identity falls back to a generated,
 * stored identifier.
 */
#include "shell/CommonData.h"

#include "shell/CommonFunc.h"

namespace norva::shell {
namespace {
std::string bannerKey(const std::optional<std::string>& id) {
  // A missing id and an empty id share the anonymous key, so they share one answer.
  return id && !id->empty() ? *id : prefkeys::kAnonymousBannerId;
}
}  // namespace

void CommonData::store(const char* key, std::optional<Value> value) {
  prefs_.setOptional(key, std::move(value));
  if (!prefs_.synchronize()) log_.f("CommonData could not save {}", key);
}

std::optional<Value> CommonData::getSplashGender() const {
  auto v = prefs_.get(prefkeys::kSplashGender);
  // String values are logged as they are; other values are logged as serialised text.
  log_.f("getSplashGender : {}", v ? (v->is_string() ? v->get<std::string>() : v->dump()) : "(null)");
  return v;
}

std::optional<Value> CommonData::getSplashAge() const {
  auto v = prefs_.get(prefkeys::kSplashAge);
  log_.f("getSplashAge : {}", v ? (v->is_string() ? v->get<std::string>() : v->dump()) : "(null)");
  return v;
}

bool CommonData::hadShownPushBannerWithId(const std::optional<std::string>& id) const {
  return prefs_.getBool(bannerKey(id));
}

void CommonData::setShownPushBannerWithId(const std::optional<std::string>& id) {
  prefs_.setBool(bannerKey(id), true);
  if (!prefs_.synchronize()) log_.line("CommonData could not save the consent answer");
}

bool CommonData::isCheckBeforeUpgradeUser() const {
  auto v = prefs_.getString(prefkeys::kCheckBeforeUpgrade);
  return v && !v->empty();
}

void CommonData::setUpgradeUser() {
  // This runs once: the first call sets both marks, and later calls return without writing
  // "IS_UPGRADE_USER".
  if (isCheckBeforeUpgradeUser()) return;
  checkUpgradeUser();
  store(prefkeys::kUpgradeUser, Value(true));
}

Value CommonData::getLatestKeywords() const {
  auto v = prefs_.getArray(prefkeys::kSearchKeywords);
  return v ? *v : Value::array();
}

void CommonData::setAutoLoginState() { store(prefkeys::kAutoLoginState, Value(CommonFunc::autoLogin(cookies_))); }

std::string CommonData::getUUID() {
  // Once "pushEnable" exists, the stored token comes back as is, possibly empty.
  if (prefs_.contains(prefkeys::kPushEnable)) return prefs_.getString(prefkeys::kDeviceToken).value_or("");
  // A generated identifier is written only when none is stored, so repeated calls return the same
  // text.
  if (!prefs_.contains(prefkeys::kDeviceToken)) store(prefkeys::kDeviceToken, Value(CommonFunc::createUUID(device_)));
  return prefs_.getString(prefkeys::kDeviceToken).value_or("");
}

}  // namespace norva::shell
