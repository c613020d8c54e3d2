// Song rename, song delete and the song graph on a real project repository in
// a temp folder, with a temp HOME, TARNO_DIR and XDG_DATA_HOME: everything
// keyed by the song's name moves or goes together, refusals change nothing,
// and the graph's lanes, order and limits.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "config.hpp"
#include "fixtures/log_capture.hpp"
#include "fixtures/project_fixture.hpp"
#include "fixtures/replies.hpp"
#include "git/git.hpp"
#include "handlers/repo.hpp"
#include "handlers/song_files.hpp"
#include "handlers/tracks.hpp"
#include "scopes.hpp"
#include "songs.hpp"
#include "pipeline.hpp"

namespace tarno::handlers::tracks {
namespace {

using tarno::testing::error_text;

namespace fs = std::filesystem;
using models::Response;
using models::commands::SongDelete;
using models::commands::SongGraph;
using models::commands::SongRename;
using tarno::testing::read_file;
using tarno::testing::write_file;

// Fixture that runs the rename and delete handlers against the project repository "Proj", with
// helpers to record saves on song variation branches and to tag commits by hex id.
class SongCommands : public tarno::testing::ProjectTest {
 protected:
  using ProjectTest::ProjectTest;
  // A song saved on disk and onto its variation `branch`, created from main when new.
  std::string save(const std::string& branch, const std::string& file, const std::string& bytes) {
    // A missing branch is created from "main" before the save, so the first save onto a variation
    // starts from main's commit. Later saves onto the same branch build on its own tip instead of
    // being re-forked.
    if (!has_ref("refs/heads/" + branch)) {
      auto made = git::create_branch_from(*repo_, branch, "main");
      // EXPECT rather than ASSERT because this helper returns a value. A failed branch creation is
      // reported, and the save is still attempted.
      EXPECT_TRUE(made) << made.error().message();
    }
    // The returned string is used by the tests as the commit id, compared against `git rev-parse`
    // of the branch.
    return ProjectTest::save(branch, file, bytes);
  }
  void tag(const std::string& name, const std::string& commit) {
    // The tag targets the commit whose hex id the caller passes. An unparsable id aborts only this
    // helper, through ASSERT in a void function.
    auto id = git::Oid::parse(commit);
    ASSERT_TRUE(id);
    auto made = git::create_tag_at(*repo_, name, *id, name);
    ASSERT_TRUE(made) << made.error().message();
  }

  // Every call targets repo "Proj". `to` is passed as typed: the tests show the handler trims it
  // and adds ".als", so "  Outro " becomes "Outro.als".
  Response rename(const std::string& file, const std::string& to) {
    return handle_song_rename(*state_, SongRename{.repo = "Proj", .file = file, .to = to});
  }
  Response remove(const std::string& file) {
    return handle_song_delete(*state_, SongDelete{.repo = "Proj", .file = file, .path = {}});
  }
};

// ---- Rename -------------------------------------------------------------------

TEST_F(SongCommands, RenameRefusalsChangeNothing) {
  // The tip is kept so the test can check, after every refusal, that the branch never moved.
  const std::string tip = save("song/Intro.als/main", "Intro.als", "intro");
  // "Taken" gets history whose file is then removed. A rename to "Taken" therefore reaches the
  // history check instead of failing first on an existing file.
  save("song/Taken.als/main", "Other.als", "taken");
  fs::remove(dir_ / "Other.als");
  // An untracked file on disk with the target's name, which drives the "already exists" refusal.
  write_file(dir_ / "Busy.als", "busy");
  scopes::ScopeState s;
  s.set_file_branch("Intro.als", "song/Intro.als/main");
  // The saved scope is compared, unchanged, after all the refusals.
  save_scope(s);

  struct Case {
    std::string file, to, want;
  };
  // The rows run from name validation (whitespace-only, '/', ':', an embedded NUL) to same-name,
  // missing source, a path outside the folder, an existing file and existing history. Each row
  // expects its exact error text.
  const Case cases[] = {
      {"Intro.als", "   ", "Song names can't be empty or contain '/' or ':'"},
      {"Intro.als", "a/b", "Song names can't be empty or contain '/' or ':'"},
      {"Intro.als", "Verse: 2", "Song names can't be empty or contain '/' or ':'"},
      {"Intro.als", std::string("Nul\0x", 5), "Song names can't be empty or contain '/' or ':'"},
      {"Intro.als", " Intro ", "That's already this song's name"},
      {"Gone.als", "New", "'Gone.als' is not on disk"},
      {"../Project/Intro.als", "New", "Invalid song file name: ../Project/Intro.als"},
      {"Intro.als", "Busy", "A file named 'Busy.als' already exists"},
      {"Intro.als", "Taken", "A song named 'Taken.als' already has history here"},
  };
  // SCOPED_TRACE labels a failing row with its target name. The NUL row's five-character string is
  // built with an explicit length, because the literal alone would stop at the NUL.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    EXPECT_EQ(error_text(rename(c.file, c.to)), c.want);
  }
  // After all refusals the file's bytes, the branch tip and the scope state must all be exactly as
  // before.
  EXPECT_EQ(read_file(dir_ / "Intro.als"), "intro");
  EXPECT_EQ(git("rev-parse song/Intro.als/main"), tip);
  EXPECT_EQ(scope(), s);
  // An unknown repo is refused before any song lookup.
  EXPECT_EQ(error_text(handle_song_rename(
                *state_, SongRename{.repo = "Nope", .file = "Intro.als", .to = "X"})),
            "Unknown repo: Nope");
}

TEST_F(SongCommands, RenameCarriesVariationsTagsHeadAndScope) {
  // Two variations of the same song. The file on disk ends holding the last save, "intro alt".
  const std::string main_tip = save("song/Intro.als/main", "Intro.als", "intro main");
  const std::string alt_tip = save("song/Intro.als/alt", "Intro.als", "intro alt");
  // "Intro2.als" shares the text "song/Intro" with the renamed song's refs. It checks that
  // matching is by the full song prefix and not by string start.
  save("song/Intro2.als/main", "Intro2.als", "a different song");
  tag("tarno/song/Intro.als/v1", main_tip);
  // The tag object's id is kept to check that the rename moves the same annotated tag rather than
  // making a new one.
  const std::string tag_object = git("rev-parse refs/tags/tarno/song/Intro.als/v1");
  // HEAD is put on a branch that the rename must carry, to check that HEAD follows it.
  ASSERT_EQ(git_repository_set_head(repo_.get(), "refs/heads/song/Intro.als/main"), 0);
  scopes::ScopeState s;
  s.set_file_branch("Intro.als", "song/Intro.als/alt");
  s.set_file_branch("Intro2.als", "song/Intro2.als/main");
  save_scope(s);

  // The reply reports the normalised new name: trimmed, with ".als" appended.
  auto reply = rename("Intro.als", "  Outro ");
  ASSERT_EQ(reply, Response(models::replies::SongRenamed{.from = "Intro.als", .to = "Outro.als"}))
      << error_text(reply);

  EXPECT_FALSE(fs::exists(dir_ / "Intro.als"));
  EXPECT_EQ(read_file(dir_ / "Outro.als"), "intro alt");
  // Both the vanished old path and the new one must be recorded as the daemon's own writes.
  EXPECT_TRUE(pipeline::is_self_write(*state_, dir_ / "Intro.als"));
  EXPECT_TRUE(pipeline::is_self_write(*state_, dir_ / "Outro.als"));

  // For each variation, the new branch gains one rename commit on top of the old tip. Its tree
  // holds only the new file name beside the two dot files, and its bytes are that variation's
  // save.
  for (const auto& [variation, old_tip, bytes] :
       {std::tuple{"main", main_tip, "intro main"}, std::tuple{"alt", alt_tip, "intro alt"}}) {
    SCOPED_TRACE(variation);
    const std::string branch = std::string("song/Outro.als/") + variation;
    EXPECT_FALSE(has_ref(std::string("refs/heads/song/Intro.als/") + variation));
    EXPECT_EQ(git("rev-parse " + branch + "^"), old_tip);
    EXPECT_EQ(git("log -1 --format=%s " + branch), "rename: Intro.als → Outro.als");
    EXPECT_EQ(git("ls-tree --name-only " + branch), ".gitattributes\n.gitignore\nOutro.als");
    EXPECT_EQ(git("show " + branch + ":Outro.als"), bytes);
  }
  // HEAD moves with its branch onto the new name.
  EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/song/Outro.als/main");
  EXPECT_TRUE(has_ref("refs/heads/song/Intro2.als/main"));  // another song's prefix is not ours

  EXPECT_FALSE(has_ref("refs/tags/tarno/song/Intro.als/v1"));
  // The new tag ref resolves to the very object the old one did.
  EXPECT_EQ(git("rev-parse refs/tags/tarno/song/Outro.als/v1"), tag_object);

  // The scope entry is re-keyed to the new name and keeps its variation. Another song's entry is
  // untouched, and the old name is recorded in prior_names.
  auto after = scope();
  EXPECT_FALSE(after.file_branches.contains("Intro.als"));
  EXPECT_EQ(after.file_branches.at("Outro.als"), "song/Outro.als/alt");
  EXPECT_EQ(after.file_branches.at("Intro2.als"), "song/Intro2.als/main");
  EXPECT_EQ(after.prior_names.at("Outro.als"), std::vector<std::string>{"Intro.als"});
  testing::expect_fsck_clean(dir_);
}

// Status keeps each song's newest version between replies; a renamed or
// deleted song's entry goes with the next reply instead of staying for good.
TEST_F(SongCommands, StatusKeepsNothingForSongsRenamedOrDeleted) {
  // Three songs, each saved on its own main with its own name as bytes.
  for (const std::string file : {"A.als", "B.als", "C.als"}) save("song/" + file + "/main", file, file);
  // Long after every write, so that the project's entries are kept too.
  const auto later = std::chrono::system_clock::now() + std::chrono::hours(1);
  using Song = std::pair<std::string, std::string>;
  (void)repo::handle_status(*state_, later);
  // Entries are (repo, file) pairs listed in name order.
  EXPECT_EQ(state_->song_versions.names(), (std::vector<Song>{{"Proj", "A.als"}, {"Proj", "B.als"}, {"Proj", "C.als"}}));
  // The rename must succeed; checking only the reply kind keeps the assertion short.
  ASSERT_TRUE(std::holds_alternative<models::replies::SongRenamed>(rename("A.als", "D").kind));
  const Response removed = remove("B.als");
  ASSERT_FALSE(std::holds_alternative<models::replies::Error>(removed.kind)) << error_text(removed);
  (void)repo::handle_status(*state_, later);
  EXPECT_EQ(state_->song_versions.names(), (std::vector<Song>{{"Proj", "C.als"}, {"Proj", "D.als"}}));
  // Work trees are kept per repo, so the rename and delete leave one entry.
  EXPECT_EQ(state_->work_trees.names(), std::vector<std::string>{"Proj"});
}

TEST_F(SongCommands, RenameWhoseBranchMigrationFailsChangesNothing) {
  const std::string main_tip = save("song/Intro.als/main", "Intro.als", "intro main");
  const std::string alt_tip = save("song/Intro.als/alt", "Intro.als", "intro alt");
  tag("tarno/song/Intro.als/v1", main_tip);
  // HEAD sits on "alt", the variation whose move succeeds. Undoing that move must therefore also
  // restore HEAD.
  ASSERT_EQ(git_repository_set_head(repo_.get(), "refs/heads/song/Intro.als/alt"), 0);
  scopes::ScopeState s;
  s.set_file_branch("Intro.als", "song/Intro.als/main");
  save_scope(s);
  // Another program holds the lock of one new name: "alt" moves, "main" cannot.
  fs::create_directories(dir_ / ".git" / "refs" / "heads" / "song" / "Outro.als");
  write_file(dir_ / ".git" / "refs" / "heads" / "song" / "Outro.als" / "main.lock", "");

  // `rfind(prefix, 0) == 0` is a starts-with test; the rest of the message comes from git and is
  // not pinned.
  EXPECT_EQ(error_text(rename("Intro.als", "Outro")).rfind("Branch migration failed on 'song/Intro.als/main': ", 0), 0u);
  // Every step already taken is undone: file name and bytes, both old tips, no refs under the new
  // prefix, HEAD, the tag and the scope.
  EXPECT_EQ(read_file(dir_ / "Intro.als"), "intro alt");
  EXPECT_FALSE(fs::exists(dir_ / "Outro.als"));
  EXPECT_EQ(git("rev-parse song/Intro.als/main"), main_tip);
  EXPECT_EQ(git("rev-parse song/Intro.als/alt"), alt_tip);
  EXPECT_EQ(git("for-each-ref --format='%(refname)' refs/heads/song/Outro.als/"), "");
  EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/song/Intro.als/alt");
  EXPECT_TRUE(has_ref("refs/tags/tarno/song/Intro.als/v1"));
  EXPECT_EQ(scope(), s);
}

TEST_F(SongCommands, RenameTwiceKeepsPriorNamesNewestFirst) {
  save("song/A.als/main", "A.als", "a");
  // On a success reply, error_text returns this placeholder. Comparing to it asserts success and
  // shows the real error otherwise.
  ASSERT_EQ(error_text(rename("A.als", "B")), "<not an error: song_renamed>");
  // A target already ending in ".ALS" is kept as given, with no second extension, as the expected
  // "C.ALS" shows.
  ASSERT_EQ(error_text(rename("B.als", "C.ALS")), "<not an error: song_renamed>");
  auto s = scope();
  // Renames accumulate newest first on the current name. The intermediate name B.als keeps no
  // entry of its own.
  EXPECT_EQ(s.prior_names.at("C.ALS"), (std::vector<std::string>{"B.als", "A.als"}));
  EXPECT_FALSE(s.prior_names.contains("B.als"));
  EXPECT_EQ(git("show song/C.ALS/main:C.ALS"), "a");
}

// ---- Delete -------------------------------------------------------------------

TEST_F(SongCommands, DeleteMovesTheFileAndDropsHistoryWhileHeadIsOnIt) {
  // Two variations of Intro, one of Verse, tags on both songs, HEAD on Intro's main, and a prior
  // name. The delete must remove only Intro's refs and leave Verse's intact.
  const std::string tip = save("song/Intro.als/main", "Intro.als", "intro");
  save("song/Intro.als/alt", "Intro.als", "intro alt");
  save("song/Verse.als/main", "Verse.als", "verse");
  tag("tarno/song/Intro.als/v1", tip);
  tag("tarno/song/Verse.als/v1", git("rev-parse song/Verse.als/main"));
  ASSERT_EQ(git_repository_set_head(repo_.get(), "refs/heads/song/Intro.als/main"), 0);
  scopes::ScopeState s;
  s.set_file_branch("Intro.als", "song/Intro.als/alt");
  s.set_file_branch("Verse.als", "song/Verse.als/main");
  s.prior_names["Intro.als"] = {"Old.als"};
  save_scope(s);

  // LogCapture collects log lines so the trash destination can be checked.
  tarno::testing::LogCapture log;
  auto reply = remove("Intro.als");
  ASSERT_EQ(reply, Response(models::replies::SongDeleted{.file = "Intro.als"}))
      << error_text(reply);

  EXPECT_FALSE(fs::exists(dir_ / "Intro.als"));
  // The file goes to a trash folder under the state folder. It holds the last save, "intro alt".
  EXPECT_EQ(read_file(tmp_ / "state" / "trash" / "Intro.als"), "intro alt");
  // TARNO_DIR is set: the log names the folder the file went to, not the Trash.
  EXPECT_TRUE(log.has("Moved song to the state folder's trash repo=Proj file=Intro.als")) << log.text();
  EXPECT_TRUE(pipeline::is_self_write(*state_, dir_ / "Intro.als"));
  // With its branch deleted, HEAD is left detached at the same commit instead of dangling.
  EXPECT_EQ(git("rev-parse HEAD"), tip);  // detached where the branch was
  // `symbolic-ref -q` exits nonzero when HEAD is detached.
  EXPECT_NE(testing::run_git(dir_, "symbolic-ref -q HEAD").status, 0);
  EXPECT_FALSE(has_ref("refs/heads/song/Intro.als/main"));
  EXPECT_FALSE(has_ref("refs/heads/song/Intro.als/alt"));
  EXPECT_FALSE(has_ref("refs/tags/tarno/song/Intro.als/v1"));
  EXPECT_TRUE(has_ref("refs/heads/song/Verse.als/main"));
  EXPECT_TRUE(has_ref("refs/tags/tarno/song/Verse.als/v1"));
  auto after = scope();
  EXPECT_FALSE(after.file_branches.contains("Intro.als"));
  EXPECT_TRUE(after.file_branches.contains("Verse.als"));
  // prior_names of a deleted song are kept.
  EXPECT_EQ(after.prior_names.at("Intro.als"), std::vector<std::string>{"Old.als"});

  // A later song of the same name is trashed beside the first, not over it.
  write_file(dir_ / "Intro.als", "second intro");
  ASSERT_EQ(error_text(remove("Intro.als")), "<not an error: song_deleted>");
  EXPECT_EQ(read_file(tmp_ / "state" / "trash" / "Intro.als"), "intro alt");
  EXPECT_EQ(read_file(tmp_ / "state" / "trash" / "Intro 2.als"), "second intro");
}

// A song present only in the scope state, with no file on disk, is still deletable. Its refs and
// tag go, and no trash folder is created since nothing is moved.
TEST_F(SongCommands, DeleteOfASongOnlyInTheScopeStateDropsItsHistory) {
  const std::string tip = save("song/Intro.als/main", "Intro.als", "intro");
  tag("tarno/song/Intro.als/v1", tip);
  fs::remove(dir_ / "Intro.als");
  scopes::ScopeState s;
  s.set_file_branch("Intro.als", "song/Intro.als/main");
  save_scope(s);

  ASSERT_EQ(error_text(remove("Intro.als")), "<not an error: song_deleted>");
  EXPECT_FALSE(has_ref("refs/heads/song/Intro.als/main"));
  EXPECT_FALSE(has_ref("refs/tags/tarno/song/Intro.als/v1"));
  EXPECT_FALSE(scope().file_branches.contains("Intro.als"));
  EXPECT_FALSE(fs::exists(tmp_ / "state" / "trash"));
}

TEST_F(SongCommands, DeleteRefusesUnknownSongsAndPathsOutOfTheFolder) {
  // The file sits under tmp_ rather than in the project folder. It is what a path escaping the
  // folder would reach, and it must survive.
  write_file(tmp_ / "Outside.als", "not a song of this project");
  struct Case {
    std::string file, want;
  };
  // Each name that resolves outside the folder, and ".." itself, is refused by name validation. A
  // plain missing name is an unknown song.
  const Case cases[] = {
      {"Nothing.als", "Unknown song: Nothing.als"},
      {"../Outside.als", "Invalid song file name: ../Outside.als"},
      {"..", "Invalid song file name: .."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(error_text(remove(c.file)), c.want);
  }
  EXPECT_EQ(read_file(tmp_ / "Outside.als"), "not a song of this project");
  EXPECT_EQ(error_text(handle_song_delete(*state_,
                                          SongDelete{.repo = "Nope", .file = "A.als", .path = {}})),
            "Unknown repo: Nope");
}

TEST_F(SongCommands, DeleteKeepsHistoryThatAnotherSongSharesBySlug) {
  // The two names differ only in space versus hyphen yet map to one prefix, so both songs share
  // one branch.
  ASSERT_EQ(songs::song_prefix("My Song.als"), songs::song_prefix("My-Song.als"));
  const std::string branch = songs::song_prefix("My Song.als") + "main";
  save(branch, "My Song.als", "one");
  // The branch tip is the second file's save, which must survive.
  const std::string tip = save(branch, "My-Song.als", "two");
  scopes::ScopeState s;
  s.set_file_branch("My Song.als", branch);
  s.set_file_branch("My-Song.als", branch);
  save_scope(s);

  // Deleting one of the two sharing songs keeps the branch, because the other song's scope entry
  // still points at it.
  ASSERT_EQ(error_text(remove("My Song.als")), "<not an error: song_deleted>");
  EXPECT_FALSE(fs::exists(dir_ / "My Song.als"));
  EXPECT_EQ(git("rev-parse " + branch), tip);
  EXPECT_TRUE(scope().file_branches.contains("My-Song.als"));
}

// Without TARNO_DIR the file goes to the user trash under XDG_DATA_HOME (tmp_/data).
TEST_F(SongCommands, DeleteWithoutStateFolderUsesTheUserTrash) {
  save("song/Intro.als/main", "Intro.als", "intro");
  ::unsetenv("TARNO_DIR");  // the scope state now lives under HOME/.tarno
  scopes::ScopeState s;
  s.set_file_branch("Intro.als", "song/Intro.als/main");
  save_scope(s);

  ASSERT_EQ(error_text(remove("Intro.als")), "<not an error: song_deleted>");
  // The user trash follows the freedesktop layout. The file is placed in files/, and a .trashinfo
  // in info/ records its original absolute Path.
  EXPECT_EQ(read_file(tmp_ / "data" / "Trash" / "files" / "Intro.als"), "intro");
  EXPECT_NE(read_file(tmp_ / "data" / "Trash" / "info" / "Intro.als.trashinfo")
                .find("Path=" + (dir_ / "Intro.als").string() + "\n"),
            std::string::npos);
}

// ---- Graph --------------------------------------------------------------------

// Commits with chosen times and parents, written straight into the repository.
class SongGraphTest : public SongCommands {
 protected:
  using SongCommands::SongCommands;
  // Hundreds of commits per test; their durability is not what is tested here.
  void SetUp() override {
    // fsync is turned off before the base SetUp, so repository creation is unsynced too. It is
    // turned back on after the base TearDown, in mirror order.
    git::set_fsync(false);
    SongCommands::SetUp();
  }
  void TearDown() override {
    SongCommands::TearDown();
    git::set_fsync(true);
  }

  // Writes a commit whose tree holds only "Song.als", with author and committer time set to `time`
  // at offset 0. No ref is moved; callers point a branch at the returned hex id.
  std::string commit(std::int64_t time, const std::vector<std::string>& parents,
                     const std::string& message = "save") {
    git_signature* raw_sig = nullptr;
    EXPECT_EQ(git_signature_new(&raw_sig, "t", "t@t", time, 0), 0);
    git::SignaturePtr sig(raw_sig);
    git_treebuilder* raw_builder = nullptr;
    EXPECT_EQ(git_treebuilder_new(&raw_builder, repo_.get(), nullptr), 0);
    git::TreeBuilderPtr builder(raw_builder);
    git_oid blob, tree, id;
    // The counter makes every blob, and so every tree and commit, distinct even for equal times
    // and parents.
    const std::string bytes = "set " + std::to_string(++counter_);
    EXPECT_EQ(git_blob_create_from_buffer(&blob, repo_.get(), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(git_treebuilder_insert(nullptr, builder.get(), "Song.als", &blob, GIT_FILEMODE_BLOB),
              0);
    EXPECT_EQ(git_treebuilder_write(&tree, builder.get()), 0);
    git_tree* raw_tree = nullptr;
    EXPECT_EQ(git_tree_lookup(&raw_tree, repo_.get(), &tree), 0);
    git::TreePtr tree_ptr(raw_tree);
    // The CommitPtrs keep each parent alive until git_commit_create has read the raw pointer array
    // built beside them.
    std::vector<git::CommitPtr> owned;
    std::vector<const git_commit*> parent_ptrs;
    for (const auto& p : parents) {
      auto parsed = git::Oid::parse(p);
      git_commit* raw = nullptr;
      EXPECT_EQ(git_commit_lookup(&raw, repo_.get(), &parsed->raw()), 0);
      owned.emplace_back(raw);
      parent_ptrs.push_back(raw);
    }
    // The null update_ref leaves every ref alone, and the null encoding means the default UTF-8.
    EXPECT_EQ(
        git_commit_create(&id, repo_.get(), nullptr, sig.get(), sig.get(), nullptr, message.c_str(),
                          tree_ptr.get(), parent_ptrs.size(), parent_ptrs.data()),
        0);
    return git::Oid(id).hex();
  }
  // A chain of `count` commits on top of `parent` (none: a root), a minute apart.
  std::string chain(std::optional<std::string> parent, int count, std::int64_t start) {
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> parents;
      if (parent) parents.push_back(*parent);
      parent = commit(start + 60 * i, parents);
    }
    return *parent;
  }
  // Force is 1, so an existing branch is repointed. Tests rely on this to move "main" between
  // cases.
  void branch(const std::string& variation, const std::string& id) {
    auto parsed = git::Oid::parse(id);
    git_reference* raw = nullptr;
    const std::string name = "refs/heads/song/Song.als/" + variation;
    ASSERT_EQ(git_reference_create(&raw, repo_.get(), name.c_str(), &parsed->raw(), 1, "test"), 0);
    git_reference_free(raw);
  }
  // The branch as if made at `time`: its log's one entry says so.
  void branch_made_at(const std::string& variation, const std::string& id, std::int64_t time) {
    branch(variation, id);
    const std::string name = "refs/heads/song/Song.als/" + variation;
    git_reflog* raw = nullptr;
    ASSERT_EQ(git_reflog_read(&raw, repo_.get(), name.c_str()), 0);
    git::ReflogPtr log(raw);
    while (git_reflog_entrycount(log.get()) > 0) ASSERT_EQ(git_reflog_drop(log.get(), 0, 1), 0);
    git_signature* raw_sig = nullptr;
    ASSERT_EQ(git_signature_new(&raw_sig, "t", "t@t", time, 0), 0);
    git::SignaturePtr sig(raw_sig);
    ASSERT_EQ(git_reflog_append(log.get(), &git::Oid::parse(id)->raw(), sig.get(), "branch: made"), 0);
    ASSERT_EQ(git_reflog_write(log.get()), 0);
  }
  // Replaces the whole scope state with one entry for "Song.als". An empty branch name is also
  // passed by one test.
  void scope_to(const std::string& branch_name) {
    scopes::ScopeState s;
    s.set_file_branch("Song.als", branch_name);
    save_scope(s);
  }
  // An error reply fails the expectation and yields an empty graph, so the caller's later checks
  // fail instead of crashing. An absent n leaves the limit to the handler.
  models::replies::SongGraph graph(std::optional<std::uint64_t> n = std::nullopt,
                                   const std::string& file = "Song.als") {
    auto reply =
        handle_song_graph(*state_, SongGraph{.repo = "Proj", .file = file, .n = n, .path = {}});
    const auto* g = std::get_if<models::replies::SongGraph>(&reply.kind);
    EXPECT_NE(g, nullptr) << error_text(reply);
    return g ? *g : models::replies::SongGraph{};
  }
  // Node ids in reply order, which the tests show runs oldest first.
  static std::vector<std::string> ids(const models::replies::SongGraph& g) {
    std::vector<std::string> out;
    for (const auto& node : g.nodes) out.push_back(node.id);
    return out;
  }

  int counter_ = 0;
};

// The fork points: "alt" branches at c2 and "beta" at c1, below main's tip c3.
TEST_F(SongGraphTest, MainLaneOwnsSharedHistoryAndOtherLanesStartAtTheFork) {
  const std::string c1 = commit(1000, {});
  const std::string c2 = commit(2000, {c1});
  const std::string c3 = commit(4000, {c2});
  const std::string a1 = commit(3000, {c2});
  const std::string a2 = commit(5000, {a1});
  const std::string b1 = commit(3500, {c1});
  branch("main", c3);
  branch("alt", a2);
  branch("beta", b1);
  scope_to("song/Song.als/main");

  auto g = graph();
  // Per the comment, name order alt, beta, main has main swapped into slot 0. That puts alt last,
  // giving main, beta, alt.
  EXPECT_EQ(g.lanes,
            (std::vector<std::string>{"main", "beta", "alt"}));  // main swapped to the front
  EXPECT_EQ(g.current, "main");
  // Nodes are in time order: 1000, 2000, 3000, 3500, 4000, 5000.
  EXPECT_EQ(ids(g), (std::vector<std::string>{c1, c2, a1, b1, c3, a2}));
  // Shared c1 and c2 belong to main in lane 0. a1 and a2 are alt in lane 2, and b1 is beta in lane
  // 1.
  const std::vector<std::uint64_t> lanes_of = {0, 0, 2, 1, 0, 2};
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g.nodes[i].lane, lanes_of[i]);
    EXPECT_EQ(g.nodes[i].variation, g.lanes[lanes_of[i]]);
  }
  EXPECT_TRUE(g.nodes[4].is_tip);
  EXPECT_FALSE(g.nodes[1].is_tip);
  EXPECT_EQ(g.nodes[2].parents, std::vector<std::string>{c2});
  EXPECT_TRUE(g.nodes[0].parents.empty());
  // short_id is the first seven hex digits.
  EXPECT_EQ(g.nodes[0].short_id, c1.substr(0, 7));
  EXPECT_EQ(g.nodes[0].timestamp, 1000);
}

// One 45-commit branch. Absent n gives 40, 0 is raised to 1, 3 stays 3, and 500 returns all 45
// because the history is shorter than the cap.
TEST_F(SongGraphTest, LimitDefaultsToFortyAndStaysWithinOneAndTwoHundred) {
  const std::string tip = chain(std::nullopt, 45, 1000);
  branch("main", tip);
  scope_to("song/Song.als/main");
  struct Case {
    std::optional<std::uint64_t> n;
    std::size_t want;
  };
  const Case cases[] = {{std::nullopt, 40}, {0, 1}, {3, 3}, {500, 45}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n ? std::to_string(*c.n) : "absent");
    auto g = graph(c.n);
    ASSERT_EQ(g.nodes.size(), c.want);
    // The limit trims the oldest, so the last node is always the tip.
    EXPECT_EQ(g.nodes.back().id, tip);  // the newest are kept
  }

  // A second, unrelated branch brings the repository to 275 commits, and now the cap of 200 cuts
  // the request of 500.
  const std::string long_tip = chain(std::nullopt, 230, 100000);
  branch("long", long_tip);
  EXPECT_EQ(graph(500).nodes.size(), 200u);
}

// A history longer than the limit: the newest saves are drawn and the total
// counts them all, each save once whichever lanes reach it.
TEST_F(SongGraphTest, LongHistoryCountsEverySave) {
  // 250 shared commits, then 49 on main and 3 on alt: 250 + 49 + 3 = 302 distinct saves.
  const std::string fork = chain(std::nullopt, 250, 1000);
  const std::string main_tip = chain(fork, 49, 1000000);
  const std::string alt_tip = chain(fork, 3, 2000000);
  branch("main", main_tip);
  branch("alt", alt_tip);
  scope_to("song/Song.als/main");

  struct Case {
    std::optional<std::uint64_t> n;
    std::size_t drawn;
  };
  const Case cases[] = {{std::nullopt, 40}, {200, 200}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n ? std::to_string(*c.n) : "absent");
    auto g = graph(c.n);
    // The total counts the whole history, not just the drawn part, and counts shared commits once.
    EXPECT_EQ(g.total, 302u);
    EXPECT_EQ(g.saves, 302u);  // no registering commit among them
    ASSERT_EQ(g.nodes.size(), c.drawn);
    // alt's tip is newest, at 2000120 against main's 1002880, so it is the last node drawn.
    EXPECT_EQ(g.nodes.back().id, alt_tip);  // the newest are kept
  }

  // Both branches are repointed at one fresh 5-commit chain: one set of saves reached by two lanes
  // counts 5.
  const std::string short_tip = chain(std::nullopt, 5, 9000000);
  branch("main", short_tip);
  branch("alt", short_tip);
  EXPECT_EQ(graph().total, 5u);
  EXPECT_EQ(graph().nodes.size(), 5u);
}

TEST_F(SongGraphTest, WithoutItsOwnLaneTheLongestHistoryLeads) {
  const std::string root = commit(1000, {});
  // alt holds root plus 3 commits, while main and zeta hold root plus 1 each.
  branch("alt", chain(root, 3, 2000));
  branch("main", chain(root, 1, 2000));
  branch("zeta", chain(root, 1, 9000));
  // The scope names either another song or nothing, so Song.als has no current lane of its own.
  for (const std::string& scoped : {std::string("song/Other.als/main"), std::string()}) {
    SCOPED_TRACE(scoped);
    scope_to(scoped);
    auto g = graph();
    // alt has the longest history and leads, followed by the others in name order.
    EXPECT_EQ(g.lanes, (std::vector<std::string>{"alt", "main", "zeta"}));
    EXPECT_EQ(g.current, "alt");  // the lead lane, even though another song has a "main"
  }

  // Equal lengths: the later lane in name order leads.
  branch("alt", chain(root, 1, 20000));
  scope_to("song/Other.als/main");
  EXPECT_EQ(graph().lanes, (std::vector<std::string>{"zeta", "main", "alt"}));
}

// "idea" points at c1, which main already holds. idea gets a lane but no node, and c1 is drawn on
// main without a tip mark.
TEST_F(SongGraphTest, UnsavedVariationHasALaneButNoNode) {
  const std::string c1 = commit(1000, {});
  const std::string c2 = commit(2000, {c1});
  branch("main", c2);
  branch("idea", c1);
  scope_to("song/Song.als/main");
  auto g = graph();
  EXPECT_EQ(g.lanes, (std::vector<std::string>{"main", "idea"}));
  ASSERT_EQ(ids(g), (std::vector<std::string>{c1, c2}));
  EXPECT_EQ(g.nodes[0].lane, 0u);
  EXPECT_FALSE(g.nodes[0].is_tip);
}

TEST_F(SongGraphTest, MergesVersionsAndMessages) {
  // Leading and trailing spaces and the CR are expected to go, leaving only the first line "Fix".
  const std::string c1 = commit(1000, {}, "  Fix  \r\nmore text\n");
  const std::string side = commit(1500, {c1}, "side");
  const std::string merge = commit(2000, {c1, side}, "merge: alt");
  // A message with an invalid UTF-8 byte is expected to come back empty.
  const std::string odd = commit(3000, {merge}, std::string("bad \xff bytes\n"));
  branch("main", odd);
  scope_to("song/Song.als/main");
  tag("tarno/song/Song.als/first", c1);
  tag("tarno/song/Song.als/second", c1);
  // A tag of another song on the merge must not give it a version.
  tag("tarno/song/Other.als/foreign", merge);

  auto g = graph();
  // side is reached only as the merge's second parent, so it is not drawn.
  ASSERT_EQ(ids(g), (std::vector<std::string>{c1, merge, odd}));  // only first parents are followed
  EXPECT_EQ(g.nodes[0].message, "Fix");
  EXPECT_EQ(g.nodes[2].message, "");
  EXPECT_TRUE(g.nodes[1].is_merge);
  EXPECT_EQ(g.nodes[1].parents, (std::vector<std::string>{c1, side}));
  EXPECT_FALSE(g.nodes[1].version.has_value());

  // c1 carries two tags of this song; the version shown is the one list_tags gives last.
  // substr(20) strips the 20-character "tarno/song/Song.als/" prefix.
  std::string last_listed;
  auto tags = git::list_tags(*repo_);
  ASSERT_TRUE(tags);
  for (const auto& t : *tags)
    if (t.name.starts_with("tarno/song/Song.als/")) last_listed = t.name.substr(20);
  EXPECT_EQ(g.nodes[0].version, last_listed);
}

TEST_F(SongGraphTest, TheRepositorysFirstCommitIsNoSaveOfASongThatCameLater) {
  // The folder as registered, before the song was in it.
  const std::string init = git("rev-parse main");
  ASSERT_EQ(git("log -1 --format=%s main"), git::kInitMessage);
  const std::string tip = chain(init, 4, 5000);
  branch("main", tip);
  // A lane pointing at the init commit gets a lane but, like init itself, no node.
  branch("untouched", init);
  scope_to("song/Song.als/main");

  auto g = graph();
  EXPECT_EQ(g.lanes, (std::vector<std::string>{"main", "untouched"}));
  ASSERT_EQ(g.nodes.size(), 4u);  // four saves, not five
  EXPECT_EQ(g.total, 4u);
  EXPECT_EQ(graph(2).total, 4u);
  // The first save still lists init as its parent, though init is not drawn.
  EXPECT_EQ(g.nodes.front().parents, std::vector<std::string>{init});
  EXPECT_EQ(g.nodes.back().id, tip);
  for (const auto& node : g.nodes) EXPECT_NE(node.id, init);

  // A root commit of any other message is a save like the rest.
  const std::string other_root = commit(1000, {}, "save");
  branch("main", chain(other_root, 1, 2000));
  EXPECT_EQ(graph().nodes.size(), 2u);
}

// Each save sits on the variation it was made on: history two variations
// share belongs to the older one, whichever is current, and a restore on main
// that a newer variation grew from stays on main.
TEST_F(SongGraphTest, SharedSavesSitOnTheOldestVariationThatHoldsThem) {
  const std::string c1 = commit(1000, {});
  const std::string c2 = commit(2000, {c1});
  const std::string restore = commit(3000, {c2}, "restore: demo");
  const std::string c3 = commit(6000, {restore});
  const std::string a1 = commit(4000, {restore});
  const std::string a2 = commit(5000, {a1});
  // main is dated 900 and alt 3500, so main is the older and owns c1, c2 and restore, which alt
  // grew from.
  branch_made_at("main", c3, 900);
  branch_made_at("alt", a2, 3500);
  for (const std::string& scoped : {std::string("song/Song.als/alt"), std::string("song/Song.als/main")}) {
    SCOPED_TRACE(scoped);
    scope_to(scoped);
    auto g = graph();
    // The current variation takes slot 0, so the lanes swap with the scope while the owner of each
    // node stays the same.
    const std::uint64_t main_lane = scoped.ends_with("alt") ? 1 : 0;
    const std::uint64_t alt_lane = 1 - main_lane;
    ASSERT_EQ(ids(g), (std::vector<std::string>{c1, c2, restore, a1, a2, c3}));
    const std::vector<std::uint64_t> lanes_of = {main_lane, main_lane, main_lane, alt_lane, alt_lane, main_lane};
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(g.nodes[i].lane, lanes_of[i]);
    }
    EXPECT_EQ(g.total, 6u);
  }

  // A variation made before main took its first save (an album restore's
  // branch, made at a pinned save) is the older one of the two.
  branch_made_at("alt", a2, 500);
  scope_to("song/Song.als/main");
  auto g = graph();
  EXPECT_EQ(g.lanes, (std::vector<std::string>{"main", "alt"}));
  EXPECT_EQ(g.nodes[0].lane, 1u);
  EXPECT_EQ(g.nodes.back().lane, 0u);
}

// A song rename commits once per variation; those commits are no saves: not
// drawn, not counted, their tip and version marks carried by the save they
// renamed, and the edges go past them.
TEST_F(SongGraphTest, RenameCommitsAreNoSaves) {
  // main's history runs s1, s2, rename, s3. alt is a rename commit on s1 and holds nothing else.
  const std::string s1 = commit(1000, {});
  const std::string s2 = commit(2000, {s1});
  const std::string renamed = commit(3000, {s2}, "rename: Old.als → Song.als");
  const std::string s3 = commit(4000, {renamed});
  const std::string alt_renamed = commit(3000, {s1}, "rename: Old.als → Song.als");
  branch_made_at("main", s3, 900);
  branch_made_at("alt", alt_renamed, 1500);
  // The tag sits on alt's rename commit; it shows on s1, the save that commit renamed.
  tag("tarno/song/Song.als/take", alt_renamed);
  scope_to("song/Song.als/main");
  auto g = graph();
  ASSERT_EQ(ids(g), (std::vector<std::string>{s1, s2, s3}));
  EXPECT_EQ(g.total, 3u);
  // s3's edge skips its rename parent and goes to s2.
  EXPECT_EQ(g.nodes[2].parents, std::vector<std::string>{s2});
  EXPECT_TRUE(g.nodes[0].is_tip);  // alt's tip is its rename of s1
  EXPECT_EQ(g.nodes[0].version, "take");
  EXPECT_TRUE(g.nodes[2].is_tip);
  EXPECT_FALSE(g.nodes[1].is_tip);
}

// The card's "saved" time is that of the newest save, not of a rename or a
// merge made since; the latest change that the page diffs passes over
// renames only. A song Live never saved since its folder was registered
// gives the registration's time, marked as such.
TEST_F(SongGraphTest, SavedTimeIsTheNewestSaves) {
  // A file on disk makes the song appear in the status reply.
  write_file(dir_ / "Song.als", "set");
  // A root carrying the init message stands for the registered folder; over_registered is a save
  // on it.
  const std::string registered = commit(500, {}, std::string(git::kInitMessage));
  const std::string over_registered = commit(600, {registered});
  const std::string s1 = commit(1000, {});
  const std::string s2 = commit(2000, {s1});
  const std::string side = commit(2500, {s1});
  struct Case {
    const char* what;
    std::string tip;
    std::int64_t saved;
    std::string change;
    bool registration = false;
  };
  // renamed and renamed_twice sit on s2. merged is a merge over a rename. saved is a save over a
  // merge, built with an inner commit call for its parent.
  const std::string renamed = commit(3000, {s2}, "rename: Old.als → Song.als");
  const std::string renamed_twice = commit(3100, {renamed}, "rename: Song.als → Tune.als");
  const std::string merged = commit(4000, {renamed, side}, "merge alt→main: auto-take Song.als");
  const std::string saved = commit(5000, {commit(4500, {s2, side}, "merge alt→main: auto-take Song.als")});
  // Tracing cases: a rename shows s2's time and change. A merge over a rename keeps s2's time, but
  // its change is the merge, since only renames are passed over. The registration case gives 500
  // with the flag set.
  const Case cases[] = {
      {"a save", s2, 2000, s2},
      {"a rename", renamed, 2000, s2},
      {"two renames", renamed_twice, 2000, s2},
      {"a merge over a rename", merged, 2000, merged},
      {"a save over a merge", saved, 5000, saved},
      {"registered, never saved", registered, 500, registered, true},
      {"a save over the registration", over_registered, 600, over_registered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    branch("main", c.tip);
    scope_to("song/Song.als/main");
    // Status is called with its default time, unlike the calls that pass one.
    auto reply = repo::handle_status(*state_);
    const auto* status = std::get_if<models::replies::Status>(&reply.kind);
    ASSERT_NE(status, nullptr);
    ASSERT_EQ(status->repos.size(), 1u);
    const auto& songs = status->repos[0].file_states;
    auto song = std::find_if(songs.begin(), songs.end(), [](const auto& f) { return f.filename == "Song.als"; });
    ASSERT_NE(song, songs.end());
    EXPECT_EQ(song->last_saved, c.saved);
    EXPECT_EQ(song->last_change_commit, c.change);
    EXPECT_EQ(song->last_saved_is_registration, c.registration);
  }
}

// Through the real rename: the count and the drawing stay as they were, and
// a variation keeps its age under its new name.
TEST_F(SongGraphTest, ARealRenameLeavesTheCountAsItWas) {
  // Two saves on main and one on alt, made through the real save path before a real rename.
  save("song/Old.als/main", "Old.als", "one");
  save("song/Old.als/main", "Old.als", "two");
  save("song/Old.als/alt", "Old.als", "three");
  ProjectTest::scope_to("Old.als", "song/Old.als/main");
  auto before =
      handle_song_graph(*state_, SongGraph{.repo = "Proj", .file = "Old.als", .n = {}, .path = {}});
  const auto* was = std::get_if<models::replies::SongGraph>(&before.kind);
  ASSERT_NE(was, nullptr) << error_text(before);
  ASSERT_EQ(error_text(rename("Old.als", "Song.als")), "<not an error: song_renamed>");
  auto g = graph();
  EXPECT_EQ(g.total, was->total);
  EXPECT_EQ(g.total, 3u);
  // The rename's commits stay invisible: same ids, same total of 3.
  EXPECT_EQ(ids(g), ids(*was));

  git_reflog* raw = nullptr;
  ASSERT_EQ(git_reflog_read(&raw, repo_.get(), "refs/heads/song/Song.als/alt"), 0);
  git::ReflogPtr log(raw);
  ASSERT_GE(git_reflog_entrycount(log.get()), 3u);  // made, saved on, renamed
  // Reflog index 0 is the newest entry, so the last index is the oldest. It must not come from the
  // rename, or alt's age would restart at renaming.
  const std::string oldest = git_reflog_entry_message(git_reflog_entry_byindex(log.get(), git_reflog_entrycount(log.get()) - 1));
  EXPECT_EQ(oldest.find("renamed"), std::string::npos) << oldest;
}

// The folder as registered holding the song: where its tracking began, drawn
// and counted as its first state, reached by a version named before any save.
class SongGraphOfATrackedSet : public SongGraphTest {
 protected:
  // The project is registered with Song.als already in the folder, so the init commit holds the
  // song.
  SongGraphOfATrackedSet() : SongGraphTest(Songs{{"Song.als", "as found"}}) {}
};

TEST_F(SongGraphOfATrackedSet, TheFolderAsRegisteredIsTheSongsFirstState) {
  const std::string init = git("rev-parse main");
  ASSERT_EQ(git("log -1 --format=%s main"), git::kInitMessage);
  branch("main", init);
  scope_to("song/Song.als/main");
  tag("tarno/song/Song.als/as-found", init);
  auto g = graph();
  ASSERT_EQ(ids(g), std::vector<std::string>{init});
  EXPECT_EQ(g.total, 1u);
  // One node and a total of 1, but no saves: the registered state is counted and drawn but marked
  // registration.
  EXPECT_EQ(g.saves, 0u);  // tracked, never saved
  EXPECT_TRUE(g.nodes[0].registration);
  EXPECT_EQ(g.nodes[0].version, "as-found");
  EXPECT_TRUE(g.nodes[0].is_tip);

  // A time far past the present, so both saves come after registration.
  const std::string tip = chain(init, 2, 4'000'000'000);  // after the folder was registered
  branch("main", tip);
  g = graph();
  ASSERT_EQ(g.nodes.size(), 3u);
  EXPECT_EQ(g.nodes.front().id, init);
  EXPECT_TRUE(g.nodes.front().registration);
  EXPECT_FALSE(g.nodes[1].registration);
  EXPECT_EQ(g.nodes[1].parents, std::vector<std::string>{init});
  EXPECT_EQ(g.total, 3u);
  EXPECT_EQ(g.saves, 2u);
  // Drawn or not, the registering commit is no save.
  EXPECT_EQ(graph(1).saves, 2u);
}

TEST_F(SongGraphTest, EmptyAndUnknown) {
  // A set on disk that has no branch yet has an empty graph.
  write_file(dir_ / "Song.als", "set");
  // A file with no branch gives a graph with no nodes, no lanes and an empty current.
  auto empty = graph();
  EXPECT_TRUE(empty.nodes.empty());
  EXPECT_TRUE(empty.lanes.empty());
  EXPECT_EQ(empty.current, "");
  EXPECT_EQ(error_text(handle_song_graph(
                *state_, SongGraph{.repo = "Nope", .file = "Song.als", .n = {}, .path = {}})),
            "Unknown repo: Nope");
  // A name that is no song gets no graph, not that of a song it resembles.
  for (const std::string file : {"Ghost.als", "Song\x01.als", "HEAD"}) {
    EXPECT_EQ(error_text(handle_song_graph(
                  *state_, SongGraph{.repo = "Proj", .file = file, .n = {}, .path = {}})),
              "Unknown song: " + file);
  }
}

TEST_F(SongGraphTest, FirstParentDepthStopsAtTheCap) {
  // A five-commit first-parent chain. The cap bounds the count, so a cap of 3 gives 3 and 200
  // gives 5.
  const std::string tip = chain(std::nullopt, 5, 1000);
  auto id = git::Oid::parse(tip);
  auto c = git::read_commit_head(*repo_, *id);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(first_parent_depth(*repo_, *c, 200), 5u);
  EXPECT_EQ(first_parent_depth(*repo_, *c, 3), 3u);
}

}  // namespace
}  // namespace tarno::handlers::tracks
