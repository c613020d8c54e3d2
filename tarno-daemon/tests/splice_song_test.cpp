// One song's merge in memory, as the apply command runs it: the three
// compressed versions planned, the approved changes spliced, the result
// validated and compressed, and the reasons to fall back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/splice_run.hpp"
#include "fixtures/triple_builder.hpp"
#include "parsers/ableton.hpp"

namespace tarno::splice {
namespace {

struct Compressed {
  std::string base, from, into;
};

Compressed compressed(const testing::Triple& t) {
  const auto texts = testing::texts_of(t);
  return {parsers::ableton::compress_als(texts.base), parsers::ableton::compress_als(texts.from),
          parsers::ableton::compress_als(texts.into)};
}

TEST(SpliceSong, BothSidesChangesArriveCompressed) {
  testing::Triple t = testing::triple_of(testing::lean_set());
  t.from.tempo = 128;
  t.from.tracks[1].muted = true;
  t.into.tracks[0].volume = 0.5;
  const Compressed als = compressed(t);
  const auto song = plan_song(als.base, als.from, als.into);
  ASSERT_TRUE(song);
  auto spliced = splice_song(*song, ApprovalSet::from_ids(testing::auto_approved(song->plan)));
  ASSERT_TRUE(spliced.ok()) << spliced.error().message();
  EXPECT_EQ(spliced->outcome.applied.size(), 2u);
  EXPECT_TRUE(spliced->outcome.xml.empty());
  testing::SetSpec both = t.into;
  both.tempo = 128;
  both.tracks[1].muted = true;
  auto text = parsers::ableton::decompress_als(spliced->als);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->view(), testing::lean_set_xml(both));
}

// The plain read leaves device hashes out; the merge compares them, so all
// three of its versions are read with them.
TEST(SpliceSong, EveryVersionIsReadWithItsDeviceHashes) {
  testing::SetSpec spec = testing::lean_set();
  spec.tracks[0].devices.push_back(
      testing::SetDevice{.id = "7", .element = "MxDeviceMidiEffect", .patch = "Note Echo.amxd"});
  testing::Triple t = testing::triple_of(spec);
  t.from.tempo = 128;
  const Compressed als = compressed(t);
  const auto song = plan_song(als.base, als.from, als.into);
  ASSERT_TRUE(song);
  const auto hash_of_device = [](const models::ProjectAst& set) {
    const auto& devices = set.tracks.at(0).devices;
    return devices.empty() ? models::ContentHash{} : devices.back().content_hash;
  };
  EXPECT_NE(hash_of_device(song->base), models::ContentHash{});
  EXPECT_EQ(hash_of_device(song->from->model), hash_of_device(song->base));
  EXPECT_EQ(hash_of_device(song->into->model), hash_of_device(song->base));
}

TEST(SpliceSong, WhatCannotBeCombinedIsTheReasonToFallBack) {
  testing::Triple t = testing::triple_of(testing::lean_set());
  t.from.tracks[0].name = "Sub";
  const Compressed als = compressed(t);
  const auto song = plan_song(als.base, als.from, als.into);
  ASSERT_TRUE(song);
  // A plan that no longer fits its documents: the musician reads what
  // happened, the cause stays underneath for the log.
  song->plan.changes[0].delta = models::SemanticDelta::TrackRenamed{.id = {"77"}, .from = "", .to = "Sub"};
  std::vector<std::string> every;
  for (const SpliceChange& c : song->plan.changes) every.push_back(c.id);
  const auto spliced = splice_song(*song, ApprovalSet::from_ids(every));
  ASSERT_FALSE(spliced.ok());
  EXPECT_EQ(spliced.error().chain().back(),
            "some approved changes couldn't be combined — nothing was written");
  EXPECT_EQ(spliced.error().chain().front(),
            "splice plan bug: approved change " + song->plan.changes[0].id + " did not locate in from_xml");
  EXPECT_FALSE(plan_song(als.base, "not a set", als.into));
}

}  // namespace
}  // namespace tarno::splice
