// CommonFunc: the shell's stateless utilities — identifiers, local-time texts,
// number grouping, cookies from the site, query strings. Every operation takes
// the few services it needs; none keeps state.
#pragma once

#include "base/Clock.h"
#include "base/Info.h"
#include "base/Value.h"
#include "platform/CookieStore.h"
#include "platform/Device.h"
#include "platform/RemoteNotifications.h"
#include "platform/Ui.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace norva::shell {

class CommonFunc {
 public:
  // The device's identifier for vendor without its dashes: 32 hex digits.
  static std::string createUUID(const Device& device);
  // Token bytes as the platform describes data, brackets and spaces removed:
  // lower-case hex, two digits per byte.
  static std::string makePushToken(const Bytes& token);
  // Registered for remote notifications (hosts with user-notification settings),
  // else the badge type is enabled.
  static bool pushEnabled(const Device& device, const RemoteNotifications& notifications);
  // The last cookie named "AUTO" in storage order decides; none means off.
  static bool autoLogin(const CookieStore& cookies);

  // Splits at "&", then each piece at its first "="; values are percent-decoded
  // as UTF-8 and a later key replaces an earlier one. Never fails on odd text:
  // a piece without "=" is a key with an empty value, empty pieces are skipped,
  // "=" inside a value is kept, and a value whose escapes do not decode to UTF-8
  // is kept as written.
  static std::map<std::string, std::string> parseURLParams(std::string_view query);

  static std::string getCurrentRunTime(const Clock& clock);  // "HHmm"
  static std::string todayStringWithFormat(const Clock& clock, const Device& device, std::string_view pattern);
  static std::string uploadFileName(const Clock& clock, std::string_view prefix);  // prefix_yyyyMMddHHmmss
  // The text's integer value (leading digits, like the platform's integerValue;
  // anything else is 0) with the locale's grouping separators.
  static std::string numberFormat(std::string_view text, std::string_view localeId);

  static void showMessage(Ui& ui, const std::string& text);
  static void showErrorMessage(Ui& ui, const std::string& text) { showMessage(ui, text); }

  // One record per dictionary of `array`: the declared fields that the dictionary
  // has, copied; appended to `records` in order.
  static void makeDataClassArray(std::vector<Value>& records, const std::vector<std::string>& fields,
                                 const Value& array);

  // Stores the cookies of a "name=value; name2=value2" text from the site into the
  // shared storage under the shop's parent cookie domain.
  static void setCookieFromWeb(CookieStore& cookies, const Info& info, std::string_view header);
};

}  // namespace norva::shell
