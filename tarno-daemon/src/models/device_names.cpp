/*
 * Turns the element names and file paths a set stores for devices into the names Live shows.
 * Device names come from a binary search over a table sorted by element name, and a static_assert
 * checks that order at compile time. Parameter names either renumber a rack macro from zero-based
 * to one-based or split a camel-case element into words. The two title functions strip the folder
 * and the file type from a path. The functions share no state, and only parameter_words calls
 * itself.
 */
#include "models/device_names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <utility>

namespace tarno::models {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Element name → the name Live shows, sorted by element name for the search
// below. Devices Live renamed keep their element: "Chorus2" is the
// Chorus-Ensemble of Live 11, "Redux2" the Redux of Live 10.
constexpr auto kDevices = std::to_array<Entry>({
    {"Amp", "Amp"},
    {"AudioEffectGroupDevice", "Audio Effect Rack"},
    {"AutoFilter", "Auto Filter"},
    {"AutoFilter2", "Auto Filter"},
    {"AutoPan", "Auto Pan"},
    {"BeatRepeat", "Beat Repeat"},
    {"Cabinet", "Cabinet"},
    {"ChannelEq", "Channel EQ"},
    {"Chorus", "Chorus"},
    {"Chorus2", "Chorus-Ensemble"},
    {"Collision", "Collision"},
    {"Compressor", "Compressor"},
    {"Compressor2", "Compressor"},
    {"Corpus", "Corpus"},
    {"CrossDelay", "Simple Delay"},
    {"Delay", "Delay"},
    {"Drift", "Drift"},
    {"DrumBuss", "Drum Buss"},
    {"DrumGroupDevice", "Drum Rack"},
    {"Echo", "Echo"},
    {"Eq8", "EQ Eight"},
    {"Erosion", "Erosion"},
    {"ExternalAudioEffect", "External Audio Effect"},
    {"ExternalInstrument", "External Instrument"},
    {"FilterDelay", "Filter Delay"},
    {"FilterEQ3", "EQ Three"},
    {"Flanger", "Flanger"},
    {"FrequencyShifter", "Frequency Shifter"},
    {"Gate", "Gate"},
    {"GlueCompressor", "Glue Compressor"},
    {"GrainDelay", "Grain Delay"},
    {"Hybrid", "Hybrid Reverb"},
    {"InstrumentGroupDevice", "Instrument Rack"},
    {"InstrumentImpulse", "Impulse"},
    {"InstrumentMeld", "Meld"},
    {"InstrumentVector", "Wavetable"},
    {"Limiter", "Limiter"},
    {"Looper", "Looper"},
    {"LoungeLizard", "Electric"},
    {"MidiArpeggiator", "Arpeggiator"},
    {"MidiChord", "Chord"},
    {"MidiEffectGroupDevice", "MIDI Effect Rack"},
    {"MidiNoteLength", "Note Length"},
    {"MidiPitcher", "Pitch"},
    {"MidiRandom", "Random"},
    {"MidiScale", "Scale"},
    {"MidiVelocity", "Velocity"},
    {"MultiSampler", "Sampler"},
    {"MultibandDynamics", "Multiband Dynamics"},
    {"MxDeviceAudioEffect", "Max Audio Effect"},
    {"MxDeviceInstrument", "Max Instrument"},
    {"MxDeviceMidiEffect", "Max MIDI Effect"},
    {"Operator", "Operator"},
    {"OriginalSimpler", "Simpler"},
    {"Overdrive", "Overdrive"},
    {"Pedal", "Pedal"},
    {"Phaser", "Phaser"},
    {"PhaserNew", "Phaser-Flanger"},
    {"PingPongDelay", "Ping Pong Delay"},
    {"Redux", "Redux"},
    {"Redux2", "Redux"},
    {"Resonator", "Resonators"},
    {"Reverb", "Reverb"},
    {"Saturator", "Saturator"},
    {"Shifter", "Shifter"},
    {"SpectralResonator", "Spectral Resonator"},
    {"SpectralTime", "Spectral Time"},
    {"SpectrumAnalyzer", "Spectrum"},
    {"StereoGain", "Utility"},
    {"StringStudio", "Tension"},
    {"Tube", "Dynamic Tube"},
    {"Tuner", "Tuner"},
    {"UltraAnalog", "Analog"},
    {"Vinyl", "Vinyl Distortion"},
    {"Vocoder", "Vocoder"},
});

// Demands strictly ascending keys, so a duplicate element fails too, and the static_assert below
// stops the build. An entry out of order would make lower_bound miss it at run time.
constexpr bool sorted(const auto& table) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (!(table[i - 1].first < table[i].first)) return false;
  }
  return true;
}
static_assert(sorted(kDevices), "the device table is searched by halves");

constexpr std::string_view kMacro = "MacroControls.";

}  // namespace

std::string_view live_device_name(std::string_view element) {
  // lower_bound gives the first entry not below `element`. For "Chorus3" that is "Collision",
  // which fails the equality test, so the result is empty.
  const auto* at = std::lower_bound(kDevices.begin(), kDevices.end(), element,
                                    [](const Entry& e, std::string_view key) { return e.first < key; });
  if (at == kDevices.end() || at->first != element) return {};
  return at->second;
}

std::string live_parameter_name(std::string_view element) {
  // Only names with the macro prefix are renumbered; any other name comes back unchanged.
  if (!element.starts_with(kMacro)) return std::string(element);
  const std::string_view number = element.substr(kMacro.size());
  std::size_t index = 0;
  // The digits must fill the whole rest: "MacroControls.3" gives index 3 and so "Macro 4".
  // "MacroControls.3a" and a bare "MacroControls." stay as they are.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), index);
  if (error != std::errc{} || end != number.data() + number.size() || number.empty())
    return std::string(element);
  return fmt::format("Macro {}", index + 1);
}

std::string parameter_words(std::string_view element) {
  // Where Live's label is not the element's words.
  if (element == "DryWet") return "Dry/Wet";
  // Parts joined by underscores (Delay's "DelayLine_TimeL") are words each.
  if (const std::size_t bar = element.find('_'); bar != std::string_view::npos && bar > 0 &&
                                                 bar + 1 < element.size()) {
    return parameter_words(element.substr(0, bar)) + " " + parameter_words(element.substr(bar + 1));
  }
  const auto is_alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  // An empty element, or one with any character other than a letter or digit, is returned as it
  // is.
  if (element.empty() || !std::all_of(element.begin(), element.end(), is_alnum)) return std::string(element);
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  std::string words;
  for (std::size_t i = 0; i < element.size(); ++i) {
    const char c = element[i];
    if (i > 0 && upper(c)) {
      const char before = element[i - 1];
      const bool next_lower = i + 1 < element.size() && element[i + 1] >= 'a' && element[i + 1] <= 'z';
      // A space goes before an uppercase letter that follows a lowercase letter or a digit
      // ("DecayTime" → "Decay Time"). It also goes before the last capital of an acronym when a
      // lowercase letter comes next: in "LFOSync" the 'S' follows 'O' and precedes 'y', giving
      // "LFO Sync".
      if (lower_or_digit(before) || (upper(before) && next_lower)) words += ' ';
    }
    words += c;
  }
  return words;
}

std::string max_patch_title(std::string_view path) {
  // Takes the last separator of either kind; with none, the whole path is the file name. A path
  // ending in a separator gives an empty title.
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  constexpr std::string_view kPatch = ".amxd";
  // The type is cut only when something comes before it, and the match is case-sensitive, so a
  // file named just ".amxd" keeps its name.
  if (file.size() > kPatch.size() && file.substr(file.size() - kPatch.size()) == kPatch)
    file.remove_suffix(kPatch.size());
  return std::string(file);
}

std::string preset_title(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto ends_with_type = [&](std::string_view type) {
    // A name must have at least one character before the type. The tail is lowercased before
    // comparing, so ".ADG" matches as well.
    if (file.size() <= type.size()) return false;
    const std::string_view tail = file.substr(file.size() - type.size());
    return std::equal(tail.begin(), tail.end(), type.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
  };
  if (!ends_with_type(".adg") && !ends_with_type(".adv")) return {};
  // Both accepted types are four characters long.
  file.remove_suffix(4);
  // "p00202" counts as numbered and yields an empty title. A lone "p" is not numbered, so "p.adv"
  // gives "p".
  const bool numbered = file.size() > 1 && file.front() == 'p' &&
                        std::all_of(file.begin() + 1, file.end(), [](char c) { return c >= '0' && c <= '9'; });
  return numbered ? std::string() : std::string(file);
}

}  // namespace tarno::models
