/*
 * Implements the stateless helpers, each working only on the services passed in. They turn
 * identifiers and push tokens into text, split query strings and cookie headers, format times and
 * numbers for a locale, show alerts, and copy records. The parsers walk string_views piece by
 * piece and copy text only when a key or value is kept.
 */
#include "shell/CommonFunc.h"

#include "base/Numbers.h"
#include "base/Strings.h"
#include "base/Utf8.h"
#include "platform/DateFormat.h"

#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <memory>

#include <fmt/format.h>

namespace norva::shell {
namespace {

inline constexpr char kMessageTitle[] = "알림";
inline constexpr char kMessageButton[] = "확인";

std::string withoutSpaces(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return out;
}

std::string removeAll(std::string s, std::string_view what) {
  // Each search restarts from the beginning after an erase. For example, "a-b-c" with "-" gives
  // "abc".
  for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
  return s;
}

}  // namespace

std::string CommonFunc::createUUID(const Device& device) { return removeAll(device.identifierForVendor(), "-"); }

std::string CommonFunc::makePushToken(const Bytes& token) {
  std::string out;
  out.reserve(token.size() * 2);
  // Each byte becomes two lower-case hex digits, for example {0x0a, 0xff} gives "0aff".
  for (auto b : token) out += fmt::format("{:02x}", b);
  return out;
}

bool CommonFunc::pushEnabled(const Device& device, const RemoteNotifications& notifications) {
  if (device.supportsUserNotificationSettings()) return notifications.isRegisteredForRemoteNotifications();
  // Hosts without user-notification settings check only the badge bit of the enabled types.
  return (notifications.enabledTypes() & kNotificationBadge) != 0;
}

bool CommonFunc::autoLogin(const CookieStore& cookies) {
  bool on = false;
  for (const auto& c : cookies.all())
    if (c.name == "AUTO") on = c.value == "Y";
  return on;
}

std::map<std::string, std::string> CommonFunc::parseURLParams(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // With no "&" left, the remainder becomes empty and the loop ends after this piece.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // An empty piece, such as the one between "a=1&&b", is skipped.
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string key(piece.substr(0, eq));
    std::string_view raw = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    std::string value = percentDecode(raw);
    // For example, "x=a=b" gives key x with value "a=b", and "q=%FF" keeps "%FF" because the
    // decoded byte is not UTF-8.
    out[key] = isValidUtf8(value) ? value : std::string(raw);
  }
  return out;
}

std::string CommonFunc::getCurrentRunTime(const Clock& clock) { return formatNow(clock, "HHmm"); }

std::string CommonFunc::todayStringWithFormat(const Clock& clock, const Device& device, std::string_view pattern) {
  return formatNow(clock, pattern, device.localeId());
}

std::string CommonFunc::uploadFileName(const Clock& clock, std::string_view prefix) {
  return fmt::format("{}_{}", prefix, formatNow(clock, "yyyyMMddHHmmss"));
}

std::string CommonFunc::numberFormat(std::string_view text, std::string_view localeId) {
  // integerValue: optional leading spaces, an optional sign, then digits; past the
  // limits it holds at the limit.
  const long long value = leadingInteger(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> f(
      icu::NumberFormat::createInstance(icu::Locale(std::string(localeId).c_str()), status));
  // Without a formatter for the locale, the digits come back ungrouped, for example "1234567".
  if (U_FAILURE(status)) return std::to_string(value);
  icu::UnicodeString out;
  // For example, "  -1234567abc" in en_US gives "-1,234,567".
  f->format(static_cast<int64_t>(value), out);
  std::string s;
  out.toUTF8String(s);
  return s;
}

void CommonFunc::showMessage(Ui& ui, const std::string& text) {
  Alert alert;
  alert.title = kMessageTitle;
  alert.message = text;
  alert.buttons = {{kMessageButton, AlertButton::Style::Cancel}};
  ui.showAlert(std::move(alert));
}

void CommonFunc::makeDataClassArray(std::vector<Value>& records, const std::vector<std::string>& fields,
                                    const Value& array) {
  // Input that is not an array appends nothing.
  if (!array.is_array()) return;
  for (const auto& item : array) {
    // An element that is not an object is skipped, but an object with none of the fields still
    // appends an empty record.
    if (!item.is_object()) continue;
    Value record = Value::object();
    for (const auto& f : fields)
      if (auto it = item.find(f); it != item.end()) record[f] = *it;
    records.push_back(std::move(record));
  }
}

void CommonFunc::setCookieFromWeb(CookieStore& cookies, const Info& info, std::string_view header) {
  while (true) {
    auto semi = header.find(';');
    std::string_view piece = header.substr(0, semi);
    // Exactly two parts around "=": "a=b=c" and "flag" are skipped.
    auto eq = piece.find('=');
    // In "a=b; c=d=e; flag" only a=b is stored.
    if (eq != std::string_view::npos && piece.find('=', eq + 1) == std::string_view::npos) {
      std::string name = withoutSpaces(piece.substr(0, eq));
      // Spaces anywhere are dropped and each "\"\"" pair is removed, so x="" ends with an empty
      // value.
      std::string value = removeAll(withoutSpaces(piece.substr(eq + 1)), "\"\"");
      // An empty value is stored only for a cookie named CARTINFO, compared in any letter case.
      if (!name.empty() && (!value.empty() || asciiUpper(name) == "CARTINFO")) {
        Cookie c;
        c.name = name;
        c.value = value;
        c.domain = info.shopCookieDomain();
        c.path = "/";
        cookies.set(std::move(c));
      }
    }
    // The piece after the last ";" is handled before the loop stops. A trailing ";" leaves an
    // empty piece, which has no "=" and is skipped.
    if (semi == std::string_view::npos) break;
    header = header.substr(semi + 1);
  }
}

}  // namespace norva::shell
