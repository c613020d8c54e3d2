// The reviewed merge of one song on a real project repository: the preview's
// grouping, the plan's rows and its conservative answers, and the apply that
// splices, commits and refuses what the review did not see.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "fixtures/project_fixture.hpp"
#include "fixtures/replies.hpp"
#include "fixtures/set_builder.hpp"
#include "fixtures/triple_builder.hpp"
#include "handlers/merge.hpp"
#include "parsers/ableton.hpp"
#include "parsers/clip_identity.hpp"
#include "splice/splice.hpp"

namespace tarno::handlers::merge {
namespace {

namespace cmd = models::commands;
using models::Response;
using testing::SetSpec;
using tarno::testing::error_text;

using Edit = std::function<void(SetSpec&)>;

// Returns a reference into the spec so the edit lambdas can change a track in place; an id the
// spec does not hold throws, which fails the test at once instead of editing nothing.
testing::SetTrack& track(SetSpec& spec, const std::string& id) {
  for (auto& t : spec.tracks)
    if (t.id == id) return t;
  throw std::runtime_error("no track " + id);
}

// Builds one song file's history in the fixture's repository: a base save and then one save on
// each side. It then calls the merge preview, plan and apply handlers with 'alt' as the from side
// and 'main' as the into side.
class MergeReview : public tarno::testing::ProjectTest {
 protected:
  // Branch names come from file_, so a case that sets a new file_ gets fresh branches in the same
  // repository; with file_ "S2.als" these are song/S2.als/main and song/S2.als/alt.
  std::string main_() const { return "song/" + file_ + "/main"; }
  std::string alt_() const { return "song/" + file_ + "/alt"; }
  // A failed commit records a non-fatal failure and returns an empty string, so the test goes on
  // and fails at its own checks.
  std::string commit(const std::string& branch, const std::string& bytes) {
    auto tip = git::commit_bytes_to_branch(*repo_, branch, file_, bytes, "save", std::nullopt);
    EXPECT_TRUE(tip) << tip.error().message();
    return tip ? tip->hex() : "";
  }
  // Applies every_ before the case's own edit, so an edit can override what is shared; both null
  // gives the plain lean set, gzipped as a song file is stored.
  std::string set_with(const Edit& edit) const {
    SetSpec spec = testing::lean_set();
    if (every_) every_(spec);
    if (edit) edit(spec);
    return testing::gzip_text(testing::lean_set_xml(spec));
  }
  // The base on main, then one save on each variation.
  void diverge(const Edit& from, const Edit& into) {
    // alt is branched from main_ after the base save, so that save is the merge base. With both
    // edits null, the two branches point at one commit.
    ASSERT_TRUE(git::create_branch_from(*repo_, main_(), "main"));
    commit(main_(), set_with(nullptr));
    ASSERT_TRUE(git::create_branch_from(*repo_, alt_(), main_()));
    if (from) commit(alt_(), set_with(from));
    if (into) commit(main_(), set_with(into));
  }

  // The from name is a parameter only so a test can ask about a variation that does not exist;
  // into is always "main".
  Response preview(const std::string& from = "alt") {
    return handle_merge_preview(*state_, cmd::MergePreview{.repo = "Proj", .file = file_, .from = from, .into = "main"});
  }
  Response plan(const std::string& from = "alt") {
    return handle_merge_plan(*state_, cmd::MergePlan{.repo = "Proj", .file = file_, .from = from, .into = "main"});
  }
  // Overwrites the repo, file and both sides, so callers fill in only the fingerprint, approvals,
  // picks and fallback sides.
  Response apply(cmd::MergeApply c) {
    c.repo = "Proj";
    c.file = file_;
    c.from = "alt";
    c.into = "main";
    return handle_merge_apply(*state_, c);
  }
  // If the reply holds another alternative, the test records the error text and returns a default
  // Reply, so later checks fail instead of reading an empty variant.
  template <class Reply>
  static Reply as(const Response& reply) {
    auto* r = std::get_if<Reply>(&reply.kind);
    EXPECT_TRUE(r) << error_text(reply);
    return r ? *r : Reply{};
  }
  // Joins the merge base, the alt tip and the main tip with colons. Three 40-character hashes and
  // two colons give the 122 characters checked in PlanOfAnAddedClip.
  std::string fingerprint() {
    return git("merge-base " + alt_() + " " + main_()) + ":" + git("rev-parse " + alt_()) + ":" +
           git("rev-parse " + main_());
  }

  // Tests that loop over cases reassign this, so each case gets its own branches.
  std::string file_ = "Song.als";
  Edit every_ = nullptr;  // what the base and both sides hold alike
};

// Each case diverges a new file and compares the preview's counts. For removals and overwrites
// only the two-character mark that opens each line is compared: "- " for removals, "~ " for
// overwrites.
TEST_F(MergeReview, PreviewGroupsTheFromSidesChanges) {
  struct Case {
    const char* name;
    Edit from, into;
    std::uint64_t additions, benign;
    std::vector<std::string> removal_marks, overwrite_marks;
  };
  const Case cases[] = {
      {"same commit", nullptr, nullptr, 0, 0, {}, {}},
      {"two clips added, one moved",
       [](SetSpec& s) {
         // Two new clips on track 11 give the 2 additions; moving track 12's first clip gives the
         // 1 benign change.
         auto& keys = track(s, "11");
         keys.clips.push_back(testing::SetClip{.id = "5", .name = "A", .start = 64});
         keys.clips.push_back(testing::SetClip{.id = "6", .name = "B", .start = 80});
         track(s, "12").clips[0].start = 2;
       },
       nullptr, 2, 1, {}, {}},
      {"track removed, clip notes edited",
       [](SetSpec& s) {
         // Removing a whole track gives one removal line. Editing a note's velocity gives one
         // overwrite line.
         s.tracks.erase(s.tracks.begin() + 1);  // Keys
         track(s, "10").clips[0].notes[0].velocity = 1;
       },
       nullptr, 0, 0, {"- "}, {"~ "}},
      {"changes only on into", nullptr, [](SetSpec& s) { s.tempo = 99; }, 0, 0, {}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives file names S1.als, S2.als and so on, so no case sees another case's branches.
    file_ = "S" + std::to_string(++n) + ".als";
    diverge(c.from, c.into);
    const auto reply = as<models::replies::MergePreviewResult>(preview());
    EXPECT_EQ(reply.additions, c.additions);
    EXPECT_EQ(reply.benign, c.benign);
    ASSERT_EQ(reply.removals.size(), c.removal_marks.size());
    for (std::size_t i = 0; i < reply.removals.size(); ++i) EXPECT_EQ(reply.removals[i].substr(0, 2), c.removal_marks[i]);
    ASSERT_EQ(reply.overwrites.size(), c.overwrite_marks.size());
    for (std::size_t i = 0; i < reply.overwrites.size(); ++i) EXPECT_EQ(reply.overwrites[i].substr(0, 2), c.overwrite_marks[i]);
  }
}

// For an unknown variation the preview returns an error, but the plan answers with a single
// "wholefile" fallback and clean false. An unreadable or deleted from side also turns the plan
// into a whole-file fallback, each with its own message.
TEST_F(MergeReview, PreviewAndPlanOfWhatCannotBeCompared) {
  diverge(nullptr, nullptr);
  EXPECT_EQ(error_text(preview("nope")), "Unknown variation for 'Song.als'");
  const auto unknown = as<models::replies::MergePlanResult>(plan("nope"));
  EXPECT_EQ(unknown, (models::replies::MergePlanResult{
                         .changes = {}, .picks = {},
                         .fallbacks = {{.key_id = "wholefile", .region_summary = "Unknown variation for 'Song.als'"}},
                         .clean = false, .fingerprint = {}}));

  // Bytes that are not gzip make the from side unreadable, and both preview and plan report that
  // the file can't be compared.
  commit("song/Song.als/alt", "not gzip");
  EXPECT_EQ(as<models::replies::MergePreviewResult>(preview()).overwrites,
            std::vector<std::string>{"'Song.als' can't be compared — whole-file merge"});
  EXPECT_EQ(as<models::replies::MergePlanResult>(plan()).fallbacks[0].region_summary,
            "'Song.als' can't be compared — whole-file merge");

  // Deleted on alt: absent, not unreadable.
  ASSERT_TRUE(git::remove_entry_from_branch(*repo_, "song/Song.als/alt", "Song.als", "delete", std::nullopt));
  EXPECT_EQ(as<models::replies::MergePlanResult>(plan()).fallbacks[0].region_summary,
            "'Song.als' can't be read at both ends — whole-file merge");
  // A name that climbs out of the folder or contains a path separator is rejected with an error
  // before any branch is looked at.
  for (const auto& file : {std::string("../x.als"), std::string("a/b.als")})
    EXPECT_EQ(error_text(handle_merge_plan(*state_, cmd::MergePlan{.repo = "Proj", .file = file, .from = "alt", .into = "main"})),
              "Invalid song file name: " + file);
}

// A session clip's start is 0 whatever its slot: its row says the slot.
TEST_F(MergeReview, PlanOfAnAddedSessionClipNamesItsSlot) {
  // Slot 3 is the only place this clip has, so the row's detail names the slot instead of a bar.
  diverge([](SetSpec& s) {
    track(s, "11").clips.push_back(testing::SetClip{.id = "6", .name = "Loop", .session = true, .slot = 3});
  }, nullptr);
  const auto reply = as<models::replies::MergePlanResult>(plan());
  ASSERT_EQ(reply.changes.size(), 1u);
  EXPECT_EQ(reply.changes[0].detail, "slot 3") << reply.changes[0].summary;
}

// A clip added on from alone is auto-approved and is not a forced pick, so the plan is clean.
// Start 64 in 4/4 is 16 whole bars, which puts the clip at bar 17.1.1.
TEST_F(MergeReview, PlanOfAnAddedClip) {
  diverge([](SetSpec& s) { track(s, "11").clips.push_back(testing::SetClip{.id = "5", .name = "New", .start = 64}); },
          nullptr);
  const auto reply = as<models::replies::MergePlanResult>(plan());
  ASSERT_EQ(reply.changes.size(), 1u);
  const auto& row = reply.changes[0];
  EXPECT_EQ(row.side, "from");
  EXPECT_EQ(row.change_class, models::DeltaClass::Addition);
  EXPECT_EQ(row.category, "Clips added");
  EXPECT_EQ(row.summary.substr(0, 2), "+ ");
  EXPECT_EQ(row.detail, "bar 17.1.1");
  EXPECT_TRUE(row.auto_approved);
  EXPECT_FALSE(row.forced_pick);
  EXPECT_TRUE(reply.clean);
  // The plan's fingerprint must match the branch state it was computed from; apply later compares
  // against it.
  EXPECT_EQ(reply.fingerprint, fingerprint());
  EXPECT_EQ(reply.fingerprint.size(), 122u);
}

// Bars count through the song's time signature markers, as Live's ruler
// does: in 4/4 with 3/4 from bar 9 (beat 32), beat 44 is bar 13.
TEST_F(MergeReview, PlanRowsCountBarsThroughTheSongsMarkers) {
  struct Case {
    const char* name;
    std::vector<testing::SetTimeSigMarker> markers;
    Edit from;
    std::string summary;
    std::optional<std::string> detail;
  };
  // The clip has no name, so the summary calls it "clip at bar …"; the colour is there only so the
  // clip differs from a default one.
  const auto unnamed_at_44 = [](SetSpec& s) {
    track(s, "11").clips.push_back(testing::SetClip{.id = "5", .start = 44, .color = 3});
  };
  // The marker at beat 32 switches to 3/4. The 12 beats after it are 4 bars of 3/4, so the clip
  // lands on bar 9+4 = 13. Without a marker, 44/4 = 11 bars gives bar 12. With a second marker at
  // beat 40 in 6/8, bars 9 and 10 start at 32 and 35 and bar 11 at 38. Bar 12 starts at 40, and at
  // three quarters per 6/8 bar, bar 13 starts at 43. Beat 44 is then two eighths in, giving
  // 13.3.1.
  const Case cases[] = {
      {"added", {{32, 3, 4}}, unnamed_at_44, "+ Clip added: clip at bar 13.1.1 on \"Keys\"", "bar 13.1.1"},
      {"added, no marker", {}, unnamed_at_44, "+ Clip added: clip at bar 12.1.1 on \"Keys\"", "bar 12.1.1"},
      // Bar 11 of 3/4 cut short at beat 40 counts as one; then 6/8.
      {"added after two markers", {{32, 3, 4}, {40, 6, 8}}, unnamed_at_44,
       "+ Clip added: clip at bar 13.3.1 on \"Keys\"", "bar 13.3.1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file_ = "M" + std::to_string(++n) + ".als";
    // Captures c by reference; this is sound because diverge calls every_ before the iteration
    // ends.
    every_ = [&](SetSpec& s) { s.time_sig_markers = c.markers; };
    diverge(c.from, nullptr);
    const auto reply = as<models::replies::MergePlanResult>(plan());
    ASSERT_EQ(reply.changes.size(), 1u);
    EXPECT_EQ(reply.changes[0].summary, c.summary);
    EXPECT_EQ(reply.changes[0].detail, c.detail);
  }
  // Clears the shared edit so nothing captured from a finished case is left in the fixture.
  every_ = nullptr;
}

// Each row names things as its own side has them: from's rows by from's
// clip names and places, into's by into's.
TEST_F(MergeReview, RowsNameThingsAsTheirOwnSideHasThem) {
  struct Case {
    const char* name;
    Edit from, into;
    std::string side, summary;
    std::optional<std::string> detail;
  };
  // Assumes the base's first clip on track 11 is the one the summaries call "Chords"; start 24 is
  // 6 bars of 4/4, so bar 7.1.1.
  const auto chords = [](SetSpec& s) -> testing::SetClip& { return track(s, "11").clips[0]; };
  // In the first two cases one side moves the clip and the other renames it. The move row keeps
  // the name "Chords" because that is the name the moving side still has. In the third case the
  // rename row says bar 3.1.1, from's own place, not into's bar 7.1.1.
  const Case cases[] = {
      {"from moved a clip into renamed", [&](SetSpec& s) { chords(s).start = 24; },
       [&](SetSpec& s) { chords(s).name = "Pads"; }, "from",
       "~ Clip moved: \"Chords\" on \"Keys\" — bar 3.1.1 → bar 7.1.1", "bar 7.1.1"},
      {"into moved a clip from renamed", [&](SetSpec& s) { chords(s).name = "Pads"; },
       [&](SetSpec& s) { chords(s).start = 24; }, "into",
       "~ Clip moved: \"Chords\" on \"Keys\" — bar 3.1.1 → bar 7.1.1", "bar 7.1.1"},
      {"from renamed a clip into moved", [&](SetSpec& s) { chords(s).name = "Pads"; },
       [&](SetSpec& s) { chords(s).start = 24; }, "from",
       "~ Clip renamed: \"Chords\" → \"Pads\" on \"Keys\"", "bar 3.1.1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file_ = "N" + std::to_string(++n) + ".als";
    diverge(c.from, c.into);
    const auto reply = as<models::replies::MergePlanResult>(plan());
    // Each case checks only the first row of the side under test; the other side's row is not
    // checked.
    const auto row = std::find_if(reply.changes.begin(), reply.changes.end(),
                                  [&](const auto& change) { return change.side == c.side; });
    ASSERT_NE(row, reply.changes.end());
    EXPECT_EQ(row->summary, c.summary);
    EXPECT_EQ(row->detail, c.detail);
  }
}

// Both halves of a pick name one place, so both count bars as into does,
// even where from put a signature marker before it.
TEST_F(MergeReview, BothHalvesOfAPickCountBarsAsIntoDoes) {
  // Both sides move one clip to different places, so the plan holds a pick; from also adds markers
  // that would give beat 24 a different bar in from's own meter.
  const auto chords = [](SetSpec& s) -> testing::SetClip& { return track(s, "11").clips[0]; };
  diverge(
      [&](SetSpec& s) {
        s.time_sig_markers = {{0, 4, 4}, {8, 3, 4}};
        chords(s).start = 24;
      },
      [&](SetSpec& s) { chords(s).start = 28; });
  const auto reply = as<models::replies::MergePlanResult>(plan());
  // The pick is found by its from summary naming a clip move, since other picks may sit beside it.
  const auto pick = std::find_if(reply.picks.begin(), reply.picks.end(), [](const auto& p) {
    return p.from_summary.find("Clip moved") != std::string::npos;
  });
  ASSERT_NE(pick, reply.picks.end());
  // Beat 24 is bar 7.1.1 in into's 4/4 (bar 8.2.1 in from's 3/4 after beat 8).
  EXPECT_NE(pick->from_summary.find("→ bar 7.1.1"), std::string::npos) << pick->from_summary;
  // Beat 28 in into's 4/4 is 7 whole bars, which gives bar 8.1.1.
  EXPECT_NE(pick->into_summary.find("→ bar 8.1.1"), std::string::npos) << pick->into_summary;
}

// What no delta carries of a clip is placed in bars of the side's meter.
TEST_F(MergeReview, WholeTrackReasonsCountBarsThroughTheSidesMarkers) {
  // The base already holds the marker and an unnamed clip at beat 44, so in the side's meter that
  // clip sits at bar 13.1.1. From changes only its colour. The preview reports that colour change
  // as a whole-track overwrite and places the clip by bar.
  every_ = [](SetSpec& s) {
    s.time_sig_markers = {{32, 3, 4}};
    track(s, "11").clips.push_back(testing::SetClip{.id = "5", .start = 44, .color = 3});
  };
  diverge([](SetSpec& s) { track(s, "11").clips.back().color = 9; }, [](SetSpec& s) { s.tempo = 99; });
  const auto preview_reply = as<models::replies::MergePreviewResult>(preview());
  EXPECT_EQ(preview_reply.overwrites,
            std::vector<std::string>{"~ Whole track \"Keys\" — the clip at bar 13.1.1 changed colour"});
  every_ = nullptr;
}

TEST_F(MergeReview, ApplySplicesCommitsAndRecordsFromAsMerged) {
  // From adds a clip and into changes the tempo. Neither touches the other's part, so the plan is
  // clean and apply merges the one from change automatically.
  diverge([](SetSpec& s) { track(s, "11").clips.push_back(testing::SetClip{.id = "5", .name = "New", .start = 64}); },
          [](SetSpec& s) { s.tempo = 99; });
  const auto planned = as<models::replies::MergePlanResult>(plan());
  ASSERT_TRUE(planned.clean);
  const std::string into_before = git("rev-parse song/Song.als/main");
  const auto reply = as<models::replies::MergeResult>(apply({.fingerprint = planned.fingerprint}));
  EXPECT_EQ(reply.auto_merged, 1u);
  EXPECT_TRUE(reply.conflicts.empty());
  EXPECT_FALSE(reply.degrade_reason);
  EXPECT_TRUE(reply.skipped.empty());
  // The merge commit's parents are into's previous tip first and then alt's tip, in that order.
  EXPECT_EQ(git("log -1 --format=%P song/Song.als/main"), into_before + " " + git("rev-parse song/Song.als/alt"));
  EXPECT_EQ(git("log -1 --format=%s song/Song.als/main"), "merge song/Song.als/alt→song/Song.als/main (splice): Song.als");

  // Reading the merged file back and parsing it shows both sides kept: into's tempo 99 and from's
  // new clip "New".
  auto merged_bytes = git::read_file_at_ref(*repo_, "song/Song.als/main", "Song.als");
  ASSERT_TRUE(merged_bytes);
  auto xml = parsers::ableton::decompress_als(*merged_bytes);
  ASSERT_TRUE(xml);
  auto merged = parsers::ableton::parse_xml(*xml);
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(merged->tempo, 99);
  bool found = false;
  for (const auto& t : merged->tracks)
    for (const auto& clip : t.clips) found = found || clip.name == "New";
  EXPECT_TRUE(found);
}

TEST_F(MergeReview, ApplyRefusesWhatTheReviewDidNotSee) {
  // The stale fingerprint is taken before alt gets one more save, so alt's tip no longer matches
  // it.
  diverge([](SetSpec& s) { track(s, "10").volume = 0.25; }, nullptr);
  const std::string stale = fingerprint();
  commit("song/Song.als/alt", set_with([](SetSpec& s) { track(s, "10").volume = 0.5; }));
  const std::string tip = git("rev-parse song/Song.als/main");
  const std::string changed =
      "The song changed while the merge review was open — 'Song.als' has newer saves. Reopen the "
      "merge to review the current changes.";
  // An empty fingerprint is refused the same way as a stale one. Main's tip is unchanged
  // afterwards, and no merge is left pending.
  EXPECT_EQ(error_text(apply({.fingerprint = stale})), changed);
  // A review that only saw a whole-file plan approved nothing of this.
  EXPECT_EQ(error_text(apply({.fingerprint = std::string()})), changed);
  // A pick with a side other than "from" or "into" gets this error rather than the newer-saves
  // refusal.
  EXPECT_EQ(error_text(apply({.picks = {{.key_id = "k", .side = "both"}}})),
            "Invalid side 'both' — expected 'from' or 'into'");
  EXPECT_EQ(git("rev-parse song/Song.als/main"), tip);
  EXPECT_FALSE(as<models::replies::MergePendingState>(
                   handle_merge_pending(*state_, cmd::MergePending{.repo = "Proj"})).from);
}

// The plan takes the versions' bytes; a fallback after it must still hold
// them all, as read from the history.
TEST_F(MergeReview, ApplyFallingBackAfterThePlanKeepsBothSidesBytes) {
  // alt's only save after the base is not gzip, and into changed the tempo. Apply, given no
  // fingerprint, degrades to a one-file conflict.
  diverge(nullptr, [](SetSpec& s) { s.tempo = 99; });
  commit("song/Song.als/alt", "not gzip");
  const std::string into_bytes = *git::read_file_at_ref(*repo_, "song/Song.als/main", "Song.als");
  const auto reply = as<models::replies::MergeResult>(apply({}));
  EXPECT_EQ(reply.degrade_reason, "'Song.als' couldn't be compared on one side");
  ASSERT_EQ(reply.conflicts.size(), 1u);
  // Taking one side must commit that side's bytes as read from history. The check accepts either
  // side's bytes, because the test does not say which side "left" is.
  ASSERT_EQ(error_text(handle_resolve(*state_, cmd::Resolve{.repo = "Proj",
                                                            .conflict_id = "Song.als",
                                                            .choice = models::ResolutionChoice::TakeLeft})),
            "<not an error: ok>");
  const auto merged = git::read_file_at_ref(*repo_, "song/Song.als/main", "Song.als");
  ASSERT_TRUE(merged);
  EXPECT_TRUE(*merged == "not gzip" || *merged == into_bytes) << merged->size();
}

// A region the review answered "from" merges only whole-file: the reason
// names it as the review showed it, and the conflict names its track, not
// the tracks of picks answered beside it (track 10's volume here).
TEST_F(MergeReview, ApplyFallsBackToAWholeFileConflict) {
  // The region answered "from" can only merge whole-file. The case gives the expected reason and
  // the track that the single conflict should name; by default the track id is "unknown" and there
  // is no track name.
  struct Case {
    const char* name;
    Edit from;
    std::optional<std::string> key_id;  // none: the plan's first fallback
    std::string reason;
    std::string track = "unknown";  // the conflict's
    std::optional<std::string> track_name = std::nullopt;
    Edit into_too = nullptr;  // beside into's volume
  };
  const Case cases[] = {
      {"main track devices",
       [](SetSpec& s) {
         // A device added on the master track is the region the plan sends to a whole-file
         // fallback; track 10's volume makes a pick beside it.
         s.master.devices.push_back(testing::SetDevice{.id = "1", .element = "Limiter"});
         track(s, "10").volume = 0.25;
       },
       std::nullopt,
       "you took “Device added: \"Limiter\" on the main track” from 'alt' — that region only "
       "merges "
       "whole-file"},
      {"a region the plan no longer has", [](SetSpec& s) { track(s, "10").volume = 0.25; }, "x",
       "you took a part of 'S2.als' from 'alt' that only merges whole-file"},
      // Answered "from", a return track main added is left out: alt's side.
      {"a return track into added", [](SetSpec& s) { track(s, "10").volume = 0.25; }, std::nullopt,
       "you took 'alt' over “Track added: \"C Echo\"”, which 'main' changed — that region only "
       "merges "
       "whole-file",
       "22", "C Echo",
       [](SetSpec& s) {
         // Into adds a return track. Answering its fallback with "from" leaves that track out, so
         // the conflict names track 22 "C Echo".
         s.tracks.push_back({.kind = testing::SetTrackKind::Return, .id = "22", .name = "C Echo"});
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file_ = "S" + std::to_string(++n) + ".als";
    // Into always sets track 10's volume to 0.5 against from's 0.25, so there is a pick on track
    // 10 that the conflict must not name.
    diverge(c.from, [&](SetSpec& s) {
      track(s, "10").volume = 0.5;
      if (c.into_too) c.into_too(s);
    });
    const auto planned = as<models::replies::MergePlanResult>(plan());
    // The second case asks for key "x", which the plan does not have. The others answer the plan's
    // first fallback, or an empty key if the plan has none.
    const std::string key = c.key_id.value_or(planned.fallbacks.empty() ? "" : planned.fallbacks[0].key_id);
    const auto reply = as<models::replies::MergeResult>(
        apply({.fingerprint = planned.fingerprint, .fallback_sides = {{.key_id = key, .side = "from"}}}));
    EXPECT_EQ(reply.degrade_reason, c.reason);
    EXPECT_EQ(reply.auto_merged, 0u);
    ASSERT_EQ(reply.conflicts.size(), 1u);
    EXPECT_EQ(reply.conflicts[0].field, models::ConflictField{models::ConflictField::TrackName{}});
    EXPECT_EQ(reply.conflicts[0].track_id.text, c.track);
    EXPECT_EQ(reply.conflicts[0].track_name, c.track_name);
    // The pending state holds the reason and the into branch. A second apply is refused while it
    // is pending, and the abort clears it so the next case can start its own merge.
    const auto pending = as<models::replies::MergePendingState>(
        handle_merge_pending(*state_, cmd::MergePending{.repo = "Proj"}));
    EXPECT_EQ(pending.reason, c.reason);
    EXPECT_EQ(pending.into, "song/" + file_ + "/main");
    EXPECT_EQ(error_text(apply({})), "A merge is already in progress for 'Proj'. Resolve its conflicts first.");
    EXPECT_EQ(error_text(handle_merge_abort(*state_, cmd::MergeAbort{.repo = "Proj"})), "<not an error: ok>");
  }
}

// The pick's answer decides, whatever else the reply approves: an answer
// "into" keeps into's value even where the pick's own from row is ticked too.
TEST_F(MergeReview, ApplyOfAPickTakesTheSideItIsAnswered) {
  struct Case {
    const char* name;
    std::string side;
    bool from_row_ticked;
    double volume;
  };
  const Case cases[] = {
      {"answered from", "from", false, 0.25},
      {"answered from, its row ticked", "from", true, 0.25},
      {"answered into, from's row ticked", "into", true, 0.5},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file_ = "P" + std::to_string(++n) + ".als";
    // Both sides change track 10's volume, 0.25 on from and 0.5 on into, which gives the plan
    // exactly one pick and makes it not clean.
    diverge([](SetSpec& s) { track(s, "10").volume = 0.25; }, [](SetSpec& s) { track(s, "10").volume = 0.5; });
    const auto planned = as<models::replies::MergePlanResult>(plan());
    ASSERT_EQ(planned.picks.size(), 1u);
    EXPECT_FALSE(planned.clean);
    EXPECT_EQ(planned.picks[0].key_summary, "Track settings");
    std::vector<std::string> ticked;
    for (const auto& change : planned.changes) {
      // Ticks only from's row that the pick forced, and only in cases that ask for it; the
      // assertion below checks that exactly one such row exists.
      if (c.from_row_ticked && change.side == "from" && change.forced_pick) ticked.push_back(change.id);
    }
    ASSERT_EQ(ticked.size(), c.from_row_ticked ? 1u : 0u);
    ASSERT_EQ(as<models::replies::MergeResult>(
                  apply({.fingerprint = planned.fingerprint,
                         .approved_ids = ticked,
                         .picks = {{.key_id = planned.picks[0].key_id, .side = c.side}}}))
                  .auto_merged,
              1u);
    auto bytes = git::read_file_at_ref(*repo_, "song/" + file_ + "/main", file_);
    ASSERT_TRUE(bytes);
    auto merged = parsers::ableton::parse_xml(*parsers::ableton::decompress_als(*bytes));
    ASSERT_TRUE(merged);
    // The merged volume of track 10 must equal the answered side's value; a ticked from row does
    // not override an "into" answer.
    for (const auto& t : merged->tracks) {
      if (t.id.text == "10") EXPECT_EQ(t.volume, c.volume);
    }
  }
}

// A device replaced under its Id is no delta: the plan offers that piece of
// its track as a change to tick, the preview lists its whole track, and the
// apply takes the device when ticked and leaves into's when not.
TEST_F(MergeReview, WhatNoDeltaCarriesIsOfferedAsItsPiece) {
  // Replaces the first device on track 20 under the same Id "1". The base calls that device
  // "Reverb", and the new one is a "Delay" with a DryWet value.
  const Edit replaced = [](SetSpec& s) {
    track(s, "20").devices[0] = testing::SetDevice{.id = "1", .element = "Delay", .params = {{"DryWet", 0.3}}};
  };
  diverge(replaced, [](SetSpec& s) { s.tempo = 99; });
  const auto preview_reply = as<models::replies::MergePreviewResult>(preview());
  EXPECT_EQ(preview_reply.overwrites,
            std::vector<std::string>{"~ Whole track \"A-Hall\" — device \"Reverb\" became \"Delay\""});
  const auto planned = as<models::replies::MergePlanResult>(plan());
  // Beside into's tempo; the parameter both devices name (DryWet) goes with
  // the device: the old device has nothing to take it.
  ASSERT_EQ(planned.changes.size(), 2u);
  // The first row is from's device replacement. It is a content overwrite that is not
  // auto-approved and has no detail, which keeps the plan from being clean.
  const auto& row = planned.changes[0];
  EXPECT_EQ(row.side, "from");
  EXPECT_EQ(row.summary, "~ Device \"Reverb\" became \"Delay\" on \"A-Hall\"");
  EXPECT_EQ(row.category, "Device settings");
  EXPECT_EQ(row.change_class, models::DeltaClass::ContentOverwrite);
  EXPECT_FALSE(row.auto_approved);
  EXPECT_FALSE(row.detail);
  EXPECT_FALSE(planned.clean);

  // Reads main's current tip and returns the plugin name of track 20's first device, or an empty
  // string if the track is missing.
  const auto device_on_hall = [&] {
    auto bytes = git::read_file_at_ref(*repo_, main_(), file_);
    EXPECT_TRUE(bytes);
    auto merged = parsers::ableton::parse_bytes(*bytes);
    EXPECT_TRUE(merged);
    for (const auto& t : merged->tracks)
      if (t.id.text == "20") return t.devices.at(0).plugin_name;
    return std::string();
  };
  // Not ticked: into's track stays, the new device's value is not put on
  // the old one, and nothing is skipped after the fact; ticked: the track
  // comes whole.
  const std::string tip = git("rev-parse " + main_());
  // Without the tick, apply still merges into's tempo row, keeps "Reverb" and skips nothing.
  const auto kept = as<models::replies::MergeResult>(apply({.fingerprint = planned.fingerprint}));
  EXPECT_EQ(kept.auto_merged, 1u);
  EXPECT_TRUE(kept.skipped.empty());
  EXPECT_EQ(device_on_hall(), "Reverb");
  // Moving main back to its earlier tip makes the plan's fingerprint match again, so the same plan
  // can be applied a second time with the row ticked.
  git("update-ref refs/heads/" + main_() + " " + tip);
  const auto taken = as<models::replies::MergeResult>(
      apply({.fingerprint = planned.fingerprint, .approved_ids = {row.id}}));
  EXPECT_EQ(taken.auto_merged, 1u);
  EXPECT_TRUE(taken.skipped.empty());
  EXPECT_EQ(device_on_hall(), "Delay");
}

// A session clip's launch box is no delta a merge carries and no part of
// its track the residue reads: without a row of its own it was lost. Its
// whole track carries it.
TEST_F(MergeReview, ALaunchBoxGoesWithItsWholeTrack) {
  // Changes only the launch mode of track 10's third clip. From's row for it is a whole-track
  // overwrite of "Bass", and ticking it must carry the launch mode over.
  diverge([](SetSpec& s) { track(s, "10").clips[2].launch_mode = 1; }, [](SetSpec& s) { s.tempo = 99; });
  const auto planned = as<models::replies::MergePlanResult>(plan());
  const auto row = std::find_if(planned.changes.begin(), planned.changes.end(),
                                [](const auto& c) { return c.side == "from"; });
  ASSERT_NE(row, planned.changes.end());
  EXPECT_EQ(row->summary, "~ Whole track \"Bass\" — clip \"Idea\" launches otherwise");
  const auto reply = as<models::replies::MergeResult>(
      apply({.fingerprint = planned.fingerprint, .approved_ids = {row->id}}));
  EXPECT_TRUE(reply.skipped.empty());
  auto merged = parsers::ableton::parse_bytes(*git::read_file_at_ref(*repo_, main_(), file_));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->tempo, 99);
  // Relies on the first parsed track being the one that holds "Idea".
  const auto& clips = merged->tracks.at(0).clips;
  const auto idea = std::find_if(clips.begin(), clips.end(), [](const auto& c) { return c.name == "Idea"; });
  ASSERT_NE(idea, clips.end());
  ASSERT_TRUE(idea->launch);
  // The launch settings are an array indexed by LaunchSetting; the launch mode slot must hold
  // from's value, 1.
  EXPECT_EQ((*idea->launch)[static_cast<std::size_t>(models::LaunchSetting::LaunchMode)], 1.0);
}

TEST(SkipTexts, NameTheChangeAndTheReason) {
  using D = models::SemanticDelta;
  namespace identity = parsers::clip_identity;
  // One track with an unnamed session clip in slot 3, so the texts must name that clip by its
  // slot.
  const models::ProjectAst set{
      .tracks = {models::Track{.id = {"10"}, .name = "Bass",
                               .clips = {models::Clip{.id = identity::to_clip_id(identity::SessionSlot{3}),
                                                      .name = ""}}}}};
  const auto names = models::NameMap::from_asts({set});
  // describe_skip looks up the change by id in the plan and adds the reason in brackets after its
  // summary. "zz" is not in the plan, so its text starts with the bare id.
  splice::SplicePlan plan;
  plan.changes = {
      {.id = "a1", .delta = D::TrackMuted{.id = {"10"}, .muted = true}},
      {.id = "b2", .delta = D::ClipContentChanged{.track = {"10"}, .clip = set.tracks[0].clips[0].id}},
  };
  struct Case {
    std::string id;
    splice::SkipReason reason;
    std::string want;
  };
  const Case cases[] = {
      {"a1", splice::SkipReason::AlreadyApplied,
       "~ Track muted: \"Bass\" — skipped (already applied on the other side)"},
      {"b2", splice::SkipReason::TargetChanged,
       "~ Clip edited: clip in slot 3 on \"Bass\" — skipped (its target changed too much to place "
       "automatically)"},
      {"b2", splice::SkipReason::ReferencesOutside,
       "~ Clip edited: clip in slot 3 on \"Bass\" — skipped (references content outside what was added)"},
      {"zz", splice::SkipReason::NoEmptySlot, "zz — skipped (no empty clip slot left on that track)"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_skip(plan, names, c.id, c.reason), c.want);
}

TEST(AutomationLabels, OnlyTheParameterAfterTheLastDashIsRelabelled) {
  // In from's text target 42 sits under Cutoff. In into's text 42 sits under Volume and 43 under
  // Pan.
  const std::string from_text =
      R"(<?xml version="1.0"?><Ableton><LiveSet><Tracks/><Cutoff><AutomationTarget Id="42"/></Cutoff></LiveSet></Ableton>)";
  const std::string into_text =
      R"(<?xml version="1.0"?><Ableton><LiveSet><Tracks/><Volume><AutomationTarget Id="42"/></Volume><Pan><AutomationTarget Id="43"/></Pan></LiveSet></Ableton>)";
  auto from = splice::DocIndex::build(from_text);
  auto into = splice::DocIndex::build(into_text);
  ASSERT_TRUE(from && into);
  using D = models::SemanticDelta;
  struct Case {
    D delta;
    std::string summary;
    const splice::DocIndex* own;
    const splice::DocIndex* other;
    std::string want;
  };
  // The own index is searched first, so the same 42 is labelled Cutoff or Volume depending on
  // which side is own. 43 is missing from from and is taken from the other index, giving Pan. 44,
  // "x42", null indexes and a non-automation delta leave the text unchanged. The quoted "42"
  // before the dash is never replaced.
  const Case cases[] = {
      {D::AutomationChanged{{"42"}, "42"}, "~ Automation changed: \"42\" — 42", &*from, &*into,
       "~ Automation changed: \"42\" — Cutoff"},
      {D::AutomationChanged{{"42"}, "42"}, "~ Automation changed: \"42\" — 42", &*into, &*from,
       "~ Automation changed: \"42\" — Volume"},
      {D::AutomationLaneRemoved{{"1"}, "43"}, "- Automation removed: \"Bass\" — 43", &*from, &*into,
       "- Automation removed: \"Bass\" — Pan"},
      {D::AutomationChanged{{"1"}, "44"}, "~ Automation changed: \"Bass\" — 44", &*from, &*into,
       "~ Automation changed: \"Bass\" — 44"},
      {D::AutomationChanged{{"1"}, "x42"}, "~ Automation changed: \"Bass\" — x42", &*from, &*into,
       "~ Automation changed: \"Bass\" — x42"},
      {D::AutomationChanged{{"1"}, "42"}, "~ Automation changed: \"Bass\" — 42", nullptr, nullptr,
       "~ Automation changed: \"Bass\" — 42"},
      {D::TrackRenamed{{"42"}, "a", "b"}, "~ Track renamed: 42 — 42", &*from, &*into,
       "~ Track renamed: 42 — 42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(label_automation_summary(c.summary, c.delta, c.own, c.other), c.want);
  }
}

}  // namespace
}  // namespace tarno::handlers::merge
