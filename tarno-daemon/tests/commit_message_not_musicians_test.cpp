// What a musician does not make is no line of a commit message, whatever
// kind it is: Live re-saving a set, a track selected, the grid changed, the
// time display, splitters and lane sizes, an editor's channel and audition
// switches, MIDI maps and envelope locks, a plug-in window moved, what Live
// knows about a plug-in, preset folders, a project moved to another
// computer (also where Live recorded no size and CRC of a file), an
// editor's in-key highlight and note spelling, Live 12's MIDI tool panels,
// freezing and warp analysis, an unnamed track renumbered by its place.
// Beside them, what the musician sets that sounds stays told: a groove's
// grid, the song's scale where a device plays in it. Each row is two saves
// of a real set committed by the running daemon, the second written as Live
// writes that kind.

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

// Live 10.1: one audio track (Id 14), four clips, the song's grid.
constexpr std::string_view kLive10 = "sets/offlinemark__dawtool__tests_als_example-120.als";
// Live 11.0: "Drum bus" (Id 101) with a Tremolator (VST2) and a Multiband
// Dynamics "OTT"; "8-Drums to MIDI" (Id 150) with a Pro-C 2 (VST3).
constexpr std::string_view kLive11 =
    "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als";
// Live 11.3: four unnamed tracks 1-MIDI (16), 2-MIDI (17), 3-Audio (8) and
// 4-Audio (14), each with an EQ Eight in a rack.
constexpr std::string_view kFoo =
    "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Foo_Project_Foo.als";
// Live 12.2: the song's scale, a groove, MIDI tool panels.
constexpr std::string_view kLive12 =
    "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_12.2.6.als";
// Live 12.3: a MIDI Random and a Scale that can follow the song's scale.
constexpr std::string_view kMichelle12 =
    "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Michelle-12.3.als";
// Live 11.3: drum samples that lie outside the project, in a Dropbox.
constexpr std::string_view kMichelle11 = "history/LiveDBApp__node-als-parser__Michelle__v1.als";
// Live 9.7: Grand Piano samples from a Live Pack, found by Live 9's search
// hints and alias bytes.
constexpr std::string_view kSong2 = "sets/SanjoSolutions__song__Song2.als";
// Live 11.0: a Compressor on the audio track Id 214.
constexpr std::string_view kTemplate = "sets/thekeypals__ableton-live-project-template__v0.1.als";

constexpr std::string_view kDrumBus = "<AudioTrack Id=\"101\">";
constexpr std::string_view kOtt = "<MultibandDynamics Id=\"";
constexpr std::string_view kTremolator = "<VstPluginInfo Id=\"0\">";

// Every value written after `open` (`<OriginalCrc Value="`) set to `to`.
std::string every(std::string xml, std::string_view open, std::string_view to) {
  std::size_t at = xml.find(open);
  if (at == std::string::npos) ADD_FAILURE() << "nothing to set: " << open;
  while (at != std::string::npos) {
    at += open.size();
    const std::size_t end = xml.find('"', at);
    xml.replace(at, end - at, to);
    at = xml.find(open, at);
  }
  return xml;
}

// Live 11's files without Live's size and CRC of them, as Live writes a
// file it could not read.
std::string without_fingerprints(std::string xml) {
  xml = every(std::move(xml), "<OriginalFileSize Value=\"", "0");
  return every(std::move(xml), "<OriginalCrc Value=\"", "0");
}

// Foo's tracks in another order: 2-MIDI moved after 4-Audio, the unnamed
// tracks' shown names following their places as Live writes them.
std::string second_midi_track_last(std::string xml) {
  const auto moved = testing::element_at(xml, "<MidiTrack Id=\"17\">", "</MidiTrack>");
  const auto last = testing::element_at(xml, "<AudioTrack Id=\"14\">", "</AudioTrack>");
  if (!moved || !last) return xml;
  std::string track = xml.substr(moved->first, moved->second - moved->first);
  track = replace_once(std::move(track), "<EffectiveName Value=\"2-MIDI\" />", "<EffectiveName Value=\"4-MIDI\" />");
  xml.insert(last->second, "\n\t\t\t" + track);
  xml.erase(moved->first, moved->second - moved->first);
  xml = replace_once(std::move(xml), "<EffectiveName Value=\"3-Audio\" />", "<EffectiveName Value=\"2-Audio\" />");
  return replace_once(std::move(xml), "<EffectiveName Value=\"4-Audio\" />", "<EffectiveName Value=\"3-Audio\" />");
}

// Live 9's files without Live's size and CRC of them.
std::string without_search_fingerprints(std::string xml) {
  xml = every(std::move(xml), "<FileSize Value=\"", "0");
  return every(std::move(xml), "<Crc Value=\"", "0");
}

// Michelle's Scale device following the song's scale.
std::string scale_followed(std::string xml) {
  return edit_after(std::move(xml), {"<MidiScale Id=\"4\">", "<UseCurrentScale>"}, "<Manual Value=\"false\" />",
                    "<Manual Value=\"true\" />");
}

std::vector<ReplayRow> rows() {
  const std::string no_change(kNoChange);
  return {
      // The same Live saving again: ids and their counters, the playhead,
      // the slot that played, the selection, scroll, zoom and lane sizes.
      {"ResavedBySameLive",
       kLive10,
       unchanged,
       [](std::string x) {
         x = replace_once(std::move(x), "<NextPointeeId Value=\"22320\" />", "<NextPointeeId Value=\"22410\" />");
         x = edit_after(std::move(x), {"<Transport>"}, "<CurrentTime Value=\"0\" />", "<CurrentTime Value=\"37.5\" />");
         x = replace_once(std::move(x), "<SavedPlayingSlot Value=\"-1\" />", "<SavedPlayingSlot Value=\"2\" />");
         x = replace_once(std::move(x), "<LaneHeight Value=\"425\" />", "<LaneHeight Value=\"212\" />");
         x = replace_once(std::move(x), "<LastSelectedClipEnvelopeIndex Value=\"0\" />",
                          "<LastSelectedClipEnvelopeIndex Value=\"3\" />");
         x = edit_after(std::move(x), {"<SequencerNavigator>"}, "<ScrollerPos X=\"0\" Y=\"0\" />",
                        "<ScrollerPos X=\"-200\" Y=\"48\" />");
         return edit_after(std::move(x), {"<TimeSelection>"}, "<OtherTime Value=\"0\" />",
                           "<OtherTime Value=\"16\" />");
       },
       {no_change}},
      // The main track selected where the audio track was.
      {"TrackSelected",
       kLive10,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<AudioTrack Id=\"14\">"}, "<IsContentSelected Value=\"true\" />",
                        "<IsContentSelected Value=\"false\" />");
         return edit_after(std::move(x), {"<MasterTrack>"}, "<IsContentSelected Value=\"false\" />",
                           "<IsContentSelected Value=\"true\" />");
       },
       {no_change}},
      // Live 12: another MIDI tool panel shown on a track and the main track.
      {"MidiToolPanelShown",
       kLive12,
       unchanged,
       [](std::string x) {
         x = replace_once(std::move(x), "<MidiTrack Id=\"12\" SelectedToolPanel=\"7\"",
                          "<MidiTrack Id=\"12\" SelectedToolPanel=\"2\"");
         x = replace_once(std::move(x), "<MainTrack SelectedToolPanel=\"7\"", "<MainTrack SelectedToolPanel=\"1\"");
         return edit_after(std::move(x), {"<NoteAlgorithms>"}, "<Density Value=\"1\" />", "<Density Value=\"3\" />");
       },
       {no_change}},
      // The arrangement's and a clip's grid, and the arrangement's snap.
      {"GridChanged",
       kLive10,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<AutoQuantisation Value=\"0\" />", "<Grid>"}, "<FixedDenominator Value=\"16\" />",
                        "<FixedDenominator Value=\"8\" />");
         x = edit_after(std::move(x), {"<AutoQuantisation Value=\"0\" />", "<Grid>"}, "<Fixed Value=\"false\" />",
                        "<Fixed Value=\"true\" />");
         return edit_after(std::move(x), {"<AudioClip Id=\"", "<Grid>"}, "<SnapToGrid Value=\"true\" />",
                           "<SnapToGrid Value=\"false\" />");
       },
       {no_change}},
      // A groove's grid is what it quantises to: heard.
      {"GrooveGridStillTold",
       kLive12,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<GroovePool>", "<Groove Id=\"4\">"}, "<Grid Value=\"3\" />",
                           "<Grid Value=\"4\" />");
       },
       {"~ Song settings changed"}},
      // The ruler in time, the detail view's splitter, a velocity lane's
      // size, the arrangement showing envelopes, the song's scale for the
      // editors' highlight (no device plays in it).
      {"TimeDisplaySplittersAndLanes",
       kLive10,
       unchanged,
       [](std::string x) {
         x = replace_once(std::move(x), "<SmpteFormat Value=\"0\" />", "<SmpteFormat Value=\"2\" />");
         x = edit_after(std::move(x), {"<ContentSplitterProperties>"}, "<Size Value=\"35\" />", "<Size Value=\"52\" />");
         x = edit_after(std::move(x), {"<AudioTrack Id=\"14\">"}, "<VelocityDetail Value=\"0\" />",
                        "<VelocityDetail Value=\"2\" />");
         x = edit_after(std::move(x), {"<AudioTrack Id=\"14\">"}, "<EnvelopeModePreferred Value=\"false\" />",
                        "<EnvelopeModePreferred Value=\"true\" />");
         return edit_after(std::move(x), {"<AutoQuantisation Value=\"0\" />", "<ScaleInformation>"},
                           "<RootNote Value=\"0\" />", "<RootNote Value=\"5\" />");
       },
       {no_change}},
      // Live 12's in-key highlight, note spelling and a clip's scale.
      {"InKeyHighlightAndNoteSpelling",
       kLive12,
       unchanged,
       [](std::string x) {
         x = replace_once(std::move(x), "<InKey Value=\"true\" />", "<InKey Value=\"false\" />");
         x = edit_after(std::move(x), {"<AudioTrack Id=\"14\"", "<AudioClip "}, "<IsInKey Value=\"true\" />",
                        "<IsInKey Value=\"false\" />");
         x = edit_after(std::move(x), {"<AudioTrack Id=\"14\"", "<AudioClip ", "<ScaleInformation>"},
                        "<Root Value=\"0\" />", "<Root Value=\"7\" />");
         x = edit_after(std::move(x), {"</GroovePool>"}, "<AccidentalSpellingPreference Value=\"3\" />",
                        "<AccidentalSpellingPreference Value=\"1\" />");
         x = edit_after(std::move(x), {"</GroovePool>"}, "<PreferFlatRootNote Value=\"false\" />",
                        "<PreferFlatRootNote Value=\"true\" />");
         return edit_after(std::move(x), {"<PreHearTrack", "<ScaleInformation>"}, "<Root Value=\"0\" />",
                           "<Root Value=\"2\" />");
       },
       {no_change}},
      // Where a device plays in the song's scale, the scale is heard.
      {"SongScaleADeviceFollows",
       kMichelle12,
       scale_followed,
       [](std::string x) {
         return edit_after(scale_followed(std::move(x)), {"<AutoQuantisation", "<ScaleInformation>"},
                           "<Root Value=\"0\" />", "<Root Value=\"9\" />");
       },
       {"~ Song settings changed"}},
      // EQ Eight editing its other channel and auditioning a band, the
      // Multiband Dynamics listening to its side chain and soloing a band.
      {"EditChannelAndAuditionSwitches",
       kFoo,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<MidiTrack Id=\"16\">", "<Eq8 Id=\"0\">"}, "<EditMode Value=\"false\" />",
                        "<EditMode Value=\"true\" />");
         return edit_after(std::move(x), {"<MidiTrack Id=\"16\">", "<Eq8 Id=\"0\">"},
                           "<AuditionOnOff Value=\"false\" />", "<AuditionOnOff Value=\"true\" />");
       },
       {no_change}},
      {"SideChainListenedTo",
       kLive11,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {kDrumBus, kOtt}, "<SideListen Value=\"false\" />",
                        "<SideListen Value=\"true\" />");
         return edit_after(std::move(x), {kDrumBus, kOtt}, "<SoloLow Value=\"false\" />",
                           "<SoloLow Value=\"true\" />");
       },
       {no_change}},
      // A controller's range on a parameter, its MIDI map, an envelope lock.
      {"MidiMapsAndEnvelopeLocks",
       kLive11,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {kDrumBus, kOtt, "<ReleaseHigh>", "<MidiControllerRange>"},
                        "<Max Value=\"5000\" />", "<Max Value=\"2500\" />");
         x = edit_after(std::move(x), {kDrumBus, kOtt, "<ReleaseHigh>"}, "<LockEnvelope Value=\"0\" />",
                        "<LockEnvelope Value=\"1\" />");
         return edit_after(std::move(x), {"<AutomationTarget Id=\"102728\">", "<KeyMidi>"},
                           "<NoteOrController Value=\"6\" />", "<NoteOrController Value=\"7\" />");
       },
       {no_change}},
      {"PluginWindowMoved",
       kLive11,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {kDrumBus, kTremolator}, "<WinPosX Value=\"2555\" />", "<WinPosX Value=\"80\" />");
         return edit_after(std::move(x), {kDrumBus, kTremolator}, "<WinPosY Value=\"11\" />", "<WinPosY Value=\"300\" />");
       },
       {no_change}},
      // A newer build of the plug-in found elsewhere, reporting another
      // parameter count; a VST3's editor state beside the state it plays.
      {"WhatLiveKnowsOfAPlugin",
       kLive11,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {kDrumBus, kTremolator}, "<Path Value=\"C:/Vst64/p10030/p28604.dll\" />",
                        "<Path Value=\"D:/Plugins/p28604.dll\" />");
         x = edit_after(std::move(x), {kDrumBus, kTremolator}, "<NumberOfParameters Value=\"16\" />",
                        "<NumberOfParameters Value=\"17\" />");
         x = edit_after(std::move(x), {kDrumBus, kTremolator}, "<ParameterCount Value=\"16\" />",
                        "<ParameterCount Value=\"17\" />");
         x = edit_after(std::move(x), {kDrumBus, kTremolator}, "<Flags Value=\"67110144\" />",
                        "<Flags Value=\"67110145\" />");
         return edit_after(std::move(x), {"<MidiTrack Id=\"150\">", "<ControllerState>"}, "46466564000000000000803F",
                           "46466564000000000000003F");
       },
       {no_change}},
      // The preset a device was loaded from, found in another library.
      {"PresetFolderMoved",
       kLive11,
       unchanged,
       [](std::string x) {
         return replace_all(std::move(x), "<Path Value=\"D:/Live 11/Resources/Core Library/",
                            "<Path Value=\"E:/Ableton/Core Library/");
       },
       {no_change}},
      // The project opened on another computer, where Live could not read
      // the samples' size and CRC: they lie in another Dropbox folder.
      {"ProjectMovedWithoutFingerprints",
       kMichelle11,
       without_fingerprints,
       [](std::string x) {
         x = without_fingerprints(std::move(x));
         x = replace_all(std::move(x), "../../vidvo/dr robata Project/", "../../../Music/vidvo/dr robata Project/");
         x = replace_all(std::move(x), "<Path Value=\"/Users/jeff/Library/CloudStorage/Dropbox/",
                         "<Path Value=\"/Users/anna/Dropbox/");
         return replace_all(std::move(x), "<LastModDate Value=\"", "<LastModDate Value=\"1");
       },
       {no_change}},
      // Freezing, warp analysis and a clip played from memory.
      {"FreezingAndWarpAnalysis",
       kLive12,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<AudioTrack Id=\"14\"", "<AudioClip "}, "<Ram Value=\"false\" />",
                        "<Ram Value=\"true\" />");
         x = edit_after(std::move(x), {"<AudioTrack Id=\"14\"", "<AudioClip "}, "<FreezeStart Value=\"0\" />",
                        "<FreezeStart Value=\"4\" />");
         return edit_after(std::move(x), {"<AudioTrack Id=\"14\"", "<AudioClip "},
                           "<MarkersGenerated Value=\"true\" />", "<MarkersGenerated Value=\"false\" />");
       },
       {no_change}},
      // Live 12: a note editor's expression grid, automation snapping to
      // the grid.
      {"ExpressionGridAndSnapAutomation",
       kMichelle12,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<ExpressionGrid>"}, "<FixedDenominator Value=\"16\" />",
                        "<FixedDenominator Value=\"8\" />");
         return replace_once(std::move(x), "<SnapAutomationToGrid Value=\"true\" />",
                             "<SnapAutomationToGrid Value=\"false\" />");
       },
       {no_change}},
      // Live 9: a MIDI track's fold preference.
      {"FoldPreference",
       kSong2,
       unchanged,
       [](std::string x) {
         return replace_once(std::move(x), "<MidiTargetPrefersFoldOrIsNotUniform Value=\"false\" />",
                             "<MidiTargetPrefersFoldOrIsNotUniform Value=\"true\" />");
       },
       {no_change}},
      // A Compressor showing its transfer curve in place of its meters.
      {"CompressorDisplay",
       kTemplate,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<AudioTrack Id=\"214\">", "<Compressor2 Id=\"0\">"},
                           "<ViewMode Value=\"0\" />", "<ViewMode Value=\"2\" />");
       },
       {no_change}},
      // A plug-in's X-Y pad given two of its parameters.
      {"PluginXYPadAssigned",
       kFoo,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<ReturnTrack Id=\"2\">", "<PluginDevice Id=\"1\">"}, "<AxisX Value=\"0\" />",
                        "<AxisX Value=\"3\" />");
         return edit_after(std::move(x), {"<ReturnTrack Id=\"2\">", "<PluginDevice Id=\"1\">"},
                           "<AxisY Value=\"0\" />", "<AxisY Value=\"5\" />");
       },
       {no_change}},
      // Simpler showing another page and channel with its zone editor,
      // Sampler with another zone selected.
      {"SimplerAndSamplerDisplay",
       kMichelle12,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<OriginalSimpler Id=\"0\">", "<ViewSettings>"}, "<SelectedPage Value=\"0\" />",
                        "<SelectedPage Value=\"2\" />");
         x = edit_after(std::move(x), {"<OriginalSimpler Id=\"0\">", "<ViewSettings>"},
                        "<SelectedSampleChannel Value=\"0\" />", "<SelectedSampleChannel Value=\"1\" />");
         x = edit_after(std::move(x), {"<OriginalSimpler Id=\"0\">", "<ViewSettings>"},
                        "<ZoneEditorVisible Value=\"false\" />", "<ZoneEditorVisible Value=\"true\" />");
         return edit_after(std::move(x), {"<MultiSampler ", "<MultiSamplePart Id=\"0\""},
                           "<Selection Value=\"true\" />", "<Selection Value=\"false\" />");
       },
       {no_change}},
      // Where a MIDI controller's value switches a track on.
      {"MidiSwitchThresholds",
       kFoo,
       unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<MidiTrack Id=\"16\">", "<MidiCCOnOffThresholds>"},
                           "<Min Value=\"64\" />", "<Min Value=\"100\" />");
       },
       {no_change}},
      // A frozen clip's end and how tightly Live warps on its own.
      {"FreezeEndAndWarpTolerance",
       kLive11,
       unchanged,
       [](std::string x) {
         x = replace_all(std::move(x), "<FreezeEnd Value=\"0\" />", "<FreezeEnd Value=\"8\" />");
         return replace_all(std::move(x), "<AutoWarpTolerance Value=\"4\" />", "<AutoWarpTolerance Value=\"2\" />");
       },
       {no_change}},
      // Live 11's view and selection: the lanes shown under a track, the
      // clip envelope chosen, a track's view data, the take counter, the
      // track highlighted.
      {"ViewAndSelectionOfLive11",
       kFoo,
       unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<MidiTrack Id=\"16\">", "<AutomationLanes>", "<AutomationLane Id=\"0\">"},
                        "<SelectedDevice Value=\"0\" />", "<SelectedDevice Value=\"2\" />");
         x = edit_after(std::move(x), {"<MidiTrack Id=\"16\">", "<ClipEnvelopeChooserViewState>"},
                        "<SelectedEnvelope Value=\"0\" />", "<SelectedEnvelope Value=\"4\" />");
         x = edit_after(std::move(x), {"<MidiTrack Id=\"16\">"}, "<ViewData Value=\"{}\" />",
                        "<ViewData Value=\"{&quot;h&quot;:68}\" />");
         x = edit_after(std::move(x), {"<MidiTrack Id=\"16\">", "<Recorder>"}, "<TakeCounter Value=\"0\" />",
                        "<TakeCounter Value=\"3\" />");
         return replace_once(std::move(x), "<HighlightedTrackIndex Value=\"0\" />",
                             "<HighlightedTrackIndex Value=\"2\" />");
       },
       {no_change}},
      // Live 9 opened on another computer: the Live Pack's samples found in
      // another user's folder, without Live's size and CRC of them; the
      // alias bytes, search hints and dates written anew.
      {"Live9PackFoundElsewhereWithoutFingerprints",
       kSong2,
       without_search_fingerprints,
       [](std::string x) {
         x = without_search_fingerprints(std::move(x));
         x = replace_all(std::move(x), "<RelativePathElement Dir=\"Self\" />", "<RelativePathElement Dir=\"anna\" />");
         x = replace_all(std::move(x), "53656C66", "616E6E61");
         return replace_all(std::move(x), "<LastModDate Value=\"", "<LastModDate Value=\"1");
       },
       {no_change}},
      // An unnamed track moved: its shown name follows its place.
      {"UnnamedTrackRenumbered", kFoo, unchanged, second_midi_track_last, {no_change}},
  };
}

class CommitMessageNotMusicians : public testing::ReplayRowTest {};

TEST_P(CommitMessageNotMusicians, TellsOnlyWhatTheMusicianDid) { testing::replay_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(RealSets, CommitMessageNotMusicians, ::testing::ValuesIn(rows()), testing::row_name);

}  // namespace
}  // namespace tarno
