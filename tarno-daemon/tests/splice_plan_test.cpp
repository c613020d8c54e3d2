// The splice plan: how the two sides' changes pair into changes, picks,
// fallbacks and dedupes, with stable ids.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/splice_run.hpp"
#include "fixtures/triple_builder.hpp"

namespace tarno::splice {
namespace {

using D = models::SemanticDelta;
using testing::SetSpec;

// side kind class, then "auto" and/or "pick" when set.
std::vector<std::string> rows(const SplicePlan& plan) {
  std::vector<std::string> out;
  for (const SpliceChange& c : plan.changes) {
    // The kind label comes from the first flag set, checked in this order: whole_track, then
    // track_order, then part. Only a change with none of these prints its delta's own kind name.
    // For example, a change whose part is the first device prints "Part(device:1)", as the table
    // below expects.
    const std::string kind = c.whole_track   ? "WholeTrack"
                             : c.track_order ? "TrackOrder"
                             : c.part        ? "Part(" + part_key(*c.part) + ")"
                                             : std::string(c.delta.kind_name());
    // Each change row reads side, kind and class, for example "from TempoChanged benign". The
    // flags follow in the fixed order auto, pick, carried, so one row can end in "benign carried".
    std::string row = std::string(to_string(c.side)) + " " + kind + " " +
                      std::string(models::to_string(c.klass));
    if (c.auto_approved) row += " auto";
    if (c.forced_pick) row += " pick";
    if (c.carried_by) row += " carried";
    out.push_back(row);
  }
  // Fallbacks come after every change row and dedupes come last. The expected vectors rely on this
  // order. A fallback shows its delta's kind when it has one, otherwise "WholeTrack", otherwise
  // its free summary text. That is why some expectations hold a whole sentence.
  for (const Fallback& f : plan.fallbacks) {
    out.push_back("fallback " + std::string(to_string(f.side)) + " " +
                  std::string(f.delta         ? f.delta->kind_name()
                              : f.whole_track ? "WholeTrack"
                                              : f.summary));
  }
  // Dedupe rows name only the kind, never a side, since a dedupe stands for a change both sides
  // made alike.
  for (const Dedupe& d : plan.dedupes) {
    out.push_back("dedupe " + std::string(d.whole_track ? "WholeTrack" : d.delta.kind_name()));
  }
  return out;
}

// Two calls with the same id and gain build equal devices, which the "same device added" case
// needs to get a dedupe. Calls with one id but different gains give two addition rows instead.
testing::SetDevice eq(std::string id, double gain) {
  return testing::SetDevice{.id = std::move(id), .element = "Eq8", .params = {{"Gain", gain}}};
}

// Each case edits its own copy of from and into, starting from the lean set, and plans a merge
// from their texts. It then checks the rows, the number of picks, and the key id of each pick.
TEST(SplicePlan, PairsBothSidesChangesIntoRows) {
  struct Case {
    const char* name;
    std::function<void(SetSpec&)> from;
    std::function<void(SetSpec&)> into;
    std::vector<std::string> expected;
    // Zero when the case expects no choice between the sides.
    std::size_t picks = 0;
    const char* key_text = nullptr;  // of the pick; the first from delta's key when none
  };
  // Leaving a side unedited makes it equal to base, so only the other side produces deltas.
  const auto nothing = [](SetSpec&) {};
  const std::vector<Case> cases = {
      {"into only", nothing, [](SetSpec& s) { s.tracks[0].volume = 0.5; },
       {"into TrackVolumeChanged benign auto"}},
      {"benign from change", [](SetSpec& s) { s.tempo = 128; }, nothing,
       {"from TempoChanged benign auto"}},
      {"automation", [](SetSpec& s) { s.tracks[0].envelopes[0].points[0].second = 0.2; }, nothing,
       {"fallback from AutomationChanged"}},
      {"return track added",
       [](SetSpec& s) {
         // A return track added only falls back. A MIDI track inserted at index 3, in the next
         // case, becomes an auto addition instead.
         s.tracks.push_back({.kind = testing::SetTrackKind::Return, .id = "21", .name = "B"});
       },
       nothing, {"fallback from TrackAdded"}},
      {"midi track added",
       [](SetSpec& s) { s.tracks.insert(s.tracks.begin() + 3, {.id = "13", .name = "New"}); },
       nothing, {"from TrackAdded addition auto"}},
      {"return track removed", [](SetSpec& s) { s.tracks.pop_back(); }, nothing,
       {"fallback from TrackRemoved"}},
      {"track removed", [](SetSpec& s) { s.tracks.erase(s.tracks.begin() + 1); }, nothing,
       {"from TrackRemoved removal"}},
      {"clip content", [](SetSpec& s) { s.tracks[0].clips[1].notes[0].key = 40; }, nothing,
       {"from ClipContentChanged content_overwrite"}},
      {"both rename", [](SetSpec& s) { s.tracks[1].name = "Piano"; },
       [](SetSpec& s) { s.tracks[1].name = "Organ"; },
       {"from TrackRenamed benign pick", "into TrackRenamed benign pick"}, 1},
      // The same change on both sides is in into already: nothing to ask.
      {"both rename alike", [](SetSpec& s) { s.tracks[1].name = "Piano"; },
       [](SetSpec& s) { s.tracks[1].name = "Piano"; },
       {"into TrackRenamed benign auto", "dedupe TrackRenamed"}},
      {"both remove one clip",
       [](SetSpec& s) { s.tracks[0].clips.erase(s.tracks[0].clips.begin() + 1); },
       [](SetSpec& s) { s.tracks[0].clips.erase(s.tracks[0].clips.begin() + 1); },
       {"into ClipRemoved removal auto", "dedupe ClipRemoved"}},
      {"both set tempo, master volume and mute alike",
       [](SetSpec& s) {
         // Both sides make the same three edits, so each yields an into row marked auto plus a
         // dedupe row. The dedupe rows follow all change rows, in the same order.
         s.tempo = 128;
         s.master.volume = 0.5;
         s.tracks[2].muted = true;
       },
       [](SetSpec& s) {
         s.tempo = 128;
         s.master.volume = 0.5;
         s.tracks[2].muted = true;
       },
       {"into TempoChanged benign auto", "into MasterVolumeChanged benign auto",
        "into TrackMuted benign auto", "dedupe TempoChanged", "dedupe MasterVolumeChanged",
        "dedupe TrackMuted"}},
      {"both set one tempo differently", [](SetSpec& s) { s.tempo = 128; },
       [](SetSpec& s) { s.tempo = 100; },
       {"from TempoChanged benign pick", "into TempoChanged benign pick"}, 1},
      {"same device added", [](SetSpec& s) { s.tracks[1].devices.push_back(eq("5", 0.5)); },
       [](SetSpec& s) { s.tracks[1].devices.push_back(eq("5", 0.5)); },
       {"into DeviceAdded addition auto", "dedupe DeviceAdded"}},
      {"different device under one id",
       [](SetSpec& s) { s.tracks[1].devices.push_back(eq("5", 0.5)); },
       [](SetSpec& s) { s.tracks[1].devices.push_back(eq("5", 0.6)); },
       {"from DeviceAdded addition auto", "into DeviceAdded addition auto"}},
      {"removal against changes inside",
       [](SetSpec& s) { s.tracks[0].clips.erase(s.tracks[0].clips.begin() + 1); },
       [](SetSpec& s) {
         // Both edits touch the clip that from removed. The rename takes into's side of the single
         // pick, while the move stays auto beside it.
         s.tracks[0].clips[1].name = "Chorus";
         s.tracks[0].clips[1].start = 20;
       },
       {"from ClipRemoved removal pick", "into ClipRenamed benign pick",
        "into ClipMoved benign auto"},
       1},
      // A change of what into removed is a choice: bring it back as from
      // has it, the change with it, or leave it removed.
      {"content against removal",
       [](SetSpec& s) { s.tracks[0].clips[1].notes[0].key = 40; },
       [](SetSpec& s) { s.tracks[0].clips.erase(s.tracks[0].clips.begin() + 1); },
       {"from ClipAdded addition pick", "into ClipRemoved removal pick",
        "from ClipContentChanged content_overwrite pick"},
       1, R"(Clip(TrackId("10"), ClipId("2")))"},
      {"a removal inside what into removed", [](SetSpec& s) { s.tracks[1].clips.clear(); },
       [](SetSpec& s) { s.tracks.erase(s.tracks.begin() + 1); },
       {"into TrackRemoved removal auto", "dedupe ClipRemoved"}},
      {"content against a move",
       [](SetSpec& s) { s.tracks[0].clips[1].notes[0].key = 40; },
       [](SetSpec& s) { s.tracks[0].clips[1].start = 20; },
       {"from ClipContentChanged content_overwrite pick", "into ClipMoved benign pick"}, 1},
      // What no delta carries is offered as the whole track.
      // What no delta carries is a piece of its track, or its whole track.
      {"device replaced under its id", [](SetSpec& s) { s.tracks[3].devices[0].element = "Delay"; },
       nothing, {"from Part(device:1) content_overwrite"}},
      {"track delay changed", [](SetSpec& s) { s.tracks[0].delay = 5; }, nothing,
       {"from WholeTrack content_overwrite"}},
      // Its clip's new content goes with the whole track, the only thing that carries it.
      {"track that became a MIDI track", [](SetSpec& s) { s.tracks[2].kind = testing::SetTrackKind::Midi; },
       nothing, {"from ClipContentChanged content_overwrite pick", "from WholeTrack content_overwrite"}},
      {"whole track against a change inside",
       [](SetSpec& s) { s.tracks[0].delay = 5; },
       [](SetSpec& s) {
         // Volume and pan are deltas of their own, so they do not pair with from's whole-track
         // change.
         s.tracks[0].volume = 0.5;
         s.tracks[0].pan = 0.5;
       },
       // Into's volume and pan stay beside the track taken whole: no choice.
       {"from WholeTrack content_overwrite", "into TrackVolumeChanged benign auto",
        "into TrackPanChanged benign auto"}},
      // Into's removal of a clip is what taking it replaces: into's side of
      // the choice, no row of its own; its volume stays beside.
      {"whole track against a clip removed and a volume",
       [](SetSpec& s) { s.tracks[0].delay = 5; },
       [](SetSpec& s) {
         // Removing clip index 1 plus a volume: the removal becomes into's whole-track pick row,
         // and the volume keeps an auto row.
         s.tracks[0].clips.erase(s.tracks[0].clips.begin() + 1);
         s.tracks[0].volume = 0.5;
       },
       {"from WholeTrack content_overwrite pick", "into WholeTrack content_overwrite pick",
        "into TrackVolumeChanged benign auto"},
       1, R"(WholeTrack(TrackId("10")))"},
      // A piece stands beside what into changed elsewhere on the track.
      {"a device replaced against a clip removed and a volume",
       [](SetSpec& s) { s.tracks[0].devices[0].element = "Chorus"; },
       [](SetSpec& s) {
         // Same into edits as the case above, but here from replaces only a device, so nothing
         // conflicts and all three rows stay unpicked.
         s.tracks[0].clips.erase(s.tracks[0].clips.begin() + 1);
         s.tracks[0].volume = 0.5;
       },
       {"from Part(device:1) content_overwrite", "into TrackVolumeChanged benign auto",
        "into ClipRemoved removal auto"}},
      // From's clip removal on it goes with the whole track, which names it.
      {"whole track beside a clip removed on it",
       [](SetSpec& s) {
         // The delay change forces a whole-track row, and the clip removal on the same track is
         // flagged carried.
         s.tracks[0].delay = 5;
         s.tracks[0].clips.erase(s.tracks[0].clips.begin() + 1);
       },
       nothing, {"from ClipRemoved removal carried", "from WholeTrack content_overwrite"}},
      {"a piece beside a clip removed on its track",
       [](SetSpec& s) {
         // With only a device replaced, the track is merged as a part. The clip removal then keeps
         // a plain row of its own, without the carried flag.
         s.tracks[0].devices[0].element = "Chorus";
         s.tracks[0].clips.erase(s.tracks[0].clips.begin() + 1);
       },
       nothing, {"from ClipRemoved removal", "from Part(device:1) content_overwrite"}},
      // The order of a track's devices is a piece: it stands beside into's
      // changes of the track.
      {"devices put in another order", [](SetSpec& s) { std::swap(s.tracks[0].devices[0], s.tracks[0].devices[1]); },
       nothing, {"from Part(devices:order) benign auto"}},
      {"devices put in another order against a clip removed and a volume",
       [](SetSpec& s) { std::swap(s.tracks[0].devices[0], s.tracks[0].devices[1]); },
       [](SetSpec& s) {
         // Swapping the first two devices gives a devices-order part, which does not clash with
         // into's clip removal or volume.
         s.tracks[0].clips.erase(s.tracks[0].clips.begin() + 1);
         s.tracks[0].volume = 0.5;
       },
       {"from Part(devices:order) benign auto", "into TrackVolumeChanged benign auto",
        "into ClipRemoved removal auto"}},
      {"devices put in one order on both sides", [](SetSpec& s) { std::swap(s.tracks[0].devices[0], s.tracks[0].devices[1]); },
       [](SetSpec& s) { std::swap(s.tracks[0].devices[0], s.tracks[0].devices[1]); },
       {"into Part(devices:order) benign auto", "dedupe TrackSettingsChanged"}},
      // A clip's switch is a row of its own, paired like any other change.
      {"clip deactivated", [](SetSpec& s) { s.tracks[0].clips[1].disabled = true; }, nothing,
       {"from ClipActivated benign auto"}},
      {"clip deactivated against its removal",
       [](SetSpec& s) { s.tracks[0].clips[1].disabled = true; },
       [](SetSpec& s) { s.tracks[0].clips.erase(s.tracks[0].clips.begin() + 1); },
       {"from ClipAdded addition pick", "into ClipRemoved removal pick",
        "from ClipActivated benign pick"},
       1, R"(Clip(TrackId("10"), ClipId("2")))"},
      {"clip removed against its deactivation",
       [](SetSpec& s) { s.tracks[0].clips.erase(s.tracks[0].clips.begin() + 1); },
       [](SetSpec& s) { s.tracks[0].clips[1].disabled = true; },
       {"from ClipRemoved removal pick", "into ClipActivated benign pick"}, 1},
      {"clip deactivated on both sides", [](SetSpec& s) { s.tracks[0].clips[1].disabled = true; },
       [](SetSpec& s) { s.tracks[0].clips[1].disabled = true; },
       {"into ClipActivated benign auto", "dedupe ClipActivated"}},
      {"removal against a whole track of into", [](SetSpec& s) { s.tracks.erase(s.tracks.begin()); },
       [](SetSpec& s) { s.tracks[0].delay = 5; },
       {"from TrackRemoved removal pick", "into WholeTrack content_overwrite pick"}, 1},
      {"removal against a piece of into", [](SetSpec& s) { s.tracks.erase(s.tracks.begin() + 1); },
       [](SetSpec& s) { s.tracks[1].devices[0].element = "Chorus"; },
       {"from TrackRemoved removal pick", "into Part(device:1) content_overwrite pick"}, 1},
      {"whole track on both sides",
       [](SetSpec& s) { s.tracks[0].delay = 5; },
       [](SetSpec& s) {
         // Into's delay of 7 against from's 5 makes the whole track a pick. Into's parameter
         // change still gets its own auto row.
         s.tracks[0].delay = 7;
         s.tracks[0].devices[0].params[0].value = 0.3;
       },
       {"from WholeTrack content_overwrite pick", "into WholeTrack content_overwrite pick",
        "into DeviceParamChanged benign auto"},
       1, R"(WholeTrack(TrackId("10")))"},
      {"one piece on both sides",
       [](SetSpec& s) { s.tracks[1].devices[0].element = "Chorus"; },
       [](SetSpec& s) { s.tracks[1].devices[0].element = "Phaser"; },
       {"from Part(device:1) content_overwrite pick", "into Part(device:1) content_overwrite pick"}, 1,
       R"(Part(TrackId("11"), device:1))"},
      {"pieces apart on both sides",
       [](SetSpec& s) { s.tracks[1].sends[0].volume = 0.6; },
       [](SetSpec& s) { s.tracks[1].devices[0].element = "Phaser"; },
       {"from Part(send:0) benign auto", "into Part(device:1) content_overwrite auto"}},
      {"main track devices",
       [](SetSpec& s) { s.master.devices.push_back(testing::SetDevice{.id = "1", .element = "Limiter"}); },
       nothing, {"fallback from + Device added: \"Limiter\" on the main track"}},
      // What the main track merges only whole is said, not "other settings".
      {"a time signature marker",
       [](SetSpec& s) { s.time_sig_markers.push_back({.at = 32, .numerator = 3, .denominator = 4}); },
       nothing, {"fallback from ~ Main track: time signature markers changed"}},
  };
  // Every case starts from a fresh triple, so edits from one case never reach the next.
  for (const Case& c : cases) {
    testing::Triple t = testing::triple_of(testing::lean_set());
    c.from(t.from);
    c.into(t.into);
    // The plan is built from the serialized texts, so the whole path from parsing through diffing
    // to planning is exercised, not just the planner.
    const auto texts = testing::texts_of(t);
    const auto m = testing::plan_merge(texts.base, texts.from, texts.into);
    EXPECT_EQ(rows(m.plan), c.expected) << c.name;
    EXPECT_EQ(m.plan.picks.size(), c.picks) << c.name;
    for (const PickGroup& pick : m.plan.picks) {
      // A pick's key id is the short hash of its key text. With no key_text given, the text comes
      // from the key of the first from delta.
      const std::string key = c.key_text ? c.key_text : debug_text(*key_for(m.from_deltas[0]));
      EXPECT_EQ(pick.key_id, short_hash(key)) << c.name;
    }
  }
}

// Bass, the group "Band" holding Keys, the group "Beat" holding Drums, then
// the return track: a track moved into another group is one row, which the
// order of the tracks leaves alone.
TEST(SplicePlan, ATrackMovedIntoAnotherGroupIsOneChange) {
  // Keys out of "Band" to the end of "Beat", or out of its group.
  const auto into_beat = [](SetSpec& s) {
    // Order before: Bass 0, Band 1, Keys 2, Beat 3, Drums 4, return 5. Rotating [2,5) with middle
    // 3 moves Keys to index 4, giving Bass, Band, Beat, Drums, Keys. Later edits therefore reach
    // Keys as tracks[4].
    s.tracks[2].group_id = "14";
    std::rotate(s.tracks.begin() + 2, s.tracks.begin() + 3, s.tracks.begin() + 5);
  };
  const auto to_top = [](SetSpec& s) {
    // The group id "-1" leaves Keys outside any group, which the summary reports as "ungrouped".
    // The rotate is the same as in into_beat.
    s.tracks[2].group_id = "-1";
    std::rotate(s.tracks.begin() + 2, s.tracks.begin() + 3, s.tracks.begin() + 5);
  };
  struct Case {
    const char* name;
    std::function<void(SetSpec&)> from;
    std::function<void(SetSpec&)> into;
    std::vector<std::string> expected;
    // Left empty when the case checks no summary.
    std::string summary{};  // of the first change row
  };
  const auto nothing = [](SetSpec&) {};
  const std::vector<Case> cases = {
      {"alone", into_beat, nothing, {"from TrackGroupChanged benign auto"},
       "~ Track regrouped: \"Keys\" from \"Band\" into \"Beat\""},
      {"beside into's tempo", into_beat, [](SetSpec& s) { s.tempo = 100; },
       {"from TrackGroupChanged benign auto", "into TempoChanged benign auto"},
       "~ Track regrouped: \"Keys\" from \"Band\" into \"Beat\""},
      {"out of its group", to_top, nothing, {"from TrackGroupChanged benign auto"},
       "~ Track ungrouped: \"Keys\" from \"Band\""},
      {"elsewhere on each side", into_beat, to_top,
       {"from TrackGroupChanged benign pick", "into TrackGroupChanged benign pick"}},
      {"alike on both sides", into_beat, into_beat,
       {"into TrackGroupChanged benign auto", "dedupe TrackGroupChanged"}},
      {"into a group into took apart", into_beat,
       [](SetSpec& s) {
         // Into ungroups Drums and erases index 3, which is the group "Beat" itself. From's move
         // into that group can then only fall back.
         s.tracks[4].group_id = "-1";
         s.tracks.erase(s.tracks.begin() + 3);
       },
       {"into TrackGroupChanged benign auto", "fallback from TrackGroupChanged", "fallback into TrackRemoved"}},
      // A piece of the track leaves its new group a row of its own.
      {"with a device replaced", [&](SetSpec& s) {
         // After into_beat, index 4 is Keys, so the device replaced is Keys' own.
         into_beat(s);
         s.tracks[4].devices[0].element = "Chorus";
       },
       nothing, {"from TrackGroupChanged benign auto", "from Part(device:1) content_overwrite"},
       "~ Track regrouped: \"Keys\" from \"Band\" into \"Beat\""},
      // What only the whole track carries takes its new group along.
      {"with another kind", [&](SetSpec& s) {
         // Changing the kind and dropping all clips is something only the whole track carries. The
         // regroup is therefore flagged carried, and the clip removal becomes a pick.
         into_beat(s);
         s.tracks[4].kind = testing::SetTrackKind::Audio;
         s.tracks[4].clips.clear();
       },
       nothing, {"from TrackGroupChanged benign carried", "from ClipRemoved removal pick", "from WholeTrack content_overwrite"},
       "~ Track regrouped: \"Keys\" from \"Band\" into \"Beat\""},
      // Into's order of the others is no choice against it.
      {"beside into's new order", into_beat, [](SetSpec& s) { std::swap(s.tracks[0], s.tracks[1]); },
       {"from TrackGroupChanged benign auto", "into TrackOrder benign auto"}},
  };
  for (const Case& c : cases) {
    // The grouped set gives the track order described above each case.
    testing::Triple t = testing::triple_of(testing::grouped_lean_set());
    c.from(t.from);
    c.into(t.into);
    const auto texts = testing::texts_of(t);
    const auto m = testing::plan_merge(texts.base, texts.from, texts.into);
    EXPECT_EQ(rows(m.plan), c.expected) << c.name;
    // Names come from all three models, so a summary can name a track or group that exists on only
    // one side.
    const auto names = models::NameMap::from_asts({m.base.model, m.from.model, m.into.model});
    // Only the first change row's summary is checked, and only when the case gives one.
    if (!c.summary.empty() && !m.plan.changes.empty()) {
      EXPECT_EQ(change_summary(m.plan.changes[0], names), c.summary) << c.name;
    }
    // In every case here, any pick is keyed on the group of track id "11", which is Keys.
    for (const PickGroup& pick : m.plan.picks) EXPECT_EQ(pick.key_id, short_hash(R"(TrackGroup(TrackId("11")))"));
    for (const SpliceChange& change : m.plan.changes) {
      // Any whole-track row in these cases must list both of its reasons, the move and the new
      // audio kind.
      if (change.whole_track) {
        EXPECT_EQ(change_summary(change, names),
                  "~ Whole track \"Keys\" — it moved from group \"Band\" into \"Beat\", it became an audio track")
            << c.name;
      }
    }
  }
}

TEST(SplicePlan, PickIdsAndKeysAreStable) {
  // A rename on each side of the same track gives exactly one conflict.
  testing::Triple t = testing::triple_of(testing::lean_set());
  t.from.tracks[1].name = "Piano";
  t.into.tracks[1].name = "Organ";
  const auto texts = testing::texts_of(t);
  const auto m = testing::plan_merge(texts.base, texts.from, texts.into);
  // The pick points at the two change rows by their ids: from's row comes first, then into's.
  ASSERT_EQ(m.plan.picks.size(), 1u);
  EXPECT_EQ(m.plan.picks[0].key_id, "6fc266777f30bd20");  // Scalar(TrackName(TrackId("11")))
  EXPECT_EQ(m.plan.picks[0].from_id, m.plan.changes[0].id);
  EXPECT_EQ(m.plan.picks[0].into_id, m.plan.changes[1].id);

  // Ids are pinned for one delta per side. A change to how side or fields feed the hash would fail
  // these checks.
  EXPECT_EQ(stable_id(Side::From, D::ClipMoved{.track = {"12"}, .clip = {"7"}, .from = 1, .to = 2}),
            "28a8ed26fe3f7167");
  EXPECT_EQ(stable_id(Side::Into, D::TempoChanged{.from = 1, .to = 2}), "d099529b41f4dc24");
  EXPECT_EQ(stable_id(Side::From, D::DeviceParamChanged{.track = {"3"},
                                                         .device = {"4"},
                                                         .param = "Gain",
                                                         .from = 0,
                                                         .to = 1}),
            "e6014a3ebb1a41cf");
}

TEST(SplicePlan, KeyTextsSpellEveryField) {
  // The key text is read from the key that key_for returns for the delta.
  const auto key = [](D d) { return debug_text(*key_for(d)); };
  // A quote inside the parameter name is escaped in the text, so every field stays readable as
  // written.
  EXPECT_EQ(key(D::DeviceParamChanged{.track = {"1"}, .device = {"2"}, .param = "P\"q", .from = 0, .to = 1}),
            R"(Scalar(DeviceParam(TrackId("1"), "2", "P\"q")))");
  // A rename's key names only the track and the clip. The old and new names are left out, so two
  // renames of one clip share a key.
  EXPECT_EQ(key(D::ClipRenamed{.track = {"1"}, .clip = {"2"}, .from = "", .to = ""}),
            R"(ClipRename(TrackId("1"), ClipId("2")))");
  EXPECT_EQ(key(D::DeviceEnabled{.track = {"1"}, .device = {"2"}, .enabled = true}),
            R"(DeviceEnabled(TrackId("1"), DeviceId("2")))");
  // A time signature change has a key with no fields at all.
  EXPECT_EQ(key(D::TimeSigChanged{}), "TimeSig");
  // Removing an automation lane gets no key, so such a delta can never form a pick.
  EXPECT_FALSE(key_for(D::AutomationLaneRemoved{.track = {"1"}, .param = "4"}));
}

TEST(SplicePlan, TheLastIntoDeltaOfAKeyIsTheCandidate) {
  // With empty models on all three sides, the plan is built from the delta lists alone.
  const models::ProjectAst empty;
  const std::vector<D> from = {D::TempoChanged{.from = 120, .to = 128}};
  const std::vector<D> into = {D::TempoChanged{.from = 120, .to = 100},
                               D::TempoChanged{.from = 120, .to = 90}};
  const SplicePlan plan = splice::plan(empty, empty, empty, from, into);
  ASSERT_EQ(plan.picks.size(), 1u);
  // Into's later delta, the one to 90, is the one paired against from in the pick. Into's earlier
  // delta, to 100, keeps an auto row of its own after the pair.
  EXPECT_EQ(std::get<D::TempoChanged>(plan.changes[1].delta.value).to, 90);
  EXPECT_EQ(rows(plan), (std::vector<std::string>{"from TempoChanged benign pick",
                                                  "into TempoChanged benign pick",
                                                  "into TempoChanged benign auto"}));
}

TEST(SplicePlan, DeltasMatchOnNewValuesOnly) {
  // Old values are ignored, and new values that differ by 5e-7 still count as the same.
  EXPECT_TRUE(deltas_match(D::TrackVolumeChanged{.id = {"1"}, .from = 0.1, .to = 0.5},
                           D::TrackVolumeChanged{.id = {"1"}, .from = 0.9, .to = 0.5000005}));
  // Deltas of different kinds never match, even with equal ids and values.
  EXPECT_FALSE(deltas_match(D::TrackVolumeChanged{.id = {"1"}, .from = 0, .to = 0.5},
                            D::TrackPanChanged{.id = {"1"}, .from = 0, .to = 0.5}));
  EXPECT_TRUE(deltas_match(D::TimeSigChanged{.from = {4, 4}, .to = {3, 4}},
                           D::TimeSigChanged{.from = {6, 8}, .to = {3, 4}}));
  // Clip equivalence ignores the id, as a and b show. A start shifted by about 1.1e-6 already
  // breaks it.
  models::Clip a{.id = {"1"}, .name = "A", .start = 1};
  models::Clip b = a;
  b.id = {"2"};
  EXPECT_TRUE(clips_are_equivalent(a, b));
  b.start = 1.0000011;
  EXPECT_FALSE(clips_are_equivalent(a, b));
  // These two tracks differ in id and in the number before "-Audio", yet count as equivalent.
  models::Track x{.id = {"1"}, .name = "1-Audio"};
  models::Track y{.id = {"2"}, .name = "2-Audio"};
  EXPECT_TRUE(tracks_are_equivalent(x, y));
}

}  // namespace
}  // namespace tarno::splice

namespace tarno::splice {
namespace {

// A routing only the whole track carries reads from what to what, as the
// commit line says it.
TEST(SplicePlan, AWholeTracksRoutingReasonSaysFromWhatToWhat) {
  // The output moves from "AudioOut/Master" to "AudioOut/None", and the reason text shows these as
  // "Master" and "Sends Only". A default meter is passed.
  models::Track base;
  base.id = models::TrackId{"10"};
  base.routing.output = "AudioOut/Master";
  models::Track side = base;
  side.routing.output = "AudioOut/None";
  EXPECT_EQ(uncarried_track_changes(base, side, models::Meter{}),
            std::vector<std::string>{"its output changed: Master → Sends Only"});
}

}  // namespace
}  // namespace tarno::splice
