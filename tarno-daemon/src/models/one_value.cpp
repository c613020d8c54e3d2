#include "models/one_value.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace tarno::models {

namespace {

constexpr double kMillionth = 1e-6;
// Numbers up to this many digits are written plainly.
constexpr std::size_t kPlainDigits = 15;
// Significant digits kept of a longer text: beyond them a digit changes
// the value by far less than the tolerance.
constexpr int kKeptDigits = 19;
// Longer than any double written out in full: no number Live writes, and a
// long value is read once, not taken apart.
constexpr std::size_t kLongestNumber = 512;
// Exponents past this many digits are no number Live writes.
constexpr std::size_t kExponentDigits = 4;

constexpr std::array<std::uint64_t, 20> kPowers = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t p = 1;
  for (std::uint64_t& power : powers) {
    power = p;
    p *= 10;
  }
  return powers;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view part) { return std::all_of(part.begin(), part.end(), is_digit); }

// A plain decimal: value = mantissa · 10^exponent, the mantissa without
// trailing zeros (0 for zero).
struct Decimal {
  bool negative = false;
  std::uint64_t mantissa = 0;
  int digits = 0;  // of the mantissa
  long exponent = 0;
};

// The text's parts, where it is a plain decimal: -?digits(.digits)?(e[+-]?digits)?
// without leading zeros.
struct Parts {
  bool negative = false;
  std::string_view whole, fraction;
  bool has_point = false, has_exponent = false;
  long exponent = 0;
};

bool split(std::string_view text, Parts& out) {
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  std::size_t end = 0;
  while (end < text.size() && is_digit(text[end])) ++end;
  out.whole = text.substr(0, end);
  if (out.whole.empty() || (out.whole.size() > 1 && out.whole.front() == '0')) return false;
  text.remove_prefix(end);
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    end = 0;
    while (end < text.size() && is_digit(text[end])) ++end;
    out.fraction = text.substr(0, end);
    if (out.fraction.empty()) return false;
    out.has_point = true;
    text.remove_prefix(end);
  }
  if (text.empty()) return true;
  if (text.front() != 'e' && text.front() != 'E') return false;
  text.remove_prefix(1);
  bool minus = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    minus = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > kExponentDigits || !all_digits(text)) return false;
  long exponent = 0;
  for (char c : text) exponent = exponent * 10 + (c - '0');
  out.exponent = minus ? -exponent : exponent;
  out.has_exponent = true;
  return true;
}

Decimal decimal_of(const Parts& parts) {
  Decimal d{.negative = parts.negative};
  const auto take = [&](char c, bool in_fraction) {
    const int digit = c - '0';
    if (d.digits == 0 && digit == 0) {
      if (in_fraction) --d.exponent;  // a zero before the first significant digit
      return;
    }
    if (d.digits < kKeptDigits) {
      d.mantissa = d.mantissa * 10 + static_cast<std::uint64_t>(digit);
      ++d.digits;
      if (in_fraction) --d.exponent;
    } else if (!in_fraction) {
      ++d.exponent;  // a whole digit dropped still counts its place
    }
  };
  for (char c : parts.whole) take(c, false);
  for (char c : parts.fraction) take(c, true);
  d.exponent += parts.exponent;
  if (d.mantissa == 0) return Decimal{};
  while (d.mantissa % 10 == 0) {
    d.mantissa /= 10;
    --d.digits;
    ++d.exponent;
  }
  return d;
}

// Already what canonical_number writes: a plain number no shorter decimal
// lies within the tolerance of. Dropping its last significant digit moves
// it by at least a unit there, which is more than the tolerance with six
// significant digits at most (one and above) or five decimals at most
// (below one).
bool is_canonical(const Parts& parts) {
  if (parts.has_exponent) return false;
  if (!parts.has_point) {
    if (parts.negative && parts.whole == "0") return false;
    const std::size_t last = parts.whole.find_last_not_of('0');
    return last == std::string_view::npos || (last < 6 && parts.whole.size() <= kPlainDigits);
  }
  if (parts.fraction.back() == '0') return false;
  if (parts.whole == "0") return parts.fraction.size() <= 5;
  return parts.whole.size() + parts.fraction.size() <= 6;
}

// At most a millionth from zero: zero.
bool near_zero(const Decimal& d) {
  const long lead = d.exponent + d.digits - 1;  // the first digit's place
  return d.mantissa == 0 || lead < -6 || (lead == -6 && d.mantissa == 1);
}

// The decimal with the fewest significant digits within the tolerance;
// zero for one that lands within a millionth of it.
Decimal shortest(Decimal d) {
  if (near_zero(d)) return Decimal{};
  const long lead = d.exponent + d.digits - 1;
  // The tolerance in units of the mantissa's last place.
  const double tolerance = lead >= 0 ? kMillionth * static_cast<double>(d.mantissa)
                                     : kMillionth * std::pow(10.0, static_cast<double>(-d.exponent));
  for (int keep = 1; keep < d.digits; ++keep) {
    const std::uint64_t step = kPowers[static_cast<std::size_t>(d.digits - keep)];
    const std::uint64_t rest = d.mantissa % step;
    const bool up = rest >= step - rest;  // halves round away from zero
    const std::uint64_t off = up ? step - rest : rest;
    if (static_cast<double>(off) > tolerance) continue;
    Decimal out{.negative = d.negative,
                .mantissa = d.mantissa / step + (up ? 1 : 0),
                .digits = keep,
                .exponent = d.exponent + (d.digits - keep)};
    if (out.mantissa == kPowers[static_cast<std::size_t>(keep)]) {  // 9.99 rounded up to 10
      out.mantissa = 1;
      out.digits = 1;
      out.exponent += keep;
    }
    while (out.mantissa % 10 == 0) {
      out.mantissa /= 10;
      --out.digits;
      ++out.exponent;
    }
    return near_zero(out) ? Decimal{} : out;
  }
  return d;
}

void write(const Decimal& d, std::string& out) {
  out.clear();
  if (d.mantissa == 0) {
    out.push_back('0');
    return;
  }
  if (d.negative) out += '-';
  const std::string digits = std::to_string(d.mantissa);
  const long size = static_cast<long>(digits.size());
  const long lead = d.exponent + size - 1;
  if (d.exponent >= 0 && size + d.exponent <= static_cast<long>(kPlainDigits)) {
    out += digits;
    out.append(static_cast<std::size_t>(d.exponent), '0');
  } else if (d.exponent < 0 && lead >= -5) {
    if (lead >= 0) {
      const auto point = static_cast<std::size_t>(lead + 1);
      out.append(digits, 0, point).append(1, '.').append(digits, point);
    } else {
      out.append("0.").append(static_cast<std::size_t>(-lead - 1), '0').append(digits);
    }
  } else {
    out += digits.front();
    if (size > 1) out.append(1, '.').append(digits, 1);
    out += 'e';
    out += std::to_string(lead);
  }
}

}  // namespace

double tolerance_of(double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return 0.0;
  return kMillionth * std::max({1.0, std::fabs(a), std::fabs(b)});
}

bool one_value(double a, double b) { return a == b || std::fabs(a - b) <= tolerance_of(a, b); }

std::string_view canonical_number(std::string_view text, std::string& scratch) {
  if (text.size() > kLongestNumber) return text;
  if (text.empty() || !(is_digit(text.front()) || text.front() == '-')) return text;
  Parts parts;
  if (!split(text, parts)) return text;
  if (is_canonical(parts)) return text;
  write(shortest(decimal_of(parts)), scratch);
  return scratch;
}

}  // namespace tarno::models
