// Validation of a spliced set: one failing case per check, and real sets
// from the corpus merged change by change.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/splice_run.hpp"
#include "fixtures/triple_builder.hpp"
#include "parsers/ableton.hpp"

namespace tarno::splice {
namespace {

using D = models::SemanticDelta;
using testing::SetSpec;

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  const auto at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  return text.replace(at, what.size(), with);
}

std::string validation_error(const std::string& into_text, const std::string& spliced,
                             const std::vector<SpliceChange>& applied = {}) {
  auto into = read_indexed(into_text);
  EXPECT_TRUE(into.ok());
  const auto result = validate(into->model, into->model, into->index, spliced, applied);
  const std::string message = result ? std::string("<valid>") : result.error().message();
  // As a merge validates: the spliced text read into the memory of into's
  // tree, which must leave nothing of into behind.
  const IntoFacts facts = into_facts(into->index);
  // The facts are taken from into's index before std::move hands its tree to validate, so this
  // second run sees into only through those facts and a tree whose memory the spliced text is read
  // into.
  const auto reused = validate(into->model, into->model, facts, spliced, applied,
                               std::move(into->index).take_doc());
  // Both runs must give the same verdict, word for word; a reused tree that kept any node of into
  // would show up here as a different message.
  EXPECT_EQ(reused ? std::string("<valid>") : reused.error().message(), message);
  return message;
}

// Each case breaks one rule in an otherwise valid copy of into and checks the exact text that rule
// gives; "unchanged" shows the untouched set passes.
TEST(SpliceValidate, EachCheckRefusesWithItsText) {
  SetSpec spec = testing::lean_set();
  const std::string into = testing::lean_set_xml(spec);
  // Edits the spec rather than the text, so changes that touch several elements (a track's place,
  // its send holders, the tempo) render as a coherent set.
  const auto shaped = [&](const std::function<void(SetSpec&)>& change) {
    SetSpec s = spec;
    change(s);
    return testing::lean_set_xml(s);
  };
  struct Case {
    const char* name;
    std::string spliced;
    std::string expected;
  };
  // Text cases change one spot. For example, "duplicate pointee" turns 11003 into 10003 so two
  // elements define 10003, and "pointee counter" lowers NextPointeeId to 99003, equal to the
  // highest id in use rather than past it.
  const std::vector<Case> cases = {
      {"unchanged", into, "<valid>"},
      {"not UTF-8", replaced(into, "Bass", "B\xff"),
       "splice validation: spliced output failed to parse: Spliced XML is not valid UTF-8: "
       "stream did not contain valid UTF-8"},
      {"not XML", replaced(into, "</Tracks>", ""),
       "splice validation: spliced output failed to parse: Failed to parse XML: "},
      {"no set", "<Ableton><Tracks /></Ableton>",
       "splice validation: spliced output failed to parse: Missing <LiveSet> element"},
      {"duplicate pointee", replaced(into, "Id=\"11003\"", "Id=\"10003\""),
       "splice validation failed: spliced output has duplicate pointee id 10003 — Live would "
       "reject the file as corrupt"},
      {"duplicate track id", replaced(into, "<MidiTrack Id=\"11\">", "<MidiTrack Id=\"10\">"),
       "splice validation failed: duplicate track id 10 in spliced output — two entities share "
       "one identity"},
      {"clips out of order", replaced(into, "<MidiClip Id=\"1\" Time=\"0\">", "<MidiClip Id=\"1\" Time=\"16.5\">"),
       "splice validation failed: arrangement clips out of time order (clip at 16) — Live would "
       "delete clips to repair this"},
      {"track after returns",
       shaped([](SetSpec& s) { std::rotate(s.tracks.begin(), s.tracks.end() - 1, s.tracks.end()); }),
       "splice validation failed: track 10 sits after the return tracks — Live requires regular "
       "tracks first and would reject the file"},
      {"too many sends", shaped([](SetSpec& s) { s.tracks[1].sends.push_back({.id = "1"}); }),
       "splice validation failed: track 11 has 2 send holder(s) but the set has 1 return "
       "track(s) — Live would reject the file"},
      {"pointee counter", replaced(into, "<NextPointeeId Value=\"100000\" />", "<NextPointeeId Value=\"99003\" />"),
       "splice validation failed: NextPointeeId 99003 is not past the highest used pointee id "
       "99003"},
      {"dangling reference", replaced(into, "<AutomationTarget Id=\"10003\" />", ""),
       "splice validation failed: pointee id 10003 is referenced but no longer defined"},
      {"extra change", shaped([](SetSpec& s) { s.tempo = 128; }),
       "splice validation failed: spliced output has 1 unexpected extra change(s): "
       "[TempoChanged { from: 120.0, to: 128.0 }]"},
  };
  // Live keeps the send holders of deleted return tracks: a set that
  // already had them passes.
  const std::string kept = shaped([](SetSpec& s) {
    // Every track gets one more send holder than there are return tracks, in into and in the
    // output alike.
    for (auto& t : s.tracks) t.sends.push_back({.id = "1"});
  });
  // The extra holders pass when into already had them, so the send check is relative to into and
  // not absolute.
  EXPECT_EQ(validation_error(kept, kept), "<valid>");
  for (const Case& c : cases) {
    const std::string message = validation_error(into, c.spliced);
    // Cases whose expected text ends in ": " are matched by prefix only, because the parser's own
    // detail follows; here that is only "not XML".
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(message.starts_with(c.expected)) << c.name << ": " << message;
    } else {
      EXPECT_EQ(message, c.expected) << c.name;
    }
  }
}

// Live keeps a group's tracks right after it, nested groups within: a set
// where they do not follow it is one Live would repair by moving or
// ungrouping tracks.
TEST(SpliceValidate, TracksOutsideTheirGroupAreRefused) {
  // Bass, then the group "Band" holding the group "Inner" (Keys) and Drums.
  const auto grouped = [](std::vector<std::string> order) {
    // Builds a set from the lean set plus two group tracks, in the order given by track id; an id
    // missing from the order is left out.
    SetSpec spec = testing::lean_set();
    testing::SetTrack band{.kind = testing::SetTrackKind::Group, .id = "13", .name = "Band"};
    testing::SetTrack inner{.kind = testing::SetTrackKind::Group, .id = "14", .name = "Inner", .group_id = "13"};
    // Group tracks are built with no input and one send holder each.
    band.input.reset();
    inner.input.reset();
    inner.output = "AudioOut/GroupTrack";
    band.sends = inner.sends = {testing::SetSend{.id = "0"}};
    std::vector<testing::SetTrack> tracks{band, inner};
    for (testing::SetTrack& t : spec.tracks) {
      // Track 11 joins the nested group 14 and track 12 joins group 13. Any grouped track is then
      // routed to its group.
      if (t.id == "11") t.group_id = "14";
      if (t.id == "12") t.group_id = "13";
      if (t.group_id != "-1") t.output = "AudioOut/GroupTrack";
      tracks.push_back(t);
    }
    spec.tracks.clear();
    // The order list decides the track order; each id picks the track with that id.
    for (const std::string& id : order) {
      for (const testing::SetTrack& t : tracks) {
        if (t.id == id) spec.tracks.push_back(t);
      }
    }
    return testing::lean_set_xml(spec);
  };
  // Into is the valid order: Band, then Inner with Keys, then Drums.
  const std::string into = grouped({"10", "13", "14", "11", "12", "20"});
  struct Case {
    const char* name;
    std::vector<std::string> order;
    std::string expected;
  };
  // A runtime format string, since the same template is filled with a different track and group
  // per case.
  const std::string outside = "splice validation failed: track {} stands outside the tracks of its group {} — Live "
                              "would move or ungroup tracks to repair the file";
  // Take "13,14,11,10,12,20": the ungrouped track 10 ends Band's run, so 12 is reported as outside
  // group 13. In "10,13,12,14,11,20" Inner and its track still lie within Band's run, so the order
  // passes.
  const std::vector<Case> cases = {
      {"every group's tracks right after it", {"10", "13", "14", "11", "12", "20"}, "<valid>"},
      {"the nested group after the other track", {"10", "13", "12", "14", "11", "20"}, "<valid>"},
      {"a track before its group", {"12", "10", "13", "14", "11", "20"}, fmt::format(fmt::runtime(outside), 12, 13)},
      {"a track after another outside the group", {"13", "14", "11", "10", "12", "20"},
       fmt::format(fmt::runtime(outside), 12, 13)},
      {"a nested group's track after the group's own", {"10", "13", "14", "12", "11", "20"},
       fmt::format(fmt::runtime(outside), 11, 14)},
      {"a nested group outside its group", {"13", "12", "10", "14", "11", "20"},
       fmt::format(fmt::runtime(outside), 14, 13)},
  };
  for (const Case& c : cases) EXPECT_EQ(validation_error(into, grouped(c.order)), c.expected) << c.name;
  // A set whose tracks stood apart already is left as it is.
  const std::string apart = grouped({"12", "10", "13", "14", "11", "20"});
  EXPECT_EQ(validation_error(apart, apart), "<valid>");
}

TEST(SpliceValidate, AnAppliedChangeMustShow) {
  const std::string into = testing::lean_set_xml(testing::lean_set());
  const SpliceChange tempo{.id = "abc", .delta = D::TempoChanged{.from = 120, .to = 128}};
  // The change claims tempo 128, but the output is into unchanged at 120, so its effect is
  // missing.
  EXPECT_EQ(validation_error(into, into, {tempo}),
            "splice validation failed: expected effect of applied change abc not found in spliced "
            "output: TempoChanged { from: 120.0, to: 128.0 }");
  SetSpec faster = testing::lean_set();
  faster.tempo = 128;
  // Once the output holds tempo 128, the same applied change is found and the set passes.
  EXPECT_EQ(validation_error(into, testing::lean_set_xml(faster), {tempo}), "<valid>");
}

// Given names, what the musician reads is told in the commit lines' words,
// over the check's own text.
TEST(SpliceValidate, AFailureToldWithNamesReadsInWords) {
  const std::string into = testing::lean_set_xml(testing::lean_set());
  SetSpec faster = testing::lean_set();
  faster.tempo = 128;
  const SpliceChange tempo{.id = "abc", .delta = D::TempoChanged{.from = 120, .to = 128}};
  // One case lacks an applied change and one holds an unexpected change, so both kinds of failure
  // are told in words.
  const struct {
    const char* name;
    std::string spliced;
    std::vector<SpliceChange> applied;
  } cases[] = {{"lacks", into, {tempo}}, {"holds more", testing::lean_set_xml(faster), {}}};
  for (const auto& c : cases) {
    auto set = read_indexed(into);
    ASSERT_TRUE(set.ok());
    const models::NameMap names = models::NameMap::from_asts({set->model});
    // The tree passed is empty and into's facts carry what is needed; the name map makes the
    // error's last line use the change's display summary.
    const auto result = validate(set->model, set->model, into_facts(set->index), c.spliced, c.applied,
                                 xml::Document(), &names);
    ASSERT_FALSE(result) << c.name;
    // The last line of the chain is what the musician reads: it must not show the check's prefix
    // or the delta's type name.
    const std::string words = result.error().chain().back();
    EXPECT_EQ(words.find("splice validation"), std::string::npos) << words;
    EXPECT_EQ(words.find("TempoChanged"), std::string::npos) << words;
    EXPECT_NE(words.find(tempo.delta.display_summary(names)), std::string::npos) << words;
    // The check's own text stays under it, for the log.
    EXPECT_NE(result.error().message().find("splice validation failed: "), std::string::npos) << c.name;
  }
}

TEST(SpliceValidate, OversizedOutputIsRefusedBeforeReading) {
  const std::string into = testing::lean_set_xml(testing::lean_set());
  // One byte over the limit, all blanks. The size message, not a parse error, shows that size is
  // checked before any reading.
  const std::string huge(kMaxSplicedBytes + 1, ' ');
  EXPECT_EQ(validation_error(into, huge), "splice validation failed: spliced output exceeds 256 MB");
}

// ---- real sets ---------------------------------------------------------------

std::optional<std::string> corpus_text(const std::string& name) {
  const std::filesystem::path file = std::filesystem::path(TARNO_CORPUS_DIR) / "sets" / name;
  // Binary mode keeps the compressed bytes exactly as stored, with no line-ending translation.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto text = parsers::ableton::decompress_als(bytes);
  // A missing file and a failed decompression both give nullopt; the caller reports either as a
  // failure.
  if (!text) return std::nullopt;
  return text->to_string();
}

// Replaces the bytes of a located region.
std::string with_region(std::string text, const std::optional<Region>& region, const std::string& value) {
  // A region that did not locate is recorded as a failure and the text is returned unchanged, so
  // the test goes on to report more.
  EXPECT_TRUE(region);
  if (!region) return text;
  return text.replace(region->start, region->end - region->start, value);
}

// From adds a copy of the first regular track and mutes the second; into
// changes the tempo and the first track's volume.
void merge_real_set(const std::string& name, const std::string* base) {
  SCOPED_TRACE(name);
  auto base_set = read_indexed(*base);
  ASSERT_TRUE(base_set.ok());
  const auto& tracks = base_set->model.tracks;
  // Only audio and MIDI tracks count; groups, returns and the master are left out, and at least
  // two are needed.
  std::vector<const models::Track*> regular;
  for (const auto& t : tracks) {
    if (t.kind == models::TrackKind::Audio || t.kind == models::TrackKind::Midi) regular.push_back(&t);
  }
  ASSERT_GE(regular.size(), 2u);

  // From: a copy of the first regular track under a new id, and the second muted.
  std::string from = *base;
  {
    const DocIndex& index = base_set->index;
    // The region that TrackMuted locates for the second track takes "false" below; the final check
    // expects that track to read as muted.
    const auto mute = index.locate(D::TrackMuted{.id = regular[1]->id, .muted = true});
    const auto source = index.track_node(regular[0]->id.text);
    ASSERT_TRUE(source);
    // Copies the first regular track's bytes whole from the base text.
    std::string copy(index.text().substr(index.doc().range(*source).begin,
                                         index.doc().range(*source).size()));
    const auto id_range = index.doc().attribute_range(*source, "Id");
    // The Id attribute's offset is made relative to the copy's start, and its value becomes 90001,
    // so the copy does not share the source's id.
    copy.replace(id_range->begin - index.doc().range(*source).begin, id_range->size(), "90001");
    const std::size_t insert_at = index.doc().range(*source).end;
    // Later edits first, so earlier offsets stay valid.
    if (mute->start > insert_at) {
      from = with_region(from, mute, "false");
      from.insert(insert_at, copy);
    } else {
      from.insert(insert_at, copy);
      from = with_region(from, mute, "false");
    }
  }
  // Into: tempo and the first track's volume.
  std::string into = *base;
  {
    const DocIndex& index = base_set->index;
    // The deltas only serve to locate regions; their from and to values play no part here.
    const auto tempo = index.locate(D::TempoChanged{});
    const auto volume = index.locate(D::TrackVolumeChanged{.id = regular[0]->id, .from = 0, .to = 0});
    // The same rule applies: the region further into the text is replaced first, so the other's
    // offsets still hold.
    if (tempo->start > volume->start) {
      into = with_region(into, tempo, "133");
      into = with_region(into, volume, "0.5");
    } else {
      into = with_region(into, volume, "0.5");
      into = with_region(into, tempo, "133");
    }
  }
  const auto m = testing::plan_merge(*base, from, into);
  // All auto-approved changes are applied: the added track, the mute, the tempo and the volume.
  auto outcome = apply(m.into.index, m.from.index, m.plan,
                       ApprovalSet::from_ids(testing::auto_approved(m.plan)));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_TRUE(outcome->skipped.empty());
  // Validated like a real merge, against into's model and index, with the changes that were
  // applied.
  const auto valid = validate(m.into.model, m.from.model, m.into.index, outcome->xml,
                              testing::applied_changes(m.plan, *outcome));
  ASSERT_TRUE(valid.ok()) << valid.error().message();
  auto merged = parsers::ableton::parse_xml(outcome->xml);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->tempo, 133.0);
  bool added = false;
  for (const auto& t : merged->tracks) {
    if (t.id == regular[0]->id) {
      EXPECT_EQ(t.volume, 0.5);
    }
    if (t.id == regular[1]->id) {
      EXPECT_TRUE(t.muted);
    }
    // The added track is the one with the first regular track's name under a different id.
    added = added || (t.name == regular[0]->name && t.id != regular[0]->id);
  }
  EXPECT_TRUE(added);
  // Exactly one track more than the base: the copy, with no track lost or doubled.
  EXPECT_EQ(merged->tracks.size(), tracks.size() + 1);
}

TEST(SpliceCorpus, RealSetsMergeTracksAddedAndMutedWithTempoAndVolume) {
  // Live 9 without a pointee counter, Live 10, 11 and a Live 12 song.
  const char* const names[] = {
      "SanjoSolutions__song__Song2.als",
      "elixirbeats__abletoolz__test_version_fixtures_skeletons_10.1.3.als",
      "elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als",
      "LiveDBApp__node-als-parser__tests_test-data_projects_Michelle-12.3.als",
  };
  // The test is skipped only when the corpus folder itself is absent.
  if (!std::filesystem::is_directory(std::filesystem::path(TARNO_CORPUS_DIR) / "sets"))
    GTEST_SKIP() << "corpus absent";
  // With the corpus here, a set that went missing or no longer reads is a
  // failure, not a quietly smaller test.
  for (const char* name : names) {
    const std::optional<std::string> base = corpus_text(name);
    // With the corpus present, a set that cannot be read is reported as a failure, and the
    // remaining sets are still merged.
    if (!base) {
      ADD_FAILURE() << "cannot read corpus set " << name;
      continue;
    }
    merge_real_set(name, &*base);
  }
}

}  // namespace
}  // namespace tarno::splice
