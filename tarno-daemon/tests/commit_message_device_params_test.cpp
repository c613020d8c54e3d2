// A device's parameters below its top level are told by Live's names for
// them (EQ Eight's bands, Simpler's and Sampler's envelopes and filter,
// Operator's oscillators, Collision's mallet), on a track, in racks (a Drum
// Rack's pads and return chains) and on the main track; a sample dropped on
// a device that holds its own is told by its files; Dry/Wet, Feedback, a
// threshold and Utility's gain read in the unit Live shows. Each row is two
// saves of a real set, the value written as Live writes it (in Manual, in
// Live 8's first arranger event, in both in Live 9), committed by the
// running daemon.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fixtures/message_replay.hpp"

namespace tarno {
namespace {

using testing::edit_after;
using testing::live9_value;
using testing::ReplayRow;
using testing::unchanged;

// Live 8: "17 MIDI" (Id 11) plays an Operator, "8 MIDI" (Id 7) a Collision.
constexpr std::string_view kLive8 =
    "sets/offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als";
// Live 9.0: "2-Drum Rack" (Id 8) holds a Drum Rack of racks of Simplers.
constexpr std::string_view kLive9 =
    "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.0.1.als";
// Live 9.6: "1-Pro-53" (Id 20) holds a Compressor.
constexpr std::string_view kLive96 =
    "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.6.0.als";
// Live 9.7: "piano" (Id 13) holds a rack "Grand Piano" with a Utility.
constexpr std::string_view kLive97 =
    "sets/offlinemark__dawtool__tests_als_live9_live9-patch-2-0point.als";
// Live 10.0: "Bass" (Id 105) plays a Sampler; an EQ Eight on the main track.
constexpr std::string_view kLive10 =
    "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_10.0.1.als";
// Live 11.0: "snr2" (Id 107) holds an EQ Eight; the return "B-Bass Send
// Stack-1" (Id 80) a rack with a Saturator.
constexpr std::string_view kLive11 =
    "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als";
// Live 11.2: the return "B-Delay" (Id 3) holds a Delay.
constexpr std::string_view kLive112 =
    "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.2.10.als";
// Live 11.0: the Drum Rack of track 164 has a return chain holding a rack
// with a Glue Compressor.
constexpr std::string_view kTemplate = "sets/thekeypals__ableton-live-project-template__v0.1.als";
// Live 12.2: "2-100_SoulShufflebreak_01_SP_4" (Id 13) plays a Simpler.
constexpr std::string_view kLive12 =
    "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_12.2.6.als";
// Live 12.3: "Kick" (Id 21) holds a Utility at +3 dB.
constexpr std::string_view kMichelle =
    "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Michelle-12.3.als";

// Live 12 writes more attributes after a track's Id.
constexpr std::string_view kSimpler12 = "<MidiTrack Id=\"13\" ";

// The Live 12 Simpler's sample as another file in the same folder, or the
// same file in another folder.
std::string simpler_sample(std::string xml, std::string_view from, std::string_view to) {
  xml = edit_after(std::move(xml), {kSimpler12, "<SampleRef>", "<RelativePath "}, from, to);
  return edit_after(std::move(xml), {kSimpler12, "<SampleRef>", "<Path "}, from, to);
}

std::vector<ReplayRow> rows() {
  return {
      // ---- parameters below a device's top level, by Live's names ----
      {"EqEightBandOnATrack",
       kLive11,
       unchanged,
       [](std::string x) {
         return edit_after(
             std::move(x),
             {"<AudioTrack Id=\"107\">", "<Eq8 Id=\"1\">", "<Bands.1>", "<ParameterA>", "<Gain>"},
             "<Manual Value=\"5.33057833\" />", "<Manual Value=\"-3\" />");
       },
       {"~ Device param: \"EQ Eight\" on \"snr2\" — 2 Gain A 5.33 → -3.00"}},
      {"EqEightOnTheMainTrack",
       kLive10,
       unchanged,
       [](std::string x) {
         return edit_after(
             std::move(x),
             {"<MasterTrack>", "<Eq8 Id=\"4\">", "<Bands.0>", "<ParameterA>", "<Freq>"},
             "<Manual Value=\"30\" />", "<Manual Value=\"80\" />");
       },
       {"~ Device param: \"EQ Eight\" on the main track — 1 Frequency A 30.00 → 80.00"}},
      {"SimplerAmpEnvelope",
       kLive12,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x),
                           {kSimpler12, "<VolumeAndPan>", "<Envelope>", "<AttackTime>"},
                           "<Manual Value=\"0.1000000015\" />", "<Manual Value=\"25\" />");
       },
       {"~ Device param: \"Simpler\" on \"2-100_SoulShufflebreak_01_SP_4\" — Ve Attack 0.10 → "
        "25.00"}},
      {"SamplerFilterInItsSlot",
       kLive10,
       unchanged,
       [](std::string x) {
         return edit_after(
             std::move(x),
             {"<MidiTrack Id=\"105\">", "<MultiSampler Id=\"2\">", "<SimplerFilter ", "<Freq>"},
             "<Manual Value=\"22000\" />", "<Manual Value=\"800\" />");
       },
       {"~ Device param: \"Sampler\" on \"Bass\" — Filter Freq 22000.00 → 800.00"}},
      {"SimplerOnADrumRackPadInEventAndManual",
       kLive9,
       unchanged,
       [](std::string x) {
         return live9_value(
             std::move(x),
             {"<MidiTrack Id=\"8\">", "<OriginalSimpler Id=\"0\">", "<VolumeAndPan>", "<Volume>"},
             "-6");
       },
       {"~ Device param: \"Simpler\" in \"Instrument Rack\" in \"Drum Rack\" on \"2-Drum Rack\" — "
        "Volume -17.44 → -6.00"}},
      {"OperatorOscillatorInItsArrangerEvent",
       kLive8,
       unchanged,
       [](std::string x) {
         return edit_after(
             std::move(x),
             {"<MidiTrack Id=\"11\">", "<Operator Id=\"0\">", "<Operator.0>", "<AttackTime>"},
             "Value=\"0.1000000015\"", "Value=\"2.5\"");
       },
       {"~ Device param: \"Operator\" on \"17 MIDI\" — Ae Attack 0.10 → 2.50"}},
      {"CollisionMalletInItsArrangerEvent",
       kLive8,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x),
                           {"<MidiTrack Id=\"7\">", "<Collision Id=\"8\">", "<Mallet>", "<Volume>"},
                           "Value=\"0.7265625\"", "Value=\"0.5\"");
       },
       {"~ Device param: \"Collision\" on \"8 MIDI\" — Mallet Volume 0.73 → 0.50"}},
      {"OnADrumRackReturnChain",
       kTemplate,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x),
                           {"<MidiTrack Id=\"164\">", "<ReturnBranch Id=\"2\">",
                            "<GlueCompressor Id=\"3\">", "<SideChainEq>", "<Freq>"},
                           "<Manual Value=\"200\" />", "<Manual Value=\"120\" />");
       },
       {"~ Device param: \"Glue Compressor\" in \"Audio Effect Rack\" in \"808 Core Kit\" on "
        "\"Blank MIDI\" — "
        "S/C EQ Freq 200.00 → 120.00"}},

      // ---- a device's own sample replaced ----
      {"SimplerSampleLive12",
       kLive12,
       unchanged,
       [](std::string x) { return simpler_sample(std::move(x), "p45753.wav\"", "Snare 2.wav\""); },
       {"~ Sample replaced: \"Simpler\" on \"2-100_SoulShufflebreak_01_SP_4\" — p45753.wav → Snare "
        "2.wav"}},
      {"DrumRackPadSampleLive9",
       kLive9,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x),
                           {"<MidiTrack Id=\"8\">", "<OriginalSimpler Id=\"0\">", "<SampleRef>"},
                           "<Name Value=\"p64616.wav\" />", "<Name Value=\"kick.wav\" />");
       },
       {"~ Sample replaced: \"Simpler\" in \"Instrument Rack\" in \"Drum Rack\" on \"2-Drum Rack\" "
        "— p64616.wav → kick.wav"}},
      {"SamplerZoneSampleLive10",
       kLive10,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x),
                           {"<MidiTrack Id=\"105\">", "<MultiSampler Id=\"2\">", "<SampleRef>"},
                           "<Name Value=\"p29989.wav\" />", "<Name Value=\"snare.wav\" />");
       },
       {"~ Sample replaced: \"Sampler\" on \"Bass\" — p29989.wav → snare.wav"}},
      // The same file found in another folder (the project moved) is no
      // other sample.
      {"SameSampleInAnotherFolder",
       kLive12,
       unchanged,
       [](std::string x) {
         return simpler_sample(std::move(x), "Imported/p45753.wav\"", "Moved/p45753.wav\"");
       },
       {"no musical change detected"}},

      // ---- values in the unit Live shows ----
      {"DryWetInPercent",
       kLive112,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<ReturnTrack Id=\"3\">", "<Delay Id=\"7\">", "<DryWet>"},
                           "<Manual Value=\"1\" />", "<Manual Value=\"0.5\" />");
       },
       {"~ Device param: \"Delay\" on \"B-Delay\" — Dry/Wet 100 % → 50 %"}},
      {"FeedbackInPercent",
       kLive112,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x),
                           {"<ReturnTrack Id=\"3\">", "<Delay Id=\"7\">", "<Feedback>"},
                           "<Manual Value=\"0.2099999934\" />", "<Manual Value=\"0.5\" />");
       },
       {"~ Device param: \"Delay\" on \"B-Delay\" — Feedback 21 % → 50 %"}},
      {"APercentLivesRoundingHidesGetsDigits",
       kLive112,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<ReturnTrack Id=\"3\">", "<Delay Id=\"7\">", "<DryWet>"},
                           "<Manual Value=\"1\" />", "<Manual Value=\"0.998\" />");
       },
       {"~ Device param: \"Delay\" on \"B-Delay\" — Dry/Wet 100.0 % → 99.8 %"}},
      {"DryWetInARack",
       kLive11,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x),
                           {"<ReturnTrack Id=\"80\">", "<Saturator Id=\"8\">", "<DryWet>"},
                           "<Manual Value=\"1\" />", "<Manual Value=\"0.25\" />");
       },
       {"~ Device param: \"Saturator\" in \"Bass Send Stack-1\" on \"B-Bass Send Stack-1\" — "
        "Dry/Wet 100 % → 25 %"}},
      {"CompressorThresholdInDbInEventAndManual",
       kLive96,
       unchanged,
       [](std::string x) {
         return live9_value(std::move(x),
                            {"<MidiTrack Id=\"20\">", "<Compressor2 Id=\"3\">", "<Threshold>"},
                            "0.5");
       },
       {"~ Device param: \"Compressor\" on \"1-Pro-53\" — Threshold -11.0 dB → -6.02 dB"}},
      {"UtilityGainInDbLive12",
       kMichelle,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x),
                           {"<AudioTrack Id=\"21\" ", "<StereoGain Id=\"1\">", "<Gain>"},
                           "<Manual Value=\"1.41253757\" />", "<Manual Value=\"0.5\" />");
       },
       {"~ Device param: \"Utility\" on \"Kick\" — Gain 3.00 dB → -6.02 dB"}},
      {"UtilityGainToSilence",
       kMichelle,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x),
                           {"<AudioTrack Id=\"21\" ", "<StereoGain Id=\"1\">", "<Gain>"},
                           "<Manual Value=\"1.41253757\" />", "<Manual Value=\"0\" />");
       },
       {"~ Device param: \"Utility\" on \"Kick\" — Gain 3.00 dB → -inf dB"}},
      // Live 9 keeps Utility's gain in dB: told in dB as a later Live's.
      {"Live9UtilityGainInDb",
       kLive97,
       unchanged,
       [](std::string x) {
         return live9_value(std::move(x),
                            {"<MidiTrack Id=\"13\">", "<StereoGain Id=\"2\">", "<Gain>"}, "3");
       },
       {"~ Device param: \"Utility\" in \"Grand Piano\" on \"piano\" — Gain 0.00 dB → 3.00 dB"}},
      {"Live9UtilityGainDownInDb",
       kLive97,
       unchanged,
       [](std::string x) {
         return live9_value(std::move(x),
                            {"<MidiTrack Id=\"13\">", "<StereoGain Id=\"2\">", "<Gain>"}, "-35");
       },
       {"~ Device param: \"Utility\" in \"Grand Piano\" on \"piano\" — Gain 0.00 dB → -35.0 dB"}},
  };
}

class CommitMessageDeviceParams : public testing::ReplayRowTest {};

TEST_P(CommitMessageDeviceParams, SaysWhatChangedInLivesWords) { testing::replay_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(RealSets, CommitMessageDeviceParams, ::testing::ValuesIn(rows()),
                         testing::row_name);

}  // namespace
}  // namespace tarno
