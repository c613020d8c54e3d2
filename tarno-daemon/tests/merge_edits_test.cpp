// Merges of real sets edited on both sides as a musician would: each case
// is a shape of work that once merged wrong (fell back, skipped after Apply
// or dropped a change), made on a set of the corpus with a fixed seed, and
// must merge exactly with every pick answered either way.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/merge_sweep.hpp"
#include "fixtures/set_edits.hpp"
#include "fixtures/support.hpp"
#include "parsers/ableton.hpp"
#include "splice/index.hpp"


namespace tarno {
namespace {

using testing::Answer;
using testing::Judgement;
namespace edits = testing::edits;
using edits::Kind;
using How = edits::Aim::How;

constexpr const char* kLive10 = "history/offlinemark__dawtool__tests_als_example__v1.als";
constexpr const char* kLive11 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.0.als";
constexpr const char* kLive12 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_12.2.6.als";
constexpr const char* kLive9 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.0.1.als";
constexpr const char* kLive96 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.6.0.als";
constexpr const char* kLive8 = "sets/offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als";
constexpr const char* kLive10Groups = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_10.1.3.als";
constexpr const char* kNestedGroups = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als";

struct Case {
  const char* name;
  const char* set;
  Kind from;
  std::optional<Kind> into;  // none: into keeps the base
  How aim = How::Same;       // where into's edit goes against from's
  std::optional<Kind> into_too{};  // a second edit of into, anywhere
  std::uint64_t seed = 1;
  const char* from_track = nullptr;  // where from's edit goes; none: anywhere
};

edits::Aim aim_of(How how, const edits::Edit& e) {
  switch (how) {
    case How::Same: return edits::Aim::same(e);
    case How::Near: return edits::Aim::near(e);
    case How::Away: return edits::Aim::away(e);
    case How::Anywhere: break;
  }
  return edits::Aim::anywhere();
}

TEST(MergeEdits, OrdinaryWorkOnBothSidesOfARealSetMergesExactly) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "corpus absent";
  const std::vector<Case> cases = {
      // Clips beside each other: moved together, one removed or one added.
      {"neighbouring clips moved while into removes one beside", kLive11, Kind::MoveNeighbours,
       Kind::RemoveClip, How::Near},
      {"a clip removed while into duplicates one beside it", kLive11, Kind::RemoveClip, Kind::DuplicateClip,
       How::Near},
      // Move and resize of one clip on the two sides.
      {"a clip moved that into resized", kLive11, Kind::MoveClip, Kind::ResizeClip},
      {"a clip resized that into moved", kLive11, Kind::ResizeClip, Kind::MoveClip},
      // A clip that does not loop ends in its material where its side's end says.
      {"Live 8: a clip resized while into renames another track", kLive8, Kind::ResizeClip, Kind::RenameTrack,
       How::Away, {}, 1, "0"},
      {"Live 10: a clip resized that into moved", kLive10, Kind::ResizeClip, Kind::MoveClip},
      // What into removed, changed on from: a choice, both ways.
      {"a clip renamed on a track into removed", kLive11, Kind::RenameClip, Kind::RemoveTrack},
      {"a parameter of a device into removed", kLive12, Kind::DeviceParam, Kind::RemoveDevice},
      {"a clip moved that into removed", kLive11, Kind::MoveClip, Kind::RemoveClip},
      // What only a whole track carries.
      {"a device replaced while into removes a clip beside", kLive11, Kind::ReplaceDevice, Kind::RemoveClip,
       How::Near},
      {"a clip recoloured both ways", kLive12, Kind::RecolourClip, Kind::RecolourClip},
      {"a track soloed whose volume into changed", kLive11, Kind::Solo, Kind::Volume},
      // An added track keeps its place beside its original.
      {"a track duplicated while into renames another", kLive12, Kind::AddTrack, Kind::RenameTrack,
       How::Away},
      // Both sides duplicate a track, so both copies take the same new
      // pointee ids: from's are renumbered, with its clips' envelopes.
      {"a track with clip envelopes duplicated while into duplicates another", kLive96, Kind::AddTrack,
       Kind::AddTrack, How::Away, {}, 1},
      // Arrangement clips without an Id, named by name and rank.
      {"a clip without Id renamed while into moves one beside", kLive9, Kind::RenameClip, Kind::MoveClip,
       How::Near},
      {"clips of one name moved past each other", kLive10, Kind::MoveNeighbours, Kind::RenameClip, How::Near},
      {"a clip without Id duplicated while into renames it", kLive9, Kind::DuplicateClip, Kind::RenameClip},
      {"a clip without Id removed while into renames one beside", kLive8, Kind::RemoveClip, Kind::RenameClip,
       How::Near},
      {"a clip without Id duplicated while into removes it", kLive8, Kind::DuplicateClip, Kind::RemoveClip},
      // Clips without Id that hold the same: which one a side moved is not
      // known, so the choice is their whole track.
      {"clips without Id alike moved on both sides", kLive9, Kind::MoveNeighbours, Kind::MoveNeighbours,
       How::Near, {}, 3},
      // Into's ungroup changes where the track lies, not the track: from's
      // removal of it stands.
      {"a track removed that into took out of the group it ungrouped", kLive8, Kind::RemoveTrack,
       Kind::Ungroup, How::Away, {}, 2},
      // Both sides add a group under the same new Id: from's track that into
      // removed must not come back into into's group.
      {"a track grouped that into removed while into groups another", kLive8, Kind::Group, Kind::RemoveTrack,
       How::Same, Kind::Group, 2},
      // A track's group, output and place are one change.
      {"a track moved into another group while into changes the tempo", kLive11, Kind::Regroup, Kind::Tempo,
       How::Away},
      {"a track moved into another group on both sides", kLive11, Kind::Regroup, Kind::Regroup},
      {"a track moved out of its group whose volume into changed", kLive9, Kind::Regroup, Kind::Volume},
      {"a track regrouped while into duplicates another", kLive10Groups, Kind::Regroup, Kind::AddTrack,
       How::Away},
      {"a track regrouped while into ungroups", kLive10Groups, Kind::Regroup, Kind::Ungroup, How::Away, {}, 2},
      {"a track moved within nested groups while into removes one beside", kNestedGroups, Kind::Regroup,
       Kind::RemoveTrack, How::Away, {}, 3},
  };
  const auto run = [&](const Case& c) {
    const std::filesystem::path file = *corpus / c.set;
    ASSERT_TRUE(std::filesystem::exists(file)) << "corpus lacks " << c.set;
    auto xml = parsers::ableton::decompress_als(testing::read_file(file));
    ASSERT_TRUE(xml);
    auto base = splice::read_indexed(xml->view());
    ASSERT_TRUE(base);
    edits::Rng rng(c.seed);
    const auto from = edits::make(c.from, *base, rng,
                                  c.from_track ? edits::Aim{How::Same, c.from_track, {}} : edits::Aim::anywhere(), 0);
    ASSERT_TRUE(from) << "the set holds nothing to " << edits::name(c.from);
    std::vector<edits::Edit> into;
    if (c.into) {
      auto edit = edits::make(*c.into, *base, rng, aim_of(c.aim, *from), 1);
      ASSERT_TRUE(edit) << "the set holds nothing to " << edits::name(*c.into);
      into.push_back(std::move(*edit));
    }
    if (c.into_too) {
      auto edit = edits::make(*c.into_too, *base, rng, edits::Aim::away(*from), 1);
      ASSERT_TRUE(edit) << "the set holds nothing to " << edits::name(*c.into_too);
      into.push_back(std::move(*edit));
    }
    std::string text = from->text;
    for (const edits::Edit& e : into) text += " | into: " + e.text;
    auto merge = testing::edited_merge(xml->view(), into, {*from});
    ASSERT_TRUE(merge) << text;
    for (const Answer answer : {Answer::From, Answer::Into}) {
      const Judgement j = testing::judge(xml->view(), *merge, answer);
      ASSERT_FALSE(j.unchanged) << text;
      EXPECT_EQ(testing::to_text(j.verdict), "exact")
          << text << (answer == Answer::From ? " | picks from: " : " | picks into: ") << j.detail;
      if (!j.picks) break;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

}  // namespace
}  // namespace tarno
