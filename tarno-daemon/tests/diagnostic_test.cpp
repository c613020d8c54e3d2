#include "diagnostic.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tarno::diagnostic {
namespace {

using namespace std::string_literals;

TEST(DiagnosticQuoted, EscapesAsTheLogAndKeyIdsExpect) {
  // text is a std::string, so "a\0b"s keeps all three bytes. Built from a plain literal it would
  // stop at the NUL.
  struct Case {
    std::string text;
    std::string_view want;
  };
  // Raw strings hold the expected output literally: R"("a\"b")" is the six characters quote, a,
  // backslash, quote, b, quote. Printable UTF-8 passes through unchanged. A byte that starts no
  // valid sequence is escaped alone, so "\xC3(" gives \xc3 followed by the ordinary "(".
  const Case cases[] = {
      {"", R"("")"},
      {"12", R"("12")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"it's / fine", R"("it's / fine")"},
      {"\t\r\n", R"("\t\r\n")"},
      {"a\0b"s, R"("a\0b")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xC2\x80\xC2\x9F", R"("\u{80}\u{9f}")"},     // C1 controls
      {"a\xC2\xA0" "b", R"("a\u{a0}b")"},           // no-break space
      {"\xE2\x80\x8B\xE2\x80\x8D", R"("\u{200b}\u{200d}")"},  // zero-width format characters
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},  // line and paragraph separators
      {"\xE3\x80\x80", R"("\u{3000}")"},            // ideographic space
      {"\xEF\xBB\xBF", R"("\u{feff}")"},
      {"e\xCC\x81", R"("e\u{301}")"},               // combining acute accent
      {"\xE2\x83\x9D", R"("\u{20dd}")"},            // enclosing circle
      {"\xEF\xB8\x8F", R"("\u{fe0f}")"},            // variation selector
      {"\xEE\x80\x80", R"("\u{e000}")"},            // private use
      {"\xCD\xB8", R"("\u{378}")"},                 // unassigned
      {"\xF4\x8F\xBF\xBF", R"("\u{10ffff}")"},
      {"Caf\xC3\xA9 \xE2\x80\x94 \xE2\x86\x92 \xF0\x9F\x8E\xB9 \xE6\x97\xA5\xE6\x9C\xAC",
       "\"Caf\xC3\xA9 \xE2\x80\x94 \xE2\x86\x92 \xF0\x9F\x8E\xB9 \xE6\x97\xA5\xE6\x9C\xAC\""},
      {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "\"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\""},
      // Bytes that are not UTF-8 are shown one by one, so no two texts look alike.
      {"a\xFF" "b", R"("a\xffb")"},
      {"\xC3", R"("\xc3")"},
      {"\xC3(", R"("\xc3(")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},        // an encoded surrogate
      {"\xC0\xAF", R"("\xc0\xaf")"},                // overlong
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the expected text to any failure, so the failing case is named.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(diagnostic::quoted(c.text), c.want);  // qualified: std::quoted is found by ADL
  }
}

TEST(DiagnosticFloatText, ShortestFormWithAPointOrAnExponent) {
  struct Case {
    double v;
    std::string_view want;
  };
  // The table fixes where exponents start: 9999999999999998.0 stays fixed while 1e16 does not, and
  // 0.0001 stays fixed while 9.999999999999999e-5 does not. Whole values get ".0", exponents carry
  // no plus sign or leading zero, and -0.0 keeps its sign.
  const Case cases[] = {
      {120.0, "120.0"},
      {0.85, "0.85"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.5, "-1.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {-1e16, "-1e16"},
      {1.5e16, "1.5e16"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {9.999999999999999e-5, "9.999999999999999e-5"},
      {1.5e-5, "1.5e-5"},
      {1e-7, "1e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(float_text(c.v), c.want);
  }
}

TEST(DiagnosticFloatText, RandomDoublesReadBackExactly) {
  // A fixed seed makes the 20000 draws the same on every run.
  std::mt19937_64 rng(20261214);
  for (int k = 0; k < 20000; ++k) {
    std::uint64_t bits = rng();
    double v;
    // memcpy reinterprets the 64 random bits as a double without breaking aliasing rules. NaN and
    // infinity patterns are skipped below, since only finite values must read back.
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    std::string text = float_text(v);
    double back = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(r.ec, std::errc()) << text;
    // The parse must consume the whole text, so any trailing character fails the case.
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    std::uint64_t back_bits;
    std::memcpy(&back_bits, &back, sizeof back);
    // Bits are compared rather than values, so -0.0 read back as 0.0 would fail.
    ASSERT_EQ(back_bits, bits) << text;
    bool exponent = text.find('e') != std::string::npos;
    ASSERT_TRUE(exponent || text.find('.') != std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tarno::diagnostic
