#pragma once
// Numbers as a musician reads them in Live: positions in bars, beats and
// sixteenths, lengths in bars, tempo without the float noise Live stores.
// The model keeps positions and lengths in beats (quarter notes from the
// arrangement's start); these texts turn them into what Live shows. Pure
// functions, safe on any thread.

#include <string>
#include <vector>

#include "models/ast.hpp"

namespace tarno::models {

// Fixed point with `digits` decimals, rounded from the double's exact value
// the way the C library does it (0.125 gives 0.12); NaN, inf and -inf as such.
std::string fixed_text(double value, int digits);

// Bar, beat and sixteenth counted from 1, as Live's arrangement numbers them:
// beat 32 in 4/4 is "9.1.1", beat 34.5 is "9.3.3"; beat 3.5 in 7/8 is "2.1.1".
std::string bar_position_text(double beats, TimeSignature sig);

// A song's time signatures: the one it starts in and its markers, in time
// order.
struct Meter {
  TimeSignature start{4, 4};
  std::vector<TimeSigChange> changes{};
};

// The set's own meter: what every position in a text about the set counts
// bars through.
Meter meter_of(const ProjectAst& set);

// The same counted through the markers, as Live's ruler does: a marker
// starts a new bar (a bar it cuts short counts as one), and bars after it
// are of its signature. In 4/4 with 3/4 from beat 32 (bar 9), beat 44 is
// "13.1.1".
std::string bar_position_text(double beats, const Meter& meter);

// A span as Live's duration fields show it, bars, beats and sixteenths
// counted from 0: 4 beats in 4/4 is "1.0.0", 6.5 beats "1.2.2".
std::string bar_duration_text(double beats, TimeSignature sig);

// A length in bars of the signature, one decimal when that is exact, else two:
// 32 beats in 4/4 is "8.0", 3 beats "0.75", 16 beats in 7/8 "4.57".
std::string bar_length_text(double beats, TimeSignature sig);
// "2.32 → 2.5": a length changed, with more digits where two lengths
// that are not one value read alike ("2.32 → 2.324").
std::string bar_length_change_text(double from, double to, TimeSignature sig);

// Beats per minute to two decimals without trailing zeros: Live stores 120 as
// 119.999992 and shows "120"; 128.5 stays "128.5".
std::string tempo_text(double bpm);

// A mixer level (track, return and main volume, a send) as Live shows it,
// from the linear gain Live stores (1 is 0 dB): "0.00 dB", "-6.02 dB",
// "-12.0 dB" (two decimals below 10 dB, one above), "-inf dB" at the fader's
// floor (-70 dB) and below.
std::string volume_text(double gain);

// A pan position as Live shows it, from -1 (left) to 1 (right): "C", "25L",
// "50R".
std::string pan_text(double pan);

// "<from> → <to>" of a level, a pan position or a plain number (two
// decimals): with more digits where Live's own rounding would show two equal
// values, so that a change never reads as "0.00 → 0.00".
std::string volume_change_text(double from, double to);
std::string pan_change_text(double from, double to);
std::string number_change_text(double from, double to);
// A fraction's change in percent, whole as Live shows it: 0.5 → 0.75 is
// "50 % → 75 %".
std::string percent_change_text(double from, double to);
// A linear gain's change in dB as Live shows a threshold or a gain knob,
// without the mixer fader's floor: 1 → 0.5 is "0.00 dB → -6.02 dB", and
// none at all is "-inf dB".
std::string gain_change_text(double from, double to);
// The same for a level kept in dB already: -25 → -10 is "-25.0 dB → -10.0 dB".
std::string db_change_text(double from, double to);
// A count or weight ("1 → 10"), with more digits where the two would read
// alike.
std::string whole_change_text(double from, double to);
// A switch's change as Live's button shows it: "off → on" (0 is off).
std::string switch_change_text(double from, double to);

}  // namespace tarno::models
