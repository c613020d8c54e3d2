// A save that changes what is heard says what changed and where: send
// levels, devices inside racks and the chains they sit on, plug-ins' own
// parameters and saved state, Max for Live devices, the main track's
// devices, tracks moved into or out of groups. What changes nothing heard
// (a device or chain renamed, a solo) stays "no musical change detected".
// Each row is two saves of a real set, edited as Live writes the value
// (in Manual, or in Live 8's first arranger event), committed by the
// running daemon.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/message_replay.hpp"

namespace tarno {
namespace {

using testing::edit_after;
using testing::element_at;
using testing::live9_value;
using testing::replace_once;
using testing::ReplayRow;
using testing::unchanged;

// Live 11.3: tracks "1-MIDI" and "2-MIDI" each with a rack holding an EQ
// Eight on the chain "EQ Eight"; return "A-Gated Verb Send" with a rack of
// a rack and two VST2 plug-ins (ValhallaVintageVerb, RoughRider3).
constexpr std::string_view kFoo = "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Foo_Project_Foo.als";
// Live 12.3: "7-Diva" holds a Max for Live MIDI effect.
constexpr std::string_view kMichelle =
    "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Michelle-12.3.als";
// Live 8: unnamed tracks in a group, a drum rack "offline rack" of racks on
// the seventh track, two returns.
constexpr std::string_view kLive8 = "sets/offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als";

// Live 9.0: "2-Drum Rack" and "3-Drum Rack" in "1-Group", returns
// "A-Return" and "B-Return".
constexpr std::string_view kLive9 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.0.1.als";

constexpr std::string_view kTrack1 = "<MidiTrack Id=\"16\">";
constexpr std::string_view kReturnA = "<ReturnTrack Id=\"2\">";
constexpr std::string_view kValhalla = "<PluginDevice Id=\"1\">";

// A new value of the parameter element `param` (its first Manual) in the EQ
// Eight of the rack copied onto the main track.
std::string main_eq(std::string xml, std::string_view param, std::string_view from,
                    std::string_view to) {
  return edit_after(testing::with_rack_on_main_track(std::move(xml)), {"<MasterTrack>", "<Eq8 Id=\"0\">", param},
                    from, to);
}

// The chain "EQ Eight" of the rack on "1-MIDI" copied beside it as "Bass".
std::string with_bass_chain(std::string xml) {
  const auto at = element_at(xml, "<AudioEffectBranch Id=\"0\">", "</AudioEffectBranch>", xml.find(kTrack1));
  if (!at) return xml;
  std::string chain = xml.substr(at->first, at->second - at->first);
  chain = replace_once(std::move(chain), "<AudioEffectBranch Id=\"0\">", "<AudioEffectBranch Id=\"1\">");
  chain = replace_once(std::move(chain), "<EffectiveName Value=\"EQ Eight\" />", "<EffectiveName Value=\"Bass\" />");
  chain = replace_once(std::move(chain), "<UserName Value=\"\" />", "<UserName Value=\"Bass\" />");
  return xml.insert(at->second, chain);
}

// The first element opening with `open` after the anchors taken out.
std::string without(std::string xml, std::initializer_list<std::string_view> anchors,
                    std::string_view open, std::string_view close) {
  std::size_t from = 0;
  for (std::string_view anchor : anchors) from = xml.find(anchor, from);
  const auto at = element_at(xml, open, close, from == std::string::npos ? xml.size() : from);
  return at ? xml.erase(at->first, at->second - at->first) : xml;
}

std::vector<ReplayRow> rows() {
  // The racks show the presets they were loaded from, as in Live's title bars.
  const std::string rack = "\"eq8\"";
  const std::string verb_rack = "\"Gated Verb Send\"";
  return {
      {"SendOnATrack", kFoo, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kTrack1, "<TrackSendHolder Id=\"0\">"},
                           "<Manual Value=\"0.0003162277571\" />", "<Manual Value=\"0.5\" />");
       },
       {"~ Send level: \"1-MIDI\" — Send A (\"A-Gated Verb Send\") -inf dB → -6.02 dB"}},
      {"SendOnAReturn", kFoo, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kReturnA, "<TrackSendHolder Id=\"1\">"},
                           "<Manual Value=\"0.0003162277571\" />", "<Manual Value=\"0.25\" />");
       },
       {"~ Send level: \"A-Gated Verb Send\" — Send B (\"B-Large Reverb Send\") -inf dB → -12.0 dB"}},
      {"DeviceParamInARack", kFoo, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kTrack1, "<Eq8 Id=\"0\">", "<Scale>"},
                           "<Manual Value=\"1\" />", "<Manual Value=\"0.5\" />");
       },
       {"~ Device param: \"EQ Eight\" in " + rack + " on \"1-MIDI\" — Scale 1.00 → 0.50"}},
      {"DeviceSwitchInARack", kFoo, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kTrack1, "<Eq8 Id=\"0\">", "<On>"},
                           "<Manual Value=\"true\" />", "<Manual Value=\"false\" />");
       },
       {"~ Device disabled: \"EQ Eight\" in " + rack + " on \"1-MIDI\""}},
      {"ChainVolume", kFoo, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kTrack1, "<MixerDevice>", "<Volume>"},
                           "<Manual Value=\"1\" />", "<Manual Value=\"0.5\" />");
       },
       {"~ Chain volume: \"EQ Eight\" in " + rack + " on \"1-MIDI\" — 0.00 dB → -6.02 dB"}},
      {"ChainPan", kFoo, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kTrack1, "<MixerDevice>", "<Panorama>"},
                           "<Manual Value=\"0\" />", "<Manual Value=\"-0.25\" />");
       },
       {"~ Chain pan: \"EQ Eight\" in " + rack + " on \"1-MIDI\" — C → 13L"}},
      {"ChainMuted", kFoo, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kTrack1, "<MixerDevice>", "<Speaker>"},
                           "<Manual Value=\"true\" />", "<Manual Value=\"false\" />");
       },
       {"~ Chain muted: \"EQ Eight\" in " + rack + " on \"1-MIDI\""}},
      {"PlugInStateInARack", kFoo, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kReturnA, kValhalla, "<Buffer>"}, "564332210F02",
                           "564332210F03");
       },
       {"~ Plug-in state changed: \"ValhallaVintageVerb\" in " + verb_rack +
        " on \"A-Gated Verb Send\""}},
      {"PlugInParameter", kFoo, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kReturnA, kValhalla, "<ParameterName Value=\"PreDelay\" />"},
                           "<Manual Value=\"0.1932503581\" />", "<Manual Value=\"0.5\" />");
       },
       {"~ Device param: \"ValhallaVintageVerb\" in " + verb_rack +
        " on \"A-Gated Verb Send\" — PreDelay 0.19 → 0.50"}},
      {"MaxForLiveParameter", kMichelle, unchanged,
       [](std::string x) {
         return edit_after(std::move(x),
                           {"<MxDeviceMidiEffect Id=\"0\">", "<Name Value=\"current preset\" />"},
                           "<Manual Value=\"1\" />", "<Manual Value=\"2\" />");
       },
       {"~ Device param: \"euclidean sequencer 1.1\" on \"7-Diva\" — current preset 1.00 → 2.00"}},
      {"MaxForLiveSavedState", kMichelle, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<MxDeviceMidiEffect Id=\"0\">", "<Blob>"},
                           "7B0A0922446F75626C65", "7B0A0922446F75626C66");
       },
       {"~ Plug-in state changed: \"euclidean sequencer 1.1\" on \"7-Diva\""}},
      {"DeviceAddedOnTheMainTrack", kFoo, unchanged, testing::with_rack_on_main_track,
       {"+ Device added: " + rack + " on the main track"}},
      {"DeviceParamOnTheMainTrack", kFoo, testing::with_rack_on_main_track,
       [](std::string x) {
         return edit_after(testing::with_rack_on_main_track(std::move(x)), {"<MasterTrack>", "<MacroControls.0>"},
                           "<Manual Value=\"0\" />", "<Manual Value=\"64\" />");
       },
       // The musician named the rack's first macro "LOW F".
       {"~ Device param: " + rack + " on the main track — LOW F 0.00 → 64.00"}},
      {"DeviceInARackOnTheMainTrack", kFoo, testing::with_rack_on_main_track,
       [](std::string x) { return main_eq(std::move(x), "<Scale>", "<Manual Value=\"1\" />", "<Manual Value=\"2\" />"); },
       {"~ Device param: \"EQ Eight\" in " + rack + " on the main track — Scale 1.00 → 2.00"}},
      {"Live8SendInItsArrangerEvent", kLive8, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<AudioTrack Id=\"0\">", "<TrackSendHolder>"},
                           "Value=\"0.0003162277571\"", "Value=\"0.5\"");
       },
       {"~ Send level: \"2 Audio\" — Send A (\"A Return\") -inf dB → -6.02 dB"}},
      {"Live8ChainVolumeInItsArrangerEvent", kLive8, unchanged,
       [](std::string x) {
         return edit_after(std::move(x),
                           {"<MidiTrack Id=\"4\">", "<UserName Value=\"hh1\" />", "<MixerDevice>",
                            "<Volume>"},
                           "Value=\"1\"", "Value=\"0.5\"");
       },
       {"~ Chain volume: \"hh1\" in \"Drum Rack\" in \"offline rack\" on \"7 MIDI\" — 0.00 dB → "
        "-6.02 dB"}},
      {"Live8TrackGrouped", kLive8, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<AudioTrack Id=\"13\">"}, "<TrackGroupId Value=\"-1\" />",
                           "<TrackGroupId Value=\"5\" />");
       },
       {"~ Track grouped: \"6 Audio\" into \"1 Group\""}},
      {"Live8TrackUngrouped", kLive8, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<AudioTrack Id=\"0\">"}, "<TrackGroupId Value=\"5\" />",
                           "<TrackGroupId Value=\"-1\" />");
       },
       {"~ Track ungrouped: \"2 Audio\" from \"1 Group\""}},
      {"Live9SendInEventAndManual", kLive9, unchanged,
       [](std::string x) { return live9_value(std::move(x), {"<MidiTrack Id=\"8\">", "<TrackSendHolder>"}, "0.5"); },
       {"~ Send level: \"2-Drum Rack\" — Send A (\"A-Return\") -inf dB → -6.02 dB"}},
      {"Live9ChainVolumeInEventAndManual", kLive9, unchanged,
       [](std::string x) {
         return live9_value(std::move(x),
                            {"<MidiTrack Id=\"8\">", "<EffectiveName Value=\"CHH003\" />", "<MixerDevice>",
                             "<Volume>"},
                            "0.5");
       },
       {"~ Chain volume: \"CHH003\" in \"Drum Rack\" on \"2-Drum Rack\" — -4.00 dB → -6.02 dB"}},
      {"Live9TrackUngrouped", kLive9, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<MidiTrack Id=\"19\">"}, "<TrackGroupId Value=\"21\" />",
                           "<TrackGroupId Value=\"-1\" />");
       },
       {"~ Track ungrouped: \"3-Drum Rack\" from \"1-Group\""}},
      // A rack's chains added and removed, named as Live shows them.
      {"ChainAdded", kFoo, unchanged, with_bass_chain,
       {"+ Chain added: \"Bass\" in " + rack + " on \"1-MIDI\""}},
      {"ChainRemoved", kFoo, with_bass_chain, unchanged,
       {"- Chain removed: \"Bass\" in " + rack + " on \"1-MIDI\""}},
      // Live 8 keeps no name for a chain never named: Live shows its device's.
      {"Live8UnnamedChainRemoved", kLive8, unchanged,
       [](std::string x) {
         return without(std::move(x), {"<MidiTrack Id=\"16\">"}, "<InstrumentBranch Id=\"0\">",
                        "</InstrumentBranch>");
       },
       {"- Chain removed: \"Chord\" in \"Pad-Ionosphere\" on \"pad\""}},
      {"Live9ChainRemovedInARackInADrumRack", kLive9, unchanged,
       [](std::string x) {
         return without(std::move(x), {"<MidiTrack Id=\"8\">", "<DrumBranch Id=\"5\">"},
                        "<InstrumentBranch Id=\"1\">", "</InstrumentBranch>");
       },
       {"- Chain removed: \"VEH1 Snares & Claps - 002\" in \"Instrument Rack\" in \"Drum Rack\" on "
        "\"2-Drum Rack\""}},
      // Nothing heard changes.
      {"ChainAndDeviceInARackRenamed", kFoo, unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {kTrack1, "<AudioEffectBranch Id=\"0\">", "<Name>"},
                        "<UserName Value=\"\" />", "<UserName Value=\"Bright\" />");
         return edit_after(std::move(x), {kTrack1, "<Eq8 Id=\"0\">"}, "<UserName Value=\"\" />",
                           "<UserName Value=\"Air\" />");
       },
       {"no musical change detected"}},
      {"ChainSoloed", kFoo, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kTrack1, "<AudioEffectBranch Id=\"0\">"},
                           "<SoloActivatedInSessionMixer Value=\"false\" />",
                           "<SoloActivatedInSessionMixer Value=\"true\" />");
       },
       {"no musical change detected"}},
  };
}

class CommitMessageHeard : public testing::ReplayRowTest {};

TEST_P(CommitMessageHeard, SaysWhatChangedAndWhere) { testing::replay_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(RealSets, CommitMessageHeard, ::testing::ValuesIn(rows()), testing::row_name);

}  // namespace
}  // namespace tarno
