#include "models/display_numbers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "models/one_value.hpp"

namespace tarno::models {

namespace {

// Positions are counted on a grid of 960 ticks per quarter note, so that a
// value a hair off a grid line (34.749999 for 34.75) lands on it.
constexpr std::int64_t kTicksPerQuarter = 960;
constexpr std::int64_t kTicksPerSixteenth = kTicksPerQuarter / 4;
// Past this many beats no arrangement exists, and ticks would overflow.
constexpr double kMaxGridBeats = 1e12;

std::string non_finite(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// Live's denominators are 1, 2, 4, 8 and 16; anything else (a damaged set)
// reads as 4/4 rather than as a grid that has no sixteenths.
TimeSignature usable(TimeSignature sig) {
  const auto [numerator, denominator] = sig;
  const bool known = denominator == 1 || denominator == 2 || denominator == 4 || denominator == 8 ||
                     denominator == 16;
  if (numerator == 0 || !known) return {4, 4};
  return sig;
}

// Quarter notes per bar.
double bar_beats(TimeSignature sig) {
  return static_cast<double>(sig.first) * 4.0 / static_cast<double>(sig.second);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Drops trailing zeros after the point, keeping at least `keep` decimals.
std::string trim_zeros(std::string text, std::size_t keep) {
  const auto point = text.find('.');
  if (point == std::string::npos) return text;
  std::size_t end = text.size();
  while (end > point + 1 + keep && text[end - 1] == '0') --end;
  if (end == point + 1) --end;  // no decimals left: no point either
  text.erase(end);
  return text;
}

// Live's faders stop at -70 dB and show that stop as -inf.
constexpr double kFaderFloorDb = -70.0;
// A change shown with up to this many more digits than Live shows; past
// them the two values differ by less than any difference the differ sees.
constexpr int kMaxExtraDigits = 6;

std::string without_negative_zero(std::string text) {
  if (text.starts_with('-') && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
  return text;
}

// Decibels with Live's three figures (two decimals below 10 dB, one from
// there), plus `extra` digits.
std::string db_text(double db, int extra) {
  const std::string two = fixed_text(db, 2 + extra);
  const bool large = std::fabs(std::strtod(two.c_str(), nullptr)) >= 10.0;
  return without_negative_zero(large ? fixed_text(db, 1 + extra) : two) + " dB";
}

// A linear gain in dB with `extra` more digits than Live shows; no gain at
// all is -inf.
std::string gain_db_text(double gain, int extra) {
  if (std::isnan(gain)) return "NaN dB";
  const double db = gain > 0.0 ? 20.0 * std::log10(gain) : -HUGE_VAL;
  if (!std::isfinite(db)) return db > 0 ? "inf dB" : "-inf dB";
  return db_text(db, extra);
}

// The level in dB: as Live shows it at step 0; from step 1 the floor gives
// its number rather than "-inf", and each further step one more digit.
std::string level_text(double gain, int step) {
  if (step == 0 && gain > 0.0 && 20.0 * std::log10(gain) <= kFaderFloorDb + 1e-4) return "-inf dB";
  return gain_db_text(gain, std::max(step - 1, 0));
}

// A fraction as Live shows it in percent, whole ("45 %"), plus `extra` digits.
std::string percent_text(double fraction, int extra) {
  if (!std::isfinite(fraction)) return non_finite(fraction) + " %";
  return without_negative_zero(fixed_text(fraction * 100.0, extra)) + " %";
}

// Halves round away from the centre: -0.25 is "13L".
std::string pan_position_text(double pan, int extra) {
  if (!std::isfinite(pan)) return non_finite(pan);
  const double scale = std::pow(10.0, extra);
  const double steps = std::round(std::fabs(pan) * 50.0 * scale) / scale;
  const std::string amount = without_negative_zero(fixed_text(steps, extra));
  if (std::strtod(amount.c_str(), nullptr) == 0.0) return "C";
  return amount + (pan < 0 ? "L" : "R");
}

std::string plain_number_text(double value, int extra) {
  return fixed_text(value, 2 + extra);
}

// The two texts of `shown`, given more digits until they differ; none for
// two numbers that are one value, whose digits past that are a float's noise.
template <class Shown>
std::string change_text(double from, double to, Shown shown) {
  std::string a = shown(from, 0);
  std::string b = shown(to, 0);
  for (int extra = 1; a == b && extra <= kMaxExtraDigits && !one_value(from, to); ++extra) {
    a = shown(from, extra);
    b = shown(to, extra);
  }
  return fmt::format("{} → {}", a, b);
}

}  // namespace

std::string volume_text(double gain) { return level_text(gain, 0); }

std::string pan_text(double pan) { return pan_position_text(pan, 0); }

std::string volume_change_text(double from, double to) { return change_text(from, to, level_text); }

std::string pan_change_text(double from, double to) {
  return change_text(from, to, pan_position_text);
}

std::string number_change_text(double from, double to) {
  return change_text(from, to, plain_number_text);
}

std::string percent_change_text(double from, double to) { return change_text(from, to, percent_text); }

std::string gain_change_text(double from, double to) { return change_text(from, to, gain_db_text); }

std::string db_change_text(double from, double to) {
  return change_text(from, to, [](double db, int extra) {
    return std::isfinite(db) ? db_text(db, extra) : non_finite(db) + " dB";
  });
}

std::string whole_change_text(double from, double to) {
  return change_text(from, to, [](double value, int extra) {
    return without_negative_zero(trim_zeros(fixed_text(value, 2 + extra), 0));
  });
}

std::string switch_change_text(double from, double to) {
  const auto word = [](double v) { return v != 0.0 ? "on" : "off"; };
  return fmt::format("{} → {}", word(from), word(to));
}

std::string fixed_text(double value, int digits) {
  if (!std::isfinite(value)) return non_finite(value);
  std::array<char, 400> buf{};
  const int n = std::snprintf(buf.data(), buf.size(), "%.*f", digits, value);
  if (n < 0) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

namespace {

// Whole bars, beats and sixteenths in `beats` counted from 0, each floored
// to the grid, with `sig` made usable; none past the grid's reach.
struct GridCount {
  std::int64_t bars = 0, beats = 0, sixteenths = 0;
};
std::optional<GridCount> grid_count(double beats, TimeSignature sig) {
  if (std::fabs(beats) > kMaxGridBeats) return std::nullopt;
  const auto ticks = static_cast<std::int64_t>(std::llround(beats * kTicksPerQuarter));
  const std::int64_t beat_ticks = kTicksPerQuarter * 4 / static_cast<std::int64_t>(sig.second);
  const std::int64_t bar_ticks = beat_ticks * static_cast<std::int64_t>(sig.first);
  const std::int64_t bar = floor_div(ticks, bar_ticks);
  const std::int64_t in_bar = ticks - bar * bar_ticks;
  const std::int64_t beat = in_bar / beat_ticks;
  return GridCount{bar, beat, (in_bar - beat * beat_ticks) / kTicksPerSixteenth};
}

}  // namespace

// A position between sixteenths shows the sixteenth it lies in (the tick is
// floored), as Live's own position fields do: beat 34.6 in 4/4 is "9.3.3".
std::string bar_position_text(double beats, TimeSignature sig) {
  if (!std::isfinite(beats)) return non_finite(beats);
  sig = usable(sig);
  const auto count = grid_count(beats, sig);
  if (!count) return fmt::format("{}.1.1", fixed_text(std::floor(beats / bar_beats(sig)) + 1, 0));
  return fmt::format("{}.{}.{}", count->bars + 1, count->beats + 1, count->sixteenths + 1);
}

std::string bar_duration_text(double beats, TimeSignature sig) {
  if (!std::isfinite(beats)) return non_finite(beats);
  sig = usable(sig);
  const auto count = grid_count(beats, sig);
  if (!count) return fmt::format("{}.0.0", fixed_text(std::floor(beats / bar_beats(sig)), 0));
  return fmt::format("{}.{}.{}", count->bars, count->beats, count->sixteenths);
}

Meter meter_of(const ProjectAst& set) { return Meter{.start = set.time_sig, .changes = set.time_sig_changes}; }

std::string bar_position_text(double beats, const Meter& meter) {
  if (!std::isfinite(beats)) return non_finite(beats);
  TimeSignature sig = meter.start;
  double segment_start = 0.0;  // where the signature `sig` begins
  std::int64_t bars_before = 0;  // whole bars before segment_start
  for (const TimeSigChange& change : meter.changes) {
    if (!std::isfinite(change.at) || change.at <= segment_start) {
      if (std::isfinite(change.at) && change.at <= segment_start) sig = change.sig;
      continue;
    }
    if (beats < change.at - 1e-9) break;
    const double span = (change.at - segment_start) / bar_beats(usable(sig));
    // A bar the marker cuts short still counts as one.
    bars_before += static_cast<std::int64_t>(std::ceil(span - 1e-9));
    segment_start = change.at;
    sig = change.sig;
    if (bars_before > static_cast<std::int64_t>(kMaxGridBeats)) break;
  }
  if (bars_before == 0 && segment_start == 0.0) return bar_position_text(beats, sig);
  const std::string within = bar_position_text(beats - segment_start, sig);
  // "bar.beat.sixteenth" within the segment: shift its bar.
  const auto dot = within.find('.');
  const long long bar = std::strtoll(within.substr(0, dot).c_str(), nullptr, 10);
  return fmt::format("{}{}", bar + bars_before, within.substr(dot));
}

std::string bar_length_text(double beats, TimeSignature sig) {
  if (!std::isfinite(beats)) return non_finite(beats);
  const double bars = beats / bar_beats(usable(sig));
  const std::string one = fixed_text(bars, 1);
  if (std::fabs(std::strtod(one.c_str(), nullptr) - bars) < 1e-9) return one;
  return trim_zeros(fixed_text(bars, 2), 1);
}

std::string bar_length_change_text(double from, double to, TimeSignature sig) {
  return change_text(from, to, [sig](double beats, int extra) {
    if (extra == 0 || !std::isfinite(beats)) return bar_length_text(beats, sig);
    return trim_zeros(fixed_text(beats / bar_beats(usable(sig)), 2 + extra), 1);
  });
}

std::string tempo_text(double bpm) {
  if (!std::isfinite(bpm)) return non_finite(bpm);
  std::string text = trim_zeros(fixed_text(bpm, 2), 0);
  if (text == "-0") text = "0";
  return text;
}

}  // namespace tarno::models
