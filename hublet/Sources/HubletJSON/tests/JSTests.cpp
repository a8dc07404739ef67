/*
 * Checks the JS helpers against what JavaScript gives for the same number or string operations.
 * Tables of inputs and expected results cover number text, fixed decimals, rounding, hypot and
 * string ordering. Separate checks handle what a table compared with EXPECT_EQ cannot tell apart,
 * such as NaN, the sign of zero and thrown exceptions. The two constants below are the only things
 * the tests share.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "Print.hpp"

namespace hublet {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(JS, StringWritesNumberTextAsJavaScript) {
  // The cases sit on both sides of the switch to exponents: 1e20 is written in full and 1e21 is
  // not, 0.000001 stays decimal and 1e-7 does not. Negative zero loses its sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {nan, "NaN"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
      {0.0, "0"},
      {-0.0, "0"},
      {100, "100"},
      {-42, "-42"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {123.456, "123.456"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {123456789012345680000.0, "123456789012345680000"},
      {9007199254740992.0, "9007199254740992"},
      {18014398509481984.0, "18014398509481984"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {0.30000000000000004, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {12345678.9, "12345678.9"},
      {4.35, "4.35"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(JS::string(value), text) << text;
}

TEST(JS, ToFixedRoundsHalfUpOnTheExactValue) {
  struct Case {
    double value;
    int digits;
    std::string text;
  };
  // Rounding works on the double actually stored. 1.005 is held slightly below its decimal text,
  // so two digits give 1.00, while 2.5 is an exact tie and goes to 3. Ties move away from zero, so
  // -2.5 gives -3. A small negative keeps its sign as "-0.00", but negative zero does not. From
  // 1e21 on, the digits argument is ignored and the exponent form is used.
  const std::vector<Case> cases = {
      {0.5, 0, "1"},
      {1.5, 0, "2"},
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {1.005, 2, "1.00"},
      {9.995, 2, "9.99"},
      {9.9951, 2, "10.00"},
      {0.125, 2, "0.13"},
      {-0.001, 2, "-0.00"},
      {-0.0, 2, "0.00"},
      {0.0, 0, "0"},
      {99.5, 0, "100"},
      {1e21, 2, "1e+21"},
      {-1e21, 0, "-1e+21"},
      {nan, 3, "NaN"},
      {123.456, 10, "123.4560000000"},
      {0.1, 20, "0.10000000000000000555"},
      {5e-324, 3, "0.000"},
      {1e20, 1, "100000000000000000000.0"},
      {999999999999999868928.0, 0, "999999999999999868928"},
      {18446744073709551616.0, 2, "18446744073709551616.00"},
      {1.45, 1, "1.4"},
      {1.55, 1, "1.6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JS::toFixed(c.value, c.digits), c.text) << c.value << " " << c.digits;
  }
  // The first non-zero digit of 5e-324 is at decimal place 324, so all hundred places asked for
  // are zeros.
  const std::string tiny = JS::toFixed(5e-324, 100);
  EXPECT_EQ(tiny, "0." + std::string(100, '0'));
  EXPECT_EQ(JS::toFixed(0.1, 100).substr(0, 30), "0.1000000000000000055511151231");
  // A digit count from 0 to 100 is accepted; one step outside either end throws.
  EXPECT_THROW(JS::toFixed(1, 101), std::out_of_range);
  EXPECT_THROW(JS::toFixed(1, -1), std::out_of_range);
}

TEST(JS, RoundIsMathRound) {
  // Ties go towards positive infinity, so 2.5 gives 3 but -2.5 gives -2. 0.49999999999999994 rules
  // out floor(x + 0.5), because that sum already rounds to 1 in double arithmetic.
  const std::vector<std::pair<double, double>> cases = {
      {2.5, 3}, {-2.5, -2}, {2.4, 2}, {-2.6, -3}, {0.49999999999999994, 0}, {1e300, 1e300},
  };
  for (const auto& [x, expected] : cases)
    EXPECT_EQ(JS::round(x), expected) << x;
  // Zero and negative zero compare equal, so the sign bit has to be checked by itself.
  EXPECT_TRUE(std::signbit(JS::round(-0.4)));
  EXPECT_TRUE(std::signbit(JS::round(-0.0)));
  EXPECT_FALSE(std::signbit(JS::round(0.4)));
  EXPECT_TRUE(std::isnan(JS::round(nan)));
  EXPECT_EQ(JS::round(-inf), -inf);

  // The second argument is a scale, not a digit count: 1.2345 * 100 is 123.45, which rounds to 123
  // and is divided back to 1.23.
  EXPECT_DOUBLE_EQ(JS::round(1.2345, 100), 1.23);
  EXPECT_EQ(JS::round(2.5, 1), 3);
  // The scaled value overflows to infinity, and dividing by the scale does not bring it back.
  EXPECT_EQ(JS::round(1e308, 10), inf / 10);
  EXPECT_EQ(JS::round(-1.25, 10), -1.2);
}

TEST(JS, HypotIsMathHypot) {
  EXPECT_EQ(JS::hypot(3, -4), 5);
  // An infinity wins over NaN in either position; NaN comes out only when neither argument is
  // infinite.
  EXPECT_EQ(JS::hypot(nan, -inf), inf);
  EXPECT_EQ(JS::hypot(inf, nan), inf);
  EXPECT_TRUE(std::isnan(JS::hypot(nan, 0)));
  EXPECT_EQ(JS::hypot(-0.0, -0.0), 0.0);
  EXPECT_FALSE(std::signbit(JS::hypot(-0.0, -0.0)));
  // Squaring 1e300 directly would overflow, yet the result has to stay finite.
  EXPECT_EQ(JS::hypot(1e300, 1e300), 1e300 * std::sqrt(2.0));
  EXPECT_EQ(JS::hypot(0, -7), 7);
}

TEST(JS, LocaleCompareUsesTheFixedCollation) {
  struct Case {
    std::string a, b;
    int order;
  };
  // Case decides only between strings that are otherwise equal: "A" comes before "b", but "a"
  // comes before "A". In "Ab" against "aB" the first case difference settles it. Punctuation
  // precedes digits and digits precede letters, while the control character \x01 falls after "z"
  // and before an accented letter.
  const std::vector<Case> cases = {
      {"a", "A", -1},    {"A", "b", -1},           {"ab", "A", 1},     {"", "a", -1},
      {"", "", 0},       {"abc", "abc", 0},        {"_", "a", -1},     {"_", "0", -1},
      {"9", "a", -1},    {" ", "_", -1},           {"$", "0", -1},     {"z", "\xC3\xA9", -1},
      {"\x01", "z", 1},  {"\x01", "\xC3\xA9", -1}, {"Ab", "aB", 1},    {"aB", "Ab", -1},
      {"a-b", "a_b", 1}, {"abc", "ab", 1},         {"ABC", "abd", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JS::localeCompare(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, as a sort that relies on this order needs.
    EXPECT_EQ(JS::localeCompare(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace hublet
