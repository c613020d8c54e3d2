/*
 * Turns the floats a set stores into the texts Live shows for them, rounded to Live's display. The
 * private helpers write fixed-point text and split a count of quarter-note beats into zero-based
 * bar, beat and sixteenth. The public functions build on them. told_apart, positions and lengths
 * take an old and a new value, and when both would read the same they add digits or fall back to
 * plain beats. Nothing here keeps state between calls.
 */
#include "models/live_units.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdio>

namespace tarno::models::live_units {
namespace {

constexpr int kMostDecimals = 6;  // the differ's tolerance is 1e-6
// Live's volume fader ends at -70 dB, which it shows as -inf.
constexpr double kLowestGain = 0.0003162277571;

// NaN is tested first because NaN < 0 is false, so without that test it would read "inf".
std::string non_finite(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// The C library's fixed point, with a negative zero written as zero.
std::string fixed(double value, int decimals) {
  std::array<char, 400> buf{};
  const int n = std::snprintf(buf.data(), buf.size(), "%.*f", decimals, value);
  if (n < 0) return {};
  std::string text(buf.data(), static_cast<std::size_t>(n));
  // Rounding -0.001 at 2 decimals gives "-0.00", which becomes "0.00"; a text with any nonzero
  // digit keeps its sign.
  if (text.starts_with("-") && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

// Strips only after a decimal point, so "120" keeps its zero; "128.50" becomes "128.5" and "2.00"
// becomes "2".
std::string drop_trailing_zeros(std::string text) {
  if (text.find('.') == std::string::npos) return text;
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text;
}

// Beats per bar and per counted beat, in quarter notes.
double bar_beats(const TimeSignature& sig) {
  // A zero numerator or denominator falls back to 4/4; for 6/8 a bar is 4*6/8 = 3 quarter notes
  // and a beat is 4/8 = 0.5.
  if (sig.first == 0 || sig.second == 0) return 4.0;
  return 4.0 * sig.first / sig.second;
}
double beat_beats(const TimeSignature& sig) {
  if (sig.first == 0 || sig.second == 0) return 1.0;
  return 4.0 / sig.second;
}


// Compares the rounded text, so 0.999 and 1.004 both read "1 beat".
std::string counted(double count, std::string_view one, std::string_view many) {
  const std::string number = plain(count, 2);
  return fmt::format("{} {}", number, number == "1" ? one : many);
}

std::string beats_text(double beats, int decimals) {
  if (!std::isfinite(beats)) return non_finite(beats) + " beats";
  return fmt::format("{} beats", plain(beats, decimals));
}

}  // namespace

// Example: 120.001 and 120.004 at 2 decimals both read "120"; at 3 decimals they read "120.001"
// and "120.004". A start of 6 or more returns after one pass.
std::pair<std::string, std::string> told_apart(double from, double to, int decimals, Show show) {
  for (int d = decimals;; ++d) {
    std::string a = show(from, d), b = show(to, d);
    if (a != b || d >= kMostDecimals) return {std::move(a), std::move(b)};
  }
}

std::string plain(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite(value);
  return drop_trailing_zeros(fixed(value, decimals));
}

std::string tempo(double bpm, int decimals) { return plain(bpm, decimals); }

std::string volume_db(double gain, int decimals) {
  if (std::isnan(gain)) return "NaN dB";
  if (gain < kLowestGain * (1 + 1e-6)) return "-inf dB";
  if (std::isinf(gain)) return "inf dB";
  return fmt::format("{} dB", fixed(20.0 * std::log10(gain), decimals));
}

// 0.5 gives 25, which reads "25R"; -1 reads "50L"; anything that rounds to 0 reads "C".
std::string pan(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite(value);
  const std::string amount = drop_trailing_zeros(fixed(std::abs(value) * 50.0, decimals));
  if (amount == "0") return "C";
  return amount + (value < 0 ? "L" : "R");
}

namespace {

struct Place {
  double bar = 0, beat = 0, sixteenth = 0;
  bool on_downbeat = false;
  std::string full() const {
    return fmt::format("{}.{}.{}", fixed(bar + 1, 0), fixed(beat + 1, 0), fixed(sixteenth + 1, 0));
  }
};

// Live counts from bar 1; a clip may start before it (a negative start
// marker), which Live writes as bar 0, -1, …
Place place_of(double beats, const TimeSignature& sig) {
  // Example in 4/4 with beats 5.5: t = 5.500001, bar 1, in_bar 1.500001, beat 1, sixteenth 2, so
  // full() is "2.2.3". With beats -4, bar is floor(-0.99999975) = -1, which Live shows as bar 0.
  const double bar_len = bar_beats(sig), beat_len = beat_beats(sig);
  // A float a hair before a grid line stands on it.
  const double t = beats + 1e-6;
  Place p;
  p.bar = std::floor(t / bar_len);
  const double in_bar = t - p.bar * bar_len;
  p.beat = std::floor(in_bar / beat_len);
  // A sixteenth is always 0.25 quarter notes, so a 6/8 beat of 0.5 holds two.
  p.sixteenth = std::floor((in_bar - p.beat * beat_len) / 0.25);
  p.on_downbeat = in_bar < 2e-6;
  return p;
}

}  // namespace

std::string position(double beats, const TimeSignature& sig) {
  if (!std::isfinite(beats)) return "bar " + non_finite(beats);
  const Place p = place_of(beats, sig);
  if (p.on_downbeat) return fmt::format("bar {}", fixed(p.bar + 1, 0));
  return "bar " + p.full();
}

std::string length(double beats, const TimeSignature& sig) {
  if (!std::isfinite(beats) || beats < 0) return beats_text(beats, 2);
  // Counts in the signature's beats. In 4/4, 6 gives 1 bar and 2 beats. In 6/8, 6 quarter notes
  // are 12 eighths, which is 2 bars.
  const double in_beats = beats / beat_beats(sig);
  const double per_bar = bar_beats(sig) / beat_beats(sig);
  const double bars = std::floor((in_beats + 1e-6) / per_bar);
  double rest = in_beats - bars * per_bar;
  // Snaps float dust to zero, so a whole bar reads "1 bar" and not "1 bar 0 beats".
  if (std::abs(rest) < 1e-6) rest = 0;
  if (bars == 0) return counted(rest, "beat", "beats");
  if (plain(rest, 2) == "0") return counted(bars, "bar", "bars");
  return counted(bars, "bar", "bars") + " " + counted(rest, "beat", "beats");
}

std::pair<std::string, std::string> positions(double from, double to, const TimeSignature& sig) {
  // Plain beats are used only when both values are finite and fall in the same sixteenth. Example:
  // 4.0 and 4.1 share 2.1.1 and read "beat 4" and "beat 4.1".
  if (!std::isfinite(from) || !std::isfinite(to) ||
      place_of(from, sig).full() != place_of(to, sig).full())
    return {position(from, sig), position(to, sig)};
  // Within one sixteenth: the beats themselves, as the set counts them.
  auto [x, y] = told_apart(from, to, 2, plain);
  return {"beat " + x, "beat " + y};
}

std::pair<std::string, std::string> lengths(double from, double to, const TimeSignature& sig) {
  std::string a = length(from, sig), b = length(to, sig);
  if (a != b) return {std::move(a), std::move(b)};
  // Only equal texts reach this point; plain beats with more digits then tell the two values
  // apart.
  return told_apart(from, to, 2, [](double v, int d) { return beats_text(v, d); });
}

}  // namespace tarno::models::live_units
