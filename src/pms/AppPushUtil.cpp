/*
 * Converts date texts between ICU patterns and shows one-button alerts. calcDate checks its three
 * required inputs, fills in the locale and AM/PM defaults, and runs convert under guarded. convert
 * builds an origin and a target formatter through makeFormatter, parses the whole text with
 * parseWhole, checks the year against a fixed Gregorian formatter, and formats the result. Every
 * formatter uses the UTC zone, so the conversion keeps the wall-clock fields as written. Nothing
 * is kept between calls.
 */
#include "pms/AppPushUtil.h"

#include "base/Guard.h"
#include "base/Numbers.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>

namespace norva::pms {
namespace {

constexpr char kCalcDateFailure[] = "PMS Exception at Util calcDate : %@";
constexpr char kAlertFailure[] = "PMS Exception at AppPushUtil alertWithTitle : %@";

constexpr char kDefaultLocale[] = "ko_KR";
constexpr char kDefaultAmSymbol[] = "오전";
constexpr char kDefaultPmSymbol[] = "오후";
constexpr char kOkButton[] = "OK";

constexpr char16_t kYearField[] = u"yyyy";
// The parsed date's year is read in the Gregorian calendar whatever the locale.
constexpr char kYearCheckFormat[] = "yyyyMMdd";
constexpr char kYearCheckLocale[] = "en_US_POSIX";
constexpr char16_t kWallClockZone[] = u"UTC";

// Turns UTF-8 into ICU's UTF-16 string; the length is narrowed to int32_t, which is ICU's length
// type.
icu::UnicodeString unicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

// The reverse of unicode: ICU text back to UTF-8.
std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// A formatter as the platform's date formatter behaves: strict parsing, the given
// locale and AM/PM symbols. The text is wall-clock time read and written again, so
// both sides use one fixed zone: no zone's daylight-saving gap can move or drop a
// stored time. Null for a pattern ICU refuses.
std::unique_ptr<icu::SimpleDateFormat> makeFormatter(std::string_view pattern, const icu::Locale& locale,
                                                     const icu::UnicodeString* amPm) {
  UErrorCode status = U_ZERO_ERROR;
  // A status that ICU sets on a pattern it refuses makes the formatter unusable, so null is
  // returned instead.
  auto formatter = std::make_unique<icu::SimpleDateFormat>(unicode(pattern), locale, status);
  if (U_FAILURE(status)) return nullptr;
  if (amPm != nullptr) {
    // The locale's symbols are copied and only the two AM/PM strings replaced;
    // adoptDateFormatSymbols takes ownership, hence the release.
    auto symbols = std::make_unique<icu::DateFormatSymbols>(*formatter->getDateFormatSymbols());
    symbols->setAmPmStrings(amPm, 2);
    formatter->adoptDateFormatSymbols(symbols.release());
  }
  formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(kWallClockZone)));
  // Non-lenient: a field out of range, such as month 13, fails the parse instead of rolling into
  // the next year.
  formatter->setLenient(false);
  return formatter;
}

// The whole text must parse, as with the platform's formatter.
std::optional<UDate> parseWhole(const icu::SimpleDateFormat& formatter, const icu::UnicodeString& text) {
  icu::ParsePosition position(0);
  const UDate date = formatter.parse(text, position);
  // A non-negative error index means the parse failed; an index short of the end means trailing
  // text, so a text with one extra character after the last field gives none instead of being cut
  // off.
  if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) return std::nullopt;
  return date;
}

// The year a four-character field reads as (the platform string's integer reading).
long long yearOf(const icu::UnicodeString& field) {
  std::string text;
  field.toUTF8String(text);
  return leadingInteger(text);
}

std::optional<std::string> convert(std::string_view date, std::string_view originFormat,
                                   std::string_view newFormat, std::string_view localeId,
                                   std::string_view amSymbol, std::string_view pmSymbol) {
  // Both formatters share the locale and the AM/PM pair; if either is refused, the result is none.
  const icu::Locale locale(std::string(localeId).c_str());
  const icu::UnicodeString amPm[2] = {unicode(amSymbol), unicode(pmSymbol)};
  auto origin = makeFormatter(originFormat, locale, amPm);
  auto target = makeFormatter(newFormat, locale, amPm);
  if (!origin || !target) return std::nullopt;

  icu::UnicodeString text = unicode(date);
  auto parsed = parseWhole(*origin, text);
  if (!parsed) return std::nullopt;

  // The year's offset in the pattern is taken as its offset in the text. That matches when each
  // pattern character before it stands for one text character, as in yyyyMMdd.
  const int32_t yearAt = unicode(originFormat).indexOf(icu::UnicodeString(kYearField));
  if (yearAt >= 0) {
    // A text too short to hold four characters at that offset throws here rather than being read
    // past its end.
    if (yearAt + 4 > text.length()) throw std::out_of_range("the date text is shorter than its format");
    const icu::UnicodeString textYear = text.tempSubString(yearAt, 4);
    // The parsed instant is printed with a fixed Gregorian pattern, and its first four characters
    // are compared with the four in the text.
    auto check = makeFormatter(kYearCheckFormat, icu::Locale(kYearCheckLocale), nullptr);
    if (!check) return std::nullopt;
    icu::UnicodeString checked;
    check->format(*parsed, checked);
    const icu::UnicodeString parsedYear = checked.tempSubString(0, 4);
    if (textYear != parsedYear) {
      // Example: if the locale's calendar reads text year 2567 as Gregorian 2024, corrected =
      // 2*2567-2024 = 3110. Parsing 3110 again gives Gregorian 2567, so the parsed date's
      // Gregorian year now equals the year written in the text.
      const long long corrected = 2 * yearOf(textYear) - yearOf(parsedYear);
      text.replace(yearAt, 4, unicode(std::to_string(corrected)));
      parsed = parseWhole(*origin, text);
      if (!parsed) return std::nullopt;
    }
  }
  icu::UnicodeString out;
  // The target formatter prints the instant with its own pattern, locale and AM/PM symbols.
  target->format(*parsed, out);
  return utf8(out);
}

}  // namespace

std::optional<std::string> AppPushUtil::calcDate(Log& log, std::optional<std::string_view> date,
                                                 std::optional<std::string_view> originFormat,
                                                 std::optional<std::string_view> newFormat,
                                                 std::optional<std::string_view> locale,
                                                 std::optional<std::string_view> amSymbol,
                                                 std::optional<std::string_view> pmSymbol) {
  // A missing date or format returns none before guarded runs, so nothing is logged for it.
  if (!date || !originFormat || !newFormat) return std::nullopt;
  return guarded(log, kCalcDateFailure, std::optional<std::string>(), [&] {
    return convert(*date, *originFormat, *newFormat, locale.value_or(kDefaultLocale),
                   amSymbol.value_or(kDefaultAmSymbol), pmSymbol.value_or(kDefaultPmSymbol));
  });
}

void AppPushUtil::alertWithTitle(Log& log, Ui& ui, std::string_view title, std::string_view message) {
  guarded(log, kAlertFailure, [&] {
    Alert alert;
    alert.title = std::string(title);
    alert.message = std::string(message);
    // One button, styled as the default.
    alert.buttons.push_back(AlertButton{kOkButton, AlertButton::Style::Default});
    ui.showAlert(std::move(alert));
  });
}

}  // namespace norva::pms
