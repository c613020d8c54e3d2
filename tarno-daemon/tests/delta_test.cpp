/*
 * Tests how SemanticDelta values, the changes found between an older and a newer set, are
 * rendered. Each delta can become a one-line summary with a +, - or ~ mark, a DeltaSummary row
 * with a kind and a category, a JSON object, or debug text. A NameMap built from one or more
 * ProjectAst values supplies the names of tracks, clips, devices and automation lanes, and the
 * time signature. Later sets override earlier ones, and the map falls back to ids or positions
 * when it knows no name. Further tests fix the number formatters for bars, levels, pan and tempo,
 * and the helpers that name devices, parameters, patches and presets.
 */
#include "models/delta.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "models/device_names.hpp"
#include "models/display_numbers.hpp"
#include "parsers/clip_identity.hpp"

namespace tarno::models {
// gtest finds PrintTo by argument-dependent lookup in SemanticDelta's own namespace, so a failing
// EXPECT_EQ on two deltas prints their debug_text instead of raw bytes; it has to stay in
// tarno::models for that lookup to find it.
void PrintTo(const SemanticDelta& delta, std::ostream* os) { *os << debug_text(delta); }
}  // namespace tarno::models

namespace {

using tarno::models::AutomationLane;
using tarno::models::Clip;
using tarno::models::ClipId;
using tarno::models::ContentHash;
using tarno::models::DeltaSummary;
using tarno::models::Device;
using tarno::models::DeviceId;
using tarno::models::MasterSection;
using tarno::models::NameMap;
using tarno::models::ProjectAst;
using tarno::models::SemanticDelta;
using tarno::models::Track;
using tarno::models::TrackId;
using D = SemanticDelta;

// NaN and infinity probe the formatters' edge cases: text forms print them as NaN and inf, while
// the JSON forms below write them as null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Track 12 "Bass" with clip 40 "Intro" at 0, an unnamed clip 41 at 16 and
// device 7 "Reverb"; a tempo lane on the main track and a 3/4 marker at
// bar 9.
ProjectAst bass_set() {
  // Clip 41's empty name makes summaries fall back to its position, bar 5.1.1 for start 16 in 4/4;
  // the 3/4 marker at beat 32 shifts every bar number after it.
  return ProjectAst{
      .tracks = {Track{.id = {"12"},
                       .name = "Bass",
                       .clips = {Clip{.id = {"40"}, .name = "Intro", .start = 0.0, .length = 4.0},
                                 Clip{.id = {"41"}, .name = "", .start = 16.0, .length = 4.0}},
                       .devices = {Device{.id = {"7"}, .plugin_name = "Reverb"}},
                       .automation = {AutomationLane{.target_param = "16001",
                                                     .target_name = "Reverb: DryWet"}}}},
      .master = MasterSection{.automation = {AutomationLane{.target_param = "8",
                                                            .target_name = "Song Tempo"}}},
      .time_sig_changes = {{.at = 32.0, .sig = {3, 4}}}};
}

// Every byte gets the same value, so hash_of(1) and hash_of(2) differ, and hash_of(255) serializes
// as 32 entries of 255.
ContentHash hash_of(std::uint8_t fill) {
  ContentHash hash;
  hash.bytes.fill(fill);
  return hash;
}

// Goes through the same JSON writer the code under test uses, so the comparison sees the exact
// text, key order included.
std::string to_json(const DeltaSummary& summary) {
  tarno::json::Writer out;
  write_json(out, summary);
  return out.take();
}

// One expected rendering of a delta: summary is the whole display line with its mark, category the
// group heading, and row_kind one of add, remove or change.
struct GoldenRow {
  SemanticDelta delta;
  std::string summary;
  std::string category;
  std::string row_kind;
};

// One row per kind, in index order.
std::vector<GoldenRow> golden_rows() {
  // Each row's position has to equal the index of the alternative it holds, so a new kind needs a
  // row at its own index. Worked numbers: volume 0.85 is 20·log10(0.85) ≈ -1.41 dB; pan -0.5 and
  // 0.125 times 50 give 25L and 6.25, shown 6R; clip 41 growing from 4 to 8 beats is 1.0 to 2.0
  // bars in 4/4; crossfade 1 reads none and 0 reads A.
  return {
      {D::TrackAdded{.track = Track{.id = {"13"}, .name = "Lead"}}, "+ Track added: \"Lead\"",
       "Tracks added", "add"},
      {D::TrackRemoved{.id = {"12"}}, "- Track removed: \"Bass\"", "Tracks removed", "remove"},
      {D::TrackRenamed{.id = {"12"}, .from = "Bass", .to = "Sub"},
       "~ Track renamed: \"Bass\" → \"Sub\"", "Tracks renamed", "change"},
      {D::TrackMuted{.id = {"12"}, .muted = true}, "~ Track muted: \"Bass\"", "Track settings",
       "change"},
      {D::TrackVolumeChanged{.id = {"12"}, .from = 0.85, .to = 1.0},
       "~ Track volume: \"Bass\" — -1.41 dB → 0.00 dB", "Track settings", "change"},
      {D::TrackPanChanged{.id = {"12"}, .from = -0.5, .to = 0.125},
       "~ Track pan: \"Bass\" — 25L → 6R", "Track settings", "change"},
      {D::TrackColorChanged{.id = {"12"}, .from = 3, .to = std::nullopt},
       "~ Track color changed: \"Bass\"", "Track settings", "change"},
      {D::ClipAdded{.track = {"12"}, .clip = Clip{.id = {"42"}, .name = "", .start = 16.0}},
       "+ Clip added: clip at bar 5.1.1 on \"Bass\"", "Clips added", "add"},
      {D::ClipRemoved{.track = {"12"}, .clip = {"40"}}, "- Clip removed: \"Intro\" on \"Bass\"",
       "Clips removed", "remove"},
      {D::ClipMoved{.track = {"12"}, .clip = {"40"}, .from = 0.0, .to = 16.0},
       "~ Clip moved: \"Intro\" on \"Bass\" — bar 1.1.1 → bar 5.1.1", "Clips arranged", "change"},
      {D::ClipResized{.track = {"12"}, .clip = {"41"}, .from = 4.0, .to = 8.0},
       "~ Clip resized: clip at bar 5.1.1 on \"Bass\" — 1.0 → 2.0 bars", "Clips arranged",
       "change"},
      {D::ClipRenamed{.track = {"12"}, .clip = {"40"}, .from = "Intro", .to = "Verse"},
       "~ Clip renamed: \"Intro\" → \"Verse\" on \"Bass\"", "Clips renamed", "change"},
      {D::ClipContentChanged{.track = {"12"}, .clip = {"40"}, .from = hash_of(1), .to = hash_of(2)},
       "~ Clip edited: \"Intro\" on \"Bass\"", "Clips edited", "change"},
      {D::DeviceAdded{.track = {"12"}, .device = Device{.id = {"8"}, .plugin_name = "Eq8"}},
       "+ Device added: \"EQ Eight\" on \"Bass\"", "Devices added", "add"},
      {D::DeviceRemoved{.track = {"12"}, .device = {"7"}}, "- Device removed: \"Reverb\" on \"Bass\"",
       "Devices removed", "remove"},
      {D::DeviceEnabled{.track = {"12"}, .device = {"7"}, .enabled = false},
       "~ Device disabled: \"Reverb\" on \"Bass\"", "Device settings", "change"},
      {D::DeviceParamChanged{
           .track = {"12"}, .device = {"7"}, .param = "DryWet", .from = 0.5, .to = 0.75},
       "~ Device param: \"Reverb\" on \"Bass\" — DryWet 0.50 → 0.75", "Device settings", "change"},
      {D::AutomationChanged{.track = {"12"}, .param = "16001"},
       "~ Automation changed: \"Bass\" — Reverb: DryWet", "Automation", "change"},
      {D::AutomationLaneRemoved{.track = {"12"}, .param = "16001"},
       "- Automation removed: \"Bass\" — Reverb: DryWet", "Automation", "remove"},
      {D::TempoChanged{.from = 120.0, .to = 128.5}, "~ Tempo: 120 → 128.5 BPM", "Song settings",
       "change"},
      {D::TimeSigChanged{.from = {4, 4}, .to = {7, 8}}, "~ Time sig: 4/4 → 7/8", "Song settings",
       "change"},
      {D::MasterVolumeChanged{.from = 1.0, .to = 0.5}, "~ Master volume: 0.00 dB → -6.02 dB",
       "Song settings", "change"},
      {D::ClipActivated{.track = {"12"}, .clip = {"40"}, .active = false},
       "~ Clip deactivated: \"Intro\" on \"Bass\"", "Clips edited", "change"},
      {D::ClipLoopSwitched{.track = {"12"}, .clip = {"41"}, .looping = true},
       "~ Clip loop on: clip at bar 5.1.1 on \"Bass\"", "Clips edited", "change"},
      {D::MainAutomationChanged{.param = "8"}, "~ Automation changed: main track — Song Tempo",
       "Automation", "change"},
      {D::MainAutomationLaneRemoved{.param = "8"}, "- Automation removed: main track — Song Tempo",
       "Automation", "remove"},
      {D::TimeSigMarkerChanged{.at = 44.0, .from = std::nullopt, .to = std::pair{6u, 8u}},
       "+ Time sig change: 6/8 at bar 13.1.1", "Song settings", "add"},
      {D::SendLevelChanged{.track = {"12"}, .index = 0, .from = 1.0, .to = 0.5},
       "~ Send level: \"Bass\" — Send A 0.00 dB → -6.02 dB", "Track settings", "change"},
      {D::TrackGroupChanged{.id = {"12"}, .from = {"3"}, .to = {}},
       "~ Track ungrouped: \"Bass\" from track 3", "Track settings", "change"},
      {D::DeviceDetailChanged{.at = {.track = {"12"}, .path = {"7"}, .names = {"Reverb"}},
                              .what = D::Detail::Param, .param = "DryWet", .from = 0.5, .to = 0.75},
       "~ Device param: \"Reverb\" on \"Bass\" — DryWet 0.50 → 0.75", "Device settings", "change"},
      {D::TrackOutputChanged{.track = {"12"}, .from = "AudioOut/Master", .to = "AudioOut/Track.12/TrackIn"},
       "~ Output: \"Bass\" — Master → \"Bass\"", "Track settings", "change"},
      {D::TrackInputChanged{.track = {"12"}, .from = "AudioIn/External/M0", .to = "AudioIn/External/S1"},
       "~ Input: \"Bass\" — Ext. In 1 → Ext. In 3/4", "Track settings", "change"},
      {D::TrackCrossfadeChanged{.track = {"12"}, .from = 1, .to = 0}, "~ Crossfade assign: \"Bass\" — none → A",
       "Track settings", "change"},
      {D::ClipLaunchChanged{.track = {"12"},
                            .clip = tarno::parsers::clip_identity::to_clip_id(
                                tarno::parsers::clip_identity::SessionSlot{2}),
                            .setting = tarno::models::LaunchSetting::LaunchMode,
                            .from = 0,
                            .to = 1},
       "~ Clip launch: clip in slot 2 on \"Bass\" — Launch Mode Trigger → Gate", "Clips edited", "change"},
      {D::DeviceSettingsChanged{.at = {.track = {"12"}, .path = {"7"}, .names = {"Reverb"}}},
       "~ Device settings changed: \"Reverb\" on \"Bass\"", "Device settings", "change"},
      {D::ClipSettingsChanged{.track = {"12"}, .clip = {"40"}},
       "~ Clip settings changed: \"Intro\" on \"Bass\"", "Clips edited", "change"},
      {D::TrackSettingsChanged{.id = {"12"}}, "~ Track settings changed: \"Bass\"", "Track settings",
       "change"},
      {D::SongSettingsChanged{}, "~ Song settings changed", "Song settings", "change"},
  };
}

// Runs every golden row through all four renderings, which must agree with one another.
TEST(DisplaySummary, GoldenTextCategoryAndRowOfEveryKind) {
  // The marker row's beat 44 reads bar 13.1.1 because of bass_set's 3/4 marker: beat 32 opens bar
  // 9, and the 12 beats after it make four 3/4 bars.
  const NameMap names = NameMap::from_asts({bass_set()});
  const auto rows = golden_rows();
  // Fails as soon as the number of kinds and the number of golden rows drift apart.
  ASSERT_EQ(rows.size(), SemanticDelta::kKindCount);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const GoldenRow& row = rows[i];
    SCOPED_TRACE(row.summary);
    // Ties each row to the variant alternative it holds, so the rows cannot be reordered
    // unnoticed.
    EXPECT_EQ(row.delta.index(), i);
    EXPECT_EQ(row.delta.display_summary(names), row.summary);
    EXPECT_EQ(row.delta.category(), row.category);
    // from_delta builds the row form from the same delta and names; its kind and category must
    // match the mark and category() of the display line.
    const DeltaSummary summary = DeltaSummary::from_delta(row.delta, names);
    EXPECT_EQ(summary.kind, row.row_kind);
    EXPECT_EQ(summary.category, row.category);
    // The row text is the summary without its mark and the following space, hence substr(2).
    EXPECT_EQ(summary.text, row.summary.substr(2));
    // The row kind always matches the mark that was taken off.
    const char mark = row.summary[0];
    EXPECT_EQ(mark, row.row_kind == "add" ? '+' : row.row_kind == "remove" ? '-' : '~');
  }
}

// Each case pairs a delta with the map it is rendered against, so one delta can show different
// fallbacks.
TEST(DisplaySummary, FallbacksBlankNamesAndNumberForms) {
  ProjectAst blank = bass_set();
  blank.tracks[0].name = "   ";
  ProjectAst unicode_blank = bass_set();
  // A no-break space, an ideographic space and a tab count as blank too, not only ASCII spaces.
  unicode_blank.tracks[0].name = "\u00a0\u3000\t";
  ProjectAst quoted = bass_set();
  // Quotes and backslashes in a name are not escaped in display text: the name is wrapped in plain
  // quotes as it stands.
  quoted.tracks[0].name = "Say \"hi\" \\ ";
  // An empty NameMap knows no names, so every name falls back to the id the delta carries, as in
  // "track 12".
  const NameMap none;
  const NameMap bass = NameMap::from_asts({bass_set()});

  struct Case {
    SemanticDelta delta;
    // Points at one of the maps built above; they outlive the loop, so no case copies a map.
    const NameMap* names;
    std::string want;
  };
  // One map per edited copy of bass_set, each differing only in track 12's name.
  const NameMap blank_names = NameMap::from_asts({blank});
  const NameMap unicode_names = NameMap::from_asts({unicode_blank});
  const NameMap quoted_names = NameMap::from_asts({quoted});
  // Unnamed session clips mostly start at 0: their slot tells them apart.
  namespace identity = tarno::parsers::clip_identity;
  // Session-slot ids read as "clip in slot N". A NameRank id reads by its name alone: the "Verse"
  // removal is named so even though no clip with that id is in the map.
  const ClipId slot2 = identity::to_clip_id(identity::SessionSlot{2});
  const ClipId slot4 = identity::to_clip_id(identity::SessionSlot{4});
  const ClipId second_verse = identity::to_clip_id(identity::NameRank{"Verse", 2});
  ProjectAst session = bass_set();
  // This clip starts at 0 like clip 40, so only its slot tells it apart in the first case's text.
  session.tracks[0].clips.push_back(Clip{.id = slot2, .name = "", .start = 0.0});
  const NameMap session_names = NameMap::from_asts({session});
  // Worked numbers: start 2.25 in 4/4 is beat 3 of bar 1 plus one sixteenth, bar 1.3.2; gain 0.015
  // is about -36.5 dB and 2.675 about 8.55 dB; 0.005 is -46.0 dB; moving from beat 0.05 to 0.25
  // crosses one sixteenth, 1.1.1 to 1.1.2. Tempo 1e20 prints every digit with no exponent and 1e-7
  // rounds to 0. A name " x " keeps its spaces, while a blank new name falls back to the position.
  const std::vector<Case> cases = {
      {D::ClipContentChanged{.track = {"12"}, .clip = slot2}, &session_names,
       "~ Clip edited: clip in slot 2 on \"Bass\""},
      {D::ClipAdded{.track = {"12"}, .clip = Clip{.id = slot4, .name = "", .start = 0.0}}, &none,
       "+ Clip added: clip in slot 4 on track 12"},
      {D::ClipRemoved{.track = {"12"}, .clip = slot4}, &bass,
       "- Clip removed: clip in slot 4 on \"Bass\""},
      {D::ClipRemoved{.track = {"12"}, .clip = second_verse}, &bass,
       "- Clip removed: \"Verse\" on \"Bass\""},
      {D::TrackRemoved{.id = {"12"}}, &none, "- Track removed: track 12"},
      // A track the set keeps no name for goes by what Live shows: its number and kind.
      {D::TrackRemoved{.id = {"12"}}, &blank_names, "- Track removed: \"1 Audio\""},
      {D::TrackRemoved{.id = {"12"}}, &unicode_names, "- Track removed: \"1 Audio\""},
      {D::TrackRemoved{.id = {"12"}}, &quoted_names, "- Track removed: \"Say \"hi\" \\ \""},
      {D::TrackAdded{.track = Track{.id = {"12"}, .name = "   "}}, &none, "+ Track added: track 12"},
      {D::TrackAdded{.track = Track{.id = {"12"}, .name = ""}}, &blank_names,
       "+ Track added: \"1 Audio\""},
      {D::DeviceAdded{.track = {"12"}, .device = Device{.id = {"8"}}}, &none,
       "+ Device added: \"\" on track 12"},
      {D::ClipContentChanged{.track = {"12"}, .clip = {"41"}}, &bass,
       "~ Clip edited: clip at bar 5.1.1 on \"Bass\""},
      {D::ClipRemoved{.track = {"12"}, .clip = {"99"}}, &bass,
       "- Clip removed: clip 99 on \"Bass\""},
      {D::ClipRemoved{.track = {"13"}, .clip = {"40"}}, &bass,
       "- Clip removed: clip 40 on track 13"},
      {D::ClipAdded{.track = {"12"}, .clip = Clip{.id = {"5"}, .name = " \n", .start = 2.25}},
       &none, "+ Clip added: clip at bar 1.3.2 on track 12"},
      {D::ClipAdded{.track = {"12"}, .clip = Clip{.id = {"5"}, .name = " x ", .start = 2.25}},
       &none, "+ Clip added: \" x \" on track 12"},
      {D::TrackMuted{.id = {"12"}, .muted = false}, &bass, "~ Track unmuted: \"Bass\""},
      {D::DeviceEnabled{.track = {"12"}, .device = {"7"}, .enabled = true}, &bass,
       "~ Device enabled: \"Reverb\" on \"Bass\""},
      {D::DeviceEnabled{.track = {"12"}, .device = {"9"}, .enabled = true}, &bass,
       "~ Device enabled: device 9 on \"Bass\""},
      {D::TempoChanged{.from = 1e20, .to = 0.0000001}, &none,
       "~ Tempo: 100000000000000000000 → 0 BPM"},
      {D::TempoChanged{.from = kNaN, .to = kInf}, &none, "~ Tempo: NaN → inf BPM"},
      {D::MasterVolumeChanged{.from = -kInf, .to = 0.005}, &none, "~ Master volume: -inf dB → -46.0 dB"},
      {D::TrackVolumeChanged{.id = {"12"}, .from = 0.015, .to = 2.675}, &none,
       "~ Track volume: track 12 — -36.5 dB → 8.55 dB"},
      {D::ClipRenamed{.track = {"12"}, .clip = {"41"}, .from = "", .to = "Hook"}, &bass,
       "~ Clip renamed: clip at bar 5.1.1 → \"Hook\" on \"Bass\""},
      {D::ClipRenamed{.track = {"12"}, .clip = {"41"}, .from = "Hook", .to = " "}, &bass,
       "~ Clip renamed: \"Hook\" → clip at bar 5.1.1 on \"Bass\""},
      {D::DeviceParamChanged{.track = {"12"}, .device = {"7"}, .param = "MacroControls.0", .from = 0,
                             .to = 64},
       &bass, "~ Device param: \"Reverb\" on \"Bass\" — Macro 1 0.00 → 64.00"},
      {D::DeviceParamChanged{.track = {"12"}, .device = {"7"}, .param = "Gain", .from = 0.001,
                             .to = 0.002},
       &bass, "~ Device param: \"Reverb\" on \"Bass\" — Gain 0.001 → 0.002"},
      {D::ClipMoved{.track = {"12"}, .clip = {"40"}, .from = 0.05, .to = 0.25}, &none,
       "~ Clip moved: clip 40 on track 12 — bar 1.1.1 → bar 1.1.2"},
  };
  // SCOPED_TRACE labels any failure with the text the case wanted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.delta.display_summary(*c.names), c.want);
  }
}

// A chain added to or removed from a rack is an addition or a removal, told
// like the devices inside racks; its JSON names the detail.
TEST(DisplaySummary, RackChainsAddedAndRemoved) {
  const NameMap names = NameMap::from_asts({bass_set()});
  // path runs from the outer device's id to the chain's, and names gives the matching display
  // names, so the last name is the chain and the one before it the rack that holds it.
  const D::DevicePlace chain{.track = {"12"}, .path = {"7", "2"}, .names = {"Instrument Rack", "Sub"}};
  const SemanticDelta added = D::DeviceDetailChanged{.at = chain, .what = D::Detail::ChainAdded};
  const SemanticDelta removed = D::DeviceDetailChanged{.at = chain, .what = D::Detail::ChainRemoved};
  EXPECT_EQ(added.display_summary(names), "+ Chain added: \"Sub\" in \"Instrument Rack\" on \"Bass\"");
  EXPECT_EQ(removed.display_summary(names), "- Chain removed: \"Sub\" in \"Instrument Rack\" on \"Bass\"");
  // Chain changes take the add and remove kinds even though they share DeviceDetailChanged with
  // plain setting changes.
  EXPECT_EQ(DeltaSummary::from_delta(added, names).kind, "add");
  EXPECT_EQ(DeltaSummary::from_delta(removed, names).kind, "remove");
  EXPECT_EQ(added.category(), "Device settings");
  // Fields a chain change does not use are still written, as an empty param and zero from and to.
  EXPECT_EQ(removed.serialize(),
            R"({"DeviceDetailChanged":{"at":{"track":"12","main":false,"path":["7","2"],)"
            R"("names":["Instrument Rack","Sub"]},"what":"ChainRemoved","param":"","from":0.0,"to":0.0}})");
}

// A device put elsewhere in its list is told by the device it now precedes,
// or follows where it became the last; its JSON and debug text name both
// neighbours, and the other details' forms stay as they were.
TEST(DisplaySummary, DeviceMovedByItsNewNeighbour) {
  const NameMap names = NameMap::from_asts({bass_set()});
  const D::DevicePlace on_track{.track = {"12"}, .path = {"7"}, .names = {"Saturator"}};
  const D::DevicePlace on_chain{.track = {"12"}, .path = {"3", "0", "7"}, .names = {"Audio Effect Rack", "Saturator"}};
  // A place on the main track carries no track id; main = true makes the summary say "the main
  // track".
  const D::DevicePlace on_main{.main = true, .path = {"7"}, .names = {"Saturator"}};
  // Builds a DeviceMoved detail: before is the neighbour the device now precedes and after the one
  // it follows, and either may be empty.
  const auto moved = [](D::DevicePlace at, std::string before, std::string after) -> SemanticDelta {
    return D::DeviceDetailChanged{.at = std::move(at), .what = D::Detail::DeviceMoved, .before = std::move(before),
                                  .after = std::move(after)};
  };
  // When before is set it is the neighbour named, even if after is set too; after is named only
  // when before is empty.
  const std::pair<SemanticDelta, std::string> cases[] = {
      {moved(on_track, "Channel EQ", ""), "~ Device moved: \"Saturator\" on \"Bass\" — before \"Channel EQ\""},
      {moved(on_track, "Channel EQ", "Operator"), "~ Device moved: \"Saturator\" on \"Bass\" — before \"Channel EQ\""},
      {moved(on_track, "", "Channel EQ"), "~ Device moved: \"Saturator\" on \"Bass\" — after \"Channel EQ\""},
      {moved(on_chain, "Reverb", ""),
       "~ Device moved: \"Saturator\" in \"Audio Effect Rack\" on \"Bass\" — before \"Reverb\""},
      {moved(on_main, "", "Limiter"), "~ Device moved: \"Saturator\" on the main track — after \"Limiter\""},
  };
  // Every move case is a change under Device settings, whichever neighbour it names.
  for (const auto& [delta, want] : cases) {
    EXPECT_EQ(delta.display_summary(names), want);
    EXPECT_EQ(DeltaSummary::from_delta(delta, names).kind, "change");
    EXPECT_EQ(delta.category(), "Device settings");
  }
  // before and after appear in this JSON after the common detail fields; the chain JSON above has
  // neither key.
  EXPECT_EQ(moved(on_track, "Channel EQ", "Operator").serialize(),
            R"({"DeviceDetailChanged":{"at":{"track":"12","main":false,"path":["7"],"names":["Saturator"]},)"
            R"("what":"DeviceMoved","param":"","from":0.0,"to":0.0,"before":"Channel EQ","after":"Operator"}})");
  // Debug text flattens the place into track, main and path and leaves out its names.
  EXPECT_EQ(debug_text(moved(on_track, "Channel EQ", "")),
            "DeviceDetailChanged { track: TrackId(\"12\"), main: false, path: [\"7\"], what: DeviceMoved, "
            "param: \"\", from: 0.0, to: 0.0, before: \"Channel EQ\", after: \"\" }");
}

TEST(DisplayNumbers, PositionsLengthsAndTempoAsLiveShowsThem) {
  using tarno::models::TimeSignature;
  // A signature is numerator then denominator; a bar lasts numerator × 4 / denominator quarter
  // beats, e.g. 3.5 in 7/8 and 4 in 2/2.
  constexpr TimeSignature k44{4, 4}, k34{3, 4}, k78{7, 8}, k68{6, 8}, k22{2, 2};
  struct Position {
    double beats;
    TimeSignature sig;
    std::string want;
  };
  // Positions are bar.beat.sixteenth, counted from 1, with the beat in the signature's own unit.
  // Worked: 34.5 in 4/4 is 8 whole bars (bar 9), then 2.5 beats (beat 3), then 0.5 beat, which is
  // 2 sixteenths (sixteenth 3), so 9.3.3. In 7/8, 6.75 lies 3.25 past bar 2's start at 3.5, which
  // is 6.5 eighths: beat 7 plus one sixteenth, 2.7.2. Beat -1.0 lies one beat before bar 1 and
  // gives 0.4.1.
  const std::vector<Position> positions = {
      {0.0, k44, "1.1.1"},
      {32.0, k44, "9.1.1"},
      {34.5, k44, "9.3.3"},
      {36.0, k44, "10.1.1"},
      {3.75, k44, "1.4.4"},
      // Between sixteenths: the sixteenth it lies in.
      {34.6, k44, "9.3.3"},
      // Float noise a hair below a grid line stays on it.
      {34.7499999999, k44, "9.3.4"},
      {-1.0, k44, "0.4.1"},
      {3.0, k34, "2.1.1"},
      {7.5, k34, "3.2.3"},
      // In 7/8 a beat is an eighth: two sixteenths.
      {3.5, k78, "2.1.1"},
      {3.75, k78, "2.1.2"},
      {4.0, k78, "2.2.1"},
      {6.75, k78, "2.7.2"},
      {3.0, k68, "2.1.1"},
      // In 2/2 a beat is a half note: eight sixteenths.
      {5.0, k22, "2.1.5"},
      // A signature no set can have reads as 4/4.
      {32.0, {0, 4}, "9.1.1"},
      {32.0, {4, 3}, "9.1.1"},
      {kNaN, k44, "NaN"},
      {-kInf, k44, "-inf"},
  };
  for (const Position& c : positions) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(tarno::models::bar_position_text(c.beats, c.sig), c.want);
  }
  struct Length {
    double beats;
    TimeSignature sig;
    std::string want;
  };
  // A length is beats over the bar's length: 16 over 3.5 is 4.571…, shown 4.57; 1 over 3 is 0.33;
  // a whole number keeps one decimal, as in 8.0.
  const std::vector<Length> lengths = {
      {32.0, k44, "8.0"}, {16.0, k44, "4.0"},  {2.0, k44, "0.5"},
      {3.0, k44, "0.75"}, {16.0, k78, "4.57"}, {7.0, k78, "2.0"},
      {12.0, k34, "4.0"}, {1.0, k34, "0.33"},  {kInf, k44, "inf"},
  };
  for (const Length& c : lengths) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(tarno::models::bar_length_text(c.beats, c.sig), c.want);
  }
  // Two lengths that read alike get the digits that tell them apart.
  struct LengthChange {
    double from, to;
    std::string want;
  };
  // 9.28 and 9.29 beats are 2.32 and 2.3225 bars. At two decimals both would read 2.32, so 9.29
  // shows a third digit, 2.322, while 9.28 stays 2.32. A NaN on one side leaves the other side's
  // usual form.
  const std::vector<LengthChange> length_changes = {
      {9.28, 12.0, "2.32 → 3.0"}, {9.28, 9.29, "2.32 → 2.322"}, {16.0, 16.004, "4.0 → 4.001"}, {kNaN, 4.0, "NaN → 1.0"},
  };
  for (const LengthChange& c : length_changes) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(tarno::models::bar_length_change_text(c.from, c.to, k44), c.want);
  }
  // Spans as Live's duration fields count them, from 0.
  const std::vector<Length> spans = {
      {4.0, k44, "1.0.0"}, {6.5, k44, "1.2.2"}, {0.25, k44, "0.0.1"},
      {3.5, k78, "1.0.0"}, {kNaN, k44, "NaN"},
  };
  // Worked: 6.5 beats in 4/4 is one bar, two beats and two sixteenths, 1.2.2; 3.5 beats in 7/8 is
  // exactly one bar, 1.0.0.
  for (const Length& c : spans) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(tarno::models::bar_duration_text(c.beats, c.sig), c.want);
  }
  // Tempo is rounded to two decimals with trailing zeros dropped, so float noise such as
  // 119.999992 reads 120 and 133.300003 reads 133.3; a tiny negative becomes 0 with no minus sign.
  const std::vector<std::pair<double, std::string>> tempos = {
      {119.999992, "120"},   {128.5, "128.5"},       {127.25, "127.25"}, {102.000053, "102"},
      {133.300003, "133.3"}, {199.990005, "199.99"}, {-0.001, "0"},      {kNaN, "NaN"},
  };
  for (const auto& [bpm, want] : tempos) {
    SCOPED_TRACE(want);
    EXPECT_EQ(tarno::models::tempo_text(bpm), want);
  }
}

// Every setting of a session clip's launch box as Live labels and shows
// it, and the places a track's input and output can be routed to.
TEST(DisplaySummary, LaunchBoxAndRoutingInLivesWords) {
  using S = tarno::models::LaunchSetting;
  const NameMap names = NameMap::from_asts({bass_set()});
  const ClipId slot = tarno::parsers::clip_identity::to_clip_id(tarno::parsers::clip_identity::SessionSlot{3});
  // Renders one launch-setting change for the slot-3 clip; from and to are the raw stored numbers.
  const auto launch = [&](S setting, double from, double to) {
    return SemanticDelta(D::ClipLaunchChanged{.track = {"12"}, .clip = slot, .setting = setting, .from = from, .to = to})
        .display_summary(names);
  };
  const std::string clip = "~ Clip launch: clip in slot 3 on \"Bass\" — ";
  struct Case {
    std::string got, want;
  };
  // Enumerated settings map numbers to labels: launch mode 0 Trigger, 1 Gate, 2 Toggle, 3 Repeat,
  // and a number with no label, such as 7, prints as is. Velocity is a fraction shown as a
  // percent, with a decimal only when rounding would show 50 % and 50.2 % alike. Follow Action
  // Time is a duration counted from 0, as bar_duration_text prints it.
  const std::vector<Case> cases = {
      {launch(S::LaunchMode, 2, 3), clip + "Launch Mode Toggle → Repeat"},
      {launch(S::LaunchMode, 0, 7), clip + "Launch Mode Trigger → 7"},
      {launch(S::Quantization, 0, 8), clip + "Quantization Global → 1/4"},
      {launch(S::Quantization, 1, 5), clip + "Quantization None → 1 Bar"},
      {launch(S::Legato, 0, 1), clip + "Legato off → on"},
      {launch(S::Velocity, 0, 0.5), clip + "Velocity 0 % → 50 %"},
      {launch(S::Velocity, 0.5, 0.502), clip + "Velocity 50.0 % → 50.2 %"},
      {launch(S::FollowAction, 0, 1), clip + "Follow Action off → on"},
      {launch(S::FollowTime, 4, 6.5), clip + "Follow Action Time 1.0.0 → 1.2.2"},
      {launch(S::FollowLinked, 1, 0), clip + "Follow Action Linked → Unlinked"},
      {launch(S::FollowMultiplier, 1, 2), clip + "Follow Action Time ×1 → ×2"},
      {launch(S::ActionA, 0, 4), clip + "Follow Action A No Action → Next"},
      {launch(S::ActionB, 2, 9), clip + "Follow Action B Play Again → Jump"},
      {launch(S::ChanceA, 1, 10), clip + "Chance A 1 → 10"},
      {launch(S::ChancePercentB, 0, 30), clip + "Chance B 0 % → 30 %"},
      {launch(S::JumpA, 1, 3), clip + "Jump A 1 → 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

  const auto routed = [&](const SemanticDelta& delta) { return delta.display_summary(names); };
  // Either input side may be absent, so both sides are optional, while output sides are plain
  // strings.
  const auto input = [&](std::optional<std::string> from, std::optional<std::string> to) {
    return routed(D::TrackInputChanged{.track = {"12"}, .from = std::move(from), .to = std::move(to)});
  };
  const auto output = [&](std::string from, std::string to) {
    return routed(D::TrackOutputChanged{.track = {"12"}, .from = std::move(from), .to = std::move(to)});
  };
  // In these routing strings, M0 reads Ext. In 1, S0 Ext. In 1/2 and S1 Ext. In 3/4. A Track.12
  // target names that track by its display name plus the tap point: Pre FX, Post FX or Post Mixer.
  // MIDI channel -1 reads All Ins and 9 reads Ch. 10. An input of Main reads Resampling, and an
  // output of None reads Sends Only. The main track's output serializes with an empty track id.
  const std::vector<Case> routes = {
      {input("AudioIn/External/S0", "AudioIn/None"), "~ Input: \"Bass\" — Ext. In 1/2 → No Input"},
      {input("AudioIn/External/S0", "AudioIn/Track.12/PreFxOut"), "~ Input: \"Bass\" — Ext. In 1/2 → \"Bass\" Pre FX"},
      {input("AudioIn/Track.12/PostFxOut", "AudioIn/Track.12/TrackOut"),
       "~ Input: \"Bass\" — \"Bass\" Post FX → \"Bass\" Post Mixer"},
      {input("AudioIn/External/S0", "AudioIn/Main"), "~ Input: \"Bass\" — Ext. In 1/2 → Resampling"},
      {input("MidiIn/External.All/-1", "MidiIn/External.All/9"), "~ Input: \"Bass\" — Ext: All Ins → Ext: All Ins Ch. 10"},
      {input("MidiIn/External.All/-1", "MidiIn/None"), "~ Input: \"Bass\" — Ext: All Ins → No Input"},
      // A target in code, none at all, or two the chooser shows alike.
      {input("AudioIn/External/S0", "p46251/p41230/p20475"), "~ Input changed: \"Bass\""},
      {input(std::nullopt, "AudioIn/External/S0"), "~ Input changed: \"Bass\""},
      {input("AudioIn/Track.12/DeviceOut.1.B57,PostFxOut", "AudioIn/Track.12/DeviceOut.1.B58,PostFxOut"),
       "~ Input changed: \"Bass\""},
      {output("AudioOut/External/S0", "AudioOut/External/S1"), "~ Output: \"Bass\" — Ext. Out 1/2 → Ext. Out 3/4"},
      {output("AudioOut/Main", "AudioOut/None"), "~ Output: \"Bass\" — Main → Sends Only"},
      {output("AudioOut/GroupTrack", "AudioOut/Track.12/TrackIn"), "~ Output: \"Bass\" — Group → \"Bass\""},
      {routed(D::TrackCrossfadeChanged{.track = {"12"}, .from = 0, .to = 2}), "~ Crossfade assign: \"Bass\" — A → B"},
      // The main track's, which has no track id.
      {routed(D::TrackOutputChanged{.from = "AudioOut/External/S0", .to = "AudioOut/External/S1", .main = true}),
       "~ Output: main track — Ext. Out 1/2 → Ext. Out 3/4"},
      {routed(D::TrackOutputChanged{.from = "p76088/p41230/p36996", .to = "p76088/p41230/p36997", .main = true}),
       "~ Output changed: main track"},
      {SemanticDelta(D::TrackOutputChanged{.from = "AudioOut/External/S0", .to = "AudioOut/External/S1", .main = true})
           .serialize(),
       R"({"TrackOutputChanged":{"track":"","from":"AudioOut/External/S0","to":"AudioOut/External/S1","main":true}})"},
  };
  for (const Case& c : routes) EXPECT_EQ(c.got, c.want);
}

TEST(DisplayNumbers, LevelsAndPanAsLiveShowsThem) {
  // dB is 20·log10(gain), with two decimals below 10 dB in size and one from there on: 0.5 gives
  // -6.02 dB, 0.25 gives -12.04, shown -12.0 dB, and 1.99526238 gives 6.00 dB.
  const std::vector<std::pair<double, std::string>> levels = {
      {1.0, "0.00 dB"},           {0.5011872336, "-6.00 dB"}, {0.5, "-6.02 dB"},
      {0.316227766, "-10.0 dB"},  {0.25, "-12.0 dB"},         {1.99526238, "6.00 dB"},
      // Live's fader stops at -70 dB and shows it as -inf.
      {0.0003162277571, "-inf dB"}, {0.0002, "-inf dB"},    {0.0, "-inf dB"},
      {0.99999999, "0.00 dB"},    {kNaN, "NaN dB"},
  };
  for (const auto& [gain, want] : levels) {
    SCOPED_TRACE(want);
    EXPECT_EQ(tarno::models::volume_text(gain), want);
  }
  // Pan runs from -1 to 1, shown as 50 steps each way: 0.5 × 50 is 25R; -0.25 gives 12.5, shown
  // 13L; 0.004 gives 0.2, which rounds to C. -0.0 reads C as well.
  const std::vector<std::pair<double, std::string>> pans = {
      {0.0, "C"},   {-0.0, "C"},  {0.004, "C"},  {-0.5, "25L"}, {0.5, "25R"},
      {1.0, "50R"}, {-1.0, "50L"}, {-0.25, "13L"}, {0.02, "1R"},  {kInf, "inf"},
  };
  for (const auto& [pan, want] : pans) {
    SCOPED_TRACE(want);
    EXPECT_EQ(tarno::models::pan_text(pan), want);
  }
  struct Change {
    std::function<std::string(double, double)> text;
    double from, to;
    std::string want;
  };
  // A change text formats both sides together. Where the usual rounding would show two different
  // values alike, both sides get more digits, so 1.00001 reads 0.0001 dB against 0.0000 dB. Alone,
  // a gain at or below -70 dB reads -inf. In a change between two such gains the numbers show,
  // -70.0 against -74.0, and only a true zero stays -inf. A pan change from 0.5 to 0.504 reads
  // 25.0R to 25.2R.
  const std::vector<Change> changes = {
      {tarno::models::volume_change_text, 1.0, 0.5, "0.00 dB → -6.02 dB"},
      // Two values Live's rounding shows alike get the digits that tell them apart.
      {tarno::models::volume_change_text, 1.0, 1.00001, "0.0000 dB → 0.0001 dB"},
      {tarno::models::volume_change_text, 0.0003162277571, 0.0002, "-70.0 dB → -74.0 dB"},
      {tarno::models::volume_change_text, 0.0, 0.0002, "-inf dB → -74.0 dB"},
      {tarno::models::pan_change_text, 0.5, 0.504, "25.0R → 25.2R"},
      {tarno::models::pan_change_text, 0.0, 0.004, "C → 0.2R"},
      {tarno::models::number_change_text, 2.5, 10.0, "2.50 → 10.00"},
      {tarno::models::number_change_text, 0.001, 0.002, "0.001 → 0.002"},
      // More digits only for a change larger than a millionth of the value:
      // past that it is a float's noise, one value.
      {tarno::models::number_change_text, 600.0, 600.0007, "600.000 → 600.001"},
      {tarno::models::number_change_text, 599.999878, 600.0, "600.00 → 600.00"},
      {tarno::models::volume_change_text, 1.0, 1.0000004, "0.00 dB → 0.00 dB"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.text(c.from, c.to), c.want);
  }
}

// Every built-in device of the real sets by the name Live shows; what the
// table lacks keeps its element name; the musician's name and a plug-in's
// or Max patch's own come first.
TEST(DeviceNames, LivesOwnNamesBehindTheMusiciansAndThePlugIns) {
  // An element the table lacks, PluginDevice and the empty string included, passes through
  // unchanged.
  const std::vector<std::pair<std::string_view, std::string_view>> shown = {
      {"AudioEffectGroupDevice", "Audio Effect Rack"}, {"InstrumentGroupDevice", "Instrument Rack"},
      {"DrumGroupDevice", "Drum Rack"},                {"MidiEffectGroupDevice", "MIDI Effect Rack"},
      {"AutoFilter", "Auto Filter"},                   {"AutoPan", "Auto Pan"},
      {"ChannelEq", "Channel EQ"},                     {"Chorus2", "Chorus-Ensemble"},
      {"Compressor2", "Compressor"},                   {"CrossDelay", "Simple Delay"},
      {"DrumBuss", "Drum Buss"},                       {"Eq8", "EQ Eight"},
      {"FilterDelay", "Filter Delay"},                 {"FilterEQ3", "EQ Three"},
      {"GlueCompressor", "Glue Compressor"},           {"GrainDelay", "Grain Delay"},
      {"MidiArpeggiator", "Arpeggiator"},              {"MidiNoteLength", "Note Length"},
      {"MidiPitcher", "Pitch"},                        {"MultiSampler", "Sampler"},
      {"MultibandDynamics", "Multiband Dynamics"},     {"MxDeviceMidiEffect", "Max MIDI Effect"},
      {"OriginalSimpler", "Simpler"},                  {"PingPongDelay", "Ping Pong Delay"},
      {"Redux2", "Redux"},                             {"SpectrumAnalyzer", "Spectrum"},
      {"StereoGain", "Utility"},                       {"StringStudio", "Tension"},
      {"Tube", "Dynamic Tube"},                        {"UltraAnalog", "Analog"},
      {"Vinyl", "Vinyl Distortion"},                   {"SomeFutureDevice", "SomeFutureDevice"},
      {"PluginDevice", "PluginDevice"},                {"", ""},
  };
  for (const auto& [element, want] : shown) {
    SCOPED_TRACE(element);
    // With empty user and product names, display_name falls back to the element's table name.
    EXPECT_EQ(tarno::models::display_name("", "", element), want);
  }
  // A user name comes before everything else. A blank one, such as " ", is skipped, and the
  // product name comes next.
  EXPECT_EQ(tarno::models::display_name("Big Room", "", "Reverb"), "Big Room");
  EXPECT_EQ(tarno::models::display_name(" ", "Diva", "PluginDevice"), "Diva");
  // Macro indexes count from 0 in the set and from 1 in the display name; a suffix that is not a
  // number is left as it stands.
  EXPECT_EQ(tarno::models::live_parameter_name("MacroControls.0"), "Macro 1");
  EXPECT_EQ(tarno::models::live_parameter_name("MacroControls.15"), "Macro 16");
  EXPECT_EQ(tarno::models::live_parameter_name("MacroControls.x"), "MacroControls.x");
  EXPECT_EQ(tarno::models::live_parameter_name("Gain"), "Gain");
  // The title is the file name with no directory, using either slash kind, and without its last
  // .amxd; a path that ends in a separator gives an empty title.
  EXPECT_EQ(tarno::models::max_patch_title("/Users/jeff/M4L/euclidean sequencer 1.1.amxd"),
            "euclidean sequencer 1.1");
  EXPECT_EQ(tarno::models::max_patch_title("C:\\Max\\LFO.amxd"), "LFO");
  EXPECT_EQ(tarno::models::max_patch_title("Patch"), "Patch");
  EXPECT_EQ(tarno::models::max_patch_title("dir/"), "");
  // Words split where a lowercase letter or a digit meets a capital, where a run of capitals meets
  // a capital followed by lowercase (LFOSync), and at inner underscores. A name with a dot, or
  // with an underscore at either end, comes back unchanged.
  const std::vector<std::pair<std::string_view, std::string_view>> words = {
      {"DecayTime", "Decay Time"}, {"AdaptiveQ", "Adaptive Q"}, {"LFOSync", "LFO Sync"},
      {"Gain", "Gain"},           {"Band1Freq", "Band1 Freq"}, {"MacroControls.0", "MacroControls.0"},
      {"", ""},                   {"DelayLine_TimeL", "Delay Line Time L"},
      {"Filter_HighPassFrequency", "Filter High Pass Frequency"}, {"_Trail", "_Trail"}, {"Lead_", "Lead_"},
  };
  for (const auto& [element, want] : words) {
    SCOPED_TRACE(element);
    EXPECT_EQ(tarno::models::parameter_words(element), want);
  }
  // A Live preset's title; a pack's numbered preset and other files give none.
  const std::vector<std::pair<std::string_view, std::string_view>> presets = {
      {"/Users/jeff/User Library/Presets/Audio Effects/Audio Effect Rack/Gated Verb Send.adg",
       "Gated Verb Send"},
      {"C:\\Presets\\EQ Eight.ADV", "EQ Eight"},
      {"p13522.adv", ""},
      {"p.adg", "p"},
      {"Glue Compressor", ""},
      {"Samples/kick.wav", ""},
      {".adg", ""},
  };
  for (const auto& [path, want] : presets) {
    SCOPED_TRACE(path);
    EXPECT_EQ(tarno::models::preset_title(path), want);
  }
}

// Positions and lengths are read in the newer set's time signature; the JSON
// form keeps beats.
TEST(DisplaySummary, ClipsAreCountedInTheNewerSetsTimeSignature) {
  ProjectAst older = bass_set();
  ProjectAst newer = bass_set();
  // Only the newer set is 7/8, and the map takes its signature from the last set given, so
  // summaries count 3.5 beats to a bar. Worked: 7.75 lies 0.75 past bar 3's start at 7.0, one
  // eighth and one sixteenth, so bar 3.2.2. Clip 41's start 16 lies 2 beats past bar 5's start at
  // 14, four eighths, so bar 5.5.1; sizes 14 and 7 beats are 4.0 and 2.0 bars.
  newer.time_sig = {7, 8};
  const NameMap names = NameMap::from_asts({older, newer});
  const SemanticDelta moved =
      D::ClipMoved{.track = {"12"}, .clip = {"40"}, .from = 3.5, .to = 7.75};
  EXPECT_EQ(moved.display_summary(names),
            "~ Clip moved: \"Intro\" on \"Bass\" — bar 2.1.1 → bar 3.2.2");
  // serialize keeps raw beats and is unaffected by names or signatures.
  EXPECT_EQ(moved.serialize(), R"({"ClipMoved":{"track":"12","clip":"40","from":3.5,"to":7.75}})");
  EXPECT_EQ(
      (SemanticDelta{D::ClipResized{.track = {"12"}, .clip = {"41"}, .from = 14.0, .to = 7.0}})
          .display_summary(names),
      "~ Clip resized: clip at bar 5.5.1 on \"Bass\" — 4.0 → 2.0 bars");
  // With the 4/4 set given last, the same start reads bar 5.1.1 again.
  EXPECT_EQ(NameMap::from_asts({newer, older}).clip({"12"}, {"41"}), "clip at bar 5.1.1");
  // A map built from no sets falls back to 4/4.
  EXPECT_EQ(NameMap{}.time_sig(), (tarno::models::TimeSignature{4, 4}));
}

TEST(NameMap, NewerSetWinsAndGoneThingsKeepOldNames) {
  ProjectAst older = bass_set();
  older.tracks.push_back(Track{.id = {"13"}, .name = "Old Pad"});
  ProjectAst newer = bass_set();
  newer.tracks[0].name = "Sub";
  newer.tracks[0].clips[0].name = "Verse";
  // from_asts merges in order: a later set's name replaces an earlier one for the same id, and an
  // id that only an earlier set has keeps its name.
  const NameMap names = NameMap::from_asts({older, newer});
  EXPECT_EQ(names.track({"12"}), "\"Sub\"");
  EXPECT_EQ(names.track({"13"}), "\"Old Pad\"");
  EXPECT_EQ(names.clip({"12"}, {"40"}), "\"Verse\"");

  // The vector overload follows the same rule: the order of the sets, not their content, decides
  // which name wins.
  const std::vector<ProjectAst> in_order = {older, newer};
  EXPECT_EQ(NameMap::from_asts(in_order).track({"12"}), "\"Sub\"");
  const std::vector<ProjectAst> reversed = {newer, older};
  EXPECT_EQ(NameMap::from_asts(reversed).track({"12"}), "\"Bass\"");
}

// Live may hand a removed track's or clip's Id to a new one: the removal
// names what was removed, the addition what came.
TEST(NameMap, RemovalsNameWhatWasThereUnderAReusedId) {
  ProjectAst older = bass_set();
  ProjectAst newer = bass_set();
  newer.tracks[0].name = "Guitar";
  newer.tracks[0].clips[0].name = "Shaker";
  const NameMap names = NameMap::from_asts({older, newer});
  // Removals look the removed thing up in the older set, so track 12 is still Bass. Other kinds
  // use the newest name, so the edit names Shaker. ClipRemoved does both: the removed clip by its
  // old name, its still-present track by the new one.
  EXPECT_EQ(D(D::TrackRemoved{.id = {"12"}}).display_summary(names), "- Track removed: \"Bass\"");
  EXPECT_EQ(D(D::ClipRemoved{.track = {"12"}, .clip = {"40"}}).display_summary(names),
            "- Clip removed: \"Intro\" on \"Guitar\"");
  EXPECT_EQ(D(D::ClipContentChanged{.track = {"12"}, .clip = {"40"}}).display_summary(names),
            "~ Clip edited: \"Shaker\" on \"Guitar\"");
  // Never known: by its id.
  EXPECT_EQ(D(D::ClipRemoved{.track = {"12"}, .clip = {"99"}}).display_summary(names),
            "- Clip removed: clip 99 on \"Guitar\"");
}

// A device goes by the name the musician gave it, else a plug-in's own name;
// a removal names what was removed even when another device took its Id.
TEST(NameMap, DevicesByTheirOwnNamesAndRemovalsByTheOldOne) {
  ProjectAst older = bass_set();
  older.tracks[0].devices = {Device{.id = {"7"}, .plugin_name = "CrossDelay"},
                             Device{.id = {"8"}, .plugin_name = "PluginDevice", .product_name = "Pro-Q 3"},
                             Device{.id = {"9"}, .plugin_name = "Reverb", .user_name = "Hall"}};
  ProjectAst newer = bass_set();
  newer.tracks[0].devices = {Device{.id = {"7"}, .plugin_name = "Delay"},
                             Device{.id = {"8"}, .plugin_name = "PluginDevice", .user_name = "Air",
                                    .product_name = "Pro-Q 3"}};
  // Device names resolve as user name, then product name, then element table name. Device 7
  // changes element between the sets: its removal uses the older element's table name, while other
  // kinds use the newer element, which the table lacks and so keeps as it is. Device 8 gains a
  // user name in the newer set, and that wins over its product name. DeviceAdded names the device
  // from the record it carries, not from the map.
  const NameMap names = NameMap::from_asts({older, newer});
  struct Case {
    SemanticDelta delta;
    std::string want;
  };
  const std::vector<Case> cases = {
      {D::DeviceRemoved{.track = {"12"}, .device = {"7"}}, "- Device removed: \"Simple Delay\" on \"Bass\""},
      {D::DeviceAdded{.track = {"12"}, .device = newer.tracks[0].devices[0]},
       "+ Device added: \"Delay\" on \"Bass\""},
      {D::DeviceEnabled{.track = {"12"}, .device = {"7"}, .enabled = false},
       "~ Device disabled: \"Delay\" on \"Bass\""},
      {D::DeviceEnabled{.track = {"12"}, .device = {"8"}, .enabled = false},
       "~ Device disabled: \"Air\" on \"Bass\""},
      {D::DeviceAdded{.track = {"12"}, .device = older.tracks[0].devices[1]},
       "+ Device added: \"Pro-Q 3\" on \"Bass\""},
      {D::DeviceRemoved{.track = {"12"}, .device = {"9"}}, "- Device removed: \"Hall\" on \"Bass\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.delta.display_summary(names), c.want);
  }
}

// A lane is named by the newest set that knows its target; none knows it:
// the target id as it stands.
TEST(NameMap, LanesByWhatTheyDrive) {
  ProjectAst older = bass_set();
  older.tracks[0].automation.push_back(AutomationLane{.target_param = "20", .target_name = "Volume"});
  ProjectAst newer = bass_set();
  newer.tracks[0].automation = {AutomationLane{.target_param = "16001", .target_name = "Hall: DryWet"},
                                AutomationLane{.target_param = "20"}};
  // A lane with an empty target name does not count as knowing its target, so lane 20 keeps the
  // older name, Volume.
  const NameMap names = NameMap::from_asts({older, newer});
  EXPECT_EQ(names.automation_target({"12"}, "16001"), "Hall: DryWet");
  EXPECT_EQ(names.automation_target({"12"}, "20"), "Volume");
  EXPECT_EQ(names.automation_target({"12"}, "21"), "21");
  EXPECT_EQ(names.automation_target({"13"}, "20"), "20");
  EXPECT_EQ((SemanticDelta{D::AutomationLaneRemoved{.track = {"12"}, .param = "20"}}.display_summary(names)),
            "- Automation removed: \"Bass\" — Volume");
}

TEST(NameMap, DevicesAreNamedPerTrack) {
  // Live numbers devices per chain, so two tracks often both have a device 0.
  const ProjectAst set{
      .tracks = {Track{.id = {"1"},
                       .name = "Keys",
                       .devices = {Device{.id = {"0"}, .plugin_name = "Operator"},
                                   Device{.id = {"1"}, .plugin_name = ""}}},
                 Track{.id = {"2"},
                       .name = "Vox",
                       .devices = {Device{.id = {"0"}, .plugin_name = "Reverb"},
                                   Device{.id = {"1"}, .plugin_name = "Chorus"}}}},
      .master = MasterSection{.devices = {Device{.id = {"99"}, .plugin_name = "Limiter"}}}};
  // Names are kept per track and device id, and a track-blind table by id is used when the track
  // is unknown; the main track's device 99 is not found under track 1.
  const NameMap names = NameMap::from_asts({set});
  struct Case {
    SemanticDelta delta;
    std::string want;
  };
  const std::vector<Case> cases = {
      {D::DeviceRemoved{.track = {"1"}, .device = {"0"}}, "- Device removed: \"Operator\" on \"Keys\""},
      {D::DeviceRemoved{.track = {"2"}, .device = {"0"}}, "- Device removed: \"Reverb\" on \"Vox\""},
      // A blank name on its own track is not replaced by another track's.
      {D::DeviceRemoved{.track = {"1"}, .device = {"1"}}, "- Device removed: device 1 on \"Keys\""},
      // Unknown on that track: the id alone, last entered wins.
      {D::DeviceRemoved{.track = {"3"}, .device = {"0"}}, "- Device removed: \"Reverb\" on track 3"},
      {D::DeviceRemoved{.track = {"1"}, .device = {"99"}}, "- Device removed: device 99 on \"Keys\""},
      {D::DeviceParamChanged{.track = {"1"}, .device = {"0"}, .param = "Tone", .from = 0, .to = 1},
       "~ Device param: \"Operator\" on \"Keys\" — Tone 0.00 → 1.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.delta.display_summary(names), c.want);
  }
  // The id-only lookup sees device 0 on both tracks and keeps the last, the one on Vox; an id
  // never seen reads "device 5".
  EXPECT_EQ(names.device(DeviceId{"0"}), "\"Reverb\"");
  EXPECT_EQ(names.device(DeviceId{"5"}), "device 5");
}

TEST(DeltaJson, ExactForms) {
  struct Case {
    SemanticDelta delta;
    std::string want;
  };
  // Each kind is one object keyed by its name. TrackRemoved's body is the bare id string. NaN,
  // infinity and an empty optional all write as null, signatures as two-element arrays, and quotes
  // and newlines in names are escaped.
  const std::vector<Case> cases = {
      {D::TrackRemoved{.id = {"12"}}, R"({"TrackRemoved":"12"})"},
      {D::TrackRenamed{.id = {"12"}, .from = "Bass", .to = "Sub"},
       R"({"TrackRenamed":{"id":"12","from":"Bass","to":"Sub"}})"},
      {D::TrackMuted{.id = {"12"}, .muted = true}, R"({"TrackMuted":{"id":"12","muted":true}})"},
      {D::TrackVolumeChanged{.id = {"12"}, .from = 0.85, .to = 1.0},
       R"({"TrackVolumeChanged":{"id":"12","from":0.85,"to":1.0}})"},
      {D::TrackPanChanged{.id = {"12"}, .from = kNaN, .to = 0.0},
       R"({"TrackPanChanged":{"id":"12","from":null,"to":0.0}})"},
      {D::TrackColorChanged{.id = {"12"}, .from = 3, .to = std::nullopt},
       R"({"TrackColorChanged":{"id":"12","from":3,"to":null}})"},
      {D::ClipRemoved{.track = {"12"}, .clip = {"40"}},
       R"({"ClipRemoved":{"track":"12","clip":"40"}})"},
      {D::ClipMoved{.track = {"12"}, .clip = {"40"}, .from = 0.0, .to = 16.0},
       R"({"ClipMoved":{"track":"12","clip":"40","from":0.0,"to":16.0}})"},
      {D::ClipResized{.track = {"12"}, .clip = {"40"}, .from = 4.0, .to = 8.5},
       R"({"ClipResized":{"track":"12","clip":"40","from":4.0,"to":8.5}})"},
      {D::ClipRenamed{.track = {"12"}, .clip = {"40"}, .from = "a\"b", .to = "c\n"},
       R"({"ClipRenamed":{"track":"12","clip":"40","from":"a\"b","to":"c\n"}})"},
      {D::DeviceRemoved{.track = {"12"}, .device = {"7"}},
       R"({"DeviceRemoved":{"track":"12","device":"7"}})"},
      {D::DeviceEnabled{.track = {"12"}, .device = {"7"}, .enabled = false},
       R"({"DeviceEnabled":{"track":"12","device":"7","enabled":false}})"},
      {D::DeviceParamChanged{
           .track = {"12"}, .device = {"7"}, .param = "DryWet", .from = 0.5, .to = 0.75},
       R"({"DeviceParamChanged":{"track":"12","device":"7","param":"DryWet","from":0.5,"to":0.75}})"},
      {D::AutomationChanged{.track = {"12"}, .param = "16001"},
       R"({"AutomationChanged":{"track":"12","param":"16001"}})"},
      {D::AutomationLaneRemoved{.track = {"12"}, .param = "16001"},
       R"({"AutomationLaneRemoved":{"track":"12","param":"16001"}})"},
      {D::TempoChanged{.from = 120.0, .to = kInf}, R"({"TempoChanged":{"from":120.0,"to":null}})"},
      {D::TimeSigChanged{.from = {4, 4}, .to = {7, 8}},
       R"({"TimeSigChanged":{"from":[4,4],"to":[7,8]}})"},
      {D::MasterVolumeChanged{.from = 1.0, .to = 0.5},
       R"({"MasterVolumeChanged":{"from":1.0,"to":0.5}})"},
      {D::ClipActivated{.track = {"12"}, .clip = {"40"}, .active = true},
       R"({"ClipActivated":{"track":"12","clip":"40","active":true}})"},
      {D::ClipLoopSwitched{.track = {"12"}, .clip = {"40"}, .looping = false},
       R"({"ClipLoopSwitched":{"track":"12","clip":"40","looping":false}})"},
      {D::MainAutomationChanged{.param = "8"}, R"({"MainAutomationChanged":{"param":"8"}})"},
      {D::MainAutomationLaneRemoved{.param = "8"}, R"({"MainAutomationLaneRemoved":{"param":"8"}})"},
      {D::TimeSigMarkerChanged{.at = 32.0, .from = std::pair{3u, 4u}, .to = std::nullopt},
       R"({"TimeSigMarkerChanged":{"at":32.0,"from":[3,4],"to":null}})"},
      {D::TrackInputChanged{.track = {"12"}, .from = std::nullopt, .to = "AudioIn/External/S1"},
       R"({"TrackInputChanged":{"track":"12","from":null,"to":"AudioIn/External/S1"}})"},
      {D::TrackCrossfadeChanged{.track = {"12"}, .from = 1, .to = 2},
       R"({"TrackCrossfadeChanged":{"track":"12","from":1,"to":2}})"},
      {D::ClipLaunchChanged{.track = {"12"}, .clip = {"3"}, .setting = tarno::models::LaunchSetting::ChancePercentA,
                            .from = 100.0, .to = 70.0},
       R"({"ClipLaunchChanged":{"track":"12","clip":"3","setting":"ChancePercentA","from":100.0,"to":70.0}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.delta.serialize(), c.want);
  }
}

TEST(DeltaJson, CarriedRecordsUseTheModelWriters) {
  const Track track = bass_set().tracks[0];
  const Clip clip = track.clips[0];
  const Device device = track.devices[0];
  // Writes any model record through its own write_json, so the expected text is whatever that
  // writer produces.
  const auto written = [](const auto& record) {
    tarno::json::Writer out;
    write_json(out, record);
    return out.take();
  };
  // Added records are embedded whole: TrackAdded's entire body is the track's JSON, while
  // ClipAdded and DeviceAdded nest the record beside the track id.
  EXPECT_EQ(SemanticDelta(D::TrackAdded{.track = track}).serialize(),
            "{\"TrackAdded\":" + written(track) + "}");
  EXPECT_EQ(SemanticDelta(D::ClipAdded{.track = {"12"}, .clip = clip}).serialize(),
            "{\"ClipAdded\":{\"track\":\"12\",\"clip\":" + written(clip) + "}}");
  EXPECT_EQ(SemanticDelta(D::DeviceAdded{.track = {"12"}, .device = device}).serialize(),
            "{\"DeviceAdded\":{\"track\":\"12\",\"device\":" + written(device) + "}}");

  ContentHash from;
  // Byte i holds i × 8, so the last of the 32 bytes is 248, which checks both order and width.
  for (std::size_t i = 0; i < from.bytes.size(); ++i)
    from.bytes[i] = static_cast<std::uint8_t>(i * 8);
  // Parsed rather than compared as text, since a hash is written as an array of 32 byte values.
  const auto doc = nlohmann::json::parse(
      SemanticDelta(
          D::ClipContentChanged{.track = {"12"}, .clip = {"40"}, .from = from, .to = hash_of(255)})
          .serialize());
  const auto& body = doc.at("ClipContentChanged");
  ASSERT_EQ(body.at("from").size(), 32u);
  EXPECT_EQ(body.at("from")[31], 248);
  EXPECT_EQ(body.at("to"), nlohmann::json(std::vector<int>(32, 255)));
}

TEST(DeltaJson, EveryKindIsOneObjectKeyedByItsName) {
  for (const GoldenRow& row : golden_rows()) {
    const std::string text = row.delta.serialize();
    SCOPED_TRACE(text);
    const auto doc = nlohmann::json::parse(text);
    ASSERT_TRUE(doc.is_object());
    ASSERT_EQ(doc.size(), 1u);
    // The single key must be kind_name() for each golden row, and the golden rows cover every kind
    // once.
    EXPECT_EQ(doc.begin().key(), row.delta.kind_name());
  }
}

TEST(DeltaSummaryJson, RowForm) {
  const NameMap names = NameMap::from_asts({bass_set()});
  const auto row = DeltaSummary::from_delta(D::TrackMuted{.id = {"12"}, .muted = true}, names);
  // The row's text drops the mark, and the JSON escapes the quotes around the track name.
  EXPECT_EQ(to_json(row),
            R"({"kind":"change","category":"Track settings","text":"Track muted: \"Bass\""})");
}

TEST(DeltaDebugText, Goldens) {
  struct Case {
    SemanticDelta delta;
    std::string want;
  };
  // Ids print wrapped in their type name, optionals as Some or None, pairs as tuples, and doubles
  // with at least one decimal or as NaN. A kind with a single field, such as TrackRemoved, prints
  // that field in parentheses.
  const std::vector<Case> cases = {
      {D::TrackRenamed{.id = {"12"}, .from = "Bass", .to = "Sub"},
       R"(TrackRenamed { id: TrackId("12"), from: "Bass", to: "Sub" })"},
      {D::TrackRemoved{.id = {"12"}}, R"(TrackRemoved(TrackId("12")))"},
      {D::TimeSigChanged{.from = {4, 4}, .to = {7, 8}},
       "TimeSigChanged { from: (4, 4), to: (7, 8) }"},
      {D::TrackColorChanged{.id = {"12"}, .from = 3, .to = std::nullopt},
       R"(TrackColorChanged { id: TrackId("12"), from: Some(3), to: None })"},
      {D::DeviceParamChanged{
           .track = {"12"}, .device = {"7"}, .param = "Dry\"Wet", .from = 0.5, .to = 1.0},
       R"(DeviceParamChanged { track: TrackId("12"), device: DeviceId("7"), param: "Dry\"Wet", from: 0.5, to: 1.0 })"},
      {D::ClipMoved{.track = {"12"}, .clip = {"40"}, .from = 0.0, .to = 16.0},
       R"(ClipMoved { track: TrackId("12"), clip: ClipId("40"), from: 0.0, to: 16.0 })"},
      {D::DeviceEnabled{.track = {"12"}, .device = {"7"}, .enabled = false},
       R"(DeviceEnabled { track: TrackId("12"), device: DeviceId("7"), enabled: false })"},
      {D::TrackMuted{.id = {"1"}, .muted = true},
       R"(TrackMuted { id: TrackId("1"), muted: true })"},
      {D::AutomationLaneRemoved{.track = {"12"}, .param = "16001"},
       R"(AutomationLaneRemoved { track: TrackId("12"), param: "16001" })"},
      {D::TempoChanged{.from = 120.0, .to = kNaN}, "TempoChanged { from: 120.0, to: NaN }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(debug_text(c.delta), c.want);
  }
  const Track track{.id = {"13"}, .name = "Lead"};
  // TrackAdded hands its record to the Track's own debug_text.
  EXPECT_EQ(debug_text(D::TrackAdded{.track = track}),
            "TrackAdded(" + tarno::models::debug_text(track) + ")");
}

TEST(SemanticDelta, CloneIsEqualAndIndependent) {
  SemanticDelta original = D::TrackAdded{.track = bass_set().tracks[0]};
  // clone has to copy the nested clip list, so renaming the copy's first clip leaves the
  // original's Intro in place.
  SemanticDelta copy = original.clone();
  // Equality is checked before the edit; after it, only the original is read.
  EXPECT_EQ(copy, original);
  std::get<D::TrackAdded>(copy.value).track.clips[0].name = "Changed";
  EXPECT_EQ(std::get<D::TrackAdded>(original.value).track.clips[0].name, "Intro");
}

}  // namespace
