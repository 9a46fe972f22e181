#include "base/Numbers.h"

#include <limits>

namespace norva {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text from its first non-blank character, and the sign found there.
std::string_view afterBlanksAndSign(std::string_view text, bool& negative) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  return text.substr(i);
}

}  // namespace

long long leadingInteger(std::string_view text) {
  bool negative = false;
  std::string_view s = afterBlanksAndSign(text, negative);
  size_t digits = 0;
  while (digits < s.size() && isDigit(s[digits])) ++digits;
  if (digits == 0) return 0;
  // Read as unsigned magnitude so that the most negative value fits too.
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + digits, magnitude);
  (void)end;
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0))
    return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  if (negative) return magnitude == kMax + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
  return static_cast<long long>(magnitude);
}

double leadingDouble(std::string_view text) {
  bool negative = false;
  std::string_view s = afterBlanksAndSign(text, negative);
  // The extent of "digits [. digits] [e [sign] digits]", with at least one digit
  // in the mantissa; an exponent without digits is not part of the number. The
  // decimal magnitude is kept aside for values a double cannot hold.
  size_t i = 0, mantissa = 0;
  long long magnitude = 0;  // position of the first significant digit
  bool significant = false;
  while (i < s.size() && isDigit(s[i])) {
    significant = significant || s[i] != '0';
    if (significant) ++magnitude;
    ++i, ++mantissa;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) {
      if (!significant && s[i] == '0') --magnitude;
      significant = significant || s[i] != '0';
      ++i, ++mantissa;
    }
  }
  if (mantissa == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t digits = 0;
    while (j + digits < s.size() && isDigit(s[j + digits])) ++digits;
    if (digits > 0) {
      const long long exponent = leadingInteger(s.substr(i + 1, j + digits - i - 1));
      magnitude = exponent > 0 ? (magnitude > std::numeric_limits<long long>::max() - exponent
                                      ? std::numeric_limits<long long>::max()
                                      : magnitude + exponent)
                               : (magnitude < std::numeric_limits<long long>::min() - exponent
                                      ? std::numeric_limits<long long>::min()
                                      : magnitude + exponent);
      i = j + digits;
    }
  }
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + i, value, std::chars_format::general);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Too small for a double reads as zero, too large as infinity (as strtod).
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return 0;
  }
  return negative ? -value : value;
}

}  // namespace norva
