#pragma once
// UTF-8 validity, the one check every module uses before text goes into JSON,
// a file name, a reply or the model.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarno::utf8 {

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
// above U+10FFFF, no sequence cut short at the end.
bool is_valid(std::string_view text);

// The longest start of `text` of at most `max_bytes` bytes that does not cut
// a multi-byte sequence of valid text in two.
std::string_view prefix(std::string_view text, std::size_t max_bytes);

// Empty, or only white space (the Unicode White_Space property); a
// malformed sequence counts as something else.
bool is_blank(std::string_view text);

// Appends the UTF-8 bytes of one code point (at most U+10FFFF).
void append(std::string& out, char32_t code_point);

// is_valid for a text checked while it grows. Each check stops before the
// start of the last sequence, which may go on in the next bytes: a cut
// before a sequence's first byte leaves whole sequences on both sides, so
// the pieces are valid exactly when the whole text is.
class ValidAsWritten {
 public:
  // `so_far`: the whole text so far, which only grows.
  void take(std::string_view so_far);
  // Whether the whole text, `text`, is valid.
  bool valid(std::string_view text);

 private:
  std::size_t checked_ = 0;
  bool valid_ = true;
};

}  // namespace tarno::utf8
