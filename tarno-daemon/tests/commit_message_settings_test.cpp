// Settings a musician changes without touching a note, told by the running
// daemon in Live's words on real sets of Live 8 to 12: a session clip's
// launch box (launch mode, quantization, legato, velocity, follow actions
// with their chances and time), a track's crossfade assign and input, and a
// clip trimmed from its left edge, which moves and shortens it but plays
// every note where it played.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fixtures/message_replay.hpp"

namespace tarno {
namespace {

using testing::edit_after;
using testing::ReplayRow;
using testing::unchanged;

// Live 12.3: "1-Drum Rack" (Id 16) holds an unnamed MIDI clip in slot 1, set
// to quantize by the bar, its follow action off; "8-Audio" (Id 25) hears
// "7-Diva" (Id 24) after its devices.
constexpr std::string_view kMichelle = "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Michelle-12.3.als";
constexpr std::string_view kDrumRack = "<MidiTrack Id=\"16\"";
// Live 10.0: "Bass" (Id 105) holds MIDI clip "p09456" in slot 1.
constexpr std::string_view kLive10 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_10.0.1.als";
constexpr std::string_view kBass = "<MidiTrack Id=\"105\">";
// Live 9.6: "1-Pro-53" (Id 20) holds MIDI clip "p69714" in slot 3.
constexpr std::string_view kLive9 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.6.0.als";
// Live 8.1: unnamed "3 Audio" (Id 6) holds audio clip "edsheeran-ateam-3" in
// slot 1; its crossfade assign lives in the mixer's first arranger event.
constexpr std::string_view kLive8 = "sets/offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als";
// Live 11.3: "1-MIDI" (Id 16) hears all MIDI inputs.
constexpr std::string_view kFoo = "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Foo_Project_Foo.als";
// Live 11.0: "Kick" (Id 46) holds 2-beat MIDI clips "p11605" that do not
// loop, the first at bar 57; "3-Audio" (Id 73) a warped audio clip
// "p06021" cut from a longer one at bar 197, its start marker deep inside
// the file. Both the kind of clip trimmed in a real song.
constexpr std::string_view kLive11 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.0.als";
// Live 11.0 too: audio inputs written in code.
constexpr std::string_view kCoded = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als";

// The first `from` in the first session clip of a track.
std::string in_slot_clip(std::string xml, std::string_view track, std::string_view from, std::string_view to) {
  return edit_after(std::move(xml), {track, "<ClipSlotList>", "Clip Id="}, from, to);
}

std::vector<ReplayRow> launch_rows() {
  const std::string drum_clip = "~ Clip launch: clip in slot 1 on \"1-Drum Rack\" — ";
  return {
      {"LaunchModeOfLive12", kMichelle, unchanged,
       [](std::string x) {
         return in_slot_clip(std::move(x), kDrumRack, "<LaunchMode Value=\"0\" />", "<LaunchMode Value=\"1\" />");
       },
       {drum_clip + "Launch Mode Trigger → Gate"}},
      {"QuantizationOfLive12", kMichelle, unchanged,
       [](std::string x) {
         return in_slot_clip(std::move(x), kDrumRack, "<LaunchQuantisation Value=\"5\" />",
                             "<LaunchQuantisation Value=\"10\" />");
       },
       {drum_clip + "Quantization 1 Bar → 1/8"}},
      // Live 11 on: the follow action's switch, and a jump to another clip.
      {"FollowActionOnAndJumpOfLive12", kMichelle, unchanged,
       [](std::string x) {
         x = in_slot_clip(std::move(x), kDrumRack, "<FollowActionEnabled Value=\"false\" />",
                          "<FollowActionEnabled Value=\"true\" />");
         x = in_slot_clip(std::move(x), kDrumRack, "<FollowActionA Value=\"4\" />", "<FollowActionA Value=\"9\" />");
         return in_slot_clip(std::move(x), kDrumRack, "<JumpIndexA Value=\"1\" />", "<JumpIndexA Value=\"3\" />");
       },
       {drum_clip + "Follow Action off → on", drum_clip + "Follow Action A Next → Jump", drum_clip + "Jump A 1 → 3"}},
      // A time of its own takes unlinking it from the clip's length; the
      // chances are one slider of percentages.
      {"FollowTimeAndChanceOfLive12", kMichelle, unchanged,
       [](std::string x) {
         x = in_slot_clip(std::move(x), kDrumRack, "<IsLinked Value=\"true\" />", "<IsLinked Value=\"false\" />");
         x = in_slot_clip(std::move(x), kDrumRack, "<FollowTime Value=\"4\" />", "<FollowTime Value=\"6\" />");
         x = in_slot_clip(std::move(x), kDrumRack, "<FollowChanceA Value=\"100\" />", "<FollowChanceA Value=\"70\" />");
         return in_slot_clip(std::move(x), kDrumRack, "<FollowChanceB Value=\"0\" />", "<FollowChanceB Value=\"30\" />");
       },
       {drum_clip + "Follow Action Time 1.0.0 → 1.2.0", drum_clip + "Follow Action Linked → Unlinked",
        drum_clip + "Chance A 100 % → 70 %", drum_clip + "Chance B 0 % → 30 %"}},
      // Live 8 to 10 keep the follow actions in the clip, the chances as
      // weights.
      {"FollowActionOfLive10", kLive10, unchanged,
       [](std::string x) {
         x = in_slot_clip(std::move(x), kBass, "<FollowActionA Value=\"0\" />", "<FollowActionA Value=\"4\" />");
         x = in_slot_clip(std::move(x), kBass, "<FollowChanceB Value=\"0\" />", "<FollowChanceB Value=\"3\" />");
         return in_slot_clip(std::move(x), kBass, "<FollowTime Value=\"4\" />", "<FollowTime Value=\"8\" />");
       },
       {"~ Clip launch: \"p09456\" on \"Bass\" — Follow Action Time 1.0.0 → 2.0.0",
        "~ Clip launch: \"p09456\" on \"Bass\" — Follow Action A No Action → Next",
        "~ Clip launch: \"p09456\" on \"Bass\" — Chance B 0 → 3"}},
      {"LegatoOfLive9", kLive9, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<MidiTrack Id=\"20\">", "<ClipSlotList>", "<MidiClip Time=\"0\">"},
                           "<Legato Value=\"false\" />", "<Legato Value=\"true\" />");
       },
       {"~ Clip launch: \"p69714\" on \"1-Pro-53\" — Legato off → on"}},
      {"VelocityOfLive8", kLive8, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<AudioTrack Id=\"6\">", "<ClipSlotList>", "<AudioClip Time=\"0\">"},
                           "<VelocityAmount Value=\"0\" />", "<VelocityAmount Value=\"0.5\" />");
       },
       {"~ Clip launch: \"edsheeran-ateam-3\" on \"3 Audio\" — Velocity 0 % → 50 %"}},
  };
}

std::vector<ReplayRow> track_rows() {
  return {
      {"CrossfadeOfLive12", kMichelle, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {kDrumRack, "<CrossFadeState>"}, "<Manual Value=\"1\" />",
                           "<Manual Value=\"0\" />");
       },
       {"~ Crossfade assign: \"1-Drum Rack\" — none → A"}},
      // Live 8 keeps it as the first event of the parameter's automation.
      {"CrossfadeOfLive8", kLive8, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<AudioTrack Id=\"6\">", "<CrossFadeState>"},
                           "<EnumEvent Time=\"-63072000\" Value=\"1\" />", "<EnumEvent Time=\"-63072000\" Value=\"2\" />");
       },
       {"~ Crossfade assign: \"3 Audio\" — none → B"}},
      {"AudioInputToOtherChannels", kMichelle, unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<AudioTrack Id=\"8\"", "<AudioInputRouting>"},
                        "<Target Value=\"AudioIn/External/M0\" />", "<Target Value=\"AudioIn/External/S1\" />");
         return edit_after(std::move(x), {"<AudioTrack Id=\"8\"", "<AudioInputRouting>"},
                           "<LowerDisplayString Value=\"1\" />", "<LowerDisplayString Value=\"3/4\" />");
       },
       {"~ Input: \"5-drb130HOE27001tribal6\" — Ext. In 1 → Ext. In 3/4"}},
      {"InputFromAnotherTracksTap", kMichelle, unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<AudioTrack Id=\"25\"", "<AudioInputRouting>"},
                        "<Target Value=\"AudioIn/Track.24/PostFxOut\" />", "<Target Value=\"AudioIn/Track.24/PreFxOut\" />");
         return edit_after(std::move(x), {"<AudioTrack Id=\"25\"", "<AudioInputRouting>"},
                           "<LowerDisplayString Value=\"Post FX\" />", "<LowerDisplayString Value=\"Pre FX\" />");
       },
       {"~ Input: \"8-Audio\" — \"7-Diva\" Post FX → \"7-Diva\" Pre FX"}},
      // A MIDI track hears its MIDI input, not the audio input it also keeps.
      {"MidiInputToNone", kFoo, unchanged,
       [](std::string x) {
         x = edit_after(std::move(x), {"<MidiTrack Id=\"16\">", "<MidiInputRouting>"},
                        "<Target Value=\"MidiIn/External.All/-1\" />", "<Target Value=\"MidiIn/None\" />");
         return edit_after(std::move(x), {"<MidiTrack Id=\"16\">", "<MidiInputRouting>"},
                           "<UpperDisplayString Value=\"Ext: All Ins\" />", "<UpperDisplayString Value=\"No Input\" />");
       },
       {"~ Input: \"1-MIDI\" — Ext: All Ins → No Input"}},
      // Where the set writes its targets in code, the line names no places.
      {"CodedInput", kCoded, unchanged,
       [](std::string x) {
         return edit_after(std::move(x), {"<AudioTrack Id=\"107\">", "<AudioInputRouting>"},
                           "<Target Value=\"p46251/p41230/p20475\" />", "<Target Value=\"p46251/p41230/p36996\" />");
       },
       {"~ Input changed: \"snr2\""}},
  };
}

// Where a clip starts and where its start marker is: its start tag's Time,
// its CurrentStart and its loop start (a clip that does not loop starts
// playing there), each `from` written as `to`.
struct Trim {
  std::string_view track, clip_tag;  // the clip's start tag up to its Time
  std::string_view start, to, marker, marker_to;
};

std::string trimmed(std::string x, const Trim& t) {
  const std::string time = " Time=\"";
  x = edit_after(std::move(x), {t.track}, std::string(t.clip_tag) + time + std::string(t.start) + "\">",
                 std::string(t.clip_tag) + time + std::string(t.to) + "\">");
  const std::string moved = std::string(t.clip_tag) + time + std::string(t.to) + "\">";
  x = edit_after(std::move(x), {t.track, moved}, "<CurrentStart Value=\"" + std::string(t.start) + "\" />",
                 "<CurrentStart Value=\"" + std::string(t.to) + "\" />");
  return edit_after(std::move(x), {t.track, moved}, "<LoopStart Value=\"" + std::string(t.marker) + "\" />",
                    "<LoopStart Value=\"" + std::string(t.marker_to) + "\" />");
}

constexpr std::string_view kKick = "<MidiTrack Id=\"46\">";
constexpr std::string_view kKickClip = "<MidiClip Id=\"0\"";

std::vector<ReplayRow> trim_rows() {
  const std::string kick_moved = "~ Clip moved: \"p11605\" on \"Kick\" — bar 57.1.1 → bar 57.2.1";
  const std::string kick_resized = "~ Clip resized: \"p11605\" on \"Kick\" — 0.5 → 0.25 bars";
  return {
      {"KickTrimmedFromItsLeftEdge", kLive11, unchanged,
       [](std::string x) { return trimmed(std::move(x), {kKick, kKickClip, "224", "225", "0", "1"}); },
       {kick_moved, kick_resized}},
      {"WarpedAudioTrimmedFromItsLeftEdge", kLive11, unchanged,
       [](std::string x) {
         return trimmed(std::move(x), {"<AudioTrack Id=\"73\">", "<AudioClip Id=\"1\"", "784", "788",
                                       "720.29042858183482", "724.29042858183482"});
       },
       {"~ Clip moved: \"p06021\" on \"3-Audio\" — bar 197.1.1 → bar 198.1.1",
        "~ Clip resized: \"p06021\" on \"3-Audio\" — 19.0 → 18.0 bars"}},
      // The start marker moved further than the clip: other notes play.
      {"StartMarkerMovedFurtherThanTheClip", kLive11, unchanged,
       [](std::string x) { return trimmed(std::move(x), {kKick, kKickClip, "224", "225", "0", "1.5"}); },
       {kick_moved, kick_resized, "~ Clip edited: \"p11605\" on \"Kick\""}},
      // Moved whole, end and all, with its start marker: it plays from
      // elsewhere in its notes.
      {"MovedWithItsStartMarker", kLive11, unchanged,
       [](std::string x) {
         x = trimmed(std::move(x), {kKick, kKickClip, "224", "225", "0", "1"});
         return edit_after(std::move(x), {kKick, "<MidiClip Id=\"0\" Time=\"225\">"}, "<CurrentEnd Value=\"226\" />",
                           "<CurrentEnd Value=\"227\" />");
       },
       {kick_moved, "~ Clip edited: \"p11605\" on \"Kick\""}},
      // A session clip has no start of its own: its start marker moved is
      // an edit.
      {"SessionClipsStartMarker", kMichelle, unchanged,
       [](std::string x) {
         return in_slot_clip(std::move(x), kDrumRack, "<LoopStart Value=\"0\" />", "<LoopStart Value=\"1\" />");
       },
       {"~ Clip edited: clip in slot 1 on \"1-Drum Rack\""}},
  };
}

class LaunchBox : public testing::ReplayRowTest {};
TEST_P(LaunchBox, IsToldInLivesWords) { testing::replay_row(GetParam()); }
INSTANTIATE_TEST_SUITE_P(RealSets, LaunchBox, ::testing::ValuesIn(launch_rows()), testing::row_name);

class TrackSettings : public testing::ReplayRowTest {};
TEST_P(TrackSettings, AreToldInLivesWords) { testing::replay_row(GetParam()); }
INSTANTIATE_TEST_SUITE_P(RealSets, TrackSettings, ::testing::ValuesIn(track_rows()), testing::row_name);

class LeftTrim : public testing::ReplayRowTest {};
TEST_P(LeftTrim, IsAMoveAndAResizeOnly) { testing::replay_row(GetParam()); }
INSTANTIATE_TEST_SUITE_P(RealSets, LeftTrim, ::testing::ValuesIn(trim_rows()), testing::row_name);

}  // namespace
}  // namespace tarno
