#pragma once
// Numbers of a set as Live shows them to the musician: tempo in BPM, track and
// master volume in dB, pan as 50L … C … 50R, arrangement positions as bars and
// beats, device values as plain numbers. A set stores floats (119.999992 for a
// tempo typed as 120), so every text is rounded to what Live displays, and
// gets more digits only where two values would otherwise read the same.

#include <string>
#include <utility>

#include "models/ast.hpp"

namespace tarno::models::live_units {

// Texts of an old and a new value, told apart: at the given decimals, or more
// (up to 6) while the two would read the same. `show` is one of the below.
using Show = std::string (*)(double value, int decimals);
std::pair<std::string, std::string> told_apart(double from, double to, int decimals, Show show);

// Rounded, trailing zeros dropped: 120, 128.5, 0.75. No exponent form.
std::string plain(double value, int decimals);
// "120 BPM" style without the unit: plain at the given decimals.
std::string tempo(double bpm, int decimals);
// A linear gain (1 is 0 dB) in dB with its unit: "-6.0 dB", "0.0 dB"; Live's
// lowest fader position and anything below it read "-inf dB".
std::string volume_db(double gain, int decimals);
// Pan from -1 (left) to 1 (right) as Live writes it: "50L", "C", "25R".
std::string pan(double value, int decimals);

// Quarter-note beats from the start of the arrangement (or of a clip) as Live's
// position: "bar 5" on a downbeat, else "bar 5.3.2" (bar, beat, sixteenth,
// counted from 1; the beat is the time signature's denominator).
std::string position(double beats, const TimeSignature& sig);
// A length in quarter-note beats: "4 bars", "1 bar 2 beats", "3 beats",
// "2.5 beats" when it is no whole number of beats.
std::string length(double beats, const TimeSignature& sig);
// Both at once: old and new position (or length) told apart, falling back to
// plain beats when the bar texts would read the same.
std::pair<std::string, std::string> positions(double from, double to, const TimeSignature& sig);
std::pair<std::string, std::string> lengths(double from, double to, const TimeSignature& sig);

}  // namespace tarno::models::live_units
