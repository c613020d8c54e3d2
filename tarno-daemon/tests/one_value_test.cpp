// When two numbers of a set are one value: the differ's tolerance and the
// canonical text the digests hash, on the roundings real Live versions make.

#include "models/one_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

namespace {

using tarno::models::canonical_number;
using tarno::models::one_value;

std::string canonical(std::string_view text) {
  std::string scratch;
  return std::string(canonical_number(text, scratch));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(OneValue, WithinAMillionthOfTheirSize) {
  struct Case {
    double a, b;
    bool one;
  };
  const Case cases[] = {
      // Live 9's float32 texts and Live 10's rewrites of them.
      {599.999878, 600.0, true},
      {199.99999, 200.0, true},
      {50.00002, 50.0, true},
      {0.300000012, 0.3, true},
      // A millionth of the size, either way of it.
      {1000.0, 1000.001, true},
      {1000.0, 1000.0011, false},
      {1e9, 1e9 + 1000, true},
      {1e9, 1e9 + 1001, false},
      // Below 1, a millionth of 1.
      {0.0, 1e-6, true},
      {0.0, 1.1e-6, false},
      {0.5, 0.5000009, true},
      {0.5, 0.500002, false},
      {-0.0, 0.0, true},
      {-600.0, -599.999878, true},
      // Not numbers.
      {kNaN, kNaN, false},
      {kNaN, 1.0, false},
      {kInf, kInf, true},
      {kInf, 1e300, false},
      {-kInf, kInf, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(one_value(c.a, c.b), c.one) << c.a << " and " << c.b;
    EXPECT_EQ(one_value(c.b, c.a), c.one) << c.b << " and " << c.a;
  }
}

TEST(OneValue, CanonicalTextOfEachValue) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  const Case cases[] = {
      // Already canonical: returned as written.
      {"0", "0"},
      {"1", "1"},
      {"127", "127"},
      {"-12.5", "-12.5"},
      {"0.25", "0.25"},
      {"123.456", "123.456"},
      {"0.00012", "0.00012"},
      // Live's float32 noise and its rewrites.
      {"599.999878", "600"},
      {"199.99999", "200"},
      {"50.00002", "50"},
      {"0.300000012", "0.3"},
      {"0.0500000007", "0.05"},
      {"600.0", "600"},
      {"6e2", "600"},
      {"1.0E+1", "10"},
      // Utility's range, as Live 10 writes it and as 10^(35/20) is.
      {"56.2341309", "56.2341"},
      {"56.234132519", "56.2341"},
      // A rounding up across a power of ten.
      {"999.9999", "1000"},
      {"9.9999999", "10"},
      // Real digits kept.
      {"0.123456789", "0.123457"},
      {"1234.5678", "1234.568"},
      {"0.1234567", "0.123457"},
      // Zero and what lies within a millionth of it.
      {"-0", "0"},
      {"-0.0", "0"},
      {"1e-07", "0"},
      {"-2.38418579e-07", "0"},
      {"1e-06", "0"},
      {"1.0000001e-06", "0"},
      {"2.5e-06", "3e-6"},
      {"0.0000123", "0.000012"},
      // Huge values: Live writes FLT_MAX both ways.
      {"340282326356119256160033759537265639424", "3.40282e38"},
      {"340282326356119260000000000000000000000", "3.40282e38"},
      {"1e300", "1e300"},
      // Whole numbers go by the same rule: they can be a float's rounding.
      {"18000", "18000"},
      {"999999", "999999"},
      {"1000001", "1000000"},
      {"1000002", "1000002"},
      {"1315513406", "1315513000"},
      {"1315513406.0", "1315513000"},
      {"123456789012", "123456800000"},
      {"123456789012.0000001", "123456800000"},
      {"999999999999999", "1e15"},
      {"100000000000000", "100000000000000"},
      {"9999999999999999", "1e16"},
      // Not numbers: as written.
      {"true", "true"},
      {"nan", "nan"},
      {"-nan", "-nan"},
      {"inf", "inf"},
      {"-inf", "-inf"},
      {"1-Audio", "1-Audio"},
      {"007", "007"},
      {"+5", "+5"},
      {".5", ".5"},
      {"5.", "5."},
      {"1e", "1e"},
      {"1e99999", "1e99999"},
      {"-", "-"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical(c.text), c.canonical) << c.text;
  // Past any double written out in full: a long value, read as written.
  const std::string long_digits(513, '7');
  EXPECT_EQ(canonical(long_digits), long_digits);
  const std::string double_digits(310, '7');
  EXPECT_NE(canonical(double_digits), double_digits);
}

// A float32 value written with nine digits (Live 9) and the value it was
// meant as (a later Live) read alike, for the numbers Live's knobs take:
// those of up to six significant digits, each a few float32 steps off.
TEST(OneValue, Float32TextsReadAsTheirValue) {
  const double values[] = {600,    200,     50,     0.3,   0.05,    1,        127,    0.7,
                           18000,  22000,   0.001,  -12,   -35,     35,       2.5,    440,
                           123.456, 0.1234, 99999,  -0.5,  12345.6, 0.000123, 0.02,   3.14159};
  for (const double value : values) {
    const float f = static_cast<float>(value);
    for (int steps = -3; steps <= 3; ++steps) {
      float noisy = f;
      for (int i = 0; i < std::abs(steps); ++i) noisy = std::nextafter(noisy, steps < 0 ? -1e30f : 1e30f);
      char text[64];
      std::snprintf(text, sizeof text, "%.9g", static_cast<double>(noisy));
      char meant[64];
      std::snprintf(meant, sizeof meant, "%.6g", value);
      EXPECT_EQ(canonical(text), canonical(meant)) << text << " and " << meant;
      EXPECT_TRUE(one_value(std::stod(text), value)) << text << " and " << meant;
    }
  }
}

}  // namespace
