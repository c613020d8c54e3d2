// The whole-file merge, resolve, merge_pending and merge_abort on a real
// project repository in a temp folder: what each kind of change on either side
// becomes, what reaches the project folder, and that nothing the musician
// saved is ever written over or lost.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config.hpp"
#include "fixtures/project_fixture.hpp"
#include "fixtures/replies.hpp"
#include "handlers/merge.hpp"
#include "pipeline.hpp"
#include "merge/merge.hpp"
#include "scopes.hpp"

namespace tarno::handlers::merge {
namespace {

namespace fs = std::filesystem;
namespace cmd = models::commands;
using models::Response;
using models::ResolutionChoice;
using tarno::testing::error_text;
using tarno::testing::read_file;
using tarno::testing::write_file;

// Wraps the merge handlers around ProjectTest's repository (`repo_`, `dir_`, `state_`), with each
// call aimed at repo "Proj". Branches and saves are built through git calls, while files in the
// project folder are written separately, so a test can make disk and history disagree.
class MergeCommands : public tarno::testing::ProjectTest {
 protected:
  // `git cat-file -e` exits with 0 only when the object exists, so has("into:D.als") tells whether
  // D.als is in into's tree.
  bool has(const std::string& spec) {
    return testing::run_git(dir_, "cat-file -e " + spec).status == 0;
  }
  std::string show(const std::string& spec) {
    // The spec is split at its first ':'. "song/Demo.als/main:Demo.als" reads path "Demo.als" at
    // ref "song/Demo.als/main". A failed read yields an empty string.
    auto bytes = git::read_file_at_ref(*repo_, spec.substr(0, spec.find(':')), spec.substr(spec.find(':') + 1));
    EXPECT_TRUE(bytes) << spec;
    return bytes ? *bytes : "";
  }
  // Gives the space-separated parent hashes of rev's commit; a merge commit lists into's previous
  // tip first, then the merged tip.
  std::string parents(const std::string& rev) { return git("log -1 --format=%P " + rev); }

  void branch(const std::string& name, const std::string& from = "main") {
    auto made = git::create_branch_from(*repo_, name, from);
    ASSERT_TRUE(made) << made.error().message();
  }
  // A save committed onto `branch` (and not written to disk).
  std::string commit(const std::string& branch, const std::string& file, const std::string& bytes) {
    // Returns the new tip's hex, or an empty string after a recorded failure.
    auto tip = git::commit_bytes_to_branch(*repo_, branch, file, bytes, "save", std::nullopt);
    EXPECT_TRUE(tip) << tip.error().message();
    return tip ? tip->hex() : "";
  }
  void remove(const std::string& branch, const std::string& file) {
    auto tip = git::remove_entry_from_branch(*repo_, branch, file, "delete", std::nullopt);
    ASSERT_TRUE(tip) << tip.error().message();
  }
  Response merge(const std::string& from, const std::string& into,
                 std::optional<std::string> file = std::nullopt) {
    // Without `file` whole branches are merged; with a file, the names pick that song's
    // variations, as FileNamesPickTheSongsVariations shows.
    return handle_merge(*state_, cmd::Merge{.repo = "Proj", .from = from, .into = into, .file = file});
  }
  Response resolve(const std::string& id, ResolutionChoice choice) {
    return handle_resolve(*state_, cmd::Resolve{.repo = "Proj", .conflict_id = id, .choice = choice});
  }
  // Returns an empty state when the reply is not a pending state. Tests test `.from` to learn
  // whether a merge is pending.
  models::replies::MergePendingState pending(const std::string& repo = "Proj") {
    auto reply = handle_merge_pending(*state_, cmd::MergePending{.repo = repo});
    auto* state = std::get_if<models::replies::MergePendingState>(&reply.kind);
    EXPECT_TRUE(state) << error_text(reply);
    return state ? *state : models::replies::MergePendingState{};
  }
  static models::replies::MergeResult result(const Response& reply) {
    auto* r = std::get_if<models::replies::MergeResult>(&reply.kind);
    EXPECT_TRUE(r) << error_text(reply);
    return r ? *r : models::replies::MergeResult{};
  }
  static std::vector<std::string> ids(const std::vector<models::MergeConflict>& conflicts) {
    std::vector<std::string> out;
    for (const auto& c : conflicts) out.push_back(c.id.text);
    return out;
  }

  // Base A, B, C, D on both branches; then from changes B, deletes C and (with
  // takes) changes A and adds E; into changes B and deletes D.
  void diverge(bool takes = true) {
    branch("base");
    // Each base file holds "base " and its own name, for example "base B.als", which the conflicts
    // later report as the base side.
    for (const char* f : {"A.als", "B.als", "C.als", "D.als"}) commit("base", f, std::string("base ") + f);
    branch("from", "base");
    branch("into", "base");
    if (takes) commit("from", "A.als", "from A");
    commit("from", "B.als", "from B");
    remove("from", "C.als");
    if (takes) commit("from", "E.als", "from E");
    commit("into", "B.als", "into B");
    remove("into", "D.als");
    // Taken after every commit of from, so parent checks can compare against from's final tip.
    from_tip_ = git("rev-parse from");
  }

  std::string from_tip_;
};

TEST_F(MergeCommands, EachKindOfChangeBecomesItsOutcome) {
  diverge();
  const std::string into_before = git("rev-parse into");
  // Subscribing before the merge lets the test catch the event the merge sends.
  auto events = state_->events.subscribe();
  ASSERT_TRUE(events);
  const auto reply = result(merge("from", "into"));
  const auto sent = events->take().items;
  ASSERT_EQ(sent.size(), 1u);
  // Exactly one event is sent, and it carries the same conflicts as the reply.
  EXPECT_EQ(sent[0], (models::Event{models::events::ConflictFound{"Proj", reply.conflicts}}));
  // The two auto-merged files are A and E, changed or added on from alone.
  EXPECT_EQ(reply.auto_merged, 2u);
  EXPECT_EQ(reply.degrade_reason, "both variations changed these files");
  EXPECT_TRUE(reply.skipped.empty());
  EXPECT_EQ(ids(reply.conflicts), (std::vector<std::string>{"B.als", "C.als"}));
  // B: both changed bytes that are no sets: one whole-file conflict.
  EXPECT_EQ(reply.conflicts[0], tarno::merge::coarse_conflict("B.als", models::TrackId{"unknown"},
                                                              "base B.als", "from B", "into B"));
  // C is deleted on from and unchanged on into, so it becomes a deletion conflict rather than
  // being taken silently.
  EXPECT_EQ(reply.conflicts[1], tarno::merge::coarse_deletion_conflict("C.als", "base C.als", "base C.als"));

  // A and E taken over, each as a merge commit with from's tip as second parent.
  EXPECT_EQ(show("into:A.als"), "from A");
  EXPECT_EQ(show("into:E.als"), "from E");
  EXPECT_EQ(show("into:B.als"), "into B");
  EXPECT_FALSE(has("into:D.als"));  // deleted on into, unchanged on from: stays deleted
  // The log lists newest first: A was taken over first, then E.
  EXPECT_EQ(git("log --first-parent --format=%s " + into_before + "..into"),
            "merge from→into: auto-take E.als\nmerge from→into: auto-take A.als");
  // The first auto-take commit records from's tip as its second parent.
  EXPECT_EQ(parents("into~1"), into_before + " " + from_tip_);
  // The second auto-take has into~1 as its only parent, since from's tip is already an ancestor.
  EXPECT_EQ(parents("into"), git("rev-parse into~1"));  // from is merged already

  const auto open = pending();
  EXPECT_EQ(open.from, "from");
  EXPECT_EQ(open.into, "into");
  EXPECT_EQ(open.conflicts, reply.conflicts);
  EXPECT_EQ(open.reason, "both variations changed these files");
  // Checks that the repository has no corrupt objects after the merge.
  testing::expect_fsck_clean(dir_);
}

TEST_F(MergeCommands, NothingToMergeLeavesNoPendingMerge) {
  diverge();
  // Merging a branch into itself has nothing to take, sets no degrade reason and leaves nothing
  // pending.
  auto same = result(merge("from", "from"));
  EXPECT_TRUE(same.conflicts.empty());
  EXPECT_EQ(same.auto_merged, 0u);
  EXPECT_FALSE(same.degrade_reason);
  EXPECT_FALSE(pending().from);
}

TEST_F(MergeCommands, ResolveSettlesOneFileAtATime) {
  // Without takes, A and E are not changed on from, so the merge has only the conflicts on B and
  // C.
  diverge(false);
  ASSERT_EQ(result(merge("from", "into")).conflicts.size(), 2u);
  const std::string into_before = git("rev-parse into");

  // TakeLeft keeps from's side; the commit message names 'from'.
  ASSERT_EQ(error_text(resolve("B.als", ResolutionChoice::TakeLeft)), "<not an error: ok>");
  EXPECT_EQ(show("into:B.als"), "from B");
  EXPECT_EQ(git("log -1 --format=%s into"), "merge resolve 'B.als': kept 'from'");
  // The resolve commit is a merge commit with from's tip as its second parent.
  EXPECT_EQ(parents("into"), into_before + " " + from_tip_);
  EXPECT_EQ(ids(pending().conflicts), std::vector<std::string>{"C.als"});

  // C was deleted on from: taking the left side deletes it from into too.
  ASSERT_EQ(error_text(resolve("C.als", ResolutionChoice::TakeLeft)), "<not an error: ok>");
  EXPECT_FALSE(has("into:C.als"));
  EXPECT_EQ(git("log -1 --format=%s into"), "merge resolve 'C.als': kept 'from'");
  // Settling the last conflict removes the pending merge, so a further resolve reports that none
  // is pending.
  EXPECT_FALSE(pending().from);  // the last file settled the merge

  EXPECT_EQ(error_text(resolve("C.als", ResolutionChoice::TakeLeft)), "No pending merge for repo 'Proj'");
  testing::expect_fsck_clean(dir_);
}

TEST_F(MergeCommands, ResolveRefusalsChangeNothing) {
  diverge();
  ASSERT_TRUE(std::holds_alternative<models::replies::MergeResult>(merge("from", "into").kind));
  const std::string tip = git("rev-parse into");
  // A was auto-taken and is no conflict, and "../B.als" matches no pending conflict; neither
  // refusal moves into.
  EXPECT_EQ(error_text(resolve("A.als", ResolutionChoice::TakeLeft)),
            "No pending conflict for file 'A.als' in repo 'Proj'");
  EXPECT_EQ(error_text(resolve("../B.als", ResolutionChoice::TakeLeft)),
            "No pending conflict for file '../B.als' in repo 'Proj'");
  EXPECT_EQ(git("rev-parse into"), tip);
  EXPECT_EQ(pending().conflicts.size(), 2u);
}

// A save of into's made after the merge began stays its song: keeping
// into's side keeps that save; a side that would replace it is asked again
// against it, and taken once asked.
TEST_F(MergeCommands, ASaveOnIntoAfterTheMergeBeganStaysTheSong) {
  // One way to answer B after into saved it again: `refused` is the expected message of a first
  // resolve that is refused, and a null means it resolves at once.
  struct Case {
    ResolutionChoice choice;
    const char* refused;  // the answer of the first resolve; none: it resolves
    const char* settled;  // into's B once resolved
  };
  const Case cases[] = {
      {ResolutionChoice::TakeRight, nullptr, "into B, saved later"},
      {ResolutionChoice::TakeLeft,
       "'B.als' was saved on 'into' after the merge began — that save is kept; resolve it again to "
       "finish the merge",
       "from B"},
      {ResolutionChoice::TakeBase,
       "'B.als' was saved on 'into' after the merge began — that save is kept; resolve it again to "
       "finish the merge",
       "base B.als"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(models::to_string(c.choice)));
    // Deleting the branches lets diverge rebuild them from main on each pass.
    testing::run_git(dir_, "branch -D base from into");
    diverge(false);
    // After scoping B.als to into, the file on disk is written to match into's committed B.
    scope_to("B.als", "into");
    write_file(dir_ / "B.als", "into B");
    ASSERT_EQ(result(merge("from", "into")).conflicts.size(), 2u);
    // A save of into made after the merge began; it moves into's tip and the disk to the newer
    // content.
    const std::string newer = commit("into", "B.als", "into B, saved later");
    write_file(dir_ / "B.als", "into B, saved later");

    // Replacing the newer save is refused once: into's tip and the disk keep it, and the conflict
    // is rebuilt with that save as into's side.
    if (c.refused != nullptr) {
      EXPECT_EQ(error_text(resolve("B.als", c.choice)), c.refused);
      EXPECT_EQ(git("rev-parse into"), newer);
      EXPECT_EQ(read_file(dir_ / "B.als"), "into B, saved later");
      // Still open, now against the save.
      EXPECT_EQ(ids(pending().conflicts), (std::vector<std::string>{"B.als", "C.als"}));
      EXPECT_EQ(pending().conflicts[0],
                tarno::merge::coarse_conflict("B.als", models::TrackId{"unknown"}, "base B.als", "from B",
                                              "into B, saved later"));
    }
    // The second resolve, or the first for TakeRight, goes through and writes the chosen side both
    // to into and to disk.
    ASSERT_EQ(error_text(resolve("B.als", c.choice)), "<not an error: ok>");
    EXPECT_EQ(show("into:B.als"), c.settled);
    EXPECT_EQ(read_file(dir_ / "B.als"), c.settled);
    // The resolve commit sits on the newer save, with from's tip as its second parent.
    EXPECT_EQ(parents("into"), newer + " " + from_tip_);
    EXPECT_EQ(ids(pending().conflicts), std::vector<std::string>{"C.als"});
    // Aborting clears the pending merge, which would otherwise refuse the next pass's merge.
    ASSERT_EQ(error_text(handle_merge_abort(*state_, cmd::MergeAbort{.repo = "Proj"})), "<not an error: ok>");
  }
}

TEST_F(MergeCommands, ResolveWritesTheScopedSongAndTrashesADeletedOne) {
  diverge();
  scope_to("B.als", "into");
  scope_to("C.als", "into");
  write_file(dir_ / "B.als", "into B");
  write_file(dir_ / "C.als", "base C.als");
  ASSERT_EQ(result(merge("from", "into")).conflicts.size(), 2u);

  ASSERT_EQ(error_text(resolve("B.als", ResolutionChoice::TakeLeft)), "<not an error: ok>");
  EXPECT_EQ(read_file(dir_ / "B.als"), "from B");
  // The written song is marked as the daemon's own write.
  EXPECT_TRUE(pipeline::is_self_write(*state_, dir_ / "B.als"));

  ASSERT_EQ(error_text(resolve("C.als", ResolutionChoice::TakeLeft)), "<not an error: ok>");
  // Taking from's deletion removes C.als from the project folder.
  EXPECT_FALSE(fs::exists(dir_ / "C.als"));
  // Moved away, not destroyed: TARNO_DIR points the Trash into the state folder.
  EXPECT_EQ(read_file(tmp_ / "state" / "trash" / "C.als"), "base C.als");
}

TEST_F(MergeCommands, AnUnrecordedSaveIsNeverWrittenOver) {
  diverge();
  scope_to("A.als", "into");
  // The disk now differs from into's committed A, so the merge is refused without moving into,
  // adding a pending merge or touching the file.
  write_file(dir_ / "A.als", "a save the history does not have yet");
  const std::string tip = git("rev-parse into");
  EXPECT_EQ(error_text(merge("from", "into")),
            "'A.als' has a save that is not recorded yet — try the merge again in a moment");
  EXPECT_EQ(git("rev-parse into"), tip);
  EXPECT_FALSE(pending().from);
  EXPECT_EQ(read_file(dir_ / "A.als"), "a save the history does not have yet");

  // Once the save is committed the merge goes through and writes the song.
  commit("into", "A.als", "a save the history does not have yet");
  write_file(dir_ / "A.als", "base A.als");
  commit("into", "A.als", "base A.als");
  ASSERT_EQ(result(merge("from", "into")).auto_merged, 2u);
  EXPECT_EQ(read_file(dir_ / "A.als"), "from A");

  // The same holds for resolve.
  scope_to("B.als", "into");
  // An unrecorded save of B makes resolve refuse too, leaving into, the disk and both conflicts as
  // they were.
  write_file(dir_ / "B.als", "unrecorded B");
  const std::string before = git("rev-parse into");
  EXPECT_EQ(error_text(resolve("B.als", ResolutionChoice::TakeLeft)),
            "'B.als' has a save that is not recorded yet, so nothing was resolved — the conflict stays open; "
            "resolve it again in a moment, once that save is recorded");
  EXPECT_EQ(git("rev-parse into"), before);
  EXPECT_EQ(read_file(dir_ / "B.als"), "unrecorded B");
  EXPECT_EQ(ids(pending().conflicts), (std::vector<std::string>{"B.als", "C.als"}));
}

// Empty content counts as a file: N, added empty on from, is auto-taken, and taking from's empty S
// writes a zero-byte file rather than deleting it.
TEST_F(MergeCommands, AnEmptySaveIsPresentNotAbsent) {
  branch("base");
  commit("base", "S.als", "base");
  branch("from", "base");
  branch("into", "base");
  commit("from", "S.als", "");
  commit("into", "S.als", "into");
  commit("from", "N.als", "");  // an empty file added only on from
  scope_to("S.als", "into");
  write_file(dir_ / "S.als", "into");

  const auto reply = result(merge("from", "into"));
  EXPECT_EQ(reply.auto_merged, 1u);
  EXPECT_TRUE(has("into:N.als"));
  EXPECT_EQ(show("into:N.als"), "");
  ASSERT_EQ(ids(reply.conflicts), std::vector<std::string>{"S.als"});

  ASSERT_EQ(error_text(resolve("S.als", ResolutionChoice::TakeLeft)), "<not an error: ok>");
  EXPECT_TRUE(has("into:S.als"));
  EXPECT_EQ(show("into:S.als"), "");
  ASSERT_TRUE(fs::exists(dir_ / "S.als"));
  EXPECT_EQ(fs::file_size(dir_ / "S.als"), 0u);
}

TEST_F(MergeCommands, PendingMergeBlocksNewMergesUntilAborted) {
  // With nothing pending, and for a repo that is not registered, the pending state is empty;
  // aborting then still succeeds.
  EXPECT_EQ(pending(), models::replies::MergePendingState{});
  EXPECT_EQ(pending("Not registered"), models::replies::MergePendingState{});
  EXPECT_EQ(error_text(handle_merge_abort(*state_, cmd::MergeAbort{.repo = "Proj"})), "<not an error: ok>");

  diverge();
  ASSERT_EQ(result(merge("from", "into")).conflicts.size(), 2u);
  const std::string tip = git("rev-parse into");
  // While conflicts are open, a new merge of the same repo is refused and into does not move.
  EXPECT_EQ(error_text(merge("from", "into")),
            "A merge is already in progress for 'Proj'. Resolve its conflicts first.");

  EXPECT_EQ(error_text(handle_merge_abort(*state_, cmd::MergeAbort{.repo = "Proj"})), "<not an error: ok>");
  EXPECT_EQ(pending(), models::replies::MergePendingState{});
  // Aborting drops the pending conflicts but keeps the commits already taken over.
  EXPECT_EQ(git("rev-parse into"), tip);  // what was taken over stays
  // The auto-takes recorded from as merged: merging it again finds nothing.
  const auto again = result(merge("from", "into"));
  EXPECT_TRUE(again.conflicts.empty());
  EXPECT_EQ(again.auto_merged, 0u);
}

TEST_F(MergeCommands, SongNamesThatAreNoPlainFileAreRefusedFirst) {
  diverge();
  const std::string tip = git("rev-parse into");
  // The last name is six bytes long with a NUL inside; constructing it with the length keeps the
  // bytes after the NUL.
  const std::vector<std::string> files = {"", ".", "..", "../Project/A.als", "a/b.als", std::string("A\0.als", 6)};
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    // Each name is refused with the same message before any merge work starts, so into's tip stays
    // put and nothing is pending.
    EXPECT_EQ(error_text(merge("from", "into", file)), "Invalid song file name: " + file);
  }
  EXPECT_EQ(git("rev-parse into"), tip);
  EXPECT_FALSE(pending().from);
}

TEST_F(MergeCommands, FileNamesPickTheSongsVariations) {
  branch("song/Demo.als/main");
  commit("song/Demo.als/main", "Demo.als", "base");
  branch("song/Demo.als/alt", "song/Demo.als/main");
  commit("song/Demo.als/alt", "Demo.als", "alt");
  // `rfind(prefix, 0) == 0` checks that the message starts with the prefix: "alt" alone does not
  // resolve to a branch.
  EXPECT_EQ(error_text(merge("alt", "main")).rfind("Cannot resolve 'alt': ", 0), 0u);
  // With the file named, "alt" and "main" resolve to song/Demo.als/alt and song/Demo.als/main, so
  // alt's save is taken over.
  EXPECT_EQ(result(merge("alt", "main", "Demo.als")).auto_merged, 1u);
  EXPECT_EQ(show("song/Demo.als/main:Demo.als"), "alt");
}

TEST_F(MergeCommands, AnUnusableMergeStateIsReported) {
  // Throwing inside `with` leaves the merge state lock poisoned, and the handlers then report that
  // instead of reading the state.
  EXPECT_THROW(state_->merges.with([](PendingMerges::Map&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(error_text(handle_merge_pending(*state_, cmd::MergePending{.repo = "Proj"})),
            "Merge state lock poisoned");
  EXPECT_EQ(error_text(handle_merge_abort(*state_, cmd::MergeAbort{.repo = "Proj"})),
            "Merge state lock poisoned");
  EXPECT_EQ(error_text(resolve("B.als", ResolutionChoice::TakeLeft)), "Merge state lock poisoned");
  // A merge still runs and reports; only nothing can be kept pending.
  diverge();
  // The merge itself still runs and returns its conflicts, though none of them can be kept
  // pending.
  EXPECT_EQ(result(merge("from", "into")).conflicts.size(), 2u);
}

}  // namespace
}  // namespace tarno::handlers::merge
