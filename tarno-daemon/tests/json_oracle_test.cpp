// Differential checks of the JSON engine against nlohmann-json: generated and
// mutated documents must be accepted or rejected alike, and read to the same
// values. Known, deliberate differences are kept out of the inputs: the
// nesting limit (nlohmann has none) and a leading byte-order mark (nlohmann
// skips it).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "utf8.hpp"

namespace tarno::json {
namespace {

// Produces random JSON text from one seeded engine, so a given seed yields the same documents in
// the same order; value() builds well-formed documents and mutate() then damages them with
// byte-level edits.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // Uniform over 0..n-1; every caller passes n of at least 1, since with n = 0 the bound n - 1
  // would wrap to the largest size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // True for draws 0..percent-1 out of 0..99, so chance(30) holds about 30% of the time.
  bool chance(int percent) { return pick(100) < static_cast<std::size_t>(percent); }

  std::string whitespace() {
    // Three of the seven entries are empty, so many joins get no blank at all.
    static constexpr std::string_view kWs[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    return std::string(kWs[pick(std::size(kWs))]);
  }

  std::string number() {
    static constexpr std::string_view kFixed[] = {
        "0", "-0", "0.0", "-0.0", "1e0", "1E+2", "2e-3", "18446744073709551615",
        "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
        "1.7976931348623157e308", "4.9e-324", "1e-400", "0e999999999999", "123456789012345678901234567890",
        "0.1", "2.2250738585072011e-308", "9007199254740993"};
    // About 30% of numbers come from this fixed list of edge cases; the rest are built below.
    if (chance(30)) return std::string(kFixed[pick(std::size(kFixed))]);
    std::string s;
    if (chance(30)) s += '-';
    // The integer part has 1 to 6 digits, or 1 to 25 with 10% odds, enough to pass 64-bit range.
    std::size_t int_digits = 1 + pick(chance(10) ? 25 : 6);
    s += static_cast<char>('1' + pick(9));
    for (std::size_t k = 1; k < int_digits; ++k) s += static_cast<char>('0' + pick(10));
    // Only a one-digit integer part may become 0, giving "0" or "-0" but never a form like "01",
    // because the first digit above is always 1-9.
    if (chance(20) && int_digits == 1) s[s.size() - 1] = '0';
    if (chance(40)) {
      s += '.';
      // One to eighteen digits always follow the point, so a bare "1." is never generated.
      for (std::size_t k = 0, n = 1 + pick(18); k < n; ++k) s += static_cast<char>('0' + pick(10));
    }
    if (chance(30)) {
      s += chance(50) ? 'e' : 'E';
      if (chance(50)) s += chance(50) ? '-' : '+';
      // The exponent is 0..29, or 0..399 one time in ten, which can reach past double range, e.g.
      // "9e399".
      s += std::to_string(pick(chance(10) ? 400 : 30));
    }
    return s;
  }

  // Builds a quoted string of 0 to 11 pieces: one in eight a valid escape, one in eight a raw code
  // point encoded by utf8::append, the rest printable ASCII.
  std::string string_literal() {
    std::string s = "\"";
    for (std::size_t k = 0, n = pick(12); k < n; ++k) {
      switch (pick(8)) {
        case 0: {
          static constexpr std::string_view kEsc[] = {"\\n", "\\\"", "\\\\", "\\/", "\\b", "\\f",
                                                      "\\r", "\\t", "\\u0000", "\\u00e9", "\\u20AC",
                                                      "\\ud83c\\udfb9", "\\uDBFF\\uDFFF", "\\u001f"};
          s += kEsc[pick(std::size(kEsc))];
          break;
        }
        case 1: {
          static constexpr std::uint32_t kCps[] = {0xE9, 0x2014, 0x2192, 0x1F3B9, 0x65E5, 0x301,
                                                   0xA0, 0x7F, 0xFEFF, 0x10FFFF, 0x800, 0xFFFF};
          utf8::append(s, kCps[pick(std::size(kCps))]);
          break;
        }
        default:
          s += static_cast<char>(' ' + pick(95));
          // A raw backslash or quote would end the string or start an escape, so either is swapped
          // for z.
          if (s.back() == '\\' || s.back() == '"') s.back() = 'z';
      }
    }
    return s + "\"";
  }

  std::string value(int depth) {
    // From depth 6 on only kinds 0..3 (literals, numbers, strings) are drawn, so containers stop
    // there and nesting stays far under the reader's limit; strings get two of the six kinds.
    std::size_t kind = depth >= 6 ? pick(4) : pick(6);
    switch (kind) {
      case 0: {
        static constexpr std::string_view kLit[] = {"null", "true", "false"};
        return std::string(kLit[pick(3)]);
      }
      case 1:
        return number();
      case 2:
      case 3:
        return string_literal();
      case 4: {
        std::string s = "[" + whitespace();
        for (std::size_t k = 0, n = pick(5); k < n; ++k) {
          if (k) s += "," + whitespace();
          s += value(depth + 1) + whitespace();
        }
        return s + "]";
      }
      default: {
        std::string s = "{" + whitespace();
        for (std::size_t k = 0, n = pick(5); k < n; ++k) {
          if (k) s += "," + whitespace();
          // One key in five is "dup", so objects often repeat a key and exercise the
          // last-value-wins rule of to_oracle.
          s += (chance(20) ? std::string("\"dup\"") : string_literal()) + whitespace() + ":" +
               whitespace() + value(depth + 1) + whitespace();
        }
        return s + "}";
      }
    }
  }

  // Applies one to three edits, each a byte replace, insert, erase, truncation or duplication of a
  // short slice; the result may still be valid JSON, and both readers are compared either way.
  std::string mutate(std::string s) {
    static constexpr std::string_view kBytes =
        "[]{},:\"\\0123456789-+.eEutrfalsn x\x01\x1f\x7f";
    static constexpr char kHigh[] = {'\xff', '\xc3', '\xa9', '\xed', '\xa0', '\xf4', '\x90', '\xc0'};
    for (std::size_t edits = 1 + pick(3); edits > 0; --edits) {
      // On an empty string at stays 0, which insert and resize accept; replace, erase and
      // duplicate are skipped there.
      std::size_t at = s.empty() ? 0 : pick(s.size());
      char byte = chance(90) ? kBytes[pick(kBytes.size())] : kHigh[pick(std::size(kHigh))];
      switch (pick(5)) {
        case 0:
          if (!s.empty()) s[at] = byte;
          break;
        case 1:
          s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), byte);
          break;
        case 2:
          if (!s.empty()) s.erase(at, 1);
          break;
        case 3:
          s.resize(at);
          break;
        default:
          // Copies up to five bytes from a random offset; substr clamps the count at the end of
          // the text.
          if (!s.empty()) s.insert(at, s.substr(pick(s.size()), pick(6)));
      }
    }
    return s;
  }

 private:
  // The engine's sequence is fixed by the standard, but uniform_int_distribution's mapping is not,
  // so one seed can give different documents under different standard libraries.
  std::mt19937_64 rng_;
};

// Our tree in nlohmann's form: a repeated key keeps its last value, as
// nlohmann's own reader does.
nlohmann::json to_oracle(const Value& v) {
  // nlohmann objects are sorted maps by default, so member order takes no part in the comparison.
  switch (v.kind()) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Bool:
      return v.as_bool();
    case Value::Kind::Number: {
      const Number& n = v.as_number();
      // Unsigned maps to a uint64 value, Negative to int64 and every other form to double, so "-0"
      // arrives as the double -0.0.
      if (n.form == Number::Form::Unsigned) return n.u;
      if (n.form == Number::Form::Negative) return n.i;
      return n.f;
    }
    case Value::Kind::String:
      return v.as_string();
    case Value::Kind::Array: {
      auto out = nlohmann::json::array();
      for (const auto& e : v.as_array()) out.push_back(to_oracle(e));
      return out;
    }
    case Value::Kind::Object: {
      auto out = nlohmann::json::object();
      for (const auto& m : v.as_object()) out[m.key] = to_oracle(m.value);
      return out;
    }
  }
  // Reached only with a kind outside the six cases above; returning null keeps every path
  // returning a value.
  return nullptr;
}

bool deliberately_different(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

TEST(JsonOracle, GeneratedAndMutatedDocumentsReadAlike) {
  // Every rejection message must be one line of text followed by its line and column.
  const std::regex fault_form(
      R"(^[^\n]+ at line [0-9]+ column [0-9]+$)");
  // A fixed seed brings a failing input back on each run with the same standard library.
  Generator gen(0x7a72'6e6f);
  int accepted = 0, rejected = 0;
  for (int k = 0; k < 4000; ++k) {
    std::string doc = gen.whitespace() + gen.value(0) + gen.whitespace();
    for (int variant = 0; variant < 4; ++variant) {
      std::string text = variant == 0 ? doc : gen.mutate(doc);
      if (deliberately_different(text)) continue;
      SCOPED_TRACE(testing::Message() << "input: " << text);
      auto ours = parse(text);
      // With no callback and exceptions off, nlohmann returns a discarded value on bad input
      // instead of throwing.
      auto theirs = nlohmann::json::parse(text, nullptr, false);
      ASSERT_EQ(ours.ok(), !theirs.is_discarded()) << (ours ? "" : ours.error().message());
      if (!ours) {
        ++rejected;
        ASSERT_TRUE(std::regex_match(ours.error().message(), fault_form)) << ours.error().message();
        continue;
      }
      ++accepted;
      ASSERT_EQ(to_oracle(*ours), theirs);
      // What we write, nlohmann reads to the same values, in both styles.
      ASSERT_EQ(nlohmann::json::parse(write(*ours)), theirs);
      ASSERT_EQ(nlohmann::json::parse(write(*ours, Style::Pretty)), theirs);
    }
  }
  // Both sides of the comparison were exercised.
  EXPECT_GT(accepted, 1000);
  // Out of at most 16000 inputs (4000 documents times four variants), each count must exceed 1000.
  EXPECT_GT(rejected, 1000);
}

TEST(JsonOracle, RandomDoublesRoundTripThroughFormatFloat) {
  std::mt19937_64 rng(42);
  for (int k = 0; k < 50000; ++k) {
    std::uint64_t bits = rng();
    // The mask keeps the sign bit and the 52 mantissa bits and clears the 11 exponent bits, so
    // every eighth value is subnormal or a signed zero.
    if (k % 8 == 0) bits &= 0x800F'FFFF'FFFF'FFFFull;  // subnormals
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // Infinities and NaNs have no JSON number text, so they are skipped.
    if (!std::isfinite(v)) continue;
    std::string text = format_float(v);
    auto back = parse(text);
    ASSERT_TRUE(back) << text;
    // Even integral values must read back as Float, e.g. 120.0 is written "120.0", not "120".
    ASSERT_EQ(back->as_number().form, Number::Form::Float) << text;
    double f = back->as_number().f;
    std::uint64_t back_bits;
    std::memcpy(&back_bits, &f, sizeof f);
    // Comparing bits rather than doubles tells -0.0 from 0.0, which == treats as equal.
    ASSERT_EQ(back_bits, bits) << text;
    ASSERT_EQ(nlohmann::json::parse(text).get<double>(), v) << text;
  }
}

}  // namespace
}  // namespace tarno::json
