/*
 * Implements the daemon's JSON: a Value tree, a pull Reader and an incremental Writer. The Reader
 * walks the text token by token, using an Expect state for what may come next and a stack of the
 * open bracket bytes. parse builds a whole Value with read_value, then requires finish to find
 * nothing but whitespace after it. Callers can instead pull tokens with next and peek and pass
 * over parts with skip_value. Once the Reader fails, every later peek, next and finish returns
 * that same fault. format_float always writes a decimal point or an exponent (or null), so a
 * written float never reads back as an integer.
 */
#include "json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "diagnostic.hpp"
#include "utf8.hpp"

namespace tarno::json {

namespace {

// The shortest digits that read back as `v` (finite, non-zero, sign ignored),
// with v = 0.d1d2...dn * 10^point.
struct Digits {
  // The shortest round-trip form of a double has at most 17 significant digits, so 24 leaves room
  // to spare.
  char digits[24];
  int count = 0;
  int point = 0;
};

// Takes to_chars's shortest scientific form, keeps its digits without the '.', and reads the
// exponent after 'e'. Example: 1234.5 prints as 1.2345e+03, giving digits 12345, exponent 3 and
// point 4, that is 0.12345 × 10^4. Trailing zeros are stripped, but one digit always stays.
Digits shortest_digits(double v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  Digits d;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') d.digits[d.count++] = *p;
  int exp10 = 0;
  // from_chars does not accept a leading '+', so it is stepped over before the exponent is read.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exp10);
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  d.point = exp10 + 1;
  return d;
}

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Counts by bytes up to index: each line feed advances the line and resets the column, so a
// multi-byte character counts as several columns. The walk is linear in index and runs only when a
// fault or position is asked for.
Position position_of(std::string_view text, std::size_t index) {
  Position p;
  for (std::size_t k = 0; k < index; ++k) {
    if (text[k] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

}  // namespace

// ---------------------------------------------------------------- Value

Value::Value(double d) : v_(Number{.form = Number::Form::Float, .f = d}) {}

// Integer forms also store their value as a double in f.
Value::Value(std::uint64_t u)
    : v_(Number{.form = Number::Form::Unsigned, .u = u, .f = static_cast<double>(u)}) {}

// A non-negative int64_t is stored in the Unsigned form, the same form a uint64_t gets, so
// Negative only ever holds values below zero.
Value::Value(std::int64_t i) {
  if (i < 0)
    v_ = Number{.form = Number::Form::Negative, .i = i, .f = static_cast<double>(i)};
  else
    v_ = Number{.form = Number::Form::Unsigned,
                .u = static_cast<std::uint64_t>(i),
                .f = static_cast<double>(i)};
}

// A linear search over the members in order; with a repeated key the first match wins. On anything
// but an object it returns nullptr rather than failing.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& m : as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

bool Value::operator==(const Value& other) const { return v_ == other.v_; }

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Number: {
      const auto& n = value.as_number();
      switch (n.form) {
        case Number::Form::Unsigned:
          return fmt::format("integer `{}`", n.u);
        case Number::Form::Negative:
          return fmt::format("integer `{}`", n.i);
        case Number::Form::Float:
          return fmt::format("floating point `{}`", diagnostic::float_text(n.f));
      }
      break;
    }
    case Value::Kind::String:
      return "string " + diagnostic::quoted(value.as_string());
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "null";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// ---------------------------------------------------------------- Reader

enum class Reader::Expect : unsigned char {
  TopValue,     // the document's one value
  MemberValue,  // after a key's colon
  ArrayFirst,   // after '[': an element or ']'
  ArrayNext,    // after an element: ',' or ']'
  ArrayValue,   // after an element's comma: an element; ']' is a trailing comma
  ObjectFirst,  // after '{': a key or '}'
  ObjectNext,   // after a member: ',' or '}'
  ObjectKey,    // after a member's comma: a key; '}' is a trailing comma
  Colon,        // after a key
  Done,         // the document's value is complete
};

// The reading itself. Faults come in two positions, as the texts' clients
// know them: after the last byte consumed, or (a "peek" fault) counting the
// byte that was looked at but not consumed.
struct Reader::Impl {
  // Sets failed_ and keeps the text, which is how every later peek, next or finish returns this
  // same fault.
  static Error fail_at(Reader& r, std::string_view description, std::size_t index) {
    Position p = position_of(r.text_, index);
    r.failed_ = true;
    r.fault_ = fmt::format("{} at line {} column {}", description, p.line, p.column);
    return Error(r.fault_);
  }
  static Error fail(Reader& r, std::string_view description) {
    return fail_at(r, description, r.pos_);
  }
  // Counts the peeked byte, so the fault lands at pos+1, capped at the text's size so that a fault
  // at end of input points at the end.
  static Error fail_peek(Reader& r, std::string_view description) {
    return fail_at(r, description, std::min(r.pos_ + 1, r.text_.size()));
  }

  static bool at_end(const Reader& r) { return r.pos_ >= r.text_.size(); }
  static char cur(const Reader& r) { return r.text_[r.pos_]; }
  static void skip_ws(Reader& r) {
    while (r.pos_ < r.text_.size() && is_ws(r.text_[r.pos_])) ++r.pos_;
  }

  // Decides by the first byte alone. Whether 'rue', 'alse' or 'ull' follows is checked only when
  // next consumes the token.
  static Result<Token> classify(Reader& r) {
    const char c = cur(r);
    if (c == '-' || is_digit(c)) return Token::Number;
    switch (c) {
      case '{':
        return Token::BeginObject;
      case '[':
        return Token::BeginArray;
      case '"':
        return Token::String;
      case 't':
      case 'f':
        return Token::Bool;
      case 'n':
        return Token::Null;
      default:
        return fail_peek(r, "expected value");
    }
  }

  // Leaves the token itself unconsumed but consumes whitespace and any ',' or ':' in front of it,
  // moving the state past them. A repeated peek therefore returns the same token, and next has
  // only the token left to consume.
  static Result<Token> peek(Reader& r) {
    if (r.failed_) return Error(r.fault_);
    skip_ws(r);
    switch (r.expect_) {
      case Expect::TopValue:
      case Expect::MemberValue:
        if (at_end(r)) return fail_peek(r, "EOF while parsing a value");
        return classify(r);
      case Expect::ArrayFirst:
        if (at_end(r)) return fail_peek(r, "EOF while parsing a list");
        if (cur(r) == ']') return Token::EndArray;
        return classify(r);
      case Expect::ArrayNext:
        if (at_end(r)) return fail_peek(r, "EOF while parsing a list");
        if (cur(r) == ']') return Token::EndArray;
        if (cur(r) != ',') return fail_peek(r, "expected `,` or `]`");
        ++r.pos_;
        r.expect_ = Expect::ArrayValue;
        skip_ws(r);
        [[fallthrough]];
      case Expect::ArrayValue:
        if (at_end(r)) return fail_peek(r, "EOF while parsing a value");
        // A ']' right after a comma, as in [1,], is refused rather than taken as the end of the
        // list.
        if (cur(r) == ']') return fail_peek(r, "trailing comma");
        return classify(r);
      case Expect::ObjectFirst:
        if (at_end(r)) return fail_peek(r, "EOF while parsing an object");
        if (cur(r) == '}') return Token::EndObject;
        if (cur(r) != '"') return fail_peek(r, "key must be a string");
        return Token::Key;
      case Expect::ObjectNext:
        if (at_end(r)) return fail_peek(r, "EOF while parsing an object");
        if (cur(r) == '}') return Token::EndObject;
        if (cur(r) != ',') return fail_peek(r, "expected `,` or `}`");
        ++r.pos_;
        r.expect_ = Expect::ObjectKey;
        skip_ws(r);
        [[fallthrough]];
      case Expect::ObjectKey:
        if (at_end(r)) return fail_peek(r, "EOF while parsing a value");
        if (cur(r) == '}') return fail_peek(r, "trailing comma");
        if (cur(r) != '"') return fail_peek(r, "key must be a string");
        return Token::Key;
      case Expect::Colon:
        if (at_end(r)) return fail_peek(r, "EOF while parsing an object");
        if (cur(r) != ':') return fail_peek(r, "expected `:`");
        ++r.pos_;
        r.expect_ = Expect::MemberValue;
        skip_ws(r);
        if (at_end(r)) return fail_peek(r, "EOF while parsing a value");
        return classify(r);
      case Expect::Done:
        // Once the top-level value is complete, no further token exists: non-whitespace is
        // 'trailing characters' and end of input still fails.
        if (at_end(r)) return fail_peek(r, "EOF while parsing a value");
        return fail_peek(r, "trailing characters");
    }
    return fail_peek(r, "expected value");
  }

  // After a complete value, the innermost open bracket decides what may follow: ',' or that
  // container's closer, or nothing at all at top level.
  static void after_value(Reader& r) {
    if (r.stack_.empty())
      r.expect_ = Expect::Done;
    else
      r.expect_ = r.stack_.back() == '[' ? Expect::ArrayNext : Expect::ObjectNext;
  }

  // Matches the rest of a literal byte by byte; the mismatched byte is consumed first, so the
  // fault points just after it.
  static Result<void> ident(Reader& r, std::string_view rest) {
    for (char want : rest) {
      if (at_end(r)) return fail(r, "EOF while parsing a value");
      char got = r.text_[r.pos_++];
      if (got != want) return fail(r, "expected ident");
    }
    return success();
  }

  // With fewer than four bytes left, it jumps to the end and reports EOF. Otherwise all four are
  // consumed even when one is not hex, and the fault points after them.
  static Result<std::uint16_t> hex4(Reader& r) {
    if (r.text_.size() - r.pos_ < 4) {
      r.pos_ = r.text_.size();
      return fail(r, "EOF while parsing a string");
    }
    unsigned n = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      int h = hex_value(r.text_[r.pos_ + k]);
      if (h < 0) ok = false;
      n = (n << 4) | static_cast<unsigned>(h & 0xF);
    }
    r.pos_ += 4;
    if (!ok) return fail(r, "invalid escape");
    return static_cast<std::uint16_t>(n);
  }

  static Result<void> escape(Reader& r, std::string& out) {
    if (at_end(r)) return fail(r, "EOF while parsing a string");
    static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
    char c = r.text_[r.pos_++];
    if (auto k = kFrom.find(c); k != std::string_view::npos) {
      out += kTo[k];
      return success();
    }
    if (c != 'u') return fail(r, "invalid escape");
    TARNO_TRY_ASSIGN(n, hex4(r));
    // A code unit in DC00–DFFF cannot start a character, so it is refused here.
    if (n >= 0xDC00 && n <= 0xDFFF) return fail(r, "lone leading surrogate in hex escape");
    // Outside the surrogate ranges, the unit is itself the code point and is appended as UTF-8.
    if (n < 0xD800 || n > 0xDBFF) {
      utf8::append(out, n);
      return success();
    }
    // A leading surrogate must be followed by its trailing partner.
    for (char want : {'\\', 'u'}) {
      if (at_end(r)) return fail(r, "EOF while parsing a string");
      if (r.text_[r.pos_++] != want) return fail(r, "unexpected end of hex escape");
    }
    TARNO_TRY_ASSIGN(n2, hex4(r));
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(r, "lone leading surrogate in hex escape");
    utf8::append(out, 0x10000 + ((static_cast<std::uint32_t>(n) - 0xD800) << 10) + (n2 - 0xDC00u));
    return success();
  }

  // Reads a string whose opening quote was consumed.
  static Result<void> string(Reader& r, std::string& out) {
    // Unescaped runs are copied in bulk between escapes; start marks where the current run began.
    // The whole string is checked as UTF-8 once, at the closing quote, so invalid raw bytes fail
    // with the position after that quote.
    out.clear();
    const std::string_view t = r.text_;
    std::size_t start = r.pos_;
    for (;;) {
      std::size_t i = r.pos_;
      while (i < t.size()) {
        auto c = static_cast<unsigned char>(t[i]);
        // A quote ends the run, a backslash starts an escape, and any byte below 0x20 stops it to
        // be refused.
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i;
      }
      r.pos_ = i;
      if (i == t.size()) return fail(r, "EOF while parsing a string");
      char c = t[i];
      if (c == '"') {
        out.append(t.substr(start, i - start));
        ++r.pos_;
        if (!utf8::is_valid(out)) return fail(r, "invalid unicode code point");
        return success();
      }
      if (c == '\\') {
        out.append(t.substr(start, i - start));
        ++r.pos_;
        TARNO_TRY(escape(r, out));
        start = r.pos_;
        continue;
      }
      ++r.pos_;
      return fail(r, "control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  // Checks the JSON number grammar by hand before converting: no leading zero before more digits
  // ('01' fails), at least one digit after '.', and at least one exponent digit. Integers without
  // fraction or exponent that fit in 64 bits become Unsigned or Negative; everything else goes
  // through a double.
  static Result<void> number(Reader& r, Number& out) {
    const std::string_view t = r.text_;
    const std::size_t begin = r.pos_;
    std::size_t& i = r.pos_;
    bool negative = false;
    if (t[i] == '-') {
      negative = true;
      ++i;
    }
    if (i == t.size()) return fail(r, "EOF while parsing a value");
    const std::size_t int_begin = i;
    if (t[i] == '0') {
      ++i;
      if (i < t.size() && is_digit(t[i])) return fail_peek(r, "invalid number");
    } else if (is_digit(t[i])) {
      while (i < t.size() && is_digit(t[i])) ++i;
    } else {
      ++i;
      return fail(r, "invalid number");
    }
    const std::size_t int_end = i;
    bool is_float = false;
    if (i < t.size() && t[i] == '.') {
      ++i;
      std::size_t frac_begin = i;
      while (i < t.size() && is_digit(t[i])) ++i;
      if (i == frac_begin)
        return fail_peek(r, i < t.size() ? "invalid number" : "EOF while parsing a value");
      is_float = true;
    }
    const std::size_t mantissa_end = i;
    // magnitude is the power of ten just above the first non-zero digit. Example: for 0.005 the
    // integer part has 1 digit and the 5 is preceded by 3 digits (seen=3), so magnitude = 1-3 =
    // -2, and 0.005 = 0.5 × 10^-2. For 123 it is 3.
    bool mantissa_zero = true;
    std::int64_t magnitude = 0;  // decimal position of the first non-zero digit
    for (std::size_t k = int_begin, seen = 0; k < mantissa_end; ++k) {
      if (t[k] == '.') continue;
      if (t[k] != '0') {
        if (mantissa_zero) {
          mantissa_zero = false;
          magnitude = static_cast<std::int64_t>(int_end - int_begin) -
                      static_cast<std::int64_t>(seen);
        }
      }
      ++seen;
    }
    std::int64_t exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      bool exp_negative = false;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
      if (i == t.size()) return fail(r, "EOF while parsing a value");
      if (!is_digit(t[i++])) return fail(r, "invalid number");
      exponent = t[i - 1] - '0';
      // Once the exponent passes INT32_MAX, further digits are consumed but no longer added, so
      // the running value cannot overflow int64_t.
      bool saturated = false;
      while (i < t.size() && is_digit(t[i])) {
        ++i;
        if (saturated) continue;
        exponent = exponent * 10 + (t[i - 1] - '0');
        if (exponent > std::numeric_limits<std::int32_t>::max()) {
          // Past any double's range: a huge value fails at once, a tiny one is zero.
          if (!mantissa_zero && !exp_negative) return fail(r, "number out of range");
          saturated = true;
        }
      }
      if (exp_negative) exponent = -exponent;
      is_float = true;
    }

    if (!is_float) {
      std::uint64_t u = 0;
      // from_chars reports out of range for integers above 2^64-1, and those fall through to the
      // double conversion. Example: 18446744073709551616 becomes a Float.
      auto [p, ec] = std::from_chars(t.data() + int_begin, t.data() + int_end, u);
      (void)p;
      if (ec == std::errc()) {
        if (!negative) {
          out = Number{.form = Number::Form::Unsigned, .u = u, .f = static_cast<double>(u)};
          return success();
        }
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        // Magnitudes up to 2^63 fit. Exactly 2^63 maps straight to INT64_MIN, because negating it
        // as an int64_t would overflow.
        if (u != 0 && u <= kMinMagnitude) {
          std::int64_t v = u == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(u);
          out = Number{.form = Number::Form::Negative, .i = v, .f = static_cast<double>(v)};
          return success();
        }
        // -0 and integers below the 64-bit range are floats.
      }
    }

    double f = 0;
    auto [p, ec] = std::from_chars(t.data() + begin, t.data() + i, f);
    (void)p;
    // Out of range splits by size. A non-zero value whose magnitude plus exponent is above 0 is
    // too large and fails. Anything else has underflowed and becomes a zero with the input's sign.
    // Example: 1e-400 gives 1 + (-400) = -399, so it reads as 0.0, while 1e400 gives 401 and
    // fails.
    if (ec == std::errc::result_out_of_range) {
      if (!mantissa_zero && magnitude + exponent > 0) return fail(r, "number out of range");
      f = negative ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
      return fail(r, "invalid number");
    }
    out = Number{.form = Number::Form::Float, .f = f};
    return success();
  }

  // Consumes what peek found. Opening a container beyond kMaxDepth nested levels fails, which
  // bounds the bracket stack on deeply nested input. A key's text is left in string_ for the
  // caller, and a colon is expected next.
  static Result<Token> next(Reader& r) {
    TARNO_TRY_ASSIGN(token, peek(r));
    switch (token) {
      case Token::BeginObject:
      case Token::BeginArray:
        if (r.stack_.size() >= kMaxDepth) return fail_peek(r, "recursion limit exceeded");
        // The stack holds the bracket byte itself, which is how after_value tells an array from an
        // object.
        r.stack_.push_back(r.text_[r.pos_++]);
        r.expect_ = token == Token::BeginArray ? Expect::ArrayFirst : Expect::ObjectFirst;
        break;
      case Token::EndObject:
      case Token::EndArray:
        ++r.pos_;
        r.stack_.pop_back();
        after_value(r);
        break;
      case Token::Key:
        ++r.pos_;
        TARNO_TRY(string(r, r.string_));
        r.expect_ = Expect::Colon;
        break;
      case Token::String:
        ++r.pos_;
        TARNO_TRY(string(r, r.string_));
        after_value(r);
        break;
      case Token::Number:
        TARNO_TRY(number(r, r.number_));
        after_value(r);
        break;
      case Token::Bool:
        r.boolean_ = r.text_[r.pos_++] == 't';
        TARNO_TRY(ident(r, r.boolean_ ? "rue" : "alse"));
        after_value(r);
        break;
      case Token::Null:
        ++r.pos_;
        TARNO_TRY(ident(r, "ull"));
        after_value(r);
        break;
    }
    return token;
  }
};

Reader::Reader(std::string_view text) : text_(text), expect_(Expect::TopValue) {}

Result<Reader::Token> Reader::next() { return Impl::next(*this); }

Result<Reader::Token> Reader::peek() { return Impl::peek(*this); }

Position Reader::position() const { return position_of(text_, pos_); }

std::size_t Reader::depth() const { return stack_.size(); }

// Builds an error at the current position without marking the reader failed, for a caller
// rejecting a value the grammar allowed.
Error Reader::fault(std::string_view description) const {
  Position p = position();
  return Error(fmt::format("{} at line {} column {}", description, p.line, p.column));
}

// Builds the value at the next token with an explicit stack of frames, so nesting costs heap
// rather than call stack. A Key stores its name in the innermost frame until that member's value
// is done. Each finished value is appended to its parent, and when no frame is left it is the
// result. Started at a key or a container's end, it fails, since no whole value begins there.
Result<Value> Reader::read_value() {
  // Containers under construction, innermost last; no recursion on the input.
  struct Frame {
    Value value;
    std::string key;
  };
  std::vector<Frame> frames;
  for (;;) {
    TARNO_TRY_ASSIGN(token, next());
    Value done;
    switch (token) {
      case Token::BeginObject:
        frames.push_back({Value(Object{}), {}});
        continue;
      case Token::BeginArray:
        frames.push_back({Value(Array{}), {}});
        continue;
      case Token::Key:
        if (frames.empty() || !frames.back().value.is_object())
          return Error("read_value called before a key's value");
        frames.back().key = string_;
        continue;
      case Token::EndObject:
      case Token::EndArray:
        if (frames.empty()) return Error("read_value called at the end of a container");
        done = std::move(frames.back().value);
        frames.pop_back();
        break;
      case Token::String:
        // string_ is cleared after the move, so the reader's buffer is in a known empty state for
        // the next string.
        done = Value(std::move(string_));
        string_.clear();
        break;
      case Token::Number:
        done = Value(number_);
        break;
      case Token::Bool:
        done = Value(boolean_);
        break;
      case Token::Null:
        break;
    }
    if (frames.empty()) return done;
    Frame& parent = frames.back();
    if (parent.value.is_array())
      parent.value.as_array().push_back(std::move(done));
    else
      parent.value.as_object().push_back(Member{std::move(parent.key), std::move(done)});
  }
}

// Consumes exactly one value by counting open containers. A scalar returns at once, and a
// container returns at its matching closer. Keys inside are passed over; a key at depth zero means
// the reader stood at a key rather than a value.
Result<void> Reader::skip_value() {
  std::size_t open = 0;
  for (;;) {
    TARNO_TRY_ASSIGN(token, next());
    switch (token) {
      case Token::BeginObject:
      case Token::BeginArray:
        ++open;
        break;
      case Token::EndObject:
      case Token::EndArray:
        if (open == 0) return Error("skip_value called at the end of a container");
        --open;
        break;
      case Token::Key:
        if (open == 0) return Error("skip_value called before a key's value");
        // continue skips the depth check below, because a key never ends the value being skipped.
        continue;
      default:
        break;
    }
    if (open == 0) return success();
  }
}

// Call this after the last next or read_value: it requires a complete value with only whitespace
// after it, so '{} x' fails with trailing characters.
Result<void> Reader::finish() {
  if (failed_) return Error(fault_);
  if (expect_ != Expect::Done) return Error("finish called before the value was complete");
  Impl::skip_ws(*this);
  if (!Impl::at_end(*this)) return Impl::fail_peek(*this, "trailing characters");
  return success();
}

Result<Value> parse(std::string_view text) {
  Reader reader(text);
  TARNO_TRY_ASSIGN(value, reader.read_value());
  TARNO_TRY(reader.finish());
  return value;
}

// ---------------------------------------------------------------- Writer

std::string format_float(double value) {
  // Infinity and NaN have no JSON form and become null. Zero keeps its sign, so -0.0 is written as
  // -0.0.
  if (!std::isfinite(value)) return "null";
  std::string out;
  if (std::signbit(value)) out += '-';
  if (value == 0) return out + "0.0";
  Digits d = shortest_digits(value);
  std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
  const int n = d.count, kk = d.point;
  // kk places the decimal point, with value = 0.d1..dn × 10^kk. Values with up to 16 integer
  // digits, and small values down to 1e-5, are written plainly; others use an exponent. Example:
  // 1e15 gives 1000000000000000.0, 1e16 gives 1e16 and 1e-6 gives 1e-6.
  if (kk >= n && kk <= 16) {  // 1234e7 -> 12340000000.0
    out += digits;
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {  // 1234e-2 -> 12.34
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {  // 1234e-6 -> 0.001234
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {  // 1234e30 -> 1.234e33
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    // One digit stands before the point, so the exponent is kk-1; 1.234e33 has kk 34.
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

namespace {

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t start = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    auto c = static_cast<unsigned char>(text[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(start, k - start));
    start = k + 1;
    static constexpr std::string_view kFrom = "\"\\\b\t\n\f\r", kTo = "\"\\btnfr";
    if (auto e = kFrom.find(static_cast<char>(c)); e != std::string_view::npos) {
      out += '\\';
      out += kTo[e];
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(start));
  out += '"';
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

Writer::Writer(Style style) : style_(style) {}

// Places separators before each value: nothing right after a key (its colon is already written),
// nothing at top level, and a comma before every value but the first in its container. Pretty puts
// each value on its own line, indented two spaces per open level.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (style_ == Style::Pretty) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
}

Writer& Writer::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back({true, true});
  return *this;
}

Writer& Writer::end_object() { return close_level('}'); }

Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({false, true});
  return *this;
}

Writer& Writer::end_array() { return close_level(']'); }

// An empty container closes on the same line, so Pretty writes {} and [] rather than putting a
// bracket on its own line. A close with nothing open writes nothing.
Writer& Writer::close_level(char bracket) {
  if (levels_.empty()) return *this;  // unbalanced call: nothing open to close
  Level level = levels_.back();
  levels_.pop_back();
  if (style_ == Style::Pretty && !level.empty) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  out_ += bracket;
  return *this;
}

// The key gets a value's separator and indent, then sets after_key_ so that the member's value
// follows the colon directly. Nothing checks that a key is inside an object.
Writer& Writer::key(std::string_view key) {
  before_value();
  append_quoted(out_, key);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
  return *this;
}

Writer& Writer::number(double value) {
  before_value();
  out_ += format_float(value);
  return *this;
}

Writer& Writer::number(std::uint64_t value) {
  before_value();
  out_ += fmt::format("{}", value);
  return *this;
}

Writer& Writer::number(std::int64_t value) {
  before_value();
  out_ += fmt::format("{}", value);
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

// The text is inserted unchecked, so it must be one complete JSON value for the output to stay
// valid.
Writer& Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

// Replays the Value through the same calls a caller would make, so integers keep their integer
// form and floats go through format_float.
Writer& Writer::value(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return null();
    case Value::Kind::Bool:
      return boolean(value.as_bool());
    case Value::Kind::Number: {
      const auto& n = value.as_number();
      switch (n.form) {
        case Number::Form::Unsigned:
          return number(n.u);
        case Number::Form::Negative:
          return number(n.i);
        case Number::Form::Float:
          return number(n.f);
      }
      return number(n.f);
    }
    case Value::Kind::String:
      return string(value.as_string());
    case Value::Kind::Array:
      begin_array();
      // this->value is written out because the parameter named value hides the member function.
      for (const auto& v : value.as_array()) this->value(v);
      return end_array();
    case Value::Kind::Object:
      begin_object();
      for (const auto& m : value.as_object()) key(m.key).value(m.value);
      return end_object();
  }
  return *this;
}

// Example: in Pretty style, {"a":[1]} is written as {, a new line with two spaces and "a": [, a
// new line with four spaces and 1, a new line with two spaces and ], and a last line holding }.
std::string write(const Value& value, Style style) {
  Writer writer(style);
  writer.value(value);
  return writer.take();
}

}  // namespace tarno::json
