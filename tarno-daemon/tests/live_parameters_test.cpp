// Live's own names for parameters below a device's top level, and the unit
// Live shows a value in, with the texts of a change in that unit.

#include "models/live_parameters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "models/delta.hpp"
#include "models/display_numbers.hpp"

namespace tarno::models {
namespace {

// Each case gives a device element and a slash path below the device; zero-based indices become
// one-based labels (Bands.0 → "1", Operator.9 → "10"). Paths with no known Live name fall back to
// the words of each part, and a non-numeric index such as "Bands.x" stays as written.
TEST(NestedParameterName, LivesNamesAndWordsWhereItHasNone) {
  struct Case {
    // device is the device's element name, path the parameter's path below the device's top level,
    // and want the label Live shows.
    std::string device, path, want;
  };
  const std::vector<Case> cases = {
      // EQ Eight's bands count from 1; A is the curve Stereo mode edits.
      {"Eq8", "Bands.1/ParameterA/Gain", "2 Gain A"},
      {"Eq8", "Bands.0/ParameterB/IsOn", "1 Filter On B"},
      {"Eq8", "Bands.7/ParameterA/Freq", "8 Frequency A"},
      {"Eq8", "Bands.3/ParameterA/Q", "4 Resonance A"},
      // Simpler and Sampler: envelopes by their prefix, what sits in a slot
      // by its section.
      {"OriginalSimpler", "VolumeAndPan/Envelope/AttackTime", "Ve Attack"},
      {"OriginalSimpler", "VolumeAndPan/Volume", "Volume"},
      {"OriginalSimpler", "VolumeAndPan/Panorama", "Pan"},
      {"MultiSampler", "Filter/Slot/Value/SimplerFilter/Envelope/DecayLevel", "Fe Peak"},
      {"MultiSampler", "Filter/Slot/Value/SimplerFilter/Freq", "Filter Freq"},
      {"MultiSampler", "Filter/Slot/Value/SimplerFilter/CircuitLpHp", "Filter Circuit Lp Hp"},
      {"OriginalSimpler", "Pitch/Envelope/Slot/Value/SimplerPitchEnvelope/Amount", "Pe < Env"},
      {"OriginalSimpler", "Player/LoopModulators/SampleStart", "S Start"},
      {"OriginalSimpler", "Lfo/Slot/Value/SimplerLfo/Frequency", "L Rate"},
      {"MultiSampler", "Lfo/Slot/Value/SimplerLfo/Frequency", "L 1 Rate"},
      {"MultiSampler", "AuxLfos.1/Slot/Value/SimplerAuxLfo/Frequency", "L 3 Rate"},
      // Operator's oscillators are lettered.
      {"Operator", "Operator.0/Volume", "Osc-A Level"},
      {"Operator", "Operator.2/Envelope/ReleaseTime", "Ce Release"},
      {"Operator", "Operator.3/Tune/Coarse", "D Coarse"},
      {"Operator", "Lfo/LfoRate", "LFO Rate"},
      {"Operator", "Filter/Slope", "Filter Slope"},
      // Collision's sections.
      {"Collision", "Mallet/Volume", "Mallet Volume"},
      {"Collision", "Resonator2/FineTranspose", "Res 2 Fine Tune"},
      {"Collision", "Noise/Freq", "Noise Filter Freq"},
      // Side chains and effects' LFOs, whatever the device.
      {"Compressor2", "SideChainEq/Mode", "S/C EQ Type"},
      {"GlueCompressor", "SideChain/RoutedInput/Volume", "S/C Gain"},
      {"AutoFilter", "Lfo/Type", "LFO Waveform"},
      {"AutoPan", "Lfo/LfoAmount", "Amount"},
      // Where Live's name is not known: the words of every part.
      {"UltraAnalog", "SignalChain1/Envelope.0/AttackTime", "Signal Chain1 Envelope 1 Attack Time"},
      {"Phaser", "EnvelopeFollower/IsOn", "Envelope Follower On"},
      {"Eq8", "Bands.x/ParameterA/Gain", "Bands.x Parameter A Gain"},
      {"Operator", "Operator.9/Volume", "Operator 10 Volume"},
  };
  for (const Case& c : cases) {
    // Tags any failing expectation with its device and path, so the failing row is known inside
    // the loop.
    SCOPED_TRACE(c.device + " " + c.path);
    EXPECT_EQ(nested_parameter_name(c.device, c.path), c.want);
  }
}

// parameter_unit decides from the device, the parameter name and the change's two stored values.
// Echo's Feedback going to 1.5 stays Percent, while Vocoder's DryWet at 50 and 75 reads Plain, so
// the values alone can rule out a fraction unit.
TEST(ParameterUnit, OnlyWhereLivesUnitIsKnown) {
  // Builds a device with the given element and format (Ableton built-in unless given) and one
  // DeviceParam per name; the names are moved out of the by-value vector.
  const auto device = [](std::string element, std::vector<std::string> params,
                         PluginFormat format = PluginFormat::AbletonBuiltin) {
    Device d{.plugin_name = std::move(element), .plugin_format = format};
    for (std::string& name : params) d.params.push_back(DeviceParam{.name = std::move(name)});
    return d;
  };
  struct Case {
    Device device;
    std::string param;
    // The stored values before and after the change, in the set's own numbers.
    double from, to;
    ParamUnit want;
  };
  const std::vector<Case> cases = {
      {device("Delay", {"DryWet"}), "DryWet", 1, 0.5, ParamUnit::Percent},
      {device("Echo", {"Feedback"}), "Feedback", 0.2, 1.5, ParamUnit::Percent},
      // A value past a fraction's range is not stored as one.
      {device("Vocoder", {"DryWet"}), "DryWet", 50, 75, ParamUnit::Plain},
      {device("Compressor2", {"Threshold"}), "Threshold", 0.5, 0.25, ParamUnit::Decibel},
      {device("Gate", {"Threshold"}), "Threshold", 0.5, 0.25, ParamUnit::Decibel},
      // Reverb's and Grain Delay's Dry/Wet under their own elements.
      {device("Reverb", {"MixDirect"}), "MixDirect", 1, 0.3, ParamUnit::Percent},
      {device("GrainDelay", {"NewDryWet"}), "NewDryWet", 0.5, 1, ParamUnit::Percent},
      {device("Reverb", {"MixReflect"}), "MixReflect", 1, 0.3, ParamUnit::Plain},
      // Levels the set keeps in dB already, and Overdrive's Dry/Wet in %.
      {device("GlueCompressor", {"Threshold"}), "Threshold", -10, -20, ParamUnit::DecibelAsStored},
      {device("Limiter", {"Gain"}), "Gain", 0, 6, ParamUnit::DecibelAsStored},
      {device("Compressor2", {"Gain"}), "Gain", 0, -3, ParamUnit::DecibelAsStored},
      {device("Overdrive", {"DryWet"}), "DryWet", 100, 30, ParamUnit::PercentAsStored},
      {device("Overdrive", {"Drive"}), "Drive", 50, 30, ParamUnit::Plain},
      {device("FilterEQ3", {"GainLo"}), "GainLo", 1, 0.5, ParamUnit::Decibel},
      {device("ChannelEq", {"Gain"}), "Gain", 1, 4, ParamUnit::Decibel},
      // Utility's gain, read as a factor whichever Live wrote it.
      {device("StereoGain", {"Gain", "LegacyGain"}), "Gain", 1, 0.5, ParamUnit::Decibel},
      {device("StereoGain", {"Gain"}), "Gain", 1, 1.41, ParamUnit::Decibel},
      // A plug-in's or Max device's own parameters keep their numbers.
      {device("PluginDevice", {"DryWet"}, PluginFormat::VST3), "DryWet", 1, 0.5, ParamUnit::Plain},
      {device("MxDeviceAudioEffect", {"DryWet"}), "DryWet", 1, 0.5, ParamUnit::Plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device.plugin_name + " " + c.param);
    // Only the parameter's name is passed; the device's own parameter list matters too, as the
    // StereoGain rows with and without LegacyGain show.
    EXPECT_EQ(parameter_unit(c.device, DeviceParam{.name = c.param}, c.from, c.to), c.want);
  }
}

// Operator's oscillator volumes at indices 0 and 3 read in dB; index 9 lies past the four lettered
// oscillators and reads Plain, matching its fallback name "Operator 10 Volume". Envelope times and
// Collision's Mallet volume stay Plain.
TEST(ParameterUnit, NestedOnlyWhereLivesUnitIsKnown) {
  EXPECT_EQ(nested_parameter_unit("Operator", "Operator.0/Volume"), ParamUnit::Decibel);
  EXPECT_EQ(nested_parameter_unit("Operator", "Operator.3/Volume"), ParamUnit::Decibel);
  EXPECT_EQ(nested_parameter_unit("Operator", "Operator.9/Volume"), ParamUnit::Plain);
  EXPECT_EQ(nested_parameter_unit("Operator", "Operator.0/Envelope/AttackTime"), ParamUnit::Plain);
  EXPECT_EQ(nested_parameter_unit("Collision", "Mallet/Volume"), ParamUnit::Plain);
}

// An empty result means Live's label is the element's own words, so callers fall back to those. A
// known element under another device gives no label.
TEST(TopParameterLabel, LivesLabelWhereItIsNotTheElementsWords) {
  EXPECT_EQ(top_parameter_label("Reverb", "MixDirect"), "Dry/Wet");
  EXPECT_EQ(top_parameter_label("GrainDelay", "NewDryWet"), "Dry/Wet");
  EXPECT_EQ(top_parameter_label("AutoFilter", "Cutoff"), "Frequency");
  EXPECT_EQ(top_parameter_label("Compressor2", "SideListen"), "S/C Listen");
  // The element alone does not say it: another device's Cutoff is its own.
  EXPECT_EQ(top_parameter_label("Reverb", "Cutoff"), "");
  EXPECT_EQ(top_parameter_label("Reverb", "DecayTime"), "");
}

// Live 8 and 9 keep Utility's gain in dB, later Lives as a factor beside
// the dB (LegacyGain): read in the unit of the Live that wrote it.
TEST(ParameterUnit, ValueInTheUnitOfTodaysLive) {
  // Builds Utility (element StereoGain) with Gain, plus LegacyGain when legacy is set;
  // LegacyGain's presence is what marks the later Lives' factor storage.
  const auto utility = [](bool legacy, PluginFormat format = PluginFormat::AbletonBuiltin) {
    Device d{.plugin_name = "StereoGain", .plugin_format = format, .params = {DeviceParam{.name = "Gain"}}};
    if (legacy) d.params.push_back(DeviceParam{.name = "LegacyGain"});
    return d;
  };
  struct Case {
    Device device;
    std::string param;
    double stored, want;
  };
  // Without LegacyGain, Gain is stored in dB and becomes the factor 10^(dB/20): for example 0 → 1
  // and 6 → about 1.995. With LegacyGain, Gain is already a factor and passes through unchanged.
  // LegacyGain itself, other parameters and plug-in formats also pass through.
  const std::vector<Case> cases = {
      {utility(false), "Gain", 0, 1},
      {utility(false), "Gain", 6, std::pow(10.0, 6.0 / 20.0)},
      {utility(false), "Gain", -35, std::pow(10.0, -35.0 / 20.0)},
      {utility(true), "Gain", 0.5, 0.5},
      {utility(true), "LegacyGain", -6, -6},
      {utility(false), "Panorama", 0.25, 0.25},
      {utility(false, PluginFormat::VST2), "Gain", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param + " " + std::to_string(c.stored));
    // EXPECT_DOUBLE_EQ allows a few ULPs, since each want is itself computed with std::pow.
    EXPECT_DOUBLE_EQ(value_in_current_unit(c.device, DeviceParam{.name = c.param, .value = c.stored}), c.want);
  }
}

TEST(ParameterUnit, ChangesReadAsLiveShowsThem) {
  // As these cases show, dB magnitudes of 10 or more get one decimal and smaller ones two. A third
  // decimal is used where two would print -3.00 on both sides.
  EXPECT_EQ(db_change_text(-25.0, -10.0), "-25.0 dB → -10.0 dB");
  EXPECT_EQ(db_change_text(0.0, -3.0), "0.00 dB → -3.00 dB");
  EXPECT_EQ(db_change_text(-3.0, -3.001), "-3.000 dB → -3.001 dB");
  // Fractions print as whole percents (0.5 → 50 %) unless that would hide the change: 0.5 → 0.502
  // needs one decimal to show 50.2. Values above 1 are allowed, as 1.5 → 150 % shows.
  EXPECT_EQ(percent_change_text(0.5, 0.75), "50 % → 75 %");
  EXPECT_EQ(percent_change_text(0.5, 0.502), "50.0 % → 50.2 %");
  EXPECT_EQ(percent_change_text(0.0, 1.5), "0 % → 150 %");
  // gain_change_text takes factors: 20·log10(0.5) ≈ -6.02. 0.0003162277571 gives -70.0, and 0.0002
  // gives about -73.98, which prints -74.0.
  EXPECT_EQ(gain_change_text(1.0, 0.5), "0.00 dB → -6.02 dB");
  // No fader floor: a threshold at -70 dB reads as such.
  EXPECT_EQ(gain_change_text(0.0003162277571, 0.0002), "-70.0 dB → -74.0 dB");
  // A factor of zero has no finite dB, so it prints -inf.
  EXPECT_EQ(gain_change_text(1.0, 0.0), "0.00 dB → -inf dB");

  using D = SemanticDelta;
  // An empty NameMap leaves ids unnamed, so the summary reads "device 7 on track 12".
  const NameMap names;
  // An empty track with main set places the device on the main track; names supplies the quoted
  // label "Simpler".
  const D::DevicePlace simpler{.track = {}, .main = true, .path = {"3"}, .names = {"Simpler"}};
  // Percent turns the stored 1.0 and 0.25 into 100 % and 25 %.
  EXPECT_EQ(SemanticDelta(D::DeviceParamChanged{.track = {"12"},
                                                .device = {"7"},
                                                .param = "DryWet",
                                                .from = 1.0,
                                                .to = 0.25,
                                                .unit = ParamUnit::Percent})
                .display_summary(names),
            "~ Device param: device 7 on track 12 — DryWet 100 % → 25 %");
  // Decibel here treats 1.0 and 0.5 as factors, giving the same text as gain_change_text(1.0,
  // 0.5).
  EXPECT_EQ(SemanticDelta(D::DeviceDetailChanged{.at = simpler,
                                                 .what = D::Detail::Param,
                                                 .param = "Gain",
                                                 .from = 1.0,
                                                 .to = 0.5,
                                                 .unit = ParamUnit::Decibel})
                .display_summary(names),
            "~ Device param: \"Simpler\" on the main track — Gain 0.00 dB → -6.02 dB");
  // An empty from_sample means the device held no sample before; the summary then reads "no
  // sample".
  const SemanticDelta replaced = D::DeviceDetailChanged{
      .at = simpler, .what = D::Detail::SampleReplaced, .from_sample = "", .to_sample = "kick.wav"};
  EXPECT_EQ(replaced.display_summary(names),
            "~ Sample replaced: \"Simpler\" on the main track — no sample → kick.wav");
  EXPECT_EQ(replaced.category(), "Device settings");
  // serialize writes every field of DeviceDetailChanged in a fixed order, including the unused
  // param, from and to of a sample replacement, so the JSON is compared as exact text.
  EXPECT_EQ(
      replaced.serialize(),
      R"({"DeviceDetailChanged":{"at":{"track":"","main":true,"path":["3"],"names":["Simpler"]},)"
      R"("what":"SampleReplaced","param":"","from":0.0,"to":0.0,"from_sample":"","to_sample":"kick.wav"}})");
  // DeviceParamChanged carries a unit field, serialized as "db" for ParamUnit::Decibel.
  EXPECT_EQ(
      SemanticDelta(D::DeviceParamChanged{.track = {"12"},
                                          .device = {"7"},
                                          .param = "Threshold",
                                          .from = 1.0,
                                          .to = 0.5,
                                          .unit = ParamUnit::Decibel})
          .serialize(),
      R"({"DeviceParamChanged":{"track":"12","device":"7","param":"Threshold","from":1.0,"to":0.5,"unit":"db"}})");
}

}  // namespace
}  // namespace tarno::models
