// A save with an edit the model has no line for still says what changed,
// named by the smallest thing it knows that holds it: a device (on a
// track, in a rack, on the main track), a clip, a track or the song. What
// Live writes on its own (view and selection, where it found a file or a
// device, the texts of its choosers) and what nothing heard depends on stay
// "no musical change detected", and so does what another Live wrote anew.
// Each row is two saves of a real set committed by the running daemon.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fixtures/message_replay.hpp"

namespace tarno {
namespace {

using testing::edit_after;
using testing::replace_all;
using testing::replace_once;
using testing::ReplayRow;
using testing::unchanged;

constexpr std::string_view kNoChange = "no musical change detected";

// Live 11.0: audio track "Drum bus" (Id 101) with a Multiband Dynamics the
// musician named "OTT"; MIDI track "8-Drums to MIDI" (Id 150) with
// arrangement clips "p01587"; return "A-Reverb" (Id 45).
constexpr std::string_view kLive11 =
    "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als";
// Live 11.3: "1-MIDI" (Id 16) holds a rack "eq8" with an EQ Eight on its
// chain "EQ Eight".
constexpr std::string_view kFoo =
    "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Foo_Project_Foo.als";
// Live 9.0: "2-Drum Rack" (Id 8) holds a Drum Rack.
constexpr std::string_view kLive9 =
    "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.0.1.als";
// Live 9.7: real consecutive saves of one song.
constexpr std::string_view kSong2 = "history/SanjoSolutions__song__Song2__v1.als";
// Live 11.3: a song whose drum samples lie in the musician's Dropbox.
constexpr std::string_view kMichelle = "history/LiveDBApp__node-als-parser__Michelle__v1.als";

constexpr std::string_view kDrumBus = "<AudioTrack Id=\"101\">";
constexpr std::string_view kOtt = "<MultibandDynamics Id=\"";
constexpr std::string_view kFooTrack = "<MidiTrack Id=\"16\">";
constexpr std::string_view kFooEq = "<Eq8 Id=\"0\">";

// The Multiband Dynamics on "Drum bus" splits no more at its low band.
std::string ott_split_off(std::string xml) {
  return edit_after(std::move(xml), {kDrumBus, kOtt}, "<SplitLowMidOn Value=\"true\" />",
                    "<SplitLowMidOn Value=\"false\" />");
}

std::vector<ReplayRow> rows() {
  const std::string no_change(kNoChange);
  return {
      // Told by the thing that holds the edit.
      {"DeviceSettingOfATrackDevice",
       kLive11,
       unchanged,
       ott_split_off,
       {"~ Device settings changed: \"OTT\" on \"Drum bus\""}},
      {"DeviceSettingInARack",
       kFoo,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kFooTrack, kFooEq}, "<Mode Value=\"0\" />",
                           "<Mode Value=\"2\" />");
       },
       {"~ Device settings changed: \"EQ Eight\" in \"eq8\" on \"1-MIDI\""}},
      {"DeviceSettingOnTheMainTrack",
       kFoo,
       testing::with_rack_on_main_track,
       [](std::string x) {
         return edit_after(testing::with_rack_on_main_track(std::move(x)),
                           {"<MasterTrack>", kFooEq}, "<Mode Value=\"0\" />",
                           "<Mode Value=\"2\" />");
       },
       {"~ Device settings changed: \"EQ Eight\" in \"eq8\" on the main track"}},
      // A chain's own settings are its rack's.
      {"ChainSettingOfADrumRack",
       kLive9,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<MidiTrack Id=\"8\">", "<DrumBranch Id=\""},
                           "<ChokeGroup Value=\"0\" />", "<ChokeGroup Value=\"1\" />");
       },
       {"~ Device settings changed: \"Drum Rack\" on \"2-Drum Rack\""}},
      {"ClipSetting",
       kLive11,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x),
                           {"<MidiTrack Id=\"150\">", "<MidiClip Id=\"0\" Time=\"96\">"},
                           "<ProgramChange Value=\"-1\" />", "<ProgramChange Value=\"5\" />");
       },
       {"~ Clip settings changed: \"p01587\" on \"8-Drums to MIDI\""}},
      {"TrackSetting",
       kLive11,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kDrumBus}, "<MonitoringEnum Value=\"0\" />",
                           "<MonitoringEnum Value=\"2\" />");
       },
       {"~ Track settings changed: \"Drum bus\""}},
      {"MainTrackSetting",
       kLive11,
       unchanged,
       [](std::string x) {
         // The crossfader's position, which no line names.
         return edit_after(std::move(x), {"<MasterTrack>", "<CrossFade>"}, "<Manual Value=\"0\" />",
                           "<Manual Value=\"0.5\" />");
       },
       {"~ Song settings changed"}},
      {"SongSetting",
       kLive11,
       unchanged,
       [](std::string x) {
         return replace_once(std::move(x), "<CrossfadeCurve Value=\"2\" />",
                             "<CrossfadeCurve Value=\"1\" />");
       },
       {"~ Song settings changed"}},
      // In a save of several edits, the thing's line stands beside the others.
      {"SeveralEditsNoneVanishes",
       kLive11,
       unchanged,
       [](std::string x) {
         x = ott_split_off(std::move(x));
         x = edit_after(std::move(x), {kDrumBus, kOtt, "<SplitMidHigh>"},
                        "<Manual Value=\"2499.99951\" />", "<Manual Value=\"4000\" />");
         return edit_after(std::move(x), {kDrumBus}, "<MonitoringEnum Value=\"0\" />",
                           "<MonitoringEnum Value=\"2\" />");
       },
       {"~ Track settings changed: \"Drum bus\"",
        "~ Device param: \"OTT\" on \"Drum bus\" — Split Mid High 2500.00 → 4000.00",
        "~ Device settings changed: \"OTT\" on \"Drum bus\""}},

      // A value the model cannot read is still told by what holds it.
      {"UnreadableCrossfadeAssign",
       kLive11,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kDrumBus, "<CrossFadeState>"}, "<Manual Value=\"1\" />",
                           "<Manual Value=\"0.5\" />");
       },
       {"~ Track settings changed: \"Drum bus\""}},
      // An empty slot of a plug-in's parameter list (no name, no number).
      {"EmptyPluginParameterSlot",
       kMichelle,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<MidiTrack Id=\"16\">", "<PluginFloatParameter Id=\"11\">"},
                           "<Manual Value=\"0.1234567687\" />", "<Manual Value=\"0.5\" />");
       },
       {"~ Device settings changed: \"RoughRider3\" in \"Drum Rack\" on \"1-Drum Rack\""}},

      // Live's own writing.
      {"SelectionAndViewInADevice",
       kFoo,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {kFooTrack, kFooEq}, "<SelectedBand Value=\"7\" />",
                        "<SelectedBand Value=\"2\" />");
         return edit_after(std::move(x), {kFooTrack, kFooEq}, "<IsExpanded Value=\"false\" />",
                           "<IsExpanded Value=\"true\" />");
       },
       {no_change}},
      // The second real save rewrote where the Drum Rack came from.
      {"WhereADeviceCameFrom",
       kSong2,
       unchanged,
       [](std::string x) {
         return replace_once(
             std::move(x),
             "<BranchDeviceId Value=\"device:ableton:instr:DrumGroupDevice?n=Drum%20Rack\" />",
             "<BranchDeviceId Value=\"\" />");
       },
       {no_change}},
      // As the real save of this song in another place did: the samples found
      // in the Dropbox's new folder, under the dates they have there.
      {"SamplesFoundInAnotherFolder",
       kMichelle,
       unchanged,
       [](std::string x) {
         x = replace_all(std::move(x), "../../vidvo/dr robata Project/",
                         "../../Library/CloudStorage/Dropbox/Music/");
         return replace_all(std::move(x), "<LastModDate Value=\"", "<LastModDate Value=\"1");
       },
       {no_change}},
      {"ClipEditorZoomedAndScrolled",
       kLive11,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x),
                           {"<MidiTrack Id=\"150\">", "<MidiClip Id=\"0\" Time=\"96\">"},
                           "<NoteEditorFoldOutZoom Value=\"", "<NoteEditorFoldOutZoom Value=\"1");
       },
       {no_change}},
      {"ChooserTextsWrittenAnew",
       kLive11,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<MasterTrack>", "<AudioOutputRouting>"},
                           "<UpperDisplayString Value=\"Ext. Out\" />",
                           "<UpperDisplayString Value=\"Out\" />");
       },
       {no_change}},
      // Nothing heard changes.
      {"DeviceInfoTextWritten",
       kLive11,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kDrumBus, kOtt}, "<Annotation Value=\"\" />",
                           "<Annotation Value=\"glue the drums\" />");
       },
       {no_change}},
      // Another Live that writes the device as the one before did: what it
      // holds is compared, and the edit told.
      {"AnotherLiveWroteTheSet",
       kLive11,
       unchanged,
       [](std::string x) {
         x = replace_once(std::move(x), "Creator=\"Ableton Live 11.0.12\"",
                          "Creator=\"Ableton Live 11.3.42\"");
         return ott_split_off(std::move(x));
       },
       {"~ Device settings changed: \"OTT\" on \"Drum bus\""}},
      // One that writes it anew, with a setting of its own: what both write
      // alike still compares, and the edit there is told.
      {"AnotherLiveWroteTheDeviceAnew",
       kLive11,
       unchanged,
       [](std::string x) {
         x = replace_once(std::move(x), "Creator=\"Ableton Live 11.0.12\"",
                          "Creator=\"Ableton Live 11.3.42\"");
         x = edit_after(std::move(x), {kDrumBus, kOtt}, "<On>", "<MpePitchBendUsesTuning Value=\"true\" /><On>");
         return ott_split_off(std::move(x));
       },
       {"~ Device settings changed: \"OTT\" on \"Drum bus\""}},
  };
}

class CommitMessageOwnWriting : public testing::ReplayRowTest {};

TEST_P(CommitMessageOwnWriting, NamesTheThingThatHoldsAnEditUnlessLiveWroteIt) {
  testing::replay_row(GetParam());
}

INSTANTIATE_TEST_SUITE_P(RealSets, CommitMessageOwnWriting, ::testing::ValuesIn(rows()),
                         testing::row_name);

}  // namespace
}  // namespace tarno
