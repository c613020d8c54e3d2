// One song's merge in memory, as the apply command runs it: the three
// compressed versions planned, the approved changes spliced, the result
// validated and compressed, and the reasons to fall back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/splice_run.hpp"
#include "fixtures/support.hpp"
#include "fixtures/triple_builder.hpp"
#include "fixtures/xml_trees.hpp"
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

// A plan's rows as text, to compare two plans.
std::vector<std::string> rows_of(const PlannedSong& song) {
  std::vector<std::string> out;
  for (const SpliceChange& c : song.plan.changes) out.push_back(c.id + " " + change_summary(c, song.names));
  for (const Fallback& f : song.plan.fallbacks) out.push_back("fallback " + f.id + " " + fallback_summary(f, song.names));
  for (const PickGroup& p : song.plan.picks) out.push_back("pick " + p.key_id);
  for (const Dedupe& d : song.plan.dedupes) out.push_back("dedupe " + d.id);
  return out;
}

// Every device's hash, which the models' == leaves out.
std::vector<models::ContentHash> device_hashes(const models::ProjectAst& set) {
  std::vector<models::ContentHash> out;
  for (const models::Device& d : set.master.devices) out.push_back(d.content_hash);
  for (const models::Track& t : set.tracks) {
    for (const models::Device& d : t.devices) out.push_back(d.content_hash);
  }
  return out;
}

// The sides' trees are built from the base's where their texts are close to
// it, and read whole where they are not: either way the merge must see what
// reading each version on its own gives.
TEST(SpliceSong, SidesBuiltFromTheBaseReadAsTheirOwnReads) {
  struct Case {
    std::string what;
    std::string base, from, into;  // texts
  };
  std::vector<Case> cases;
  {
    testing::SetSpec spec = testing::lean_set();
    const testing::SetTrack first = spec.tracks[0];
    for (int n = 10; n < 50; ++n) {
      testing::SetTrack copy = first;
      copy.id = std::to_string(n);
      copy.name = "Copy " + std::to_string(n);
      for (auto& clip : copy.clips) clip.id = std::to_string(n * 10 + std::stoi(clip.id));
      spec.tracks.push_back(copy);
    }
    testing::Triple t = testing::triple_of(spec);
    t.from.tempo = 128;
    t.from.tracks[5].muted = true;
    t.from.tracks[7].devices.push_back(
        testing::SetDevice{.id = "9", .element = "Delay", .params = {{"DryWet", 0.3}}});
    t.into.tracks[9].volume = 0.5;
    t.into.tracks.erase(t.into.tracks.begin() + 12);
    const auto texts = testing::texts_of(t);
    cases.push_back({"close to the base", texts.base, texts.from, texts.into});
    testing::Triple far = t;
    far.from.crlf = true;
    cases.push_back({"every line ending changed", texts.base, testing::texts_of(far).from, texts.into});
    // Too far from the base to be built from it: read whole.
    far = t;
    std::reverse(far.from.tracks.begin(), far.from.tracks.end());
    cases.push_back({"one side far from the base", texts.base, testing::texts_of(far).from, texts.into});
    // A track copied whole, Ids and all: two tracks share an Id.
    std::string twice = texts.from;
    const auto start = twice.find("<MidiTrack Id=\"20\"");
    const auto end = twice.find("</MidiTrack>", start) + 12;
    twice.insert(end, "\n" + twice.substr(start, end - start));
    cases.push_back({"a track copied with its Id", texts.base, twice, texts.into});
  }
  {
    // An edit inside one device of a track and none in the other: the other
    // keeps the base's hash and residue, the edited one has its own.
    testing::SetSpec spec = testing::lean_set();
    spec.tracks[0].devices = {testing::SetDevice{.id = "7", .element = "Delay", .params = {{"DryWet", 0.3}}},
                              testing::SetDevice{.id = "8", .element = "Chorus", .params = {{"Rate", 0.2}}}};
    testing::Triple t = testing::triple_of(spec);
    t.into.tracks[0].volume = 0.5;
    const auto texts = testing::texts_of(t);
    std::string from = texts.base;
    const auto delay = from.find("<Delay Id=\"7\"");
    from.insert(from.find('\n', delay) + 1, "<Unread Value=\"1\" />\n");
    cases.push_back({"one device of a track edited", texts.base, from, texts.into});
  }
  if (const auto dir = testing::corpus_dir()) {
    const auto song2 = *dir / "sets" / "SanjoSolutions__song__Song2.als";
    if (std::filesystem::exists(song2)) {
      const std::string base(parsers::ableton::decompress_als(testing::read_file(song2))->view());
      std::string from = base;
      from.replace(from.find("<Manual Value=\"", from.find("<Tempo>")) + 15, 3, "133");
      std::string into = base;
      const auto name = into.find("<EffectiveName Value=\"", into.find("<MidiTrack"));
      into.insert(name + 22, "Renamed ");
      cases.push_back({"Song2", base, from, into});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto song = plan_song(parsers::ableton::compress_als(c.base), parsers::ableton::compress_als(c.from),
                                parsers::ableton::compress_als(c.into));
    ASSERT_TRUE(song);
    // Each version read on its own, then planned as the merge plans.
    SetResidue base_residue;
    auto base = read_indexed(c.base, [&](const xml::Document& tree, const models::ProjectAst& model) {
      base_residue = residue_of(tree, model);
    });
    auto from = read_indexed(c.from);
    auto into = read_indexed(c.into);
    ASSERT_TRUE(base && from && into);
    PlannedSong want;
    want.base = base->model;
    want.plan = plan_sets(base->model, *from, *into, &base_residue);
    want.names = models::NameMap::from_asts({base->model, from->model, into->model});
    EXPECT_EQ(song->base, base->model);
    EXPECT_EQ(song->from->model, from->model);
    EXPECT_EQ(song->into->model, into->model);
    EXPECT_EQ(device_hashes(song->from->model), device_hashes(from->model));
    EXPECT_EQ(device_hashes(song->into->model), device_hashes(into->model));
    EXPECT_EQ(testing::tree_difference(song->from->index.doc(), from->index.doc()), std::nullopt);
    EXPECT_EQ(testing::tree_difference(song->into->index.doc(), into->index.doc()), std::nullopt);
    EXPECT_EQ(rows_of(*song), rows_of(want));
    EXPECT_FALSE(song->plan.changes.empty());
  }
  // A side that is a small edit away from the base, but no longer a set.
  const std::string base = testing::lean_set_xml(testing::lean_set());
  std::string broken = base;
  broken.insert(broken.find("<Tracks>") + 8, "<Open>");
  EXPECT_FALSE(plan_song(parsers::ableton::compress_als(base), parsers::ableton::compress_als(broken),
                         parsers::ableton::compress_als(base)));
  EXPECT_FALSE(plan_song(parsers::ableton::compress_als(base), parsers::ableton::compress_als(base),
                         parsers::ableton::compress_als(broken)));
  EXPECT_FALSE(plan_song(parsers::ableton::compress_als(broken), parsers::ableton::compress_als(base),
                         parsers::ableton::compress_als(base)));
}

}  // namespace
}  // namespace tarno::splice
