#pragma once
// The project's own JSON engine: a strict RFC 8259 pull reader with exact fault
// texts and positions, a small ordered document tree built on it, and a writer
// whose float and escape forms are fixed. Used by the model cache, the state
// files and the control protocol. No recursion on the C stack while reading.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.hpp"

namespace tarno::json {

// Nesting limit of arrays and objects; the outermost value counts as level 1.
inline constexpr std::size_t kMaxDepth = 127;

// A position in the text: line from 1, column in bytes from the line start
// (0 before the first byte).
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

// A number keeps the form it was written in, so a reader can tell an integer
// from a float and report "integer `5`" or "floating point `5.5`".
struct Number {
  enum class Form { Unsigned, Negative, Float };
  Form form = Form::Unsigned;
  std::uint64_t u = 0;  // Form::Unsigned
  std::int64_t i = 0;   // Form::Negative (always < 0)
  double f = 0;         // every form: the value as a double
  bool operator==(const Number&) const = default;
};

class Value;
using Array = std::vector<Value>;
struct Member;
// Members keep their order and duplicates; readers of records decide what a
// repeated key means.
using Object = std::vector<Member>;

class Value {
 public:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"  // Kind::Array names the same thing as Array
  enum class Kind { Null, Bool, Number, String, Array, Object };
#pragma GCC diagnostic pop

  // Defined below Member: the variant needs Member complete (clang insists).
  Value();  // null
  Value(std::nullptr_t);
  Value(bool b);
  Value(Number n);
  Value(double d);
  Value(std::uint64_t u);
  Value(std::int64_t i);
  Value(int i);
  Value(unsigned u);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors; calling the wrong one is a programming error (throws).
  bool as_bool() const { return std::get<bool>(v_); }
  const Number& as_number() const { return std::get<Number>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // The first member with this key, or nullptr (also when not an object).
  const Value* find(std::string_view key) const;

  bool operator==(const Value&) const;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(Number n) : v_(n) {}
inline Value::Value(int i) : Value(static_cast<std::int64_t>(i)) {}
inline Value::Value(unsigned u) : Value(static_cast<std::uint64_t>(u)) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}

// What a value is, in the words of type faults: "null", "boolean `true`",
// "integer `-1`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);
// The fault "invalid type: <found>, expected <expected>".
std::string invalid_type(const Value& found, std::string_view expected);

// A pull reader over one text. Each call to next() returns the next token;
// faults carry the reader's own description and " at line L column C".
class Reader {
 public:
  enum class Token { BeginObject, EndObject, BeginArray, EndArray, Key, String, Number, Bool, Null };

  explicit Reader(std::string_view text);

  // The next token. A fault is returned once and the reader stays failed.
  Result<Token> next();
  // The kind of the next token without reading it. Whitespace and the comma
  // or colon before it are consumed (and faults in them reported), so that
  // position() then stands right before the token.
  Result<Token> peek();
  // Payloads of the token just read.
  const std::string& string() const { return string_; }  // Key and String
  const json::Number& number() const { return number_; }
  bool boolean() const { return boolean_; }

  // Where the reader stands: just after the last byte consumed.
  Position position() const;
  // Current nesting depth (1 inside the outermost object or array).
  std::size_t depth() const;

  // Reads the next whole value (a scalar, or a container to its end) into a tree.
  Result<Value> read_value();
  // Skips the next whole value.
  Result<void> skip_value();
  // Succeeds when only whitespace is left, else "trailing characters".
  Result<void> finish();
  // A fault in this reader's form: "<description> at line L column C".
  Error fault(std::string_view description) const;

 private:
  struct Impl;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<char> stack_;  // '{' or '[' per open container
  enum class Expect : unsigned char;
  Expect expect_;
  bool failed_ = false;
  std::string fault_;  // the fault that failed the reader
  std::string string_;
  json::Number number_;
  bool boolean_ = false;
};

// Reads one whole document: one value, whitespace around it allowed.
Result<Value> parse(std::string_view text);

// A float as JSON writes it: the shortest text that reads back as the same
// double, with ".0" when it has neither fraction nor exponent; NaN and the
// infinities are written as null by the writer, not by this function.
std::string format_float(double value);

enum class Style { Compact, Pretty };  // Pretty: two-space indent, "key": value

// A streaming writer. Keys and values are written in call order; the writer
// places commas, colons and (Pretty) line breaks.
class Writer {
 public:
  explicit Writer(Style style = Style::Compact);
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view key);
  Writer& string(std::string_view text);
  Writer& number(double value);  // non-finite as null
  Writer& number(std::uint64_t value);
  Writer& number(std::int64_t value);
  Writer& number(std::uint32_t value) { return number(static_cast<std::uint64_t>(value)); }
  Writer& number(int value) { return number(static_cast<std::int64_t>(value)); }
  Writer& boolean(bool value);
  Writer& null();
  Writer& value(const Value& value);
  // Writes already-encoded JSON as one value (for records with their own writer).
  Writer& raw(std::string_view json);
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  Writer& close_level(char bracket);
  Style style_;
  std::string out_;
  struct Level {
    bool is_object;
    bool empty;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// The whole value as text.
std::string write(const Value& value, Style style = Style::Compact);

// A JSON string literal with the escapes the writer uses: \" \\ \b \t \n \f \r,
// \u00xx (lower-case) for other control characters, everything else as is.
std::string quote(std::string_view text);

}  // namespace tarno::json
