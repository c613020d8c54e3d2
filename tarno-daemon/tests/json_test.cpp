/*
 * Checks the JSON engine case by case: parse results and their exact fault texts, the numeric form
 * each number keeps, string decoding, the nesting limit, the pull Reader, describe, format_float,
 * the Writer, quote and write round trips. parse returns either a Value or an error whose message
 * ends in " at line L column C". As the cases show, the column counts bytes on the current line up
 * to and including the byte where reading stopped, and a newline starts the next line at column 0.
 * The Reader is driven by next, peek, skip_value and read_value and closed by finish, which
 * rejects anything but blanks after the value.
 */
#include "json/json.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tarno::json {
namespace {

using namespace std::string_literals;
using Token = Reader::Token;

// Folds a parse result into one string, "<accepted>" on success, so each case compares a single
// expected text and a wrongly accepted input shows up plainly.
std::string fault_of(std::string_view text) {
  auto v = parse(text);
  return v ? "<accepted>" : v.error().message();
}

TEST(JsonParse, SyntaxFaultsCarryTheReadersTextAndColumn) {
  struct Case {
    std::string text;
    std::string fault;
  };
  const Case cases[] = {
      // Where a value should begin.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"[1,}", "expected value at line 1 column 4"},
      {"'a'", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      // Containers and strings cut short.
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1 ", "EOF while parsing a list at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
      {"{\"ab", "EOF while parsing a string at line 1 column 4"},
      // Separators.
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1:2]", "expected `,` or `]` at line 1 column 3"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1, ]", "trailing comma at line 1 column 5"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"{\"cmd\":\"status\"}{\"cmd\":\"status\"}", "trailing characters at line 1 column 17"},
      {"1 2", "trailing characters at line 1 column 3"},
      // Literals.
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"fals e", "expected ident at line 1 column 5"},
      {"[trux]", "expected ident at line 1 column 5"},
      // Numbers.
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"--1", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"[00]", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1" + std::string(400, '0') + "]", "number out of range at line 1 column 402"},
      {"[1e99999999999]", "number out of range at line 1 column 13"},
      // Strings.
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\U0041\"", "invalid escape at line 1 column 3"},
      {"\"\\u00g1\"", "invalid escape at line 1 column 7"},
      {"\"\\u12\"]", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"{\"\xC3\x28\":1}", "invalid unicode code point at line 1 column 5"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xC3\\n\xA9\"", "invalid unicode code point at line 1 column 6"},
      // Lines and columns.
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[\n]\n x", "trailing characters at line 3 column 2"},
  };
  // SCOPED_TRACE labels each failure with its input, and EXPECT_EQ lets every case report in one
  // run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fault_of(c.text), c.fault);
  }
}

TEST(JsonParse, ReadsValuesOfEveryKind) {
  auto v = parse(" {\"a\": [1, -2, 2.5, true, false, null, \"x\\ty\"], \"b\": {}, \"a\": \"\"} ");
  ASSERT_TRUE(v) << v.error().message();
  const Object& o = v->as_object();
  ASSERT_EQ(o.size(), 3u);  // order and the repeated key are kept
  EXPECT_EQ(o[0].key, "a");
  EXPECT_EQ(o[2].key, "a");
  // find returns the first member with the key, o[0], not the later "a" at o[2].
  EXPECT_EQ(v->find("a"), &o[0].value);
  EXPECT_EQ(v->find("zz"), nullptr);
  const Array& a = o[0].value.as_array();
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[0], Value(1));
  EXPECT_EQ(a[1], Value(-2));
  EXPECT_EQ(a[2], Value(2.5));
  EXPECT_EQ(a[3], Value(true));
  EXPECT_EQ(a[4], Value(false));
  EXPECT_TRUE(a[5].is_null());
  EXPECT_EQ(a[6].as_string(), "x\ty");
  EXPECT_TRUE(o[1].value.is_object());
  EXPECT_TRUE(o[1].value.as_object().empty());
}

// Integers that fit uint64 are Unsigned, negative integers that fit int64 are Negative, and
// fractions, exponents, larger integers and "-0" are Float; so one past the uint64 maximum becomes
// Float, and underflow reads as zero while overflow is a fault.
TEST(JsonParse, NumbersKeepTheirForm) {
  using Form = Number::Form;
  struct Case {
    std::string_view text;
    Form form;
    double f;
  };
  const Case cases[] = {
      {"0", Form::Unsigned, 0},
      {"18446744073709551615", Form::Unsigned, 18446744073709551615.0},
      {"18446744073709551616", Form::Float, 18446744073709551616.0},
      {"-1", Form::Negative, -1},
      {"-9223372036854775808", Form::Negative, -9223372036854775808.0},
      {"-9223372036854775809", Form::Float, -9223372036854775809.0},
      {"-0", Form::Float, -0.0},
      {"1.0", Form::Float, 1.0},
      {"1e2", Form::Float, 100.0},
      {"1E+2", Form::Float, 100.0},
      {"-1.5e-3", Form::Float, -1.5e-3},
      {"0.1", Form::Float, 0.1},
      {"1e-400", Form::Float, 0.0},
      {"-1e-400", Form::Float, -0.0},
      {"0e99999999999", Form::Float, 0.0},
      {"1e-99999999999", Form::Float, 0.0},
      {"4e-320", Form::Float, 4e-320},
      {"3e-324", Form::Float, 5e-324},  // rounds up to the smallest subnormal, not to zero
      {"2.4e-324", Form::Float, 0.0},
      {"1.7976931348623157e308", Form::Float, 1.7976931348623157e308},
      // Correct rounding where a naive reader is off by one unit.
      {"2.2250738585072011e-308", Form::Float, 2.2250738585072011e-308},
      {"9007199254740993", Form::Unsigned, 9007199254740992.0},
      {"0.30000000000000004", Form::Float, 0.30000000000000004},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v) << v.error().message();
    const Number& n = v->as_number();
    EXPECT_EQ(n.form, c.form);
    // f is checked for every form, so the reader fills the double even for integers;
    // "9007199254740993" is Unsigned while its f rounds to 9007199254740992.0.
    EXPECT_EQ(n.f, c.f);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked on its own, e.g. "-1e-400"
    // must give -0.0.
    EXPECT_EQ(std::signbit(n.f), std::signbit(c.f));
  }
  EXPECT_EQ(parse("18446744073709551615")->as_number().u, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse("-9223372036854775808")->as_number().i, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse("-7")->as_number().i, -7);
}

TEST(JsonParse, StringEscapesDecodeToUtf8) {
  struct Case {
    std::string_view text;
    std::string want;
  };
  // The s suffix keeps the embedded NUL in the expected std::string, which a plain literal would
  // cut off; each surrogate pair becomes one four-byte UTF-8 sequence.
  const Case cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0000")", "\0"s},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\u20ac")", "\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {"\"raw \xE2\x82\xAC \x7F\"", "raw \xE2\x82\xAC \x7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->as_string(), c.want);
  }
}

TEST(JsonParse, NestingStopsAtLevel128WithoutRecursing) {
  // nested(d) gives d openers then d closers; 127 levels parse and the 128th opener faults at its
  // own column.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(127)));
  EXPECT_EQ(fault_of(nested(128)), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int k = 0; k < 127; ++k) objects += "{\"a\":";
  EXPECT_TRUE(parse(objects + "1" + std::string(127, '}')));
  // Each "{\"a\":" prefix is 5 bytes, so 127 of them fill columns 1-635 and the extra "{" at
  // column 636 trips the limit.
  EXPECT_EQ(fault_of(objects + "{}" + std::string(127, '}')),
            "recursion limit exceeded at line 1 column " + std::to_string(127 * 5 + 1));
  // Ten million levels fail at the limit, long before the end of the text.
  EXPECT_EQ(fault_of(std::string(10'000'000, '[')), "recursion limit exceeded at line 1 column 128");
  const std::string deep(10'000'000, '{');
  Reader reader(deep);
  // skip_value walks nested containers without building them and must also fail on deep input.
  EXPECT_FALSE(reader.skip_value());
}

TEST(JsonReader, PullsTokensAndTracksDepthAndPosition) {
  Reader r(R"({"a": [1, "s"], "b": null})");
  std::vector<Token> tokens;
  std::vector<std::size_t> depths;
  for (int k = 0; k < 9; ++k) {
    auto t = r.next();
    ASSERT_TRUE(t) << t.error().message();
    tokens.push_back(*t);
    depths.push_back(r.depth());
  }
  EXPECT_EQ(tokens, (std::vector<Token>{Token::BeginObject, Token::Key, Token::BeginArray,
                                        Token::Number, Token::String, Token::EndArray, Token::Key,
                                        Token::Null, Token::EndObject}));
  // depth() counts open containers: Begin tokens raise it, End tokens lower it, keys and scalars
  // leave it; the final position, column 26, is the closing brace, the text's last byte.
  EXPECT_EQ(depths, (std::vector<std::size_t>{1, 1, 2, 2, 2, 1, 1, 1, 0}));
  EXPECT_EQ(r.position(), (Position{1, 26}));
  EXPECT_TRUE(r.finish());
}

TEST(JsonReader, PeekStandsBeforeTheTokenAndFaultsStick) {
  Reader r(R"({"cmd" : [1] , "x":2})");
  ASSERT_EQ(*r.next(), Token::BeginObject);
  ASSERT_EQ(*r.next(), Token::Key);
  EXPECT_EQ(r.string(), "cmd");
  // After the key the position is 6, its closing quote; peek then consumes the blank, colon and
  // blank, stopping at 9 just before "[", and fault() stamps that position onto its message.
  EXPECT_EQ(r.position(), (Position{1, 6}));
  ASSERT_EQ(*r.peek(), Token::BeginArray);
  EXPECT_EQ(r.position(), (Position{1, 9}));  // colon and blanks consumed
  EXPECT_EQ(r.fault("invalid type: sequence, expected a string").message(),
            "invalid type: sequence, expected a string at line 1 column 9");
  ASSERT_EQ(*r.peek(), Token::BeginArray);  // peeking twice changes nothing
  ASSERT_TRUE(r.skip_value());
  ASSERT_EQ(*r.peek(), Token::Key);
  // skip_value consumed the whole array, and this peek passed the " , " after it, stopping before
  // the next key.
  EXPECT_EQ(r.position(), (Position{1, 15}));
  ASSERT_EQ(*r.next(), Token::Key);
  // Called after a Key, read_value builds that member's value as a Value tree.
  auto v = r.read_value();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, Value(2));
  ASSERT_EQ(*r.next(), Token::EndObject);
  EXPECT_TRUE(r.finish());

  // Once next fails the error sticks: later calls return the same message and finish fails as
  // well.
  Reader bad("[1 2]");
  ASSERT_TRUE(bad.next());
  ASSERT_TRUE(bad.next());
  auto first = bad.next();
  ASSERT_FALSE(first);
  auto again = bad.next();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), first.error().message());
  EXPECT_FALSE(bad.finish());
}

// finish accepts only blanks after the value, here space, CR, LF and tab; the x at column 18 is
// reported as trailing.
TEST(JsonReader, FinishRejectsTrailingTextAfterAReadValue) {
  Reader r("{\"cmd\":\"status\"} x");
  ASSERT_TRUE(r.read_value());
  auto done = r.finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "trailing characters at line 1 column 18");
  Reader blank(" 5 \r\n\t");
  ASSERT_TRUE(blank.read_value());
  EXPECT_TRUE(blank.finish());
}

// Integer forms read "integer", Float reads "floating point" with format_float text, strings are
// quoted with escapes, and arrays and objects are named "sequence" and "map" without contents.
TEST(JsonDescribe, NamesWhatWasFound) {
  struct Case {
    Value value;
    std::string want;
  };
  const Case cases[] = {
      {Value(), "null"},
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value(-1), "integer `-1`"},
      {Value(5), "integer `5`"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
      {Value(1.5), "floating point `1.5`"},
      {Value(7.0), "floating point `7.0`"},
      {Value(1e20), "floating point `1e20`"},
      {Value("x"), "string \"x\""},
      {Value("a\"b\n"), "string \"a\\\"b\\n\""},
      {Value(Array{}), "sequence"},
      {Value(Object{}), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.value), c.want);
  // "-0" parses as Float, so it is described as floating point with its sign kept.
  EXPECT_EQ(describe(*parse("-0")), "floating point `-0.0`");
  EXPECT_EQ(describe(*parse("18446744073709551616")), "floating point `1.8446744073709552e19`");
  // invalid_type joins the found value's description with the expected type name.
  EXPECT_EQ(invalid_type(Value("5"), "u64"), "invalid type: string \"5\", expected u64");
}

// Judging by the cases, plain decimals are used from 1e-5 to below 1e16 and exponent form outside
// that, with no plus sign or padded exponent; integral values get ".0", and 1234567890123456.7 has
// no exact double, so the nearest one prints ending in 8.
TEST(JsonFormatFloat, ShortestTextThatReadsBack) {
  struct Case {
    double v;
    std::string_view want;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {120.0, "120.0"},
      {0.85, "0.85"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {1e16, "1e16"},
      {1.2345e20, "1.2345e20"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.v), c.want);
}

TEST(JsonWriter, CompactFormHasNoWhitespace) {
  Writer w;
  // Calls chain; each member is key() followed by one value, NaN and infinities are written as
  // null, and raw() inserts its text unchanged.
  w.begin_object()
      .key("daw").string("Ableton")
      .key("n").number(std::uint32_t{1})
      .key("neg").number(-3)
      .key("t").number(120.0)
      .key("nan").number(std::nan(""))
      .key("inf").number(-std::numeric_limits<double>::infinity())
      .key("l").begin_array().number(4).number(4).end_array()
      .key("e").begin_array().end_array()
      .key("o").begin_object().end_object()
      .key("r").raw("{\"x\":1}")
      .key("b").boolean(false)
      .key("z").null()
      .end_object();
  EXPECT_EQ(w.text(),
            R"({"daw":"Ableton","n":1,"neg":-3,"t":120.0,"nan":null,"inf":null,"l":[4,4],)"
            R"("e":[],"o":{},"r":{"x":1},"b":false,"z":null})");
  Writer top;
  // A lone scalar is a whole document; take() returns the written text.
  top.number(1.5);
  EXPECT_EQ(top.take(), "1.5");
}

TEST(JsonWriter, PrettyFormIndentsByTwo) {
  auto v = parse(R"({"a":1,"b":[1,2],"c":{},"d":[],"e":{"f":[{"g":null}]}})");
  ASSERT_TRUE(v);
  // Two spaces per level, one space after each colon, each element on its own line, and empty
  // containers kept as "{}" and "[]".
  EXPECT_EQ(write(*v, Style::Pretty),
            "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {},\n  \"d\": [],\n"
            "  \"e\": {\n    \"f\": [\n      {\n        \"g\": null\n      }\n    ]\n  }\n}");
  EXPECT_EQ(write(Value(Array{}), Style::Pretty), "[]");
  EXPECT_EQ(write(Value("s"), Style::Pretty), "\"s\"");
}

TEST(JsonWriter, QuoteEscapesOnlyQuoteBackslashAndControls) {
  EXPECT_EQ(quote("a\"b\\c/"), R"("a\"b\\c/")");
  EXPECT_EQ(quote("\b\t\n\f\r"), R"("\b\t\n\f\r")");
  EXPECT_EQ(quote("\0\x01\x1f\x7f"s), "\"\\u0000\\u0001\\u001f\x7f\"");
  EXPECT_EQ(quote("\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80"),
            "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\"");
  EXPECT_EQ(quote(""), "\"\"");
}

// Each text is read, written in both styles and read again, and must equal the first reading; the
// inputs include a repeated key, integer extremes, -0.0 and a surrogate pair.
TEST(JsonWriter, WrittenValuesReadBackEqual) {
  const std::string_view texts[] = {
      R"({"a":[1,-2,2.5,true,false,null,"x\ty\u0001"],"b":{},"a":"dup"})",
      R"([18446744073709551615,-9223372036854775808,1e300,5e-324,-0.0,0.1])",
      R"("\ud83d\ude00 \u00e9")",
  };
  for (auto text : texts) {
    SCOPED_TRACE(text);
    auto v = parse(text);
    ASSERT_TRUE(v) << v.error().message();
    for (Style style : {Style::Compact, Style::Pretty}) {
      auto back = parse(write(*v, style));
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_EQ(*back, *v);
    }
  }
}

}  // namespace
}  // namespace tarno::json
