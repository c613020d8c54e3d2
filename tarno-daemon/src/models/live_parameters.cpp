/*
 * Turns the element names and paths Live stores for device parameters into the labels Live shows,
 * and picks the unit a value change is shown in. nested_parameter_name splits a stored path into
 * naming steps. It then tries device-specific namers in a fixed order; each returns none when the
 * path is not its shape, and the last resort spells out every step. parameter_unit and
 * nested_parameter_unit pick a ParamUnit from fixed tables and value ranges. value_in_current_unit
 * turns Utility's older dB gain into a factor so both storages read in one unit.
 */
#include "models/live_parameters.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "models/device_names.hpp"

namespace tarno::models {

namespace {

// An element's name and the words Live gives it in one part of a device.
using Word = std::pair<std::string_view, std::string_view>;
using Words = std::span<const Word>;

// Linear scan where the first match wins, so a repeated element later in a table is never reached.
std::optional<std::string_view> lookup(Words words, std::string_view element) {
  for (const auto& [from, to] : words) {
    if (from == element) return to;
  }
  return std::nullopt;
}
std::optional<std::string_view> lookup(std::initializer_list<Word> words,
                                       std::string_view element) {
  // Lets call sites pass braced tables inline; the span views the list's backing array only for
  // the length of this call.
  return lookup(Words(words.begin(), words.size()), element);
}

// The words of an element of a section, as the section's table has them,
// else as words.
std::string word_of(Words words, std::string_view element) {
  // Table words take precedence; a miss falls to parameter_words of the raw element.
  if (const auto word = lookup(words, element)) return std::string(*word);
  return parameter_words(element);
}
std::string word_of(std::initializer_list<Word> words, std::string_view element) {
  return word_of(Words(words.begin(), words.size()), element);
}

// The same where the table lacks it: the element's words after the
// section's ("Filter Slope").
std::string word_in(std::string_view section, std::initializer_list<Word> words,
                    std::string_view element) {
  // Only a miss gets the section before its words. A listed leaf uses the table's full label, so
  // the section is not doubled.
  if (const auto word = lookup(words, element)) return std::string(*word);
  return fmt::format("{} {}", section, parameter_words(element));
}

std::string joined(std::string_view prefix, std::string_view rest) {
  // Empty sides are dropped so no stray space appears: joined("", "Attack") is "Attack",
  // joined("Ve", "Attack") is "Ve Attack".
  if (prefix.empty()) return std::string(rest);
  if (rest.empty()) return std::string(prefix);
  return fmt::format("{} {}", prefix, rest);
}

// "Bands.3" as ("Bands", 3); none without a number after a point.
std::optional<std::pair<std::string_view, unsigned>> numbered(std::string_view step) {
  // The split is at the last point, so "A.B.2" gives ("A.B", 2). No point, or a point at the end,
  // gives none.
  const std::size_t dot = step.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == step.size()) return std::nullopt;
  unsigned n = 0;
  for (const char c : step.substr(dot + 1)) {
    // Any non-digit rejects the step, so "Bands.3a" is not numbered. n is checked before each
    // multiply, so it never exceeds 1000*10+9 = 10009, and one more digit returns none; no
    // unsigned overflow can occur.
    if (c < '0' || c > '9' || n > 1000) return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return std::pair{step.substr(0, dot), n};
}

// The steps of a path that name something: a slot's "Slot/Value" and the
// kind of what it holds ("SimplerFilter") are only how Live stores it.
std::vector<std::string_view> steps_of(std::string_view path) {
  std::vector<std::string_view> steps;
  bool after_value = false;
  // Empty pieces from doubled, leading or trailing slashes are dropped below.
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    // The step right after "Value" is the stored kind and is skipped together with "Value". For
    // example, "Filter/Slot/Value/SimplerFilter/Freq" leaves the steps Filter and Freq.
    if (after_value) {
      after_value = false;
      continue;
    }
    if (step == "Value") {
      after_value = true;
      continue;
    }
    if (step != "Slot" && !step.empty()) steps.push_back(step);
  }
  return steps;
}

// A step as words: "Lfo1" is "Lfo1", "Envelope.0" is "Envelope 1", a
// switch "IsOn" is "On".
std::string step_words(std::string_view step) {
  // Stored indices count from 0 and the words from 1, so "Envelope.0" reads as the words of
  // "Envelope" followed by 1.
  if (const auto n = numbered(step))
    return fmt::format("{} {}", parameter_words(n->first), n->second + 1);
  if (step == "IsOn") return "On";
  return parameter_words(step);
}

// Every step as words: what is said where Live's own name is not known.
std::string all_words(const std::vector<std::string_view>& steps) {
  std::string out;
  // Folds left, so the words keep path order, separated by single spaces and with no leading
  // space.
  for (const std::string_view step : steps) out = joined(out, step_words(step));
  return out;
}

// ---- envelopes: Live names each by a short prefix ("Ve" the volume
// envelope, "Fe" the filter's, "Ae" Operator's oscillator A's) ----------------

constexpr auto kEnvelope = std::to_array<Word>({
    {"AttackTime", "Attack"},
    {"DecayTime", "Decay"},
    {"SustainLevel", "Sustain"},
    {"ReleaseTime", "Release"},
    {"AttackLevel", "Init"},
    {"DecayLevel", "Peak"},
    {"ReleaseLevel", "End"},
    {"AttackSlope", "A Slope"},
    {"DecaySlope", "D Slope"},
    {"ReleaseSlope", "R Slope"},
    {"LoopMode", "Mode"},
    {"LoopTime", "Loop"},
    {"RepeatTime", "Retrig"},
    {"IsOn", "On"},
});

// Prefix "Ve" with leaf "AttackTime" gives "Ve Attack"; a leaf missing from kEnvelope gets
// parameter_words after the prefix.
std::string envelope_name(std::string_view prefix, std::string_view leaf) {
  return joined(prefix, word_of(kEnvelope, leaf));
}

// ---- EQ Eight: "<band> <parameter> <A or B>", its bands counted from 1 ------

std::optional<std::string> eq_eight_name(const std::vector<std::string_view>& steps) {
  static constexpr auto kBand = std::to_array<Word>({{"IsOn", "Filter On"},
                                                     {"Mode", "Filter Type"},
                                                     {"Freq", "Frequency"},
                                                     {"Gain", "Gain"},
                                                     {"Q", "Resonance"}});
  // Needs exactly band, parameter set and leaf. "Bands.3/ParameterA/Freq" gives "4 Frequency A":
  // the band counts from 1, and steps[1].back() is the set's last letter.
  if (steps.size() != 3) return std::nullopt;
  const auto band = numbered(steps[0]);
  if (!band || band->first != "Bands" || (steps[1] != "ParameterA" && steps[1] != "ParameterB"))
    return std::nullopt;
  return fmt::format("{} {} {}", band->second + 1, word_of(kBand, steps[2]), steps[1].back());
}

// ---- a compressor's or filter's side chain: "S/C" ----------------------------

std::optional<std::string> side_chain_name(const std::vector<std::string_view>& steps) {
  static constexpr auto kSideChain =
      std::to_array<Word>({{"OnOff", "S/C On"}, {"DryWet", "S/C Mix"}, {"Volume", "S/C Gain"}});
  static constexpr auto kEq = std::to_array<Word>(
      {{"On", "On"}, {"Mode", "Type"}, {"Freq", "Freq"}, {"Q", "Q"}, {"Gain", "Gain"}});
  if (steps.empty()) return std::nullopt;
  // Any path under "SideChain" is named by its last step alone, at any depth; the side-chain EQ
  // needs exactly two steps.
  if (steps[0] == "SideChain") return word_of(kSideChain, steps.back());
  if (steps[0] == "SideChainEq" && steps.size() == 2)
    return joined("S/C EQ", word_of(kEq, steps[1]));
  return std::nullopt;
}

// ---- Simpler and Sampler ------------------------------------------------------

std::optional<std::string> sampler_name(const std::vector<std::string_view>& steps, bool simpler) {
  if (steps.size() < 2) return std::nullopt;
  const std::string_view section = steps[0];
  const std::string_view leaf = steps.back();
  // The envelopes of the volume, the filter, the pitch and the oscillator.
  const bool envelope = steps.size() >= 3 && steps[steps.size() - 2] == "Envelope";
  if (envelope) {
    std::string_view prefix;
    if (section == "VolumeAndPan") prefix = "Ve";
    if (section == "Filter") prefix = "Fe";
    if (section == "Pitch") prefix = "Pe";
    if (section == "Player" && steps[1] == "SubOsc") prefix = "Oe";
    // An envelope under any other section gets no name here and is left to the later namers.
    if (prefix.empty()) return std::nullopt;
    // The filter's and the pitch's envelope amount is what they take from it.
    if (leaf == "Amount") return fmt::format("{} < Env", prefix);
    return envelope_name(prefix, leaf);
  }
  if (steps.size() == 2 && section == "VolumeAndPan") {
    return word_of({{"Volume", "Volume"},
                    {"Panorama", "Pan"},
                    {"VolumeVelScale", "Vol < Vel"},
                    {"VolumeKeyScale", "Vol < Key"},
                    {"VolumeLfoAmount", "Vol < LFO"},
                    {"PanoramaKeyScale", "Pan < Key"},
                    {"PanoramaRnd", "Pan < Rnd"},
                    {"PanoramaLfoAmount", "Pan < LFO"}},
                   leaf);
  }
  if (steps.size() == 2 && section == "Pitch") {
    return word_of({{"TransposeKey", "Transpose"},
                    {"TransposeFine", "Detune"},
                    {"PitchLfoAmount", "Pitch < LFO"}},
                   leaf);
  }
  // Globals is matched at any depth and keyed by the leaf alone.
  if (section == "Globals") {
    return word_of({{"SpreadAmount", "Spread"},
                    {"PortamentoTime", "Glide Time"},
                    {"PortamentoMode", "Glide Mode"},
                    {"EnvTime", "Time"},
                    {"EnvTimeKeyScale", "Time < Key"}},
                   leaf);
  }
  // Reached with three steps because the step before the leaf is "OneShotEnvelope", not
  // "Envelope", so the envelope branch above did not take it.
  if (steps.size() == 3 && section == "VolumeAndPan" && steps[1] == "OneShotEnvelope") {
    return word_of({{"FadeInTime", "Fade In"}, {"FadeOutTime", "Fade Out"}}, leaf);
  }
  if (steps.size() == 2 && section == "Filter") {
    // Filter leaves not in the table read as "Filter" followed by their words.
    return word_in("Filter",
                   {{"IsOn", "F On"},
                    {"Freq", "Filter Freq"},
                    {"Res", "Filter Res"},
                    {"Type", "Filter Type"},
                    {"Drive", "Filter Drive"},
                    {"Slope", "Filter Slope"},
                    {"ModByVelocity", "Filt < Vel"},
                    {"ModByPitch", "Filt < Key"},
                    {"ModByLfo", "Filt < LFO"}},
                   leaf);
  }
  if (section == "Player" && steps.size() == 3 && steps[1] == "LoopModulators") {
    return word_of({{"SampleStart", "S Start"},
                    {"SampleLength", "S Length"},
                    {"LoopOn", "S Loop On"},
                    {"LoopLength", "S Loop Length"},
                    {"LoopFade", "S Loop Fade"}},
                   leaf);
  }
  if (section == "Player" && steps.size() == 3 && steps[1] == "SubOsc") {
    if (leaf == "IsOn") return std::string("Osc On");
    // "TuneCoarse" gives "O Coarse"; unlisted leaves get "O" followed by their words.
    return joined("O", word_of({{"TuneCoarse", "Coarse"}, {"TuneFine", "Fine"}}, leaf));
  }
  // The LFOs: Simpler has one ("L"), Sampler three ("L 1", then its
  // auxiliary ones "L 2" and "L 3").
  static constexpr auto kLfo = std::to_array<Word>({{"Frequency", "Rate"},
                                                    {"Type", "Wave"},
                                                    {"FrequencyKeyScale", "R < Key"},
                                                    {"RateType", "Sync"},
                                                    {"BeatRate", "Sync Rate"},
                                                    {"StereoMode", "St Mode"},
                                                    {"Retrigger", "Retrig"},
                                                    {"IsOn", "On"}});
  // The Lfo section is matched at any depth and keyed by the leaf; only the prefix differs between
  // Simpler and Sampler.
  if (section == "Lfo") return joined(simpler ? "L" : "L 1", word_of(kLfo, leaf));
  if (const auto aux = numbered(section); aux && aux->first == "AuxLfos") {
    // AuxLfos counted from 0 are shown from 2: "AuxLfos.0" is "L 2", "AuxLfos.1" is "L 3".
    return joined(fmt::format("L {}", aux->second + 2), word_of(kLfo, leaf));
  }
  if (section == "Shaper")
    return joined("Shaper", word_of({{"Amount", "Amt"}, {"IsOn", "On"}}, leaf));
  // None lets nested_parameter_name go on to lfo_name and then to the spelled-out steps.
  return std::nullopt;
}

// ---- Operator: its oscillators lettered A to D --------------------------------

std::optional<std::string> operator_name(const std::vector<std::string_view>& steps) {
  if (steps.size() < 2) return std::nullopt;
  const std::string_view leaf = steps.back();
  // Indices 0 to 3 map to letters A to D. "Operator.4" fails this test and matches none of the
  // sections below, so it ends in none.
  if (const auto osc = numbered(steps[0]); osc && osc->first == "Operator" && osc->second < 4) {
    const char letter = static_cast<char>('A' + osc->second);
    if (steps.size() == 3 && steps[1] == "Envelope")
      return envelope_name(fmt::format("{}e", letter), leaf);
    if (steps.size() == 3 && steps[1] == "Tune") {
      return fmt::format("{} {}", letter,
                         word_of({{"Coarse", "Coarse"},
                                  {"Fine", "Fine"},
                                  {"FixedFrequency", "Fix Freq"},
                                  {"FixedFrequencyMulti", "Fix Freq Mul"}},
                                 leaf));
    }
    if (steps.size() == 2) {
      return fmt::format("Osc-{} {}", letter,
                         word_of({{"Volume", "Level"},
                                  {"IsOn", "On"},
                                  {"VelScale", "Lev < Vel"},
                                  {"WaveForm", "Wave"},
                                  {"Feedback", "Feedb"},
                                  {"Retrigger", "Retrig"}},
                                 leaf));
    }
    // Any other shape under an oscillator gets no name here rather than being tried against the
    // global sections.
    return std::nullopt;
  }
  const std::string_view section = steps[0];
  if (section == "Filter" && steps.size() == 3 && steps[1] == "Envelope")
    return envelope_name("Fe", leaf);
  if (section == "Lfo" && steps.size() == 3 && steps[1] == "LfoEnv")
    return envelope_name("Le", leaf);
  // Only EnvelopeAmount is named apart; the other leaves use the shared envelope table with prefix
  // "Pe".
  if (section == "PitchEnv" && steps.size() == 3 && steps[1] == "PitchEnv") {
    if (leaf == "EnvelopeAmount") return std::string("Pe Amount");
    return envelope_name("Pe", leaf);
  }
  // Every section below is a plain section and leaf pair.
  if (steps.size() != 2) return std::nullopt;
  if (section == "Globals") {
    return word_of({{"SpreadAmount", "Spread"},
                    {"PortamentoTime", "Glide Time"},
                    {"PanoramaKeyScale", "Pan < Key"},
                    {"PanoramaRndScale", "Pan < Rnd"}},
                   leaf);
  }
  if (section == "EnvScale")
    return word_of({{"EnvTime", "Time"}, {"EnvTimeKeyScale", "Time < Key"}}, leaf);
  if (section == "Filter") {
    return word_in("Filter",
                   {{"Frequency", "Filter Freq"},
                    {"Resonance", "Filter Res"},
                    {"Type", "Filter Type"},
                    {"OnOff", "Filter On"},
                    {"EnvelopeAmount", "Fe Amount"}},
                   leaf);
  }
  if (section == "Lfo") {
    // Its parameters' elements repeat the section: "LfoRate" is "LFO Rate".
    std::string_view rest = leaf;
    // The repeated "Lfo" is stripped before lookup: "LfoAmount" becomes "Amount" and gives "LFO
    // Amt".
    if (rest.starts_with("Lfo")) rest.remove_prefix(3);
    return joined("LFO", word_of({{"Amount", "Amt"}, {"RateKeyScale", "R < K"}}, rest));
  }
  return std::nullopt;
}

// ---- Collision: its mallet, noise, two resonators and two LFOs ---------------

std::optional<std::string> collision_name(const std::vector<std::string_view>& steps) {
  // Only section and leaf pairs; sections missing from kSections give none.
  if (steps.size() != 2) return std::nullopt;
  static constexpr auto kSections = std::to_array<Word>({{"Mallet", "Mallet"},
                                                         {"Noise", "Noise"},
                                                         {"Resonator1", "Res 1"},
                                                         {"Resonator2", "Res 2"},
                                                         {"Lfo1", "LFO 1"},
                                                         {"Lfo2", "LFO 2"}});
  const auto section = lookup(kSections, steps[0]);
  if (!section) return std::nullopt;
  const std::string_view leaf = steps[1];
  // The noise's filter leaves are tried first; its other leaves and all other sections use the
  // shared table below.
  if (steps[0] == "Noise") {
    if (const auto filter = lookup(
            {{"FilterType", "Filter Type"}, {"Freq", "Filter Freq"}, {"Q", "Filter Q"}}, leaf))
      return joined(*section, *filter);
  }
  return joined(*section, word_of({{"OnOff", "On/Off"},
                                   {"Transpose", "Tune"},
                                   {"FineTranspose", "Fine Tune"},
                                   {"ListeningXL", "Listening L"},
                                   {"ListeningXR", "Listening R"},
                                   {"HitX", "Hit"},
                                   {"TubeOpening", "Opening"}},
                                  leaf));
}

// ---- an effect's LFO ----------------------------------------------------------

std::optional<std::string> lfo_name(std::string_view device_element,
                                    const std::vector<std::string_view>& steps) {
  // Only a two-step path under "Lfo" is taken. This namer runs for any device whose own namer gave
  // none.
  if (steps.size() != 2 || steps[0] != "Lfo") return std::nullopt;
  const std::string_view leaf = steps[1];
  // Auto Pan is its LFO: its parameters go without the prefix.
  if (device_element == "AutoPan") {
    return word_of({{"LfoAmount", "Amount"},
                    {"LfoShape", "Shape"},
                    {"Type", "Waveform"},
                    {"BeatRate", "Sync Rate"}},
                   leaf);
  }
  // Other devices prefix "LFO": "Lfo/IsOn" gives "LFO On".
  return joined("LFO", word_of({{"Type", "Waveform"},
                                {"RateType", "Sync"},
                                {"BeatRate", "Sync Rate"},
                                {"Quantize", "Quantize On"},
                                {"BeatQuantize", "Quantize Rate"},
                                {"IsOn", "On"}},
                               leaf));
}

// Dry/Wet and Feedback hold a fraction; a value past this is stored otherwise.
constexpr double kMaxFraction = 2.0;

// NaN and infinities fail isfinite, so a change involving one is never shown as a percentage.
bool fraction(double value) {
  return std::isfinite(value) && value >= 0.0 && value <= kMaxFraction;
}

bool has_param(const Device& device, std::string_view name) {
  // Matches the stored element name, so a device that stores LegacyGain is recognized whatever its
  // value.
  return std::any_of(device.params.begin(), device.params.end(),
                     [&](const DeviceParam& p) { return p.name == name; });
}

}  // namespace

// Namers run in a fixed order. EQ Eight's runs only for Eq8. The side-chain namer runs for every
// device, so a "SideChain" path is called "S/C …" on any device. The others run only for their
// element. A path made only of storage steps leaves no steps and is returned unchanged.
std::string nested_parameter_name(std::string_view device_element, std::string_view path) {
  const std::vector<std::string_view> steps = steps_of(path);
  if (steps.empty()) return std::string(path);
  std::optional<std::string> name;
  if (device_element == "Eq8") name = eq_eight_name(steps);
  if (!name) name = side_chain_name(steps);
  if (!name && (device_element == "OriginalSimpler" || device_element == "MultiSampler"))
    name = sampler_name(steps, device_element == "OriginalSimpler");
  if (!name && device_element == "Operator") name = operator_name(steps);
  if (!name && device_element == "Collision") name = collision_name(steps);
  if (!name) name = lfo_name(device_element, steps);
  // Without a match every step is spelled out, so a name is always produced.
  return name ? std::move(*name) : all_words(steps);
}

// Plain, and any value outside the listed enumerators, give an empty view.
std::string_view to_string(ParamUnit unit) {
  switch (unit) {
    case ParamUnit::Percent:
      return "percent";
    case ParamUnit::Decibel:
      return "db";
    case ParamUnit::PercentAsStored:
      return "percent_as_stored";
    case ParamUnit::DecibelAsStored:
      return "db_as_stored";
    case ParamUnit::Plain:
      break;
  }
  return {};
}

std::string_view top_parameter_label(std::string_view device_element, std::string_view param_element) {
  struct Label {
    std::string_view device, element, label;
  };
  static constexpr auto kLabels = std::to_array<Label>({
      {"AutoFilter", "Cutoff", "Frequency"},
      {"AutoFilter", "LfoAmount", "LFO Amount"},
      {"AutoFilter2", "Cutoff", "Frequency"},
      {"AutoFilter2", "LfoAmount", "LFO Amount"},
      {"Compressor2", "Gain", "Output Gain"},
      {"Compressor2", "GainCompensation", "Makeup"},
      {"Compressor2", "LookAhead", "Lookahead"},
      {"Compressor2", "SideEqFreq", "S/C EQ Freq"},
      {"Compressor2", "SideEqGain", "S/C EQ Gain"},
      {"Compressor2", "SideEqMode", "S/C EQ Type"},
      {"Compressor2", "SideEqOn", "S/C EQ On"},
      {"Compressor2", "SideEqQ", "S/C EQ Q"},
      {"Compressor2", "SideListen", "S/C Listen"},
      {"Gate", "FlipMode", "Flip"},
      {"Gate", "Gain", "Floor"},
      {"Gate", "LookAhead", "Lookahead"},
      {"Gate", "SideListen", "S/C Listen"},
      {"GrainDelay", "Freq", "Frequency"},
      {"GrainDelay", "NewDryWet", "Dry/Wet"},
      {"Reverb", "BandFreq", "In Filter Freq"},
      {"Reverb", "BandHighOn", "In HighCut On"},
      {"Reverb", "BandLowOn", "In LowCut On"},
      {"Reverb", "BandWidth", "In Filter Width"},
      {"Reverb", "EarlyReflectModDepth", "ER Spin Amount"},
      {"Reverb", "EarlyReflectModFreq", "ER Spin Rate"},
      {"Reverb", "MixDiffuse", "Diffuse Level"},
      {"Reverb", "MixDirect", "Dry/Wet"},
      {"Reverb", "MixReflect", "Reflect Level"},
      {"Reverb", "PreDelay", "Predelay"},
      {"Reverb", "ShelfHiFreq", "Hi Shelf Freq"},
      {"Reverb", "ShelfHiGain", "Hi Shelf Gain"},
      {"Reverb", "ShelfHighOn", "Hi Shelf On"},
      {"Reverb", "ShelfLoFreq", "Lo Shelf Freq"},
      {"Reverb", "ShelfLoGain", "Lo Shelf Gain"},
      {"Reverb", "ShelfLowOn", "Lo Shelf On"},
      {"Reverb", "SizeModDepth", "Chorus Amount"},
      {"Reverb", "SizeModFreq", "Chorus Rate"},
      {"Reverb", "SpinOn", "ER Spin On"},
      {"Reverb", "StereoSeparation", "Stereo Image"},
      {"Saturator", "BaseDrive", "Base"},
      {"Saturator", "ColorDepth", "Depth"},
      {"Saturator", "ColorFrequency", "Frequency"},
      {"Saturator", "ColorOn", "Color"},
      {"Saturator", "ColorWidth", "Width"},
      {"Saturator", "PostDrive", "Output"},
      {"Saturator", "PreDrive", "Drive"},
  });
  // Needs an exact match of both device and element; every other pair gives an empty view.
  for (const Label& l : kLabels) {
    if (l.device == device_element && l.element == param_element) return l.label;
  }
  return {};
}

ParamUnit nested_parameter_unit(std::string_view device_element, std::string_view path) {
  const std::vector<std::string_view> steps = steps_of(path);
  // Only an Operator oscillator's own Volume counts as dB; every other nested path is Plain.
  if (device_element == "Operator" && steps.size() == 2 && steps[1] == "Volume") {
    const auto osc = numbered(steps[0]);
    if (osc && osc->first == "Operator" && osc->second < 4) return ParamUnit::Decibel;
  }
  return ParamUnit::Plain;
}

ParamUnit parameter_unit(const Device& device, const DeviceParam& param, double from, double to) {
  // Devices that are not built in, and built-in ones whose element starts with "MxDevice", always
  // stay Plain.
  if (device.plugin_format != PluginFormat::AbletonBuiltin ||
      device.plugin_name.starts_with("MxDevice"))
    return ParamUnit::Plain;
  const std::string_view element = device.plugin_name;
  struct Known {
    std::string_view device, param;
    ParamUnit unit;
  };
  static constexpr auto kKnown = std::to_array<Known>({
      // Linear gains, shown in dB.
      {"ChannelEq", "Gain", ParamUnit::Decibel},
      {"Chorus2", "OutputGain", ParamUnit::Decibel},
      {"Collision", "Volume", ParamUnit::Decibel},
      {"Compressor2", "Threshold", ParamUnit::Decibel},
      {"DrumBuss", "OutputGain", ParamUnit::Decibel},
      {"FilterDelay", "DryVolume", ParamUnit::Decibel},
      {"FilterDelay", "Volume1", ParamUnit::Decibel},
      {"FilterDelay", "Volume2", ParamUnit::Decibel},
      {"FilterDelay", "Volume3", ParamUnit::Decibel},
      {"FilterEQ3", "GainHi", ParamUnit::Decibel},
      {"FilterEQ3", "GainLo", ParamUnit::Decibel},
      {"FilterEQ3", "GainMid", ParamUnit::Decibel},
      {"Gate", "Threshold", ParamUnit::Decibel},
      // Levels Live keeps in dB already.
      {"Compressor2", "Gain", ParamUnit::DecibelAsStored},
      {"Eq8", "GlobalGain", ParamUnit::DecibelAsStored},
      {"Gate", "Gain", ParamUnit::DecibelAsStored},
      {"Gate", "Return", ParamUnit::DecibelAsStored},
      {"GlueCompressor", "Makeup", ParamUnit::DecibelAsStored},
      {"GlueCompressor", "Threshold", ParamUnit::DecibelAsStored},
      {"Limiter", "Ceiling", ParamUnit::DecibelAsStored},
      {"Limiter", "Gain", ParamUnit::DecibelAsStored},
      {"MultibandDynamics", "OutputGain", ParamUnit::DecibelAsStored},
      {"Saturator", "PostDrive", ParamUnit::DecibelAsStored},
      {"Saturator", "PreDrive", ParamUnit::DecibelAsStored},
      {"Tube", "PreDrive", ParamUnit::DecibelAsStored},
      // Overdrive keeps its Dry/Wet from 0 to 100.
      {"Overdrive", "DryWet", ParamUnit::PercentAsStored},
  });
  // The table is checked first, so Overdrive's DryWet keeps its fixed unit instead of going
  // through the fraction test below.
  for (const Known& k : kKnown) {
    if (k.device == element && k.param == param.name) return k.unit;
  }
  const bool dry_wet = param.name == "DryWet" || (element == "Reverb" && param.name == "MixDirect") ||
                       (element == "GrainDelay" && param.name == "NewDryWet");
  if (dry_wet || param.name == "Feedback") {
    // Percent only when both ends lie from 0 to 2. A change of 0.5 to 0.75 is Percent; 0.5 to 50
    // stays Plain because 50 is out of range.
    return fraction(from) && fraction(to) ? ParamUnit::Percent : ParamUnit::Plain;
  }
  // Utility's gain, as a factor (value_in_current_unit).
  if (param.name == "Gain" && element == "StereoGain") return ParamUnit::Decibel;
  return ParamUnit::Plain;
}

double value_in_current_unit(const Device& device, const DeviceParam& param) {
  // Live 8 and 9 keep Utility's gain in dB; Live 10 on as a factor, and
  // the dB of the older Live beside it as LegacyGain.
  if (device.plugin_format == PluginFormat::AbletonBuiltin && device.plugin_name == "StereoGain" &&
      param.name == "Gain" && !has_param(device, "LegacyGain"))
    return std::pow(10.0, param.value / 20.0);
  return param.value;
}

}  // namespace tarno::models
