// Commit messages name what changed as the musician knows it: Live 8 mixer
// values, on/off lanes, devices replaced under one Id, plug-ins and renamed
// devices by their own names, Live's devices by the names it shows, Max for
// Live devices by their patch, rack macros by their names, automation by its
// parameter, devices by their track. Each row is two saves of a real set, edited as Live would write
// them, committed by the running daemon.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixtures/message_replay.hpp"

namespace tarno {
namespace {

using testing::edit_after;
using testing::element_at;
using testing::live9_value;
using testing::replace_all;
using testing::replace_once;
using testing::ReplayRow;
using testing::unchanged;

constexpr std::string_view kLive8 = "sets/offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als";
constexpr std::string_view kLive9 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.0.1.als";
constexpr std::string_view kLive10 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_10.1.3.als";
constexpr std::string_view kLive11 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als";
constexpr std::string_view kMichelle = "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Michelle-12.3.als";
constexpr std::string_view kSong = "sets/SanjoSolutions__song__Song2.als";

// The device after the anchors switched off in each of the `places` the set
// keeps its switch (Live 8 and 9 keep an arranger event, Live 9 beside the
// value); fails the test when something is missing.
std::string switched_off(std::string xml, std::initializer_list<std::string_view> anchors,
                         int places = 1) {
  std::size_t at = 0;
  for (std::string_view anchor : anchors) at = xml.find(anchor, at);
  at = at == std::string::npos ? at : xml.find("<On>", at);
  constexpr std::string_view kOn = "Value=\"true\"";
  const std::size_t end = at == std::string::npos ? at : xml.find("</On>", at);
  for (int i = 0; i < places && at != std::string::npos; ++i) {
    at = xml.find(kOn, at);
    if (at > end) at = std::string::npos;  // the switch is off already
    if (at != std::string::npos) xml.replace(at, kOn.size(), "Value=\"false\"");
  }
  if (at == std::string::npos) ADD_FAILURE() << "no switch to turn off after the anchors";
  return xml;
}

// The top macro of the drum rack on the song's drum track set to `value`,
// in both places Live 9 keeps it.
std::string with_drum_macro(std::string xml, std::string_view value) {
  return live9_value(std::move(xml), {"<MidiTrack Id=\"15\">", "\n\t\t\t\t\t\t\t\t<MacroControls.0>"}, value);
}

// The same, the macro named by the musician.
std::string with_drum_macro_named(std::string xml, std::string_view value) {
  xml = edit_after(std::move(xml), {"<MidiTrack Id=\"15\">", "\n\t\t\t\t\t\t\t\t<MacroDisplayNames.0 "},
                   "Value=\"Macro 1\"", "Value=\"Cutoff\"");
  return with_drum_macro(std::move(xml), value);
}

// One automation lane of the given target, its one point at bar 1.
std::string envelope(std::string_view id, std::string_view target, std::string_view value) {
  return "<AutomationEnvelope Id=\"" + std::string(id) + "\"><EnvelopeTarget><PointeeId Value=\"" +
         std::string(target) + "\" /></EnvelopeTarget><Automation><Events><FloatEvent Id=\"1\" Time=\"0\" Value=\"" +
         std::string(value) + "\" /></Events></Automation></AutomationEnvelope>";
}

// Three lanes on the return "A-Delay | Reverb": its volume, its first send
// and the Reverb's decay time.
std::string with_return_lanes(std::string xml, std::string_view value) {
  const std::string lanes = envelope("0", "42589", value) + envelope("1", "42600", value) +
                            envelope("2", "42633", value);
  return edit_after(std::move(xml), {"<ReturnTrack Id=\"48\">"}, "<Envelopes />",
                    "<Envelopes>" + lanes + "</Envelopes>");
}

// The Reverb of return A, copied with another Id into the device chains of
// the tracks "kick" and "drums".
std::string with_reverbs_added(std::string xml) {
  const auto at = element_at(xml, "<Reverb Id=\"0\">", "</Reverb>");
  if (!at) return xml;
  std::string reverb = xml.substr(at->first, at->second - at->first);
  reverb.replace(0, std::string_view("<Reverb Id=\"0\">").size(), "<Reverb Id=\"9\">");
  xml = edit_after(std::move(xml), {"<AudioTrack Id=\"58\">", "<DeviceChain>", "<DeviceChain>"},
                   "<Devices />", "<Devices>" + reverb + "</Devices>");
  return edit_after(std::move(xml), {"<GroupTrack Id=\"60\">", "<DeviceChain>", "<DeviceChain>"},
                    "<Devices />", "<Devices>" + reverb + "</Devices>");
}

// The Live 8 set without its sixth track, an audio track never named.
std::string without_sixth_track(std::string xml) {
  const auto at = element_at(xml, "<AudioTrack Id=\"13\">", "</AudioTrack>");
  return at ? xml.erase(at->first, at->second - at->first) : xml;
}

std::vector<ReplayRow> rows() {
  return {
      {"Live8MasterVolumeInItsAutomationEvent", kLive8, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<MasterChain>", "<Mixer>", "<Volume>"},
                           "<FloatEvent Time=\"-63072000\" Value=\"1\" />",
                           "<FloatEvent Time=\"-63072000\" Value=\"0.5\" />");
       },
       {"~ Master volume: 0.00 dB → -6.02 dB"}},
      {"Live8TrackVolumeMuteAndDeviceSwitch", kLive8, unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<AudioTrack Id=\"6\">", "<Mixer>", "<Volume>"},
                        "Value=\"0.5188000798\"", "Value=\"0.7079457844\"");
         x = edit_after(std::move(x), {"<AudioTrack Id=\"6\">", "<Mixer>", "<Speaker>"},
                        "Value=\"true\"", "Value=\"false\"");
         return edit_after(std::move(x), {"<AudioTrack Id=\"6\">", "<Compressor2 Id=\"0\">", "<On>"},
                           "Value=\"true\"", "Value=\"false\"");
       },
       // Live 8 keeps no name for a track never named: it shows its number and kind.
       {"~ Track muted: \"3 Audio\"", "~ Track volume: \"3 Audio\" — -5.70 dB → -3.00 dB",
        // Live 8 names a device after the preset loaded into it, as its title bar shows.
        "~ Device disabled: \"Gentle Squeeze\" on \"3 Audio\""}},
      {"Live8UnnamedTrackRenamed", kLive8, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<AudioTrack Id=\"6\">", "<Name>"},
                           "<UserName Value=\"\" />", "<UserName Value=\"Bass\" />");
       },
       {"~ Track renamed: \"3 Audio\" → \"Bass\""}},
      {"Live8UnnamedTrackAdded", kLive8, without_sixth_track, unchanged,
       {"+ Track added: \"6 Audio\""}},
      {"Live8UnnamedTrackRemoved", kLive8, unchanged, without_sixth_track,
       {"- Track removed: \"6 Audio\""}},
      {"Live9MasterVolumeWrittenTwice", kLive9, unchanged,
       [](std::string x) {
         // Live 9 keeps the value both as Manual and as the first event.
         return replace_all(std::move(x), "Value=\"0.7413102388\"", "Value=\"0.5\"");
       },
       {"~ Master volume: -2.60 dB → -6.02 dB"}},
      {"OnOffAutomationPointFlipped", kLive10, unchanged,
       [](std::string x) {
         return replace_once(std::move(x), "<BoolEvent Id=\"2\" Time=\"32.0\" Value=\"false\" />",
                             "<BoolEvent Id=\"2\" Time=\"32.0\" Value=\"true\" />");
       },
       {"~ Automation changed: \"kick sparkle\" — Track Activator"}},
      {"MixerAndDeviceLanesByTheirParameters", kLive10,
       [](std::string x) { return with_return_lanes(std::move(x), "0.5"); },
       [](std::string x) { return with_return_lanes(std::move(x), "0.75"); },
       {"~ Automation changed: \"A-Delay | Reverb\" — Volume",
        "~ Automation changed: \"A-Delay | Reverb\" — Send A",
        "~ Automation changed: \"A-Delay | Reverb\" — Reverb: Decay Time"}},
      {"LaneRemovedKeepsItsParameterName", kLive10,
       [](std::string x) { return with_return_lanes(std::move(x), "0.5"); }, unchanged,
       {"- Automation removed: \"A-Delay | Reverb\" — Volume",
        "- Automation removed: \"A-Delay | Reverb\" — Send A",
        "- Automation removed: \"A-Delay | Reverb\" — Reverb: Decay Time"}},
      {"BuiltInDeviceReplacedUnderOneId", kLive10,
       [](std::string x) {
         x = replace_once(std::move(x), "<Delay Id=\"2\">", "<CrossDelay Id=\"2\">");
         return replace_once(std::move(x), "</Delay>", "</CrossDelay>");
       },
       unchanged,
       {"- Device removed: \"Simple Delay\" on \"A-Delay | Reverb\"",
        "+ Device added: \"Delay\" on \"A-Delay | Reverb\""}},
      {"PlugInSwappedUnderOneId", kLive10, unchanged,
       [](std::string x) {
         return replace_once(std::move(x), "<PlugName Value=\"Wolfram\" />",
                             "<PlugName Value=\"Pro-MB\" />");
       },
       {"- Device removed: \"Wolfram\" on \"B-Ohmicide_vstwin.64 | Wolfram | iZotope Trash 2 | Pro-R | Pro-Q 3\"",
        "+ Device added: \"Pro-MB\" on \"B-Ohmicide_vstwin.64 | Wolfram | iZotope Trash 2 | Pro-R | Pro-Q 3\""}},
      {"PlugInNamedByItsOwnName", kLive10, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<ReturnTrack Id=\"71\">", "<PluginDevice", "<On>", "<Manual"},
                           "Value=\"true\"", "Value=\"false\"");
       },
       {"~ Device disabled: \"Ohmicide_vstwin.64\" on \"B-Ohmicide_vstwin.64 | Wolfram | iZotope Trash 2 | Pro-R | Pro-Q 3\""}},
      {"DeviceRenamedByTheMusician", kLive10, unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<Reverb Id=\"0\">"}, "<UserName Value=\"\" />",
                        "<UserName Value=\"Big Room\" />");
         return edit_after(std::move(x), {"<Reverb Id=\"0\">", "<PreDelay>"}, "<Manual Value=\"2.5\" />",
                           "<Manual Value=\"10\" />");
       },
       {"~ Device param: \"Big Room\" on \"A-Delay | Reverb\" — Predelay 2.50 → 10.00"}},
      {"DeviceAddedOnSeveralTracksSaysWhere", kLive10, unchanged, with_reverbs_added,
       {"+ Device added: \"Reverb\" on \"drums\"", "+ Device added: \"Reverb\" on \"kick\""}},
      // Live's own devices go by the names its browser gives them, whatever
      // element the set keeps them under; a name the musician gave wins.
      {"Live8BuiltInsByLiveNames", kLive8, unchanged,
       [](std::string x) {
         x = switched_off(std::move(x), {"<MidiTrack Id=\"7\">", "<Collision Id=\"8\">"});
         x = switched_off(std::move(x), {"<MidiTrack Id=\"14\">", "<CrossDelay Id=\"23\">"});
         return switched_off(std::move(x), {"<MidiTrack Id=\"11\">", "<AutoFilter Id=\"1\">"});
       },
       {"~ Device disabled: \"Collision\" on \"8 MIDI\"",
        "~ Device disabled: \"Simple Delay\" on \"9 MIDI\"",
        "~ Device disabled: \"Auto Filter\" on \"17 MIDI\""}},
      {"Live9EqEightAndDrumRack", kLive9, unchanged,
       [](std::string x) {
         x = switched_off(std::move(x), {"<GroupTrack Id=\"21\">", "<Eq8 Id=\"3\">"}, 2);
         return switched_off(std::move(x), {"<MidiTrack Id=\"8\">", "<DrumGroupDevice Id=\"0\">"}, 2);
       },
       {"~ Device disabled: \"EQ Eight\" on \"1-Group\"",
        "~ Device disabled: \"Drum Rack\" on \"2-Drum Rack\""}},
      {"Live10Simpler", kLive10, unchanged,
       [](std::string x) {
         return switched_off(std::move(x), {"<MidiTrack Id=\"83\">", "<OriginalSimpler Id=\"0\">"});
       },
       {"~ Device disabled: \"Simpler\" on \"10-Shaker (9)\""}},
      {"Live11UtilityRackAndOwnName", kLive11, unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<AudioTrack Id=\"101\">", "<MultibandDynamics Id=\"1\">", "<On>"},
                        "<Manual Value=\"false\" />", "<Manual Value=\"true\" />");
         x = switched_off(std::move(x), {"<AudioTrack Id=\"107\">", "<StereoGain Id=\"2\">"});
         return switched_off(std::move(x), {"<ReturnTrack Id=\"80\">", "<AudioEffectGroupDevice Id=\"0\">"});
       },
       {"~ Device enabled: \"OTT\" on \"Drum bus\"", "~ Device disabled: \"Utility\" on \"snr2\"",
        "~ Device disabled: \"Bass Send Stack-1\" on \"B-Bass Send Stack-1\""}},
      // Max for Live devices by their patch, as their title bar shows them.
      {"Live12MaxForLiveBuiltInsAndSampler", kMichelle, unchanged,
       [](std::string x) {
         x = switched_off(std::move(x), {"<MidiTrack Id=\"24\"", "<MxDeviceMidiEffect Id=\"0\">"});
         x = edit_after(std::move(x), {"<MidiTrack Id=\"24\"", "<MidiRandom Id=\"9\">", "<On>"},
                        "<Manual Value=\"false\" />", "<Manual Value=\"true\" />");
         return switched_off(std::move(x), {"<MidiTrack Id=\"27\"", "<MultiSampler Id=\"0\">"});
       },
       {"~ Device disabled: \"euclidean sequencer 1.1\" on \"7-Diva\"",
        "~ Device enabled: \"Random\" on \"7-Diva\"",
        "~ Device disabled: \"Sampler\" on \"9-FX Vocoder Chord Pluck C\""}},
      // A rack's macros by the names Live shows on them.
      {"RackMacroByItsNumber", kSong, unchanged,
       [](std::string x) { return with_drum_macro(std::move(x), "64"); },
       {"~ Device param: \"Kit-808 Classic\" on \"2-Kit-808 Classic\" — Macro 1 0.00 → 64.00"}},
      {"RackMacroByTheMusiciansName", kSong,
       [](std::string x) { return with_drum_macro_named(std::move(x), "0"); },
       [](std::string x) { return with_drum_macro_named(std::move(x), "64"); },
       {"~ Device param: \"Kit-808 Classic\" on \"2-Kit-808 Classic\" — Cutoff 0.00 → 64.00"}},
  };
}

class CommitMessageNames : public testing::ReplayRowTest {};

TEST_P(CommitMessageNames, SaysWhatChangedByItsName) { testing::replay_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(RealSets, CommitMessageNames, ::testing::ValuesIn(rows()), testing::row_name);

}  // namespace
}  // namespace tarno
