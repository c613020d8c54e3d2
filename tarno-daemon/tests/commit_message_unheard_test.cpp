// What no listener hears is no line of a commit message, each kind as Live
// writes it: a track frozen, what a plug-in or a Max for Live device says of
// itself (its parameters' names, its preset's name, a Max parameter's
// range), the main track's and scenes' names, a clip's own signature, clip
// times another Live rounds, and no settings line beside the line that
// tells an edit. Beside each, what is heard stays told: Ping Pong Delay's
// Freeze, a Max parameter's value, a tempo or signature a Live 8 to 10
// scene name sets, a clip resized by a hair. Each row is two saves of a
// real set committed by the running daemon.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fixtures/message_replay.hpp"

namespace tarno {
namespace {

using testing::edit_after;
using testing::replace_once;
using testing::ReplayRow;
using testing::unchanged;

constexpr std::string_view kNoChange = "no musical change detected";

// Live 8.2: a Ping Pong Delay in the rack "Lead-Byte Sized(Arp)" on "12 MIDI".
constexpr std::string_view kLive8 = "sets/offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als";
// Live 9.7: the group "Bass" (Id 27) with FabFilter's Saturn as an Audio Unit.
constexpr std::string_view kLive9 = "sets/offlinemark__dawtool__tests_als_live9_live9-patch-2-0point.als";
// Live 10.1: one audio track, clips of one sample, scenes named in SceneNames.
constexpr std::string_view kLive10 = "sets/offlinemark__dawtool__tests_als_example-120.als";
// Live 10.0: scenes named in Scenes.
constexpr std::string_view kLive10Scenes = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_10.0.1.als";
// Live 11.0: "Drum bus" (Id 101) with a Tremolator (VST2); "8-Drums to
// MIDI" (Id 150) with a Pro-C 2 (VST3).
constexpr std::string_view kLive11 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als";
// Live 12.3: a Max for Live euclidean sequencer on "7-Diva".
constexpr std::string_view kMichelle12 = "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Michelle-12.3.als";

constexpr std::string_view kDrumBus = "<AudioTrack Id=\"101\">";
constexpr std::string_view kTremolator = "<VstPluginInfo Id=\"0\">";
constexpr std::string_view kSaturn = "<AuPluginDevice Id=\"0\">";
constexpr std::string_view kMaxVelocity = "<MxDIntParameter Id=\"0\">";

// Live 10's first clip moved to bar 185 and cut to 2.32 bars, its end as
// Live 9 writes the float ("745.280029"); `end` in place of it.
std::string clip_at_bar_185(std::string xml, std::string_view end = "745.280029") {
  xml = replace_once(std::move(xml), "<AudioClip Id=\"0\" Time=\"0\">", "<AudioClip Id=\"0\" Time=\"736\">");
  xml = edit_after(std::move(xml), {"<AudioClip Id=\"0\""}, "<CurrentStart Value=\"0\" />",
                   "<CurrentStart Value=\"736\" />");
  return edit_after(std::move(xml), {"<AudioClip Id=\"0\""}, "<CurrentEnd Value=\"2378.1072562853815\" />",
                    "<CurrentEnd Value=\"" + std::string(end) + "\" />");
}

// Saturn's preset with the ids Live 10 and later give it and the elements
// of its path, and a byte of its state.
std::string saturn_with_ids(std::string xml, std::string_view id, char state) {
  xml = edit_after(std::move(xml), {kSaturn}, "<AuPreset>", "<AuPreset Id=\"" + std::string(id) + "\">");
  xml = edit_after(std::move(xml), {kSaturn, "<AuUserPresetRef>"}, "<RelativePathElement Dir=\"Library\">",
                   "<RelativePathElement Id=\"" + std::string(id) + "\" Dir=\"Library\">");
  return edit_after(std::move(xml), {kSaturn, "<AuPreset", "<Buffer>"}, "3C3F786D",
                    std::string("3C3F786") + state);
}

std::string scene_named(std::string xml, std::string_view open, std::string_view name) {
  return replace_once(std::move(xml), open, std::string(open.substr(0, open.size() - 4)) + std::string(name) + "\">");
}

std::vector<ReplayRow> rows() {
  const std::string no_change(kNoChange);
  return {
      // A track frozen and the main track's freezing switched off: the
      // flag, and the rendering's player and slots.
      {"TrackFrozen",
       kLive11,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {kDrumBus}, "<Freeze Value=\"false\" />", "<Freeze Value=\"true\" />");
         x = edit_after(std::move(x), {kDrumBus, "<FreezeSequencer>", "<On>"}, "<Manual Value=\"true\" />",
                        "<Manual Value=\"false\" />");
         x = edit_after(std::move(x), {kDrumBus, "<FreezeSequencer>"}, "<NeedRefreeze Value=\"true\" />",
                        "<NeedRefreeze Value=\"false\" />");
         return edit_after(std::move(x), {"<MasterTrack>", "<FreezeSequencer>", "<On>"}, "<Manual Value=\"true\" />",
                           "<Manual Value=\"false\" />");
       },
       {no_change}},
      {"PingPongDelayFreezeStillTold",
       kLive8,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<PingPongDelay Id=\"4\">", "<Freeze>"},
                           "<BoolEvent Time=\"-63072000\" Value=\"false\" />",
                           "<BoolEvent Time=\"-63072000\" Value=\"true\" />");
       },
       {"~ Device param: \"Ping Pong Delay\" in \"Lead-Byte Sized(Arp)\" on \"12 MIDI\" — Freeze off → on"}},
      // A plug-in update renaming a parameter, the program and preset names
      // a VST2 and a VST3 report.
      {"PluginNamesItsParametersAndPreset",
       kLive11,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {kDrumBus, kTremolator}, "<ParameterName Value=\"InputGain\" />",
                        "<ParameterName Value=\"Input Gain\" />");
         x = edit_after(std::move(x), {kDrumBus, kTremolator, "<VstPreset"}, "<Name Value=\"\" />",
                        "<Name Value=\"Init\" />");
         return edit_after(std::move(x), {"<MidiTrack Id=\"150\">", "<Vst3Preset"}, "<Name Value=\"\" />",
                           "<Name Value=\"Default Setting\" />");
       },
       {no_change}},
      {"AudioUnitPresetName",
       kLive9,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kSaturn, "<AuPreset>"}, "<Name Value=\"Default\" />",
                           "<Name Value=\"Warm\" />");
       },
       {no_change}},
      // An Audio Unit's state saved anew beside new ids of its preset and
      // of the elements of the preset's path: one line.
      {"AudioUnitStateBesideNewIds",
       kLive9,
       [](std::string x) { return saturn_with_ids(std::move(x), "3", 'D'); },
       [](std::string x) { return saturn_with_ids(std::move(x), "7", 'E'); },
       {"~ Plug-in state changed: \"FF Saturn\" on \"Bass\""}},
      // What the patch says of a Max parameter, and how Live last saw the
      // patch used.
      {"MaxParameterRange",
       kMichelle12,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {kMaxVelocity}, "<Index Value=\"0\" />", "<Index Value=\"4\" />");
         x = edit_after(std::move(x), {kMaxVelocity}, "<MinValue Value=\"0\" />", "<MinValue Value=\"1\" />");
         x = edit_after(std::move(x), {kMaxVelocity}, "<MaxValue Value=\"127\" />", "<MaxValue Value=\"100\" />");
         x = edit_after(std::move(x), {kMaxVelocity}, "<MinMod Value=\"-1\" />", "<MinMod Value=\"0\" />");
         return edit_after(std::move(x), {"<MxPatchRef"}, "<SampleUsageHint Value=\"0\" />",
                           "<SampleUsageHint Value=\"1\" />");
       },
       {no_change}},
      {"MaxParameterValueStillTold",
       kMichelle12,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kMaxVelocity, "<Timeable>"}, "<Manual Value=\"80\" />",
                           "<Manual Value=\"96\" />");
       },
       {"~ Device param: \"euclidean sequencer 1.1\" on \"7-Diva\" — Blue  Velocity 80.00 → 96.00"}},
      // The main track and a scene named; Live 11 keeps a scene's tempo
      // apart from its name, so a tempo in the name is a name.
      {"MainTrackAndSceneNamed",
       kLive11,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<MasterTrack>"}, "<EffectiveName Value=\"Master\" />",
                        "<EffectiveName Value=\"Main\" />");
         x = edit_after(std::move(x), {"<MasterTrack>"}, "<UserName Value=\"\" />", "<UserName Value=\"Main\" />");
         return edit_after(std::move(x), {"<Scenes>", "<Scene Id=\"0\">"}, "<Name Value=\"\" />",
                           "<Name Value=\"Drop 128 BPM\" />");
       },
       {no_change}},
      // Live 10 reads a tempo and a signature from a scene's name: only
      // what they set is heard.
      {"Live10SceneNamed",
       kLive10,
       unchanged,
       [](std::string x) { return scene_named(std::move(x), "<Scene Id=\"0\" Value=\" 1\">", "Verse 94 BPM"); },
       {"~ Song settings changed"}},
      {"Live10SceneRenamedKeepingItsTempo",
       kLive10,
       [](std::string x) { return scene_named(std::move(x), "<Scene Id=\"0\" Value=\" 1\">", "Verse 94 BPM"); },
       [](std::string x) { return scene_named(std::move(x), "<Scene Id=\"0\" Value=\" 1\">", "Chorus 94bpm"); },
       {no_change}},
      {"Live10ScenesRenamed",
       kLive10Scenes,
       unchanged,
       [](std::string x) {
         x = scene_named(std::move(x), "<Scene Id=\"0\" Value=\" 1\">", "Intro");
         return scene_named(std::move(x), "<Scene Id=\"1\" Value=\" 2\">", "Verse");
       },
       {no_change}},
      {"Live9SceneSignature",
       kLive9,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<SceneNames>"}, "<Scene Value=\" 1\">", "<Scene Value=\"Bridge 7/8\">");
       },
       {"~ Song settings changed"}},
      // A scene named beside a main volume change: the volume's line alone.
      {"SceneNamedBesideMainVolume",
       kLive11,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<MasterTrack>", "<Volume>"}, "<Manual Value=\"1\" />",
                        "<Manual Value=\"0.5\" />");
         return edit_after(std::move(x), {"<Scenes>", "<Scene Id=\"0\">"}, "<Name Value=\"\" />",
                           "<Name Value=\"Drop\" />");
       },
       {"~ Master volume: 0.00 dB → -6.02 dB"}},
      // A Live 8 clip moved, cut shorter and one note played softer: the
      // three lines tell it all.
      {"Live8ClipMovedResizedEdited",
       kLive8,
       unchanged,
       [](std::string x) {
         x = replace_once(std::move(x), "<MidiClip Time=\"0\">", "<MidiClip Time=\"64\">");
         x = edit_after(std::move(x), {"<MidiClip Time=\"64\">"}, "<CurrentStart Value=\"0\" />",
                        "<CurrentStart Value=\"64\" />");
         x = edit_after(std::move(x), {"<MidiClip Time=\"64\">"}, "<CurrentEnd Value=\"8\" />",
                        "<CurrentEnd Value=\"70\" />");
         return edit_after(std::move(x), {"<MidiClip Time=\"64\">", "<KeyTrack>"}, "Velocity=\"82\"",
                           "Velocity=\"64\"");
       },
       {"~ Clip moved: \"a\" on \"7 MIDI\" — bar 1.1.1 → bar 17.1.1",
        "~ Clip resized: \"a\" on \"7 MIDI\" — 2.0 → 1.5 bars", "~ Clip edited: \"a\" on \"7 MIDI\""}},
      // A clip's own signature sets its grid and bar numbers.
      {"ClipOwnSignature",
       kLive10,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<AudioClip Id=\"0\"", "<RemoteableTimeSignature"},
                           "<Numerator Value=\"4\" />", "<Numerator Value=\"3\" />");
       },
       {no_change}},
      // Another Live writes the clip's end as the short decimal.
      {"ClipTimesRounded",
       kLive10,
       [](std::string x) { return clip_at_bar_185(std::move(x)); },
       [](std::string x) { return clip_at_bar_185(std::move(x), "745.28"); },
       {no_change}},
      // A hair longer: the line reads as far as the lengths differ.
      {"ClipResizedByAHair",
       kLive10,
       [](std::string x) { return clip_at_bar_185(std::move(x)); },
       [](std::string x) { return clip_at_bar_185(std::move(x), "745.29"); },
       {"~ Clip resized: \"divineboys-v1\" on \"1-divineboys-v1\" — 2.32 → 2.322 bars"}},
  };
}

class CommitMessageUnheard : public testing::ReplayRowTest {};

TEST_P(CommitMessageUnheard, TellsOnlyWhatIsHeard) { testing::replay_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(RealSets, CommitMessageUnheard, ::testing::ValuesIn(rows()), testing::row_name);

}  // namespace
}  // namespace tarno
