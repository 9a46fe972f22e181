// CommonData: the one place that names the shell's preference entries. Each
// accessor reads or writes one key; every write is synchronised at once, so a
// crash never loses a login or a consent answer.
//
// One per app instance (it holds no state of its own beyond references).
// Main thread, like the rest of the shell.
#pragma once

#include "base/Log.h"
#include "platform/CookieStore.h"
#include "platform/Device.h"
#include "platform/Preferences.h"

#include <optional>
#include <string>

namespace norva::shell {

namespace prefkeys {
inline constexpr char kUserId[] = "USER_ID";
inline constexpr char kLogoutUserId[] = "LOGOUT_USER_ID";
inline constexpr char kLoginState[] = "LOGINSTATE";
inline constexpr char kAutoLoginState[] = "AUTOLOGINSTATE";
inline constexpr char kPushSetting[] = "PUSH_SETTING";
// Present while the answer under "PUSH_SETTING" has not been confirmed by the push
// server; it is sent once the push client is authorised.
inline constexpr char kPushSettingUnsent[] = "PUSH_SETTING_UNSENT";
inline constexpr char kPushBannerOpen[] = "IS_PUSH_BANNER_OPEN";
inline constexpr char kAnonymousBannerId[] = "ANONYMOUS_USER_NOT_LOGINED_2016";
inline constexpr char kUpgradeUser[] = "IS_UPGRADE_USER";
inline constexpr char kCheckBeforeUpgrade[] = "CHECK_BEFORE_UPGRADE_USER_FOR_PMS";
inline constexpr char kStoreVersion[] = "STORE_VERSION";
inline constexpr char kDeviceToken[] = "deviceToken";
inline constexpr char kPushEnable[] = "pushEnable";
inline constexpr char kPushBadge[] = "pushBadge";
inline constexpr char kPushAlert[] = "pushAlert";
inline constexpr char kPushSound[] = "pushSound";
inline constexpr char kCookies[] = "MkvrCookies";
inline constexpr char kMenu[] = "Menu";
inline constexpr char kSplashInfo[] = "splashInfo";
inline constexpr char kSplashGender[] = "splashGender";
inline constexpr char kSplashAge[] = "splashAge";
inline constexpr char kSearchKeywords[] = "search_keywords";
inline constexpr char kPreloadData[] = "preloadData";
inline constexpr char kMyLayerData[] = "mylayer_data";
inline constexpr char kUserAgent[] = "UserAgent";  // registration domain only
}  // namespace prefkeys

// Cookie names the shell knows.
inline constexpr char kAutoLoginCookie[] = "AUTO";
inline constexpr char kBasketCookie[] = "CARTINFO";

class CommonData {
 public:
  CommonData(Preferences& preferences, CookieStore& cookies, const Device& device, Log& log)
      : prefs_(preferences), cookies_(cookies), device_(device), log_(log) {}

  std::optional<std::string> getUserId() const { return prefs_.getString(prefkeys::kUserId); }
  void setUserId(std::optional<std::string> id) { store(prefkeys::kUserId, text(id)); }
  std::optional<std::string> getLogoutUserId() const { return prefs_.getString(prefkeys::kLogoutUserId); }
  void setLogoutUserId(std::optional<std::string> id) { store(prefkeys::kLogoutUserId, text(id)); }
  std::optional<std::string> getLoginState() const { return prefs_.getString(prefkeys::kLoginState); }
  void setLoginState(std::optional<std::string> state) { store(prefkeys::kLoginState, text(state)); }
  std::optional<std::string> getPushSetting() const { return prefs_.getString(prefkeys::kPushSetting); }
  void setPushSetting(std::optional<std::string> setting) { store(prefkeys::kPushSetting, text(setting)); }
  bool getPushSettingUnsent() const { return prefs_.getBool(prefkeys::kPushSettingUnsent); }
  void setPushSettingUnsent(bool unsent) {
    store(prefkeys::kPushSettingUnsent, unsent ? std::optional<Value>(Value(true)) : std::nullopt);
  }
  std::optional<std::string> getPushToken() const { return prefs_.getString(prefkeys::kDeviceToken); }
  void setPushToken(std::optional<std::string> token) { store(prefkeys::kDeviceToken, text(token)); }
  std::optional<std::string> getLatestVersion() const { return prefs_.getString(prefkeys::kStoreVersion); }
  void setLatestVersion(std::optional<std::string> v) { store(prefkeys::kStoreVersion, text(v)); }

  std::optional<Value> getPreloadData() const { return prefs_.get(prefkeys::kPreloadData); }
  void setPreloadData(std::optional<Value> v) { store(prefkeys::kPreloadData, std::move(v)); }
  std::optional<Value> getMyLayerData() const { return prefs_.get(prefkeys::kMyLayerData); }
  void setMyLayerData(std::optional<Value> v) { store(prefkeys::kMyLayerData, std::move(v)); }
  std::optional<Value> getSplashGender() const;
  void setSplashGender(std::optional<Value> v) { store(prefkeys::kSplashGender, std::move(v)); }
  std::optional<Value> getSplashAge() const;
  void setSplashAge(std::optional<Value> v) { store(prefkeys::kSplashAge, std::move(v)); }
  bool getSplashInfo() const { return prefs_.getBool(prefkeys::kSplashInfo); }
  void setSplashInoYN(bool on) { store(prefkeys::kSplashInfo, Value(on)); }

  bool getPushBanerOpen() const { return prefs_.getBool(prefkeys::kPushBannerOpen); }
  void setPushBannerOpen(bool open) { store(prefkeys::kPushBannerOpen, Value(open)); }
  // Whether this identity (a nil or empty id is the anonymous one) has answered
  // the push consent question.
  bool hadShownPushBannerWithId(const std::optional<std::string>& id) const;
  void setShownPushBannerWithId(const std::optional<std::string>& id);

  bool isCheckBeforeUpgradeUser() const;
  void checkUpgradeUser() { store(prefkeys::kCheckBeforeUpgrade, Value("Y")); }
  void setUpgradeUser();
  bool isUpgradeUser() const { return prefs_.getBool(prefkeys::kUpgradeUser); }

  // A copy: changing it does not change the store.
  Value getLatestKeywords() const;
  void setLatestSearchKeyword(std::optional<Value> keywords) { store(prefkeys::kSearchKeywords, std::move(keywords)); }
  void removeLatestKeywords() { store(prefkeys::kSearchKeywords, std::nullopt); }

  // The site's automatic-login cookie, stored under "AUTOLOGINSTATE".
  void setAutoLoginState();
  bool getAutoLoginState() const { return prefs_.getBool(prefkeys::kAutoLoginState); }

  // The device identity: the remote-notification token text once one has been
  // registered, before that a generated identifier that stays stable.
  std::string getUUID();

 private:
  static std::optional<Value> text(const std::optional<std::string>& s) {
    return s ? std::optional<Value>(Value(*s)) : std::nullopt;
  }
  void store(const char* key, std::optional<Value> value);

  Preferences& prefs_;
  CookieStore& cookies_;
  const Device& device_;
  Log& log_;
};

}  // namespace norva::shell
