// Conflict detection between the three versions of a song file: what both
// sides changed becomes one conflict per thing, anything else one whole-file
// conflict on the most telling track; and the keys the plan shares.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fixtures/set_builder.hpp"
#include "merge/merge.hpp"

namespace tarno::merge {
namespace {

using models::ConflictField;
using models::ConflictValue;
using models::SemanticDelta;
using testing::SetSpec;

using Edit = std::function<void(SetSpec&)>;

SetSpec base_spec() {
  SetSpec spec = testing::full_set();
  return spec;
}

testing::SetTrack& track(SetSpec& spec, const std::string& id) {
  for (auto& t : spec.tracks)
    if (t.id == id) return t;
  throw std::runtime_error("no track " + id);
}

// Builds the full fixture set, applies the edit if one is given and serialises it, so a null edit
// gives the unedited base bytes that every test uses as its base side.
std::string bytes_with(const Edit& edit) {
  SetSpec spec = base_spec();
  if (edit) edit(spec);
  return testing::als_bytes(spec);
}

// Whole-file conflicts carry SHA-256 digests of each side's raw bytes, wrapped as hash values,
// instead of field values.
ConflictValue digest_of(std::string_view bytes) { return ConflictValue::Hash{sha256_bytes(bytes)}; }

// One conflict a case expects; base, left and right hold the values in the base, from and into
// versions, in that order.
struct Expected {
  std::string track;
  ConflictField field;
  ConflictValue base, left, right;
  std::optional<std::string> track_name = std::nullopt;  // as the review names the track, into's name first
};

// Each key that both sides changed gives exactly one conflict, even when both sides set the same
// value, as the volume case shows: base 0.85, 0.5 on both sides.
TEST(DetectConflicts, SharedKeysGiveOneConflictEach) {
  struct Case {
    const char* name;
    Edit from, into;
    std::vector<Expected> want;
  };
  const Case cases[] = {
      {"same volume on both sides",
       [](SetSpec& s) { track(s, "10").volume = 0.5; },
       [](SetSpec& s) { track(s, "10").volume = 0.5; },
       {{"10", ConflictField::TrackVolume{}, ConflictValue::F64{0.85}, ConflictValue::F64{0.5},
         ConflictValue::F64{0.5}, "Bass"}}},
      {"track renamed on both sides",
       [](SetSpec& s) { track(s, "11").name = "Beat"; },
       [](SetSpec& s) { track(s, "11").name = "Perc"; },
       {{"11", ConflictField::TrackName{}, ConflictValue::String{"Drums"},
         ConflictValue::String{"Beat"}, ConflictValue::String{"Perc"}, "Perc"}}},
      {"device parameter on both sides",
       [](SetSpec& s) { track(s, "10").devices[1].params[0].value = 0.75; },
       [](SetSpec& s) { track(s, "10").devices[1].params[0].value = 0.125; },
       {{"10", ConflictField::DeviceParam{models::DeviceId{"101"}, "Cutoff"},
         ConflictValue::F64{0.25}, ConflictValue::F64{0.75}, ConflictValue::F64{0.125}, "Bass"}}},
      {"two shared keys, in the from side's order",
       [](SetSpec& s) {
         // Base pan is 0.0 and the clip's base start is 0.0; from edits track 10 before track 11,
         // so the conflicts must come out in that order.
         track(s, "10").pan = 0.5;
         track(s, "11").clips[0].start = 4;
       },
       [](SetSpec& s) {
         track(s, "10").pan = -0.5;
         track(s, "11").clips[0].start = 12;
       },
       {{"10", ConflictField::TrackPan{}, ConflictValue::F64{0.0}, ConflictValue::F64{0.5},
         ConflictValue::F64{-0.5}, "Bass"},
        {"11", ConflictField::ClipPosition{models::ClipId{"0"}}, ConflictValue::F64{0.0},
         ConflictValue::F64{4.0}, ConflictValue::F64{12.0}, "Drums"}}},
  };
  // SCOPED_TRACE tags any failure inside the loop with the case's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first version is the unedited set; the from side maps to left_value and the into side to
    // right_value.
    const auto conflicts = detect_conflicts("Song.als", bytes_with(nullptr), bytes_with(c.from),
                                            bytes_with(c.into));
    // ASSERT rather than EXPECT, because the loop below indexes both vectors by the same position.
    ASSERT_EQ(conflicts.size(), c.want.size());
    for (std::size_t i = 0; i < conflicts.size(); ++i) {
      EXPECT_EQ(conflicts[i].id.text, "Song.als");
      EXPECT_EQ(conflicts[i].track_id.text, c.want[i].track);
      EXPECT_EQ(conflicts[i].field, c.want[i].field);
      EXPECT_EQ(conflicts[i].base_value, c.want[i].base);
      EXPECT_EQ(conflicts[i].left_value, c.want[i].left);
      EXPECT_EQ(conflicts[i].right_value, c.want[i].right);
      // In the rename case the expected name is "Perc", the into side's new name, rather than base
      // "Drums" or from "Beat".
      EXPECT_EQ(conflicts[i].track_name, c.want[i].track_name);
    }
  }
}

// When no key is shared, the result is a single conflict on the TrackName field whose three values
// are digests of the whole files.
TEST(DetectConflicts, NothingSharedGivesOneWholeFileConflict) {
  const std::string base = bytes_with(nullptr);
  struct Case {
    const char* name;
    std::string from, into;
    std::string track;
    std::optional<std::string> track_name = std::nullopt;
  };
  // Moving and resizing one clip give the different keys ClipPosition and ClipLength; mute and
  // tempo give no key at all, so none of these cases shares a key.
  const Case cases[] = {
      {"move against resize of one clip: different keys",
       bytes_with([](SetSpec& s) { track(s, "11").clips[0].start = 4; }),
       bytes_with([](SetSpec& s) { track(s, "11").clips[0].length = 12; }), "11", "Drums"},
      {"rename against mute, which has no key",
       bytes_with([](SetSpec& s) { track(s, "12").name = "Piano"; }),
       bytes_with([](SetSpec& s) { track(s, "12").muted = false; }), "12", "Keys"},
      {"tempo on from, clip on into: no track both changed, none named",
       bytes_with([](SetSpec& s) { s.tempo = 130; }),
       bytes_with([](SetSpec& s) { track(s, "12").clips[0].start = 40; }), "unknown"},
      {"the track both changed, not the first from changed",
       bytes_with([](SetSpec& s) {
         // From renames track 11 first, but the conflict must land on track 12, the only track
         // that both sides changed.
         track(s, "11").name = "Beats";
         track(s, "12").name = "Piano";
       }),
       bytes_with([](SetSpec& s) { track(s, "12").muted = false; }), "12", "Keys"},
      {"tempo on both sides", bytes_with([](SetSpec& s) { s.tempo = 130; }),
       bytes_with([](SetSpec& s) { s.tempo = 90; }), "unknown"},
      {"from side absent", "", bytes_with([](SetSpec& s) { s.tempo = 90; }), "unknown"},
      {"from side damaged", "not gzip", bytes_with([](SetSpec& s) { s.tempo = 90; }), "unknown"},
      {"from side differs in bytes only", testing::als_bytes(base_spec(), 1),
       bytes_with([](SetSpec& s) { track(s, "10").volume = 0.5; }), "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One base serves every case; an empty, non-gzip or byte-only-different from side still yields
    // one conflict, hashed from whatever bytes were given.
    const auto conflicts = detect_conflicts("Song.als", base, c.from, c.into);
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].id.text, "Song.als");
    EXPECT_EQ(conflicts[0].track_id.text, c.track);
    EXPECT_EQ(conflicts[0].track_name, c.track_name);
    // The whole-file conflict reuses the TrackName field as its marker.
    EXPECT_EQ(conflicts[0].field, ConflictField{ConflictField::TrackName{}});
    EXPECT_EQ(conflicts[0].base_value, digest_of(base));
    EXPECT_EQ(conflicts[0].left_value, digest_of(c.from));
    EXPECT_EQ(conflicts[0].right_value, digest_of(c.into));
  }
}

// Deleting a file on the from side is reported as a whole-file conflict whose left value is the
// digest of empty input and whose track is "unknown".
TEST(DetectConflicts, DeletionConflictHashesEmptyInputForTheFromSide) {
  const auto conflict = coarse_deletion_conflict("Gone.als", "base bytes", "into bytes");
  EXPECT_EQ(conflict.id.text, "Gone.als");
  EXPECT_EQ(conflict.track_id.text, "unknown");
  EXPECT_EQ(conflict.field, ConflictField{ConflictField::TrackName{}});
  EXPECT_EQ(conflict.base_value, digest_of("base bytes"));
  EXPECT_EQ(conflict.left_value, digest_of(""));
  EXPECT_EQ(conflict.right_value, digest_of("into bytes"));
}

// Seven delta kinds map to a key and the other four map to none; each key's debug text names its
// kind and ids.
TEST(ConflictKeys, KeysOfDeltasAndTheirTexts) {
  using D = SemanticDelta;
  const models::TrackId t{"3"};
  const models::ClipId c{"7"};
  struct Case {
    SemanticDelta delta;
    std::string text;  // empty: no key
  };
  const Case cases[] = {
      {D::ClipContentChanged{t, c, {}, {}}, R"(ClipContent(TrackId("3"), ClipId("7")))"},
      {D::ClipMoved{t, c, 0, 4}, R"(ClipPosition(TrackId("3"), ClipId("7")))"},
      {D::ClipResized{t, c, 4, 8}, R"(ClipLength(TrackId("3"), ClipId("7")))"},
      {D::DeviceParamChanged{t, models::DeviceId{"1\"2"}, "Gain", 0, 1},
       R"(DeviceParam(TrackId("3"), "1\"2", "Gain"))"},
      {D::TrackVolumeChanged{t, 0, 1}, R"(TrackVolume(TrackId("3")))"},
      {D::TrackPanChanged{t, 0, 1}, R"(TrackPan(TrackId("3")))"},
      {D::TrackRenamed{t, "a", "b"}, R"(TrackName(TrackId("3")))"},
      {D::TrackMuted{t, true}, ""},
      {D::ClipRenamed{t, c, "a", "b"}, ""},
      {D::AutomationChanged{t, "5001"}, ""},
      {D::TempoChanged{120, 128}, ""},
  };
  // Collects every key so the test can check that no two rows collide.
  std::unordered_set<ConflictKey> keys;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    auto key = delta_to_key(row.delta);
    ASSERT_EQ(key.has_value(), !row.text.empty());
    if (!key) continue;
    EXPECT_EQ(debug_text(*key), row.text);
    // A fresh insert proves each key differs from all the earlier ones under the set's hash and
    // equality.
    EXPECT_TRUE(keys.insert(*key).second);
    // Computing the key again gives an equal key that the set finds, so keys are deterministic and
    // hash consistently.
    EXPECT_EQ(delta_to_key(row.delta), key);
    EXPECT_TRUE(keys.contains(*delta_to_key(row.delta)));
  }
  // The same kind on another clip is another key.
  EXPECT_NE(delta_to_key(D::ClipMoved{t, models::ClipId{"8"}, 0, 4}),
            delta_to_key(D::ClipMoved{t, c, 0, 4}));
}

// The first delta for track 4 does not match the key, so the first delta for track 3 supplies both
// values: new 0.4 and base 0.3. The third delta is never read.
TEST(ConflictKeys, ValuesComeFromTheFirstMatchingDelta) {
  using D = SemanticDelta;
  const models::TrackId t{"3"};
  const std::vector<SemanticDelta> deltas = {D::TrackVolumeChanged{models::TrackId{"4"}, 0.1, 0.2},
                                             D::TrackVolumeChanged{t, 0.3, 0.4},
                                             D::TrackVolumeChanged{t, 0.5, 0.6}};
  const ConflictKey key{ConflictKey::TrackVolume{t}};
  EXPECT_EQ(value_for_key(key, deltas), ConflictValue{ConflictValue::F64{0.4}});
  EXPECT_EQ(base_value_for_key(key, deltas), ConflictValue{ConflictValue::F64{0.3}});
  const ConflictKey other{ConflictKey::TrackPan{t}};
  // With no delta matching the key, the value is Missing.
  EXPECT_EQ(value_for_key(other, deltas), ConflictValue{ConflictValue::Missing{}});
}

}  // namespace
}  // namespace tarno::merge
