// A set saved by another Live than the save before it, through the running
// daemon: the later Live rounds the floats the earlier one wrote in nine
// digits (599.999878 → 600) and keeps Utility's gain in another unit (Live
// 9 in dB, Live 10 on as a factor). A re-save changes nothing heard: no
// line. An edit made in the same save is told as in any save, also one no
// line of the model names where both Lives write the thing alike.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fixtures/message_replay.hpp"
#include "fixtures/next_live.hpp"

namespace tarno {
namespace {

using testing::edit_after;
using testing::replace_all;
using testing::ReplayRow;
using testing::SetEdit;

constexpr std::string_view kNoChange = "no musical change detected";

// Live 8.1: Utilities in dB, Live 8's parameter events.
constexpr std::string_view kLive8 = "sets/offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als";
// Live 9.7: "piano" (Id 13) holds a rack "Grand Piano" with a Utility at 0 dB.
constexpr std::string_view kLive97 = "sets/offlinemark__dawtool__tests_als_live9_live9-patch-2-0point.als";
constexpr std::string_view kLive901 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.0.1.als";
constexpr std::string_view kLive96 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.6.0.als";
constexpr std::string_view kLive10 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_10.0.1.als";
// Live 10.1: "10-Shaker (9)" (Id 83) plays a Simpler whose sample ends at
// 3800, its loops too.
constexpr std::string_view kLive101 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_10.1.3.als";
constexpr std::string_view kLive110 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.0.als";
// Live 11.0: audio track "Drum bus" (Id 101) with a Multiband Dynamics the
// musician named "OTT".
constexpr std::string_view kLive11 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als";
constexpr std::string_view kLive112 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.2.10.als";
constexpr std::string_view kLive113 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.3.42.als";
constexpr std::string_view kFoo = "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Foo_Project_Foo.als";
constexpr std::string_view kLive12 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_12.2.6.als";
constexpr std::string_view kLive124 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_12.4.5b.als";
constexpr std::string_view kExample = "sets/offlinemark__dawtool__tests_als_example-120.als";

std::string older_floats(std::string xml) { return testing::as_float32_text(std::move(xml)); }

// The set, edited, as the next major Live saves it.
SetEdit by_next_major(SetEdit edit = testing::unchanged) {
  return [edit](std::string xml) {
    const std::string next = testing::next_major(testing::creator_of(xml));
    return testing::saved_by(edit(std::move(xml)), next);
  };
}

// The set, edited, as the Live `creator` names saves it.
SetEdit by(std::string creator, SetEdit edit = testing::unchanged) {
  return [creator, edit](std::string xml) { return testing::saved_by(edit(std::move(xml)), creator); };
}

// The Simpler of "10-Shaker (9)" ends its sample and its loops earlier.
std::string simpler_ends_earlier(std::string xml) {
  for (std::string_view end : {"<SampleEnd Value=\"3800\" />", "<End Value=\"3800\" />", "<End Value=\"3800\" />"}) {
    std::string earlier(end);
    earlier.replace(earlier.find("3800"), 4, "3000");
    xml = edit_after(std::move(xml), {"<MidiTrack Id=\"83\">", "<OriginalSimpler Id=\"0\">"}, end, earlier);
  }
  return xml;
}

// The Multiband Dynamics on "Drum bus" splits no more at its low band.
std::string ott_split_off(std::string xml) {
  return edit_after(std::move(xml), {"<AudioTrack Id=\"101\">", "<MultibandDynamics Id=\""},
                    "<SplitLowMidOn Value=\"true\" />", "<SplitLowMidOn Value=\"false\" />");
}

// A setting a later Live writes on every device, beside its switch.
std::string new_setting_on_every_device(std::string xml) {
  return replace_all(std::move(xml), "<On>", "<MpePitchBendUsesTuning Value=\"true\" /><On>");
}

// Live 11.1 writes a pitch envelope into every Simpler of a Live 11.0 set,
// whose slot Live 11.0 leaves empty.
std::string pitch_envelope_in_every_simpler(std::string xml) {
  constexpr std::string_view kEmpty = "<Value />";
  constexpr std::string_view kEnvelope =
      "<Value><SimplerPitchEnvelope Id=\"0\"><AttackTime><LomId Value=\"0\" /><Manual Value=\"0.1000000015\" />"
      "</AttackTime><Amount><LomId Value=\"0\" /><Manual Value=\"0\" /></Amount></SimplerPitchEnvelope></Value>";
  std::size_t written = 0;
  for (std::size_t at = xml.find("<OriginalSimpler Id="); at != std::string::npos;
       at = xml.find("<OriginalSimpler Id=", at + 1)) {
    const std::size_t pitch = xml.find("<Pitch>", at);
    const std::size_t slot = xml.find(kEmpty, xml.find("<Envelope>", pitch));
    EXPECT_LT(slot, xml.find("</Pitch>", pitch));
    xml.replace(slot, kEmpty.size(), kEnvelope);
    ++written;
  }
  EXPECT_GT(written, 0U);
  return xml;
}

// In "8-Drums to MIDI" (Id 150), the first Simpler ("Kick 606", on its pad
// of the Drum Rack "Drums to MIDI") ends its sample or sustain loop earlier.
SetEdit first_simpler_end(std::string_view from, std::string_view to) {
  return [from = std::string(from), to = std::string(to)](std::string xml) {
    return edit_after(std::move(xml), {"<MidiTrack Id=\"150\">", "<OriginalSimpler Id=\"0\">"}, from, to);
  };
}

// A setting a later Live writes on every track.
std::string new_setting_on_every_track(std::string xml) {
  return replace_all(std::move(xml), "<TrackDelay>", "<IsTuned Value=\"false\" /><TrackDelay>");
}

std::vector<ReplayRow> rows() {
  const std::vector<std::string> no_change{std::string(kNoChange)};
  std::vector<ReplayRow> out;
  // Each Live's set, its floats rounded and its units changed by the next.
  for (const auto& [name, set] : std::initializer_list<std::pair<const char*, std::string_view>>{
           {"Live8", kLive8}, {"Live97WithUtilities", kLive97}, {"Live901", kLive901},
           {"Live96", kLive96}, {"Live10", kLive10}, {"Live101", kLive101}, {"Live110", kLive110},
           {"Live11", kLive11}, {"Live112", kLive112}, {"Live113", kLive113}, {"Live113Foo", kFoo},
           {"Live12", kLive12}, {"Live124Beta", kLive124}, {"Live101Example", kExample}}) {
    out.push_back({std::string(name) + "ResavedByTheNextLive", set, older_floats, by_next_major(), no_change});
  }
  // A later version of the same Live.
  out.push_back({"Live101ResavedByLive1017", kLive101, older_floats, by("Ableton Live 10.1.7"), no_change});

  // Edits made in the same save.
  out.push_back({"UtilityGainEditedInTheNextLive", kLive97, older_floats,
                 by_next_major([](std::string x) {
                   return testing::live9_value(std::move(x),
                                               {"<MidiTrack Id=\"13\">", "<StereoGain Id=\"2\">", "<Gain>"}, "3");
                 }),
                 {"~ Device param: \"Utility\" in \"Grand Piano\" on \"piano\" — Gain 0.00 dB → 3.00 dB"}});
  out.push_back({"TrackVolumeEditedInTheNextLive", kLive11, older_floats,
                 by_next_major([](std::string x) {
                   return edit_after(std::move(x), {"<AudioTrack Id=\"101\">", "<Volume>"},
                                     "<Manual Value=\"1\" />", "<Manual Value=\"0.5\" />");
                 }),
                 {"~ Track volume: \"Drum bus\" — 0.00 dB → -6.02 dB"}});
  // What no line of the model names is told where both Lives write the
  // device alike: a Simpler's sample end and loops, a band switched off.
  out.push_back({"SimplerEndsMovedInALaterLive", kLive101, older_floats,
                 by("Ableton Live 10.1.7", simpler_ends_earlier),
                 {"~ Device settings changed: \"Simpler\" on \"10-Shaker (9)\""}});
  out.push_back({"DeviceSettingInTheNextLive", kLive11, older_floats, by_next_major(ott_split_off),
                 {"~ Device settings changed: \"OTT\" on \"Drum bus\""}});
  // And where the later Live writes settings of its own in the same
  // device or track: what both write alike still compares.
  out.push_back({"PitchEnvelopesWrittenByALaterLive", kLive11, older_floats,
                 by("Ableton Live 11.1", pitch_envelope_in_every_simpler), no_change});
  for (const auto& [name, from, to] : std::initializer_list<std::tuple<const char*, std::string_view, std::string_view>>{
           {"SimplerSampleEndBesideItsNewPitchEnvelope", "<SampleEnd Value=\"103618\" />",
            "<SampleEnd Value=\"25618\" />"},
           {"SimplerLoopEndBesideItsNewPitchEnvelope", "<End Value=\"103618\" />", "<End Value=\"25618\" />"}}) {
    const SetEdit end = first_simpler_end(from, to);
    out.push_back({name, kLive11, older_floats,
                   by("Ableton Live 11.1", [end](std::string x) { return end(pitch_envelope_in_every_simpler(std::move(x))); }),
                   {"~ Device settings changed: \"Kick 606\" in \"Kick 606\" in \"Drums to MIDI\" on \"8-Drums to MIDI\""}});
  }
  out.push_back({"DeviceSettingBesideNewSettingsInTheNextLive", kLive11, older_floats,
                 by_next_major([](std::string x) { return ott_split_off(new_setting_on_every_device(std::move(x))); }),
                 {"~ Device settings changed: \"OTT\" on \"Drum bus\""}});
  out.push_back({"TrackSettingBesideNewSettingsInTheNextLive", kLive11, older_floats,
                 by_next_major([](std::string x) {
                   return edit_after(new_setting_on_every_track(std::move(x)), {"<AudioTrack Id=\"101\">", "<CrossFadeState>"},
                                     "<Manual Value=\"1\" />", "<Manual Value=\"0.5\" />");
                 }),
                 {"~ Track settings changed: \"Drum bus\""}});
  out.push_back({"NewTrackSettingsWrittenByTheNextLive", kLive11, older_floats,
                 by_next_major(new_setting_on_every_track), no_change});
  // A value the reader cannot take is told by what holds it, though the
  // model read it in the save before.
  out.push_back({"UnreadableValueInTheNextLive", kLive11, older_floats,
                 by_next_major([](std::string x) {
                   return edit_after(std::move(x), {"<AudioTrack Id=\"101\">", "<CrossFadeState>"},
                                     "<Manual Value=\"1\" />", "<Manual Value=\"0.5\" />");
                 }),
                 {"~ Track settings changed: \"Drum bus\""}});
  // A later Live that writes new settings on every device: nothing heard
  // changed, and nothing is told of what it wrote.
  out.push_back({"NewSettingsWrittenByTheNextLive", kLive11, older_floats,
                 by_next_major(new_setting_on_every_device), no_change});
  // And the set saved again by the Live before it, which writes none.
  out.push_back({"NewSettingsWrittenByTheNextLiveBack", kLive11, by_next_major(new_setting_on_every_device),
                 testing::unchanged, no_change});
  return out;
}

class CommitMessageVersions : public testing::ReplayRowTest {};

TEST_P(CommitMessageVersions, ReSaveByAnotherLiveTellsOnlyTheEdits) { testing::replay_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(RealSets, CommitMessageVersions, ::testing::ValuesIn(rows()), testing::row_name);

}  // namespace
}  // namespace tarno
