#pragma once
// When two numbers a set holds are one value. Live keeps most values as
// 32-bit floats and each version writes them its own way: Live 9 writes
// 599.999878 where Live 10 writes 600 for the same knob. Two numbers that
// differ by no more than a millionth of their size (of 1, below 1) are one
// value, wherever saves are compared: the differ's fields, and the digests
// of what the model leaves out, which hash a number's canonical text.
// Pure functions, any thread.

#include <string>
#include <string_view>

namespace tarno::models {

// The largest difference at which a and b are still one value: a millionth
// of the larger, or of 1 below 1. Zero where either is not finite, so that
// only equal infinities are one value.
double tolerance_of(double a, double b);

// |a - b| within tolerance_of(a, b); a NaN is never one value.
bool one_value(double a, double b);

// A number's text, the same for every text of one value that Live writes:
// the decimal with the fewest significant digits within the tolerance of the
// number ("599.999878" and "600.0" are "600", "0.300000012" is "0.3", "1e-07"
// is "0", "1315513406" is "1315513000"), plain up to 15 digits, else as
// 1.5e-7. Anything that is not a plain decimal ("nan", "inf", "1-Audio",
// "007", "+5", ".5", a text longer than any double written out in full)
// stays as written. Returns `text` itself where it is
// already canonical, else a view of `scratch`.
//
// Like any rounding, it can put two texts of one value on either side of a
// step: 1.0000006 (not within the tolerance of 1) reads "1.000001" where
// 1.0000001 reads "1". A float's rounding by another Live (a few units in
// its last of 24 bits, a ten-millionth) lands beside a number of at most
// six digits, which it finds from both sides.
std::string_view canonical_number(std::string_view text, std::string& scratch);

}  // namespace tarno::models
