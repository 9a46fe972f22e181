// Text to numbers, on std::from_chars: no locale, no exceptions, no allocation.
// Two readings, by what the text is meant to be:
//  - parseNumber: the whole text is the number — decimal digits (or digits of
//    `base`) with an optional "-" for signed types; no white space, "+" or
//    anything after it. None when it is not, or when the value does not fit. For
//    ids, ports, counts and lengths that must be exactly a number. A double also
//    reads a fraction and an exponent (and "inf" or "nan": check isfinite where
//    those matter).
//  - leadingInteger / leadingDouble: the number a text starts with, read the way
//    the platform's strings read intValue and doubleValue — leading white space,
//    an optional sign, then decimal digits (and for doubles a fraction and an
//    exponent); anything else ends it. No number is 0; hexadecimal, infinities and
//    NaN are no numbers. An integer past the limits reads as the limit; a double
//    past the largest finite value as infinity.
//
// Stateless; any thread may call them.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>

namespace norva {

template <typename T>
std::optional<T> parseNumber(std::string_view text, int base = 10) {
  static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
  T value{};
  const char* end = text.data() + text.size();
  std::from_chars_result r;
  if constexpr (std::is_floating_point_v<T>) {
    (void)base;
    r = std::from_chars(text.data(), end, value);
  } else {
    r = std::from_chars(text.data(), end, value, base);
  }
  if (text.empty() || r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return value;
}

long long leadingInteger(std::string_view text);
double leadingDouble(std::string_view text);

}  // namespace norva
