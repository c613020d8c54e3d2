/*
 * Tests the differ, which compares two ProjectAst models and returns an ordered list of
 * SemanticDelta. Most tests copy base_set, change one thing and compare the whole list, order
 * included. They check diff's default call, which the cases treat as the merge's by-id comparison,
 * and often Matching::AsHeard as well. AsHeard pairs items as a listener would and also reports
 * launch settings, inputs, outputs and device order. Further tests pin the helpers
 * is_positional_renumber, output_follows_group, device_details, main_device_details and
 * diff_tracks.
 */
#include "differ.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "models/delta.hpp"
#include "models/one_value.hpp"
#include "parsers/clip_identity.hpp"

namespace tarno::models {
// gtest finds PrintTo by argument-dependent lookup in the models namespace. A failing comparison
// therefore prints each delta through debug_text instead of raw bytes.
void PrintTo(const SemanticDelta& delta, std::ostream* os) { *os << debug_text(delta); }
}  // namespace tarno::models

namespace {

using tarno::differ::diff;
using tarno::differ::is_positional_renumber;
using tarno::models::AutomationLane;
using tarno::models::Clip;
using tarno::models::ContentHash;
using tarno::models::Device;
using tarno::models::DeviceParam;
using tarno::models::PluginFormat;
using tarno::models::ProjectAst;
using tarno::models::SampleRef;
using tarno::models::SemanticDelta;
using tarno::models::SendInfo;
using tarno::models::Track;
using tarno::models::TrackKind;
using D = SemanticDelta;
using Deltas = std::vector<SemanticDelta>;

// NaN on either side is no change for scalar fields but a change inside automation points, as the
// tolerance tests below show.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A hash with every byte set to fill. Distinct fills give distinct hashes, which is all the tests
// need to mark clip content.
ContentHash hash_of(std::uint8_t fill) {
  ContentHash hash;
  hash.bytes.fill(fill);
  return hash;
}

// Two tracks: "1-Bass" with two clips, a device with two parameters and an
// automation lane; "Drums" with a device.
ProjectAst base_set() {
  // A fresh model on each call, so every case edits its own copy. Both tracks have a device with
  // id "0", and devices are compared within their track. Clip "11" has no content hash, which is
  // why deltas for it start from an empty hash.
  return ProjectAst{
      .tracks = {Track{.id = {"1"},
                       .name = "1-Bass",
                       .kind = TrackKind::Midi,
                       .color = 5,
                       .clips = {Clip{.id = {"10"},
                                      .name = "Intro",
                                      .start = 0.0,
                                      .length = 4.0,
                                      .color = 2,
                                      .content_hash = hash_of(1)},
                                 Clip{.id = {"11"}, .name = "Verse", .start = 4.0, .length = 8.0}},
                       .devices = {Device{.id = {"0"},
                                          .plugin_name = "Operator",
                                          .params = {DeviceParam{.name = "Tone", .value = 0.5},
                                                     DeviceParam{.name = "Volume", .value = 0.0}},
                                          .preset_name = "Init"}},
                       .automation = {AutomationLane{.target_param = "100",
                                                     .points = {{0.0, 0.0}, {4.0, 1.0}}}},
                       .routing = {.input = "Ext", .output = "Master", .sends = {{"A", 0.5}}},
                       .volume = 0.85,
                       .pan = 0.0},
                 Track{.id = {"2"},
                       .name = "Drums",
                       .devices = {Device{.id = {"0"}, .plugin_name = "Drum Rack"}}}},
      .master = {.volume = 1.0, .devices = {Device{.id = {"9"}, .plugin_name = "Limiter"}}},
      .tempo = 120.0,
      .time_sig = {4, 4},
      .sample_refs = {SampleRef{.relative_path = "Samples/kick.wav", .name = "kick.wav"}}};
}

// Returns a reference to the first track, "1-Bass" in base_set, so edits made through it land in
// the caller's copy.
Track& bass(ProjectAst& set) { return set.tracks[0]; }

TEST(Diff, IdenticalSetsGiveNothing) {
  EXPECT_TRUE(diff(base_set(), base_set()).empty());
  // Two default models also give an empty list.
  EXPECT_TRUE(diff(ProjectAst{}, ProjectAst{}).empty());
}

TEST(Diff, ChangeOneThingGivesExactlyThisDeltaList) {
  struct Case {
    std::string name;
    std::function<void(ProjectAst&)> change;
    Deltas want;
  };
  const Track lead{.id = {"3"}, .name = "Lead"};
  const Clip chorus{.id = {"12"}, .name = "Chorus", .start = 12.0, .length = 4.0};
  const Device reverb{.id = {"1"}, .plugin_name = "Reverb"};
  // Each case names one edit and the full expected list; an empty list means the by-id diff
  // ignores that edit. Renaming "1-Bass" to "2-Bass" only changes the leading number, so it gives
  // nothing, while "1-Sub" is a rename.
  const std::vector<Case> cases = {
      {"tempo",
       [](ProjectAst& s) { s.tempo = 128.5; },
       {D::TempoChanged{.from = 120, .to = 128.5}}},
      {"time signature denominator",
       [](ProjectAst& s) {
         // Only the denominator changes, yet the delta carries both whole signatures.
         s.time_sig = {4, 8};
       },
       {D::TimeSigChanged{.from = {4, 4}, .to = {4, 8}}}},
      {"master volume",
       [](ProjectAst& s) { s.master.volume = 0.5; },
       {D::MasterVolumeChanged{.from = 1.0, .to = 0.5}}},
      {"track added",
       [&](ProjectAst& s) { s.tracks.push_back(lead); },
       {D::TrackAdded{.track = lead}}},
      {"track removed", [](ProjectAst& s) { s.tracks.pop_back(); }, {D::TrackRemoved{.id = {"2"}}}},
      {"track renamed",
       [](ProjectAst& s) { bass(s).name = "1-Sub"; },
       {D::TrackRenamed{.id = {"1"}, .from = "1-Bass", .to = "1-Sub"}}},
      {"track renumbered", [](ProjectAst& s) { bass(s).name = "2-Bass"; }, {}},
      {"track muted",
       [](ProjectAst& s) { bass(s).muted = true; },
       {D::TrackMuted{.id = {"1"}, .muted = true}}},
      {"track volume",
       [](ProjectAst& s) { bass(s).volume = 1.0; },
       {D::TrackVolumeChanged{.id = {"1"}, .from = 0.85, .to = 1.0}}},
      {"track pan",
       [](ProjectAst& s) { bass(s).pan = -0.25; },
       {D::TrackPanChanged{.id = {"1"}, .from = 0.0, .to = -0.25}}},
      {"track colour dropped",
       [](ProjectAst& s) { bass(s).color.reset(); },
       {D::TrackColorChanged{.id = {"1"}, .from = 5, .to = std::nullopt}}},
      {"track colour changed",
       [](ProjectAst& s) { bass(s).color = 6; },
       {D::TrackColorChanged{.id = {"1"}, .from = 5, .to = 6}}},
      {"clip added",
       [&](ProjectAst& s) { bass(s).clips.push_back(chorus); },
       {D::ClipAdded{.track = {"1"}, .clip = chorus}}},
      {"clip removed",
       [](ProjectAst& s) { bass(s).clips.erase(bass(s).clips.begin()); },
       {D::ClipRemoved{.track = {"1"}, .clip = {"10"}}}},
      {"clip renamed",
       [](ProjectAst& s) { bass(s).clips[0].name = "Outro"; },
       {D::ClipRenamed{.track = {"1"}, .clip = {"10"}, .from = "Intro", .to = "Outro"}}},
      {"clip moved",
       [](ProjectAst& s) { bass(s).clips[0].start = 16.0; },
       {D::ClipMoved{.track = {"1"}, .clip = {"10"}, .from = 0.0, .to = 16.0}}},
      {"clip resized",
       [](ProjectAst& s) { bass(s).clips[0].length = 2.0; },
       {D::ClipResized{.track = {"1"}, .clip = {"10"}, .from = 4.0, .to = 2.0}}},
      {"clip content",
       [](ProjectAst& s) { bass(s).clips[0].content_hash.bytes[31] = 9; },
       {D::ClipContentChanged{.track = {"1"},
                              .clip = {"10"},
                              .from = hash_of(1),
                              .to =
                                  [] {
                                    // The expected hash is built the same way as the edit: fill 1
                                    // with only byte 31 set to 9, which is enough for a content
                                    // change.
                                    auto h = hash_of(1);
                                    h.bytes[31] = 9;
                                    return h;
                                  }()}}},
      {"device added",
       [&](ProjectAst& s) { bass(s).devices.push_back(reverb); },
       {D::DeviceAdded{.track = {"1"}, .device = reverb}}},
      {"device removed",
       [](ProjectAst& s) { bass(s).devices.clear(); },
       {D::DeviceRemoved{.track = {"1"}, .device = {"0"}}}},
      {"device disabled",
       [](ProjectAst& s) { bass(s).devices[0].enabled = false; },
       {D::DeviceEnabled{.track = {"1"}, .device = {"0"}, .enabled = false}}},
      {"device parameter",
       [](ProjectAst& s) { bass(s).devices[0].params[0].value = 0.75; },
       {D::DeviceParamChanged{
           .track = {"1"}, .device = {"0"}, .param = "Tone", .from = 0.5, .to = 0.75}}},
      {"automation point moved",
       [](ProjectAst& s) { bass(s).automation[0].points[1].first = 8; },
       {D::AutomationChanged{.track = {"1"}, .param = "100"}}},
      {"automation point added",
       [](ProjectAst& s) {
         // A point added, a point moved and a lane added all give AutomationChanged for the lane's
         // parameter. Only a lane that is gone has its own delta.
         bass(s).automation[0].points.push_back({8.0, 0.0});
       },
       {D::AutomationChanged{.track = {"1"}, .param = "100"}}},
      {"automation lane added",
       [](ProjectAst& s) { bass(s).automation.push_back({.target_param = "200"}); },
       {D::AutomationChanged{.track = {"1"}, .param = "200"}}},
      {"automation lane removed",
       [](ProjectAst& s) { bass(s).automation.clear(); },
       {D::AutomationLaneRemoved{.track = {"1"}, .param = "100"}}},
      // What the differ deliberately leaves out.
      // A clip's colour; its switches are changes a merge takes one by one.
      {"clip colour, loop and disabled",
       [](ProjectAst& s) {
         // The colour change is dropped. Disabling comes out as ClipActivated with active false,
         // listed before the loop switch.
         bass(s).clips[0].color = 7;
         bass(s).clips[0].looping = true;
         bass(s).clips[0].disabled = true;
       },
       {D::ClipActivated{.track = {"1"}, .clip = {"10"}, .active = false},
        D::ClipLoopSwitched{.track = {"1"}, .clip = {"10"}, .looping = true}}},
      {"solo, kind and routing",
       [](ProjectAst& s) {
         // None of these four edits gives a by-id delta.
         bass(s).soloed = true;
         bass(s).kind = TrackKind::Audio;
         bass(s).routing.output = "Sends Only";
         bass(s).routing.sends[0].volume = 0.1;
       },
       {}},
      {"preset, display value and the musician's name for the device",
       [](ProjectAst& s) {
         // The preset, a parameter's display text and the user's name for the device give no delta
         // either.
         auto& device = bass(s).devices[0];
         device.preset_name.reset();
         device.params[0].display_value = "50 %";
         device.user_name = "Low End";
       },
       {}},
      {"parameter on one side only",
       [](ProjectAst& s) {
         // Tone stays, Volume goes and Drive arrives. A parameter on one side only gives no delta,
         // so the list is empty.
         auto& params = bass(s).devices[0].params;
         params.pop_back();
         params.push_back({.name = "Drive", .value = 1.0});
       },
       {}},
      {"song fields not compared",
       [](ProjectAst& s) {
         // Master devices, sample references, schema version and DAW kind are all left out of this
         // comparison.
         s.master.devices.clear();
         s.sample_refs.clear();
         s.schema_version = 2;
         s.daw = tarno::models::DawKind::Bitwig;
       },
       {}},
      {"positions in lists",
       [](ProjectAst& s) {
         // Tracks, clips and lanes are matched by id or target parameter, not by position.
         // Swapping them, or repeating a lane with the same parameter, changes nothing.
         std::swap(s.tracks[0], s.tracks[1]);
         Track& moved = s.tracks[1];
         std::swap(moved.clips[0], moved.clips[1]);
         moved.automation.insert(moved.automation.begin(), moved.automation[0]);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own base_set copy, so no edit leaks into the next case.
    ProjectAst changed = base_set();
    c.change(changed);
    EXPECT_EQ(diff(base_set(), changed), c.want);
  }
}

// Live gives a deleted device's Id to the next one: another element, another
// format or another plug-in under one Id is a removal and an addition.
TEST(Diff, AnotherDeviceUnderTheSameIdIsRemovedAndAdded) {
  using tarno::differ::Matching;
  // Returns an edit that turns a device into a plug-in of one format under the given product name.
  const auto plug_in = [](std::string name) {
    return [name](Device& d) {
      d.plugin_name = "PluginDevice";
      d.plugin_format = PluginFormat::VST3;
      d.product_name = name;
    };
  };
  // Leaves the older device as base_set has it.
  const std::function<void(Device&)> keep = [](Device&) {};
  const std::vector<std::tuple<std::string, std::function<void(Device&)>, std::function<void(Device&)>>>
      cases = {
          {"element", keep, [](Device& d) { d.plugin_name = "Wavetable"; }},
          {"format", keep, [](Device& d) { d.plugin_format = PluginFormat::AU; }},
          {"plug-in", plug_in("Serum"), plug_in("Pro-Q 3")},
      };
  // before shapes the older device and after the newer one, and the newer device is also disabled.
  // The by-id result shows only that enabled change. The as-heard result reports a removal and an
  // addition instead, with the disabled state inside the added device.
  for (const auto& [name, before, after] : cases) {
    SCOPED_TRACE(name);
    ProjectAst old_set = base_set();
    before(bass(old_set).devices[0]);
    ProjectAst changed = old_set;
    after(bass(changed).devices[0]);
    bass(changed).devices[0].enabled = false;
    EXPECT_EQ(diff(old_set, changed, Matching::AsHeard),
              (Deltas{D::DeviceRemoved{.track = {"1"}, .device = {"0"}},
                      D::DeviceAdded{.track = {"1"}, .device = bass(changed).devices[0]}}));
    // The merge engine compares them as one device and tells the change apart itself.
    EXPECT_EQ(diff(old_set, changed),
              (Deltas{D::DeviceEnabled{.track = {"1"}, .device = {"0"}, .enabled = false}}));
  }
  // A plug-in's own name counts only where both sides know it (a model read
  // back from its JSON form alone does not).
  ProjectAst unnamed = base_set();
  // One side has an empty product name, so the as-heard diff does not tell these two plug-ins
  // apart.
  plug_in("")(bass(unnamed).devices[0]);
  ProjectAst named = base_set();
  plug_in("Serum")(bass(named).devices[0]);
  EXPECT_TRUE(diff(unnamed, named, Matching::AsHeard).empty());
}

// A rack's chains added and removed are told as heard, by the name Live
// shows (a chain Live 8 never named by its first device, an empty one
// "Chain"), inside the racks on the way, on a track or the main track; a
// merge's diff leaves them to the whole track.
TEST(Diff, RackChainsAddedAndRemovedAsHeard) {
  using tarno::differ::Matching;
  using tarno::models::Chain;
  // Builds a rack device with id "3" holding the given chains. The same id is used on the track
  // and on the main track.
  const auto rack = [](std::vector<Chain> chains) {
    Device device{.id = {"3"}, .plugin_name = "InstrumentGroupDevice"};
    device.chains = std::move(chains);
    return device;
  };
  // Chain "1" has an empty name, so it is shown by its first device, as the expected "Chord"
  // records. Chain "2" has a name of one space and is shown as "Chain".
  const Chain named{.id = "0", .name = "Sub", .devices = {}};
  const Chain unnamed{.id = "1", .name = "", .devices = {Device{.id = {"0"}, .plugin_name = "MidiChord"}}};
  const Chain empty{.id = "2", .name = " ", .devices = {}};
  ProjectAst older = base_set();
  bass(older).devices.push_back(rack({named}));
  older.master.devices.push_back(rack({named, unnamed}));
  ProjectAst newer = base_set();
  bass(newer).devices.push_back(rack({unnamed, empty}));
  newer.master.devices.push_back(rack({named}));
  // Builds the place of a chain. The main track has an empty TrackId with main set. The path is
  // the rack's id then the chain's id, and the names are the rack's shown name then the chain's.
  const auto at = [](bool main, std::string chain, std::string name) {
    return D::DevicePlace{.track = main ? tarno::models::TrackId{} : tarno::models::TrackId{"1"},
                          .main = main,
                          .path = {"3", std::move(chain)},
                          .names = {"Instrument Rack", std::move(name)}};
  };
  // On the main track chain "1" went away. On the track "Sub" went, and chains "1" and "2" came.
  // Main-track lines come first, and within one place removals come before additions.
  EXPECT_EQ(diff(older, newer, Matching::AsHeard),
            (Deltas{D::DeviceDetailChanged{.at = at(true, "1", "Chord"), .what = D::Detail::ChainRemoved},
                    D::DeviceDetailChanged{.at = at(false, "0", "Sub"), .what = D::Detail::ChainRemoved},
                    D::DeviceDetailChanged{.at = at(false, "1", "Chord"), .what = D::Detail::ChainAdded},
                    D::DeviceDetailChanged{.at = at(false, "2", "Chain"), .what = D::Detail::ChainAdded}}));
  // The by-id diff reports none of these chain changes.
  EXPECT_TRUE(diff(older, newer).empty());
}

// The main track's output is told as heard, as a track's; an output on one
// side only (a Live 8 set's main track names none) tells nothing, and
// Live 12's "Main" is Live 11's "Master".
TEST(Diff, TheMainTracksOutputIsToldAsHeard) {
  using tarno::differ::Matching;
  struct Case {
    const char* name;
    std::string from, to;
    Deltas as_heard;
  };
  // An output is told only when both sides name one and the two names are not two names for one
  // place.
  const std::vector<Case> cases = {
      {"another pair of outputs", "AudioOut/External/S0", "AudioOut/External/S1",
       {D::TrackOutputChanged{.from = "AudioOut/External/S0", .to = "AudioOut/External/S1", .main = true}}},
      {"named by one side only", "", "AudioOut/External/S1", {}},
      {"the same place renamed", "AudioOut/Master", "AudioOut/Main", {}},
  };
  for (const Case& c : cases) {
    ProjectAst older = base_set();
    ProjectAst newer = base_set();
    // An empty from means that side names no output.
    older.master.output = c.from;
    newer.master.output = c.to;
    EXPECT_EQ(diff(older, newer, Matching::AsHeard), c.as_heard) << c.name;
    // The by-id diff reports the main track's output in none of these cases.
    EXPECT_TRUE(diff(older, newer).empty()) << c.name;
  }
}

// A track's group is a change a merge carries: both diffs tell it. The
// output Live moves along to the group or back is the group's line alone.
TEST(Diff, AGroupChangeIsToldToMergesTooWithItsOutput) {
  using tarno::differ::Matching;
  // The track goes from no group to group "2".
  const D regrouped = D::TrackGroupChanged{.id = {"1"}, .from = {}, .to = {"2"}};
  struct Case {
    const char* name;
    std::string output;
    Deltas by_id, as_heard;
  };
  // Routed to the group, the output change is part of the group line. Routed anywhere else, the
  // as-heard list adds an output change from "Master" to the new output. The by-id list holds only
  // the group change either way.
  const std::vector<Case> cases = {
      {"routed to the group", "AudioOut/GroupTrack", {regrouped}, {regrouped}},
      {"routed elsewhere", "AudioOut/None", {regrouped},
       {regrouped, D::TrackOutputChanged{.track = {"1"}, .from = "Master", .to = "AudioOut/None"}}},
  };
  for (const Case& c : cases) {
    ProjectAst newer = base_set();
    bass(newer).group = "2";
    bass(newer).routing.output = c.output;
    EXPECT_EQ(diff(base_set(), newer), c.by_id) << c.name;
    EXPECT_EQ(diff(base_set(), newer, Matching::AsHeard), c.as_heard) << c.name;
    // output_follows_group is expected to be true exactly when the two lists agree, as this case
    // table pairs them.
    EXPECT_EQ(tarno::differ::output_follows_group(base_set().tracks[0], bass(newer)), c.by_id == c.as_heard)
        << c.name;
  }
}

TEST(Diff, FloatToleranceEdges) {
  struct Case {
    double from, to;
    bool changed;
  };
  // Each from/to pair is applied to the tempo, the track volume, the first clip's start and Tone,
  // so all four change or none do. A millionth of 120 is 0.00012, so 120.00001 is the same and
  // 120.0002 is not. At 600 the bound is 0.0006, so 600.0007 changes. Near zero, 0.000001 is still
  // the same and 0.0000011 is not. NaN on either side, and -0.0 against 0.0, are no change.
  const Case cases[] = {
      {120.0, 120.0000005, false}, {120.0, 120.0002, true}, {0.0, 0.000001, false},
      {0.0, 0.0000011, true},      {kNaN, 1.0, false},     {1.0, kNaN, false},
      {kNaN, kNaN, false},         {-0.0, 0.0, false},
      // Within a millionth of their size: Live 10's rounding of Live 9's floats.
      {120.0, 120.00001, false},   {599.999878, 600.0, false}, {600.0, 600.0007, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    ProjectAst older = base_set();
    ProjectAst newer = base_set();
    older.tempo = c.from;
    newer.tempo = c.to;
    bass(older).volume = c.from;
    bass(newer).volume = c.to;
    bass(older).clips[0].start = c.from;
    bass(newer).clips[0].start = c.to;
    bass(older).devices[0].params[0].value = c.from;
    bass(newer).devices[0].params[0].value = c.to;
    // Expected order: tempo, then track volume, then clip move, then parameter.
    const Deltas want =
        c.changed ? Deltas{D::TempoChanged{.from = c.from, .to = c.to},
                           D::TrackVolumeChanged{.id = {"1"}, .from = c.from, .to = c.to},
                           D::ClipMoved{.track = {"1"}, .clip = {"10"}, .from = c.from, .to = c.to},
                           D::DeviceParamChanged{.track = {"1"},
                                                 .device = {"0"},
                                                 .param = "Tone",
                                                 .from = c.from,
                                                 .to = c.to}}
                  : Deltas{};
    EXPECT_EQ(diff(older, newer), want);
  }
}

// Read by a musician, a tempo is what it shows to two decimals; a merge
// still carries any change beyond the tolerance (Live's 119.999992 for 120
// is none).
TEST(Diff, TempoAsHeardGoesByTwoDecimals) {
  struct Case {
    double from, to;
    bool heard;
  };
  // 119.999992 and 120.0 both show 120.00, as do 120.004 and 119.996, so neither pair is heard.
  // 120.004 and 120.006 show 120.00 and 120.01, so that pair is heard.
  const Case cases[] = {
      {119.999992, 120.0, false}, {120.004, 119.996, false}, {120.0, 120.01, true},
      {120.004, 120.006, true},   {128.5, 128.5, false},     {kNaN, 120.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    ProjectAst older = base_set();
    ProjectAst newer = base_set();
    older.tempo = c.from;
    newer.tempo = c.to;
    const Deltas changed = {D::TempoChanged{.from = c.from, .to = c.to}};
    EXPECT_EQ(diff(older, newer, tarno::differ::Matching::AsHeard), c.heard ? changed : Deltas{});
    // The by-id diff is empty exactly when from is NaN or one_value takes the two tempos as one
    // value.
    EXPECT_EQ(diff(older, newer, tarno::differ::Matching::ById).empty(),
              std::isnan(c.from) || tarno::models::one_value(c.from, c.to));
  }
}

TEST(Diff, AutomationPointsCountTheToleranceAndNaNAsChange) {
  struct Case {
    tarno::models::AutomationPoint from, to;
    bool changed;
  };
  // Points use a stricter test than scalar fields. A value moved by 0.000001 is a change here,
  // though a tempo moving from 0 to 0.000001 is not; a time moved by 0.0000009 is still no change.
  // Any NaN is a change, even NaN against NaN. Large values still get room: 1000 against 1000.0001
  // and 600 against 599.999878 count as the same.
  const Case cases[] = {
      {{0.0, 0.0}, {0.0, 0.0}, false},       {{0.0, 0.0}, {0.0, 0.000001}, true},
      {{0.0, 0.0}, {0.0000009, 0.0}, false}, {{0.0, 0.0}, {0.000001, 0.0}, true},
      {{0.0, kNaN}, {0.0, kNaN}, true},      {{kNaN, 0.0}, {1.0, 0.0}, true},
      {{1000.0, 600.0}, {1000.0001, 599.999878}, false},
      {{1000.0, 600.0}, {1000.0, 600.0007}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from.first << "," << c.from.second);
    ProjectAst older = base_set();
    ProjectAst newer = base_set();
    // Only the first point of lane "100" changes, so any delta names that lane.
    bass(older).automation[0].points[0] = c.from;
    bass(newer).automation[0].points[0] = c.to;
    EXPECT_EQ(
        diff(older, newer),
        (c.changed ? Deltas{D::AutomationChanged{.track = {"1"}, .param = "100"}} : Deltas{}));
  }
  ProjectAst older = base_set();
  ProjectAst newer = base_set();
  bass(older).automation[0].points.clear();
  bass(newer).automation[0].points.clear();
  EXPECT_TRUE(diff(older, newer).empty()) << "two empty lanes are equal";
}

// What the model leaves out is told between saves by one Live whenever its
// digest moves; between saves by two Lives only where both wrote the part,
// or a group of its children, in one shape, and never for a digest or shape
// not known.
TEST(Diff, UnreadDigestsAcrossLiveVersions) {
  using tarno::models::Unread;
  // Builds one digest piece for child group g, shifting the value into the upper 32 bits before
  // unread_piece takes it.
  const auto group = [](std::size_t g, std::uint64_t value, std::uint64_t shape) {
    return tarno::models::unread_piece(g, value << 32, shape);
  };
  struct Case {
    const char* name;
    const char* old_writer;
    Unread old_digests;
    const char* new_writer;
    Unread new_digests;
    bool told;
  };
  // Each Unread starts with a value digest and a shape, 0 meaning unknown, and may list group
  // pieces. From one writer, a moved value is told. From two writers, it is told only when both
  // shapes are known and match, or else when a group written in one shape on both sides moved. A
  // group that changed shape, a group on one side only, or no groups on one side tells nothing.
  const Case cases[] = {
      {"same Live, values moved", "Ableton Live 11.0.12", {1, 7}, "Ableton Live 11.0.12", {2, 8}, true},
      {"same Live, nothing moved", "Ableton Live 11.0.12", {1, 7}, "Ableton Live 11.0.12", {1, 8}, false},
      {"other Live, one shape", "Ableton Live 11.0.5", {1, 7}, "Ableton Live 11.1.6", {2, 7}, true},
      {"other Live, other shape", "Ableton Live 11.3.21", {1, 7}, "Ableton Live 12.3.2", {2, 8}, false},
      {"other Live, shape unknown", "Ableton Live 11.0.5", {1, 0}, "Ableton Live 11.1.6", {2, 0}, false},
      {"value unknown", "Ableton Live 11.0.12", {0, 7}, "Ableton Live 11.0.12", {2, 7}, false},
      {"other Live, other shape, a group written alike moved", "Ableton Live 11.0.5",
       {1, 7, {group(2, 1, 5), group(9, 1, 6)}}, "Ableton Live 11.1.6", {2, 8, {group(2, 2, 5), group(9, 1, 16)}},
       true},
      {"other Live, other shape, only the group written anew moved", "Ableton Live 11.0.5",
       {1, 7, {group(2, 1, 5), group(9, 1, 6)}}, "Ableton Live 11.1.6", {2, 8, {group(2, 1, 5), group(9, 2, 16)}},
       false},
      {"other Live, a group only the newer writes", "Ableton Live 11.3.21", {1, 7, {group(2, 1, 5)}},
       "Ableton Live 12.3.2", {2, 8, {group(2, 1, 5), group(9, 2, 6)}}, false},
      {"other Live, groups unknown on one side", "Ableton Live 11.0.5", {1, 7},
       "Ableton Live 11.1.6", {2, 8, {group(2, 2, 5), group(9, 1, 6)}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectAst older = base_set();
    ProjectAst newer = base_set();
    older.writer = c.old_writer;
    newer.writer = c.new_writer;
    // The same digests go on the song, the track, the first clip and the first device, so each
    // case checks all four levels. The told list holds them in that order.
    bass(older).unread = c.old_digests;
    bass(newer).unread = c.new_digests;
    bass(older).clips[0].unread = c.old_digests;
    bass(newer).clips[0].unread = c.new_digests;
    bass(older).devices[0].unread = c.old_digests;
    bass(newer).devices[0].unread = c.new_digests;
    older.unread = c.old_digests;
    newer.unread = c.new_digests;
    const Deltas told = {D::SongSettingsChanged{}, D::TrackSettingsChanged{.id = {"1"}},
                         D::ClipSettingsChanged{.track = {"1"}, .clip = {"10"}},
                         D::DeviceSettingsChanged{.at = {.track = {"1"}, .path = {"0"}, .names = {"Operator"}}}};
    EXPECT_EQ(diff(older, newer, tarno::differ::Matching::AsHeard), c.told ? told : Deltas{});
    EXPECT_EQ(diff(older, newer, tarno::differ::Matching::ById), Deltas{}) << "a merge carries them whole";
  }
}

// Live 8 and 9 keep Utility's gain in dB, later Lives as a factor with the
// dB beside it: compared as one unit, and told in dB.
TEST(Diff, UtilityGainAcrossLiveVersions) {
  using tarno::models::ParamUnit;
  // Builds a gain-only device holding Gain in dB. Adding the LegacyGain parameter marks the newer
  // form, where Gain is a factor.
  const auto utility = [](double gain, bool factor) {
    Device d{.id = {"3"}, .plugin_name = "StereoGain", .params = {DeviceParam{.name = "Gain", .value = gain}}};
    if (factor) d.params.push_back(DeviceParam{.name = "LegacyGain", .value = 0.0});
    return d;
  };
  struct Case {
    const char* name;
    Device from, to;
    std::optional<std::pair<double, double>> told;  // as factors
  };
  // 35 dB is the factor 10^(35/20) ≈ 56.2341309, and factor 0.5 is 20·log10(0.5) ≈ -6.0206 dB, so
  // those re-saves are no change. 1.99526238 is about 6 dB above 0 dB, so it is told. Two dB
  // values are also told as factors: 0 dB to 3 dB gives 1.0 to 10^0.15.
  const Case cases[] = {
      {"Live 9 0 dB re-saved by Live 10", utility(0.0, false), utility(1.0, true), std::nullopt},
      {"Live 9 35 dB re-saved by Live 10", utility(35.0, false), utility(56.2341309, true), std::nullopt},
      {"Live 9 0 dB to 6 dB in Live 10", utility(0.0, false), utility(1.99526238, true),
       std::pair{1.0, 1.99526238}},
      {"Live 9 0 dB to 3 dB", utility(0.0, false), utility(3.0, false), std::pair{1.0, std::pow(10.0, 0.15)}},
      {"Live 10 back to Live 9", utility(0.5, true), utility(-6.0206, false), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectAst older = base_set();
    ProjectAst newer = base_set();
    bass(older).devices.push_back(c.from);
    bass(newer).devices.push_back(c.to);
    Deltas want;
    if (c.told) {
      want.push_back(D::DeviceParamChanged{.track = {"1"},
                                           .device = {"3"},
                                           .param = "Gain",
                                           .from = c.told->first,
                                           .to = c.told->second,
                                           .unit = ParamUnit::Decibel});
    }
    const Deltas got = diff(older, newer, tarno::differ::Matching::AsHeard);
    // The counts must match first. Values are then compared within 1e-6, since they come from dB
    // conversions.
    ASSERT_EQ(got.size(), want.size());
    if (want.empty()) continue;
    const auto& told = std::get<D::DeviceParamChanged>(got[0].value);
    EXPECT_NEAR(told.from, c.told->first, 1e-6);
    EXPECT_NEAR(told.to, c.told->second, 1e-6);
    EXPECT_EQ(told.unit, ParamUnit::Decibel);
  }
}

TEST(IsPositionalRenumber, PrefixRules) {
  struct Case {
    const char* from;
    const char* to;
    bool renumber;
  };
  // A renumber needs a leading run of ASCII digits, then '-', then the same rest on both sides.
  // "01-Bass" to "10-Bass" and "12-" to "3-" qualify. A digit outside ASCII, a letter among the
  // digits, a number missing on either side or a different rest does not. Names without a number,
  // even equal ones, are not renumbers.
  const Case cases[] = {
      {"1-Audio", "2-Audio", true},
      {"12-", "3-", true},
      {"01-Bass", "10-Bass", true},
      {"1-Audio", "2-Bass", false},
      {"1-Audio", "Audio", false},
      {"Audio", "1-Audio", false},
      {"-Audio", "2-Audio", false},
      {"1a-Audio", "2a-Audio", false},
      {"1-A-B", "2-A-B", true},
      {"1-A-B", "2-A-C", false},
      {"١-Audio", "2-Audio", false},
      {"Audio", "Audio", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    EXPECT_EQ(is_positional_renumber(c.from, c.to), c.renumber);
  }
}

TEST(Diff, RenamesAgainstRenumbering) {
  struct Case {
    const char* from;
    const char* to;
    bool renamed;
  };
  // Only a renumber is silent in the diff. Every other name change, "Bass" to "bass" included, is
  // a TrackRenamed carrying both names.
  const Case cases[] = {
      {"1-Audio", "2-Audio", false}, {"1-Audio", "2-Bass", true}, {"1-Audio", "Audio", true},
      {"Audio", "1-Audio", true},    {"-Audio", "2-Audio", true}, {"1a-Audio", "2a-Audio", true},
      {"12-", "3-", false},          {"Bass", "bass", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    ProjectAst older = base_set();
    ProjectAst newer = base_set();
    bass(older).name = c.from;
    bass(newer).name = c.to;
    EXPECT_EQ(
        diff(older, newer),
        (c.renamed ? Deltas{D::TrackRenamed{.id = {"1"}, .from = c.from, .to = c.to}} : Deltas{}));
  }
}

TEST(Diff, AllNewIdsGiveRemovalsThenAdditions) {
  ProjectAst newer = base_set();
  // Every track gets a new id, so nothing is matched. The tempo comes first, then removals in the
  // older order, then additions in the newer order, each carrying the whole track.
  for (Track& t : newer.tracks) t.id.text += "-new";
  newer.tempo = 90.0;
  const Deltas want = {D::TempoChanged{.from = 120.0, .to = 90.0}, D::TrackRemoved{.id = {"1"}},
                       D::TrackRemoved{.id = {"2"}}, D::TrackAdded{.track = newer.tracks[0]},
                       D::TrackAdded{.track = newer.tracks[1]}};
  EXPECT_EQ(diff(base_set(), newer), want);

  ProjectAst empty;
  // From an empty model at the same tempo, both tracks come out as additions.
  empty.tempo = 120.0;
  const Deltas added = {D::TrackAdded{.track = base_set().tracks[0]},
                        D::TrackAdded{.track = base_set().tracks[1]}};
  EXPECT_EQ(diff(empty, base_set()), added);
}

TEST(Diff, OnlyTheLastOfRepeatedIdsTakesPart) {
  ProjectAst older = base_set();
  // A copy of track "1" with another name and volume is put first. Only the last track with an id
  // is compared, so no delta results.
  Track shadowed = bass(older);
  shadowed.name = "Shadow";
  shadowed.volume = 0.1;
  older.tracks.insert(older.tracks.begin(), shadowed);  // same id "1", earlier
  EXPECT_TRUE(diff(older, base_set()).empty());

  // In the newer set the first clip 10 is shadowed by a later one.
  ProjectAst newer = base_set();
  // Clip "10" occurs twice in the newer track. The earlier copy's moved start is ignored, and the
  // later one, named "Again" at the old place, gives only a rename.
  bass(newer).clips[0].start = 99.0;
  bass(newer).clips.push_back(
      Clip{.id = {"10"}, .name = "Again", .start = 0.0, .length = 4.0, .content_hash = hash_of(1)});
  EXPECT_EQ(
      diff(base_set(), newer),
      (Deltas{D::ClipRenamed{.track = {"1"}, .clip = {"10"}, .from = "Intro", .to = "Again"}}));

  // A removed id that appears twice is reported once.
  ProjectAst twice = base_set();
  // Track "2" is listed twice in the older model, but its removal is reported once.
  twice.tracks.push_back(twice.tracks[1]);
  ProjectAst gone = base_set();
  gone.tracks.pop_back();
  EXPECT_EQ(diff(twice, gone), (Deltas{D::TrackRemoved{.id = {"2"}}}));
}

// Many tracks with ids that hash in no particular order; the result must
// follow the documents, whatever the hash maps do.
TEST(Diff, OrderFollowsTheDocumentsAndIsStable) {
  // A fixed seed makes the ids, the shuffle and the expected list the same on every run: 300
  // tracks of 5 clips, with random numeric ids.
  std::mt19937 random(7);
  ProjectAst older;
  for (int i = 0; i < 300; ++i) {
    Track t{.id = {std::to_string(random())}, .name = "T"};
    for (int c = 0; c < 5; ++c) {
      t.clips.push_back(Clip{.id = {std::to_string(random())}, .start = double(c)});
    }
    older.tracks.push_back(t);
  }
  ProjectAst newer = older;
  // The newer tracks are shuffled, so the test can check that the deltas follow the newer order
  // and not the order of any hash map.
  std::shuffle(newer.tracks.begin(), newer.tracks.end(), random);
  Deltas want;
  // Every other track loses its clips; each remaining track gains a clip and
  // moves its first clip.
  std::vector<std::string> removed;
  // Each newer track's first clip moves by 100, giving one ClipMoved per track in the newer order.
  for (std::size_t i = 0; i < newer.tracks.size(); ++i) {
    Track& t = newer.tracks[i];
    t.clips[0].start += 100.0;
    want.push_back(D::ClipMoved{.track = t.id,
                                .clip = t.clips[0].id,
                                .from = t.clips[0].start - 100.0,
                                .to = t.clips[0].start});
  }
  // Removed tracks come first, in the older set's order.
  Deltas removals;
  for (const Track& t : older.tracks) {
    // Tracks whose id ends in '0', '3', '6' or '9' are removed; their character codes 48, 51, 54
    // and 57 are all multiples of 3. Their removals go first, in the older order, and their moves
    // drop out.
    if (t.id.text.back() % 3 == 0) removals.push_back(D::TrackRemoved{.id = t.id});
  }
  std::erase_if(newer.tracks, [](const Track& t) { return t.id.text.back() % 3 == 0; });
  std::erase_if(want, [](const SemanticDelta& d) {
    return std::get<D::ClipMoved>(d.value).track.text.back() % 3 == 0;
  });
  want.insert(want.begin(), removals.begin(), removals.end());

  const Deltas first = diff(older, newer);
  EXPECT_EQ(first, want);
  // A second call must give the very same list.
  EXPECT_EQ(diff(older, newer), first);
}

TEST(Diff, TracksAreComparedFieldsClipsDevicesThenLanes) {
  ProjectAst newer = base_set();
  Track& t = bass(newer);
  // Lane "100" is replaced by "300": the new lane's change comes before the old lane's removal, at
  // the end of the list.
  t.automation = {AutomationLane{.target_param = "300"}};
  t.devices[0].params[1].value = 1.0;
  t.devices[0].params[0].value = 1.0;
  t.devices[0].enabled = false;
  t.devices.push_back(Device{.id = {"5"}, .plugin_name = "Utility"});
  // Clip "11" is moved here and then erased, so only its removal shows.
  t.clips[1].start = 40.0;
  t.clips[0].name = "Outro";
  t.clips[0].start = 32.0;
  // Clip "13" is appended and "14" put first. The additions follow the newer order, 14 before 13,
  // after the removal.
  t.clips.push_back(Clip{.id = {"13"}});
  t.clips.erase(t.clips.begin() + 1);
  t.clips.insert(t.clips.begin(), Clip{.id = {"14"}});
  t.color = 1;
  t.pan = 0.5;
  t.volume = 0.5;
  t.muted = true;
  t.name = "Keys";
  newer.master.volume = 0.9;
  newer.time_sig = {3, 4};
  newer.tempo = 100.0;
  // The expected order is: song fields; the track's own fields; clips (removals, additions, then
  // changes to kept clips); devices (additions, then changes, with parameters in list order though
  // they were set in reverse); then lanes.
  const Deltas want = {
      D::TempoChanged{.from = 120.0, .to = 100.0},
      D::TimeSigChanged{.from = {4, 4}, .to = {3, 4}},
      D::MasterVolumeChanged{.from = 1.0, .to = 0.9},
      D::TrackRenamed{.id = {"1"}, .from = "1-Bass", .to = "Keys"},
      D::TrackMuted{.id = {"1"}, .muted = true},
      D::TrackVolumeChanged{.id = {"1"}, .from = 0.85, .to = 0.5},
      D::TrackPanChanged{.id = {"1"}, .from = 0.0, .to = 0.5},
      D::TrackColorChanged{.id = {"1"}, .from = 5, .to = 1},
      D::ClipRemoved{.track = {"1"}, .clip = {"11"}},
      D::ClipAdded{.track = {"1"}, .clip = Clip{.id = {"14"}}},
      D::ClipAdded{.track = {"1"}, .clip = Clip{.id = {"13"}}},
      D::ClipRenamed{.track = {"1"}, .clip = {"10"}, .from = "Intro", .to = "Outro"},
      D::ClipMoved{.track = {"1"}, .clip = {"10"}, .from = 0.0, .to = 32.0},
      D::DeviceAdded{.track = {"1"}, .device = Device{.id = {"5"}, .plugin_name = "Utility"}},
      D::DeviceEnabled{.track = {"1"}, .device = {"0"}, .enabled = false},
      D::DeviceParamChanged{
          .track = {"1"}, .device = {"0"}, .param = "Tone", .from = 0.5, .to = 1.0},
      D::DeviceParamChanged{
          .track = {"1"}, .device = {"0"}, .param = "Volume", .from = 0.0, .to = 1.0},
      D::AutomationChanged{.track = {"1"}, .param = "300"},
      D::AutomationLaneRemoved{.track = {"1"}, .param = "100"},
  };
  EXPECT_EQ(diff(base_set(), newer), want);
}

// As a musician hears it, against element by element: what each says of
// one change to base_set().
TEST(Diff, AsHeardPairsWhatLiveRenumbers) {
  using tarno::differ::Matching;
  // Each case holds what the as-heard and by-id diffs report for the same edit.
  struct Case {
    std::string name;
    std::function<void(ProjectAst&)> change;
    Deltas as_heard;
    Deltas by_id;
  };
  // Shaker takes clip "11"'s id with another name, place, length and hash. As heard it replaces
  // the clip; by id four fields change, the content starting from the empty hash clip "11" had.
  const Clip shaker{.id = {"11"}, .name = "Shaker", .start = 64.0, .length = 2.0,
                    .content_hash = hash_of(7)};
  const std::vector<Case> cases = {
      {"clips pasted in place under new Ids",
       [](ProjectAst& s) {
         // The same clips sit in the same places under new ids. As heard they pair and nothing is
         // told; by id they are two removals and two additions.
         bass(s).clips[0].id = {"20"};
         bass(s).clips[1].id = {"21"};
       },
       {},
       {D::ClipRemoved{.track = {"1"}, .clip = {"10"}}, D::ClipRemoved{.track = {"1"}, .clip = {"11"}},
        D::ClipAdded{.track = {"1"}, .clip = {.id = {"20"}, .name = "Intro", .start = 0.0, .length = 4.0,
                                              .color = 2, .content_hash = hash_of(1)}},
        D::ClipAdded{.track = {"1"}, .clip = {.id = {"21"}, .name = "Verse", .start = 4.0, .length = 8.0}}}},
      {"a clip under a new Id that also moved is another clip",
       [](ProjectAst& s) {
         // A new id together with a new start is no longer paired, so both diffs give a removal
         // and an addition.
         bass(s).clips[1].id = {"21"};
         bass(s).clips[1].start = 8.0;
       },
       {D::ClipRemoved{.track = {"1"}, .clip = {"11"}},
        D::ClipAdded{.track = {"1"}, .clip = {.id = {"21"}, .name = "Verse", .start = 8.0, .length = 8.0}}},
       {D::ClipRemoved{.track = {"1"}, .clip = {"11"}},
        D::ClipAdded{.track = {"1"}, .clip = {.id = {"21"}, .name = "Verse", .start = 8.0, .length = 8.0}}}},
      {"an Id given to a clip of another name, place, length and music",
       [&](ProjectAst& s) { bass(s).clips[1] = shaker; },
       {D::ClipRemoved{.track = {"1"}, .clip = {"11"}}, D::ClipAdded{.track = {"1"}, .clip = shaker}},
       {D::ClipRenamed{.track = {"1"}, .clip = {"11"}, .from = "Verse", .to = "Shaker"},
        D::ClipMoved{.track = {"1"}, .clip = {"11"}, .from = 4.0, .to = 64.0},
        D::ClipResized{.track = {"1"}, .clip = {"11"}, .from = 8.0, .to = 2.0},
        D::ClipContentChanged{.track = {"1"}, .clip = {"11"}, .from = {}, .to = hash_of(7)}}},
      {"a clip renamed, moved and resized with its music kept is one clip",
       [](ProjectAst& s) {
         // The id and the music are kept, so both diffs give the same three changes.
         bass(s).clips[1].name = "Bridge";
         bass(s).clips[1].start = 16.0;
         bass(s).clips[1].length = 4.0;
       },
       {D::ClipRenamed{.track = {"1"}, .clip = {"11"}, .from = "Verse", .to = "Bridge"},
        D::ClipMoved{.track = {"1"}, .clip = {"11"}, .from = 4.0, .to = 16.0},
        D::ClipResized{.track = {"1"}, .clip = {"11"}, .from = 8.0, .to = 4.0}},
       {D::ClipRenamed{.track = {"1"}, .clip = {"11"}, .from = "Verse", .to = "Bridge"},
        D::ClipMoved{.track = {"1"}, .clip = {"11"}, .from = 4.0, .to = 16.0},
        D::ClipResized{.track = {"1"}, .clip = {"11"}, .from = 8.0, .to = 4.0}}},
      {"a track of another kind under one Id",
       [](ProjectAst& s) {
         // A change of kind under id "2" is another track as heard. By id the kind is not
         // compared, so only the rename is told.
         s.tracks[1].kind = TrackKind::Midi;
         s.tracks[1].name = "Guitar";
       },
       {D::TrackRemoved{.id = {"2"}}, D::TrackAdded{.track = [] {
          Track t = base_set().tracks[1];
          t.kind = TrackKind::Midi;
          t.name = "Guitar";
          return t;
        }()}},
       {D::TrackRenamed{.id = {"2"}, .from = "Drums", .to = "Guitar"}}},
      {"a tempo change stretches an unwarped clip",
       [](ProjectAst& s) {
         s.tempo = 140.0;
         // A length of 8 × 140/120 ≈ 9.33 follows the tempo, so as heard only the tempo is told.
         // By id the resize is told too.
         bass(s).clips[1].length = 8.0 * 140.0 / 120.0;
       },
       {D::TempoChanged{.from = 120.0, .to = 140.0}},
       {D::TempoChanged{.from = 120.0, .to = 140.0},
        D::ClipResized{.track = {"1"}, .clip = {"11"}, .from = 8.0, .to = 8.0 * 140.0 / 120.0}}},
      {"a clip resized otherwise at a tempo change",
       [](ProjectAst& s) {
         s.tempo = 140.0;
         // A length of 12 does not follow the tempo, so both diffs report the resize.
         bass(s).clips[1].length = 12.0;
       },
       {D::TempoChanged{.from = 120.0, .to = 140.0},
        D::ClipResized{.track = {"1"}, .clip = {"11"}, .from = 8.0, .to = 12.0}},
       {D::TempoChanged{.from = 120.0, .to = 140.0},
        D::ClipResized{.track = {"1"}, .clip = {"11"}, .from = 8.0, .to = 12.0}}},
      {"a clip stretched with the tempo whose music changed too",
       [](ProjectAst& s) {
         s.tempo = 140.0;
         bass(s).clips[1].length = 8.0 * 140.0 / 120.0;
         // With the music changed too, both diffs report the tempo, the resize and the content.
         bass(s).clips[1].content_hash = hash_of(3);
       },
       {D::TempoChanged{.from = 120.0, .to = 140.0},
        D::ClipResized{.track = {"1"}, .clip = {"11"}, .from = 8.0, .to = 8.0 * 140.0 / 120.0},
        D::ClipContentChanged{.track = {"1"}, .clip = {"11"}, .from = {}, .to = hash_of(3)}},
       {D::TempoChanged{.from = 120.0, .to = 140.0},
        D::ClipResized{.track = {"1"}, .clip = {"11"}, .from = 8.0, .to = 8.0 * 140.0 / 120.0},
        D::ClipContentChanged{.track = {"1"}, .clip = {"11"}, .from = {}, .to = hash_of(3)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectAst newer = base_set();
    c.change(newer);
    EXPECT_EQ(diff(base_set(), newer, Matching::AsHeard), c.as_heard);
    EXPECT_EQ(diff(base_set(), newer), c.by_id);
  }
}

// A session clip's id is its slot: one moved to another slot is not the
// same clip under a new Id.
TEST(Diff, AsHeardKeepsSessionSlotsApart) {
  namespace identity = tarno::parsers::clip_identity;
  // A session clip's id comes from its slot, so moving it from slot 1 to slot 2 is a removal and
  // an addition even as heard.
  ProjectAst older = base_set();
  bass(older).clips = {Clip{.id = identity::to_clip_id(identity::SessionSlot{1}), .name = "Loop"}};
  ProjectAst newer = older;
  bass(newer).clips[0].id = identity::to_clip_id(identity::SessionSlot{2});
  EXPECT_EQ(diff(older, newer, tarno::differ::Matching::AsHeard),
            (Deltas{D::ClipRemoved{.track = {"1"}, .clip = bass(older).clips[0].id},
                    D::ClipAdded{.track = {"1"}, .clip = bass(newer).clips[0]}}));
}

// A session clip's launch box, a track's input and crossfade assign, and a
// clip trimmed from its left edge, as heard; a merge's diff carries none of
// the first three (their whole track does) and keeps every marker.
TEST(Diff, LaunchBoxInputCrossfadeAndLeftTrims) {
  namespace identity = tarno::parsers::clip_identity;
  using tarno::differ::Matching;
  using S = tarno::models::LaunchSetting;
  using tarno::models::LaunchSettings;
  // Builds a LaunchSettings indexed by each setting's enum value. The listed settings are set and
  // every other entry stays empty.
  const auto launch_box = [](std::initializer_list<std::pair<S, double>> values) {
    LaunchSettings out{};
    for (const auto& [setting, value] : values) out[static_cast<std::size_t>(setting)] = value;
    return out;
  };
  // Live 11's box: follow action off, linked to the clip's length.
  const LaunchSettings live11 = launch_box({{S::LaunchMode, 0}, {S::Quantization, 0}, {S::Legato, 0},
                                            {S::Velocity, 0}, {S::FollowAction, 0}, {S::FollowTime, 4},
                                            {S::FollowLinked, 1}, {S::FollowMultiplier, 1}, {S::ActionA, 4},
                                            {S::ActionB, 0}, {S::ChancePercentA, 100}, {S::ChancePercentB, 0},
                                            {S::JumpA, 1}, {S::JumpB, 1}});
  // The id of the session clip in slot 1.
  const tarno::models::ClipId slot = identity::to_clip_id(identity::SessionSlot{1});
  // Track "1" (MIDI) holds the session clip with its box, plus an arrangement clip at 8 for 8
  // beats with content and played hashes. Track "2" is a group whose input, as the cases show, is
  // never told.
  ProjectAst older{
      .tracks = {Track{.id = {"1"},
                       .name = "Keys",
                       .kind = TrackKind::Midi,
                       .clips = {Clip{.id = slot, .name = "Loop", .launch = live11},
                                 Clip{.id = {"5"}, .name = "Kick", .start = 8.0, .length = 8.0,
                                      .content_hash = hash_of(1), .played_hash = hash_of(2)}},
                       .routing = {.input = "MidiIn/External.All/-1", .output = "AudioOut/Master"},
                       .crossfade = 1},
                 Track{.id = {"2"},
                       .name = "Bus",
                       .kind = TrackKind::Group,
                       .routing = {.input = "AudioIn/External/S0", .output = "AudioOut/Master"},
                       .crossfade = 1}}};
  // Only track 0's first clip has a box, so box is used only on it.
  const auto box = [](ProjectAst& s) -> LaunchSettings& { return *s.tracks[0].clips[0].launch; };
  const auto at = [](LaunchSettings& l, S setting) -> std::optional<double>& {
    return l[static_cast<std::size_t>(setting)];
  };
  const auto launched = [&](S setting, double from, double to) {
    return D::ClipLaunchChanged{.track = {"1"}, .clip = slot, .setting = setting, .from = from, .to = to};
  };
  // Trimmed by a beat at its start: its content digest holds the markers,
  // its played digest does not.
  const auto trim = [](ProjectAst& s, double marker) {
    Clip& kick = s.tracks[0].clips[1];
    kick.start = 9.0;
    kick.length = 7.0;
    kick.start_marker = marker;
    kick.content_hash = hash_of(3);
  };
  struct Case {
    std::string name;
    std::function<void(ProjectAst&)> change;
    Deltas as_heard;
    Deltas by_id;
    // An edit applied to the older copy only; by default it does nothing.
    std::function<void(ProjectAst&)> change_older = [](ProjectAst&) {};
  };
  const std::vector<Case> cases = {
      {"launch mode", [&](ProjectAst& s) { at(box(s), S::LaunchMode) = 1; }, {launched(S::LaunchMode, 0, 1)}, {}},
      {"a linked time is Live's own: only how often the clip plays counts",
       [&](ProjectAst& s) {
         // While the time is linked, the new follow time is ignored and only the multiplier going
         // from 1 to 2 is told.
         at(box(s), S::FollowTime) = 7.5;
         at(box(s), S::FollowMultiplier) = 2;
       },
       {launched(S::FollowMultiplier, 1, 2)},
       {}},
      {"unlinked, the time counts",
       [&](ProjectAst& s) {
         // Unlinked, the time going from 4 to 8 and the link are told, time first. The multiplier
         // going from 1 to 3 is then not told.
         at(box(s), S::FollowLinked) = 0;
         at(box(s), S::FollowTime) = 8;
         at(box(s), S::FollowMultiplier) = 3;
       },
       {launched(S::FollowTime, 4, 8), launched(S::FollowLinked, 1, 0)},
       {}},
      {"a jump's target counts only where the action jumps",
       [&](ProjectAst& s) {
         // JumpA counts because ActionA becomes 9. JumpB does not, because ActionB stays 0.
         at(box(s), S::JumpA) = 3;
         at(box(s), S::JumpB) = 2;
         at(box(s), S::ActionA) = 9;
       },
       {launched(S::ActionA, 4, 9), launched(S::JumpA, 1, 3)},
       {}},
      // Live 11 moved the follow action and gave it a switch and
      // percentages: a set of Live 10 saved anew in it is no edit.
      {"saved anew by Live 11 from Live 10's form", [](ProjectAst&) {}, {}, {}, [&](ProjectAst& s) {
         // The older box has no FollowAction, FollowLinked, FollowMultiplier, percentages or
         // jumps, and has ChanceA and ChanceB instead. Against the newer box this is no change.
         box(s) = launch_box({{S::LaunchMode, 0}, {S::Quantization, 0}, {S::Legato, 0}, {S::Velocity, 0},
                              {S::FollowTime, 4}, {S::ActionA, 0}, {S::ActionB, 0}, {S::ChanceA, 1},
                              {S::ChanceB, 0}});
       }},
      {"inputs of a MIDI track and of a group, which hears none",
       [](ProjectAst& s) {
         // The MIDI track's input change is told; the group's is not.
         s.tracks[0].routing.input = "MidiIn/None";
         s.tracks[1].routing.input = "AudioIn/External/S1";
       },
       {D::TrackInputChanged{.track = {"1"}, .from = "MidiIn/External.All/-1", .to = "MidiIn/None"}},
       {}},
      {"crossfade assigns, one no longer known",
       [](ProjectAst& s) {
         // A crossfade going from 1 to 0 is told; one dropped to unknown is not.
         s.tracks[0].crossfade = 0;
         s.tracks[1].crossfade.reset();
       },
       {D::TrackCrossfadeChanged{.track = {"1"}, .from = 1, .to = 0}},
       {}},
      {"trimmed from its left edge",
       [&](ProjectAst& s) { trim(s, 1.0); },
       {D::ClipMoved{.track = {"1"}, .clip = {"5"}, .from = 8.0, .to = 9.0},
        D::ClipResized{.track = {"1"}, .clip = {"5"}, .from = 8.0, .to = 7.0}},
       {D::ClipMoved{.track = {"1"}, .clip = {"5"}, .from = 8.0, .to = 9.0},
        D::ClipResized{.track = {"1"}, .clip = {"5"}, .from = 8.0, .to = 7.0},
        D::ClipContentChanged{.track = {"1"}, .clip = {"5"}, .from = hash_of(1), .to = hash_of(3)}}},
      {"its start marker moved further than its start",
       [&](ProjectAst& s) { trim(s, 1.5); },
       {D::ClipMoved{.track = {"1"}, .clip = {"5"}, .from = 8.0, .to = 9.0},
        D::ClipResized{.track = {"1"}, .clip = {"5"}, .from = 8.0, .to = 7.0},
        D::ClipContentChanged{.track = {"1"}, .clip = {"5"}, .from = hash_of(1), .to = hash_of(3)}},
       {D::ClipMoved{.track = {"1"}, .clip = {"5"}, .from = 8.0, .to = 9.0},
        D::ClipResized{.track = {"1"}, .clip = {"5"}, .from = 8.0, .to = 7.0},
        D::ClipContentChanged{.track = {"1"}, .clip = {"5"}, .from = hash_of(1), .to = hash_of(3)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides start from the same model; change_older edits the older copy and change the
    // newer. Only the trims give by-id deltas; launch, input and crossfade changes give none.
    ProjectAst before = older;
    c.change_older(before);
    ProjectAst newer = older;
    c.change(newer);
    EXPECT_EQ(diff(before, newer, Matching::AsHeard), c.as_heard);
    EXPECT_EQ(diff(before, newer), c.by_id);
  }
}

// A device list put in another order is told by the fewest moves, one line
// for each device moved, placed by the device it now sits before (or, last,
// after); devices that only shifted, came or went tell no move. The same on
// a track, on a rack's chain and on the main track; a merge's diff and the
// device details a merge reads leave order out.
TEST(Diff, DevicesPutInAnotherOrderAreToldByTheFewestMoves) {
  using tarno::differ::Matching;
  using tarno::models::Chain;
  struct Case {
    const char* name;
    std::string from, to;  // one device a letter, the letter its Id and name
    std::vector<std::string> moves;
  };
  // Only the devices that must move to turn one order into the other are told. In "ABCDE" to
  // "EBCDA", B, C and D keep their order, so E is told before B, and A, now last, is told after D.
  // Devices that only shifted around an added or removed one tell nothing.
  const Case cases[] = {
      {"two swapped: the one now first was dragged", "AB", "BA", {"B before A"}},
      {"the first dragged to the end", "ABCD", "BCDA", {"A after D"}},
      {"the last dragged to the front", "ABCD", "DABC", {"D before A"}},
      {"one dragged past two", "ABCDE", "ACDBE", {"B before E"}},
      {"both ends dragged", "ABCDE", "EBCDA", {"E before B", "A after D"}},
      {"reversed", "ABC", "CBA", {"C before B", "B before A"}},
      {"one removed, the rest shifted", "ABCD", "ACD", {}},
      {"one added in front, the rest shifted", "ABC", "XABC", {}},
      {"one dragged before a device added", "ABC", "CXAB", {"C before X"}},
      {"the same order", "ABC", "ABC", {}},
  };
  // Builds one device per letter, with the letter as both its id and its plugin name.
  const auto devices = [](const std::string& letters) {
    std::vector<Device> out;
    for (char c : letters) out.push_back(Device{.id = {std::string(1, c)}, .plugin_name = std::string(1, c)});
    return out;
  };
  // The same list goes on the first track, in the rack chain "Wet" on the second track, and on the
  // main track, so one case checks all three places.
  const auto set_of = [&](const std::string& letters) {
    ProjectAst set = base_set();
    bass(set).devices = devices(letters);
    Device rack{.id = {"R"}, .plugin_name = "AudioEffectGroupDevice"};
    rack.chains = {Chain{.id = "0", .name = "Wet", .devices = devices(letters)}};
    set.tracks[1].devices = {rack};
    set.master.devices = devices(letters);
    return set;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProjectAst older = set_of(c.from);
    const ProjectAst newer = set_of(c.to);
    // Names from both models let display_summary show tracks and racks by name.
    const auto names = tarno::models::NameMap::from_asts({older, newer});
    std::vector<std::string> main, on_track, on_chain;
    for (const SemanticDelta& d : diff(older, newer, Matching::AsHeard)) {
      const auto* detail = std::get_if<D::DeviceDetailChanged>(&d.value);
      if (!detail || detail->what != D::Detail::DeviceMoved) continue;
      const std::string line = d.display_summary(names);
      // The text after the device name tells the place. A single name means a device directly on
      // the track.
      const std::string where = detail->at.main ? " on the main track — "
                                : detail->at.names.size() == 1 ? " on \"1-Bass\" — "
                                                               : " in \"Audio Effect Rack\" on \"Drums\" — ";
      const auto moved = line.find(where);
      ASSERT_NE(moved, std::string::npos) << line;
      ASSERT_TRUE(line.starts_with("~ Device moved: \"")) << line;
      // "~ Device moved: "C" … — before "B"" as "C before B".
      std::string short_line = line.substr(17, moved - 18) + " " + line.substr(moved + where.size());
      short_line.erase(std::remove(short_line.begin(), short_line.end(), '"'), short_line.end());
      (detail->at.main ? main : detail->at.names.size() == 1 ? on_track : on_chain).push_back(short_line);
    }
    EXPECT_EQ(on_track, c.moves);
    EXPECT_EQ(on_chain, c.moves);
    EXPECT_EQ(main, c.moves);
    // Merges keep lists' order by their own means.
    const auto no_move = [](const Deltas& deltas) {
      return std::none_of(deltas.begin(), deltas.end(), [](const SemanticDelta& d) {
        const auto* detail = std::get_if<D::DeviceDetailChanged>(&d.value);
        return detail && detail->what == D::Detail::DeviceMoved;
      });
    };
    EXPECT_TRUE(no_move(diff(older, newer)));
    EXPECT_TRUE(no_move(tarno::differ::device_details({"2"}, older.tracks[1].devices[0], newer.tracks[1].devices[0])));
    EXPECT_TRUE(no_move(tarno::differ::main_device_details(older, newer)));
  }
}

TEST(DiffTracks, AppendsToTheGivenList) {
  Deltas out = {D::TempoChanged{.from = 1.0, .to = 2.0}};
  ProjectAst newer = base_set();
  newer.tracks.pop_back();
  // diff_tracks appends to out, so the TempoChanged already in it stays first and the removal of
  // track "2" follows.
  tarno::differ::diff_tracks(base_set().tracks, newer.tracks, out);
  EXPECT_EQ(out, (Deltas{D::TempoChanged{.from = 1.0, .to = 2.0}, D::TrackRemoved{.id = {"2"}}}));
}

}  // namespace
