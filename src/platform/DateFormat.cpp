#include "platform/DateFormat.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace norva {
namespace {

std::unique_ptr<icu::SimpleDateFormat> makeFormat(std::string_view pattern, std::string_view localeId,
                                                  std::string_view zoneId) {
  UErrorCode status = U_ZERO_ERROR;
  auto f = std::make_unique<icu::SimpleDateFormat>(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
      icu::Locale(std::string(localeId).c_str()), status);
  if (U_FAILURE(status)) return nullptr;
  f->adoptTimeZone(icu::TimeZone::createTimeZone(
      icu::UnicodeString::fromUTF8(icu::StringPiece(zoneId.data(), static_cast<int32_t>(zoneId.size())))));
  return f;
}

}  // namespace

std::string formatDate(std::chrono::system_clock::time_point t, std::string_view pattern, std::string_view localeId,
                       std::string_view zoneId) {
  auto f = makeFormat(pattern, localeId, zoneId);
  if (!f) return "";
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  icu::UnicodeString out;
  f->format(static_cast<UDate>(ms), out);
  std::string s;
  out.toUTF8String(s);
  return s;
}

std::string formatNow(const Clock& clock, std::string_view pattern, std::string_view localeId) {
  return formatDate(clock.now(), pattern, localeId, clock.timeZone());
}

std::optional<std::chrono::system_clock::time_point> parseDate(std::string_view text, std::string_view pattern,
                                                               std::string_view localeId, std::string_view zoneId) {
  auto f = makeFormat(pattern, localeId, zoneId);
  if (!f) return std::nullopt;
  f->setLenient(false);
  UErrorCode status = U_ZERO_ERROR;
  auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::ParsePosition pos(0);
  UDate d = f->parse(input, pos);
  if (pos.getIndex() != input.length() || pos.getErrorIndex() >= 0 || U_FAILURE(status)) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(static_cast<long long>(d)));
}

}  // namespace norva
