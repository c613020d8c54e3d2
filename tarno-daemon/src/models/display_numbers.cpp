#include "models/display_numbers.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

}  // namespace

std::string fixed_text(double value, int digits) {
  if (!std::isfinite(value)) return non_finite(value);
  std::array<char, 400> buf{};
  const int n = std::snprintf(buf.data(), buf.size(), "%.*f", digits, value);
  if (n < 0) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

// A position between sixteenths shows the sixteenth it lies in (the tick is
// floored), as Live's own position fields do: beat 34.6 in 4/4 is "9.3.3".
std::string bar_position_text(double beats, TimeSignature sig) {
  if (!std::isfinite(beats)) return non_finite(beats);
  sig = usable(sig);
  if (std::fabs(beats) > kMaxGridBeats) {
    return fmt::format("{}.1.1", fixed_text(std::floor(beats / bar_beats(sig)) + 1, 0));
  }
  const auto ticks = static_cast<std::int64_t>(std::llround(beats * kTicksPerQuarter));
  const std::int64_t beat_ticks = kTicksPerQuarter * 4 / static_cast<std::int64_t>(sig.second);
  const std::int64_t bar_ticks = beat_ticks * static_cast<std::int64_t>(sig.first);
  const std::int64_t bar = floor_div(ticks, bar_ticks);
  const std::int64_t in_bar = ticks - bar * bar_ticks;
  const std::int64_t beat = in_bar / beat_ticks;
  const std::int64_t sixteenth = (in_bar - beat * beat_ticks) / kTicksPerSixteenth;
  return fmt::format("{}.{}.{}", bar + 1, beat + 1, sixteenth + 1);
}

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

std::string tempo_text(double bpm) {
  if (!std::isfinite(bpm)) return non_finite(bpm);
  std::string text = trim_zeros(fixed_text(bpm, 2), 0);
  if (text == "-0") text = "0";
  return text;
}

}  // namespace tarno::models
