/*
 * Checks the number readers in base/Numbers.h with table-driven cases. parseNumber gives a value
 * only when the whole text is one number in range for the asked type; leadingInteger and
 * leadingDouble read a number from the start of a text and give a value for any input.
 */
#include "base/Numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace norva {
namespace {

TEST(Numbers, ParseNumberTakesWholeNumbersOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> expected;
  };
  // The int64 maximum parses and one more does not; each row with white space, a plus sign,
  // trailing letters, a point or a 0x prefix yields nullopt.
  const Case cases[] = {
      {"0", 0},
      {"700001", 700001},
      {"-1", -1},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},  // does not fit
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"+1", std::nullopt},
      {"12abc", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseNumber<std::int64_t>(c.text), c.expected) << c.text;
  EXPECT_EQ(parseNumber<std::uint16_t>("65535"), 65535);
  EXPECT_EQ(parseNumber<std::uint16_t>("65536"), std::nullopt);
  EXPECT_EQ(parseNumber<std::uint16_t>("-1"), std::nullopt);
  // The second argument is the base, and both letter cases count as digits: fF reads as 15*16+15 =
  // 255.
  EXPECT_EQ(parseNumber<unsigned>("fF", 16), 255u);
  EXPECT_EQ(parseNumber<double>("-2.5e3"), -2500.0);
  EXPECT_EQ(parseNumber<double>("2.5x"), std::nullopt);
}

TEST(Numbers, LeadingIntegerReadsAsThePlatformsIntValue) {
  constexpr auto kMax = std::numeric_limits<long long>::max();
  constexpr auto kMin = std::numeric_limits<long long>::min();
  struct Case {
    std::string_view text;
    long long expected;
  };
  // White space and a plus sign before the digits are accepted, and reading stops at the first
  // non-digit. Text without digits gives 0, and values past the long long range clamp to its
  // minimum or maximum.
  const Case cases[] = {
      {"42", 42},
      {" \t\n42abc", 42},
      {"+7", 7},
      {"-7 apples", -7},
      {"2016-01-05", 2016},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"0x1A", 0},
      {"99999999999999999999", kMax},  // saturates instead of wrapping
      {"-9223372036854775808", kMin},
      {"-99999999999999999999", kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(leadingInteger(c.text), c.expected) << c.text;
}

TEST(Numbers, LeadingDoubleReadsDecimalNumbersOnly) {
  struct Case {
    std::string_view text;
    double expected;
  };
  // Hex, inf and nan give 0.0, and exponents below the double range underflow to 0.0.
  const Case cases[] = {
      {"20160105093000", 20160105093000.0},
      {"  -1.5e2xyz", -150.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e", 1.0},  // an exponent without digits is not part of the number
      {"1e+", 1.0},
      {"0x1A", 0.0},
      {"inf", 0.0},
      {"nan", 0.0},
      {"", 0.0},
      {"1e-400", 0.0},
      {"0.000001e-400", 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(leadingDouble(c.text), c.expected) << c.text;
  EXPECT_EQ(leadingDouble("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(leadingDouble("-1e400"), -std::numeric_limits<double>::infinity());
  // Four hundred nines scaled by e-50 are still about 1e349, past the double range, so a long
  // mantissa alone overflows to infinity.
  EXPECT_EQ(leadingDouble(std::string(400, '9') + "e-50"), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace norva
