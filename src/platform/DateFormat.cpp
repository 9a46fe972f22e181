#include "platform/DateFormat.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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

// Building a formatter reads the locale's calendar and the zone's rules, which
// costs far more than formatting with it, and the push client formats the same
// few patterns page after page. Formatters are kept per thread (a formatter is
// not safe to share) and per pattern, locale and zone; the few that are ever in
// use fit, and the least recently used one makes room.
class FormatCache {
 public:
  icu::SimpleDateFormat* get(std::string_view pattern, std::string_view localeId, std::string_view zoneId) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->pattern == pattern && it->locale == localeId && it->zone == zoneId) {
        if (it != entries_.begin()) std::rotate(entries_.begin(), it, it + 1);
        return entries_.front().format.get();
      }
    }
    auto f = makeFormat(pattern, localeId, zoneId);
    if (!f) return nullptr;
    if (entries_.size() >= kEntries) entries_.pop_back();
    entries_.insert(entries_.begin(),
                    Entry{std::string(pattern), std::string(localeId), std::string(zoneId), std::move(f)});
    return entries_.front().format.get();
  }

 private:
  static constexpr size_t kEntries = 8;
  struct Entry {
    std::string pattern, locale, zone;
    std::unique_ptr<icu::SimpleDateFormat> format;
  };
  std::vector<Entry> entries_;
};

icu::SimpleDateFormat* cachedFormat(std::string_view pattern, std::string_view localeId, std::string_view zoneId) {
  thread_local FormatCache cache;
  return cache.get(pattern, localeId, zoneId);
}

}  // namespace

std::string formatDate(std::chrono::system_clock::time_point t, std::string_view pattern, std::string_view localeId,
                       std::string_view zoneId) {
  icu::SimpleDateFormat* f = cachedFormat(pattern, localeId, zoneId);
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
  // Parsing sets the formatter's leniency, so it gets one of its own.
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
