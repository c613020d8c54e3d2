#pragma once
// One-line diagnostic texts of values, as written into error texts, the
// dispatcher's log and the merge engine's key ids: a text quoted with
// backslash escapes, a float in its shortest form. Pure functions, any thread.

#include <string>
#include <string_view>

namespace tarno::diagnostic {

// A text between double quotes: `"` and `\` behind a backslash; tab, CR, LF
// and NUL as \t \r \n \0; characters that are not printable, and combining
// marks, as \u{hex}; every other character unchanged. A byte that is not
// part of valid UTF-8 is written \xhh.
std::string quoted(std::string_view text);

// A float in its shortest round-trip form with at least one digit after the
// point (120.0, 0.85, -0.0); exponent form (1e16, 1.5e-5) when the magnitude
// is at least 1e16 or below 1e-4 and not zero; NaN, inf and -inf.
std::string float_text(double value);

}  // namespace tarno::diagnostic
