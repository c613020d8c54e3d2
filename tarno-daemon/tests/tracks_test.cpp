// Variation and song-version commands on a real project repository in a temp
// folder, with a temp HOME and state folder: what lands on which branch, what is
// written to disk, the refusal texts in their order, and which song versions
// each variation sees.

#include "handlers/tracks.hpp"

#include <git2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.hpp"
#include "fixtures/project_fixture.hpp"
#include "fixtures/replies.hpp"
#include "handlers/projects.hpp"
#include "handlers/song_write.hpp"
#include "pipeline.hpp"
#include "scopes.hpp"
#include "songs.hpp"

namespace tarno::handlers::tracks {
namespace {

using tarno::testing::error_text;

namespace fs = std::filesystem;
namespace cmd = models::commands;
using models::Response;
using tarno::testing::read_file;
using tarno::testing::write_file;

// error_text turns a non-error reply into "<not an error: kind>". Comparing with kOk therefore
// asserts an Ok reply and, on failure, prints the actual error text.
const std::string kOk = "<not an error: ok>";
// Tail shared by refusals of names that have no usable character left once cleaned.
const std::string kNothingUsable = "it holds no character a name can use";

// The fixture project, addressed as "Proj", starts with two songs: Intro.als holding "intro-1" and
// Outro.als holding "outro-1".
class TrackCommands : public tarno::testing::ProjectTest {
 protected:
  TrackCommands() : ProjectTest({{"Intro.als", "intro-1"}, {"Outro.als", "outro-1"}}) {}

  void SetUp() override {
    ProjectTest::SetUp();
    // A fatal failure inside a helper only returns from that helper. SetUp checks after each step
    // and stops instead of going on with a half-built project.
    if (HasFatalFailure()) return;
    namespace_songs();
    if (HasFatalFailure()) return;
    ASSERT_EQ(scope().branch_for_file("Intro.als"), "song/Intro.als/main");
  }

  std::string scoped(const std::string& file) { return scope().branch_for_file(file); }
  // A commit onto a branch with a chosen committer time (Unix seconds).
  std::string commit_at(const std::string& branch, const std::string& file, const std::string& bytes,
                        git_time_t when) {
    // The commit is built with libgit2: the parent's tree is copied, the file is replaced by a
    // blob of bytes, and the branch ref is moved to the result. Version lists order by commit
    // time, so the tests use this to make the order certain, for example 1000 before 2000.
    auto parent = git::resolve_commit(*repo_, branch);
    EXPECT_TRUE(parent);
    git_tree* raw_tree = nullptr;
    git_commit_tree(&raw_tree, parent->get());
    git::TreePtr tree(raw_tree);
    git_oid blob;
    git_blob_create_from_buffer(&blob, repo_.get(), bytes.data(), bytes.size());
    git_treebuilder* raw_builder = nullptr;
    git_treebuilder_new(&raw_builder, repo_.get(), tree.get());
    git::TreeBuilderPtr builder(raw_builder);
    git_treebuilder_insert(nullptr, builder.get(), file.c_str(), &blob, GIT_FILEMODE_BLOB);
    git_oid tree_id;
    git_treebuilder_write(&tree_id, builder.get());
    git_tree* raw_new_tree = nullptr;
    git_tree_lookup(&raw_new_tree, repo_.get(), &tree_id);
    git::TreePtr new_tree(raw_new_tree);
    git_signature* raw_sig = nullptr;
    git_signature_new(&raw_sig, "t", "t@t", when, 0);
    git::SignaturePtr sig(raw_sig);
    // The branch's current tip is the only parent, keeping history linear.
    const git_commit* parents[] = {parent->get()};
    git_oid id;
    const std::string ref = "refs/heads/" + branch;
    // Passing the ref name lets git_commit_create move the branch in the same call.
    EXPECT_EQ(git_commit_create(&id, repo_.get(), ref.c_str(), sig.get(), sig.get(), nullptr, "timed",
                                new_tree.get(), 1, parents),
              0);
    return git::Oid(id).hex();
  }
  // An unchanged count proves that a refused command committed nothing.
  int commit_count(const std::string& branch) { return std::stoi(git("rev-list --count " + branch)); }

  // Each wrapper addresses the project by its name "Proj" with an empty path. Tests that address
  // it by folder call the handler directly.
  Response branch_track(const std::string& file, const std::string& name) {
    return handle_branch_track(*state_, cmd::BranchTrack{.repo = "Proj", .file = file, .name = name, .path = {}});
  }
  Response checkout_track(const std::string& file, const std::string& branch) {
    return handle_checkout_track(*state_,
                                 cmd::CheckoutTrack{.repo = "Proj", .file = file, .branch = branch, .path = {}});
  }
  Response variation_list(const std::string& file, const std::string& repo = "Proj") {
    return handle_variation_list(*state_, cmd::VariationList{.repo = repo, .file = file, .path = {}});
  }
  Response variation_delete(const std::string& file, const std::string& name) {
    return handle_variation_delete(*state_,
                                   cmd::VariationDelete{.repo = "Proj", .file = file, .name = name, .path = {}});
  }
  Response variation_rename(const std::string& file, const std::string& from, const std::string& to) {
    return handle_variation_rename(
        *state_, cmd::VariationRename{.repo = "Proj", .file = file, .from = from, .to = to, .path = {}});
  }
  Response version_create(const std::string& file, const std::string& name,
                          std::optional<std::string> message = std::nullopt) {
    return handle_song_version_create(
        *state_, cmd::SongVersionCreate{.repo = "Proj", .file = file, .name = name, .message = message, .path = {}});
  }
  // A reply other than Tags records a failure with its error text and yields an empty list.
  std::vector<models::TagInfo> version_list(const std::string& file) {
    auto reply = handle_song_version_list(*state_, cmd::SongVersionList{.repo = "Proj", .file = file, .path = {}});
    const auto* tags = std::get_if<models::replies::Tags>(&reply.kind);
    EXPECT_NE(tags, nullptr) << error_text(reply);
    return tags ? tags->tags : std::vector<models::TagInfo>{};
  }
  std::vector<std::string> version_names(const std::string& file) {
    std::vector<std::string> names;
    for (const auto& tag : version_list(file)) names.push_back(tag.name);
    return names;
  }
  Response version_restore(const std::string& file, const std::string& name) {
    return handle_song_version_restore(
        *state_, cmd::SongVersionRestore{.repo = "Proj", .file = file, .name = name, .path = {}});
  }
  Response version_delete(const std::string& file, const std::string& name) {
    return handle_song_version_delete(
        *state_, cmd::SongVersionDelete{.repo = "Proj", .file = file, .name = name, .path = {}});
  }

};

// ---- song_branches and variation arguments ----------------------------------

TEST_F(TrackCommands, SongBranchesListsOnlyThatSongsVariationsWithTips) {
  // song/Intro.als.old/main shares the text "song/Intro.als" but belongs to another song. Only
  // branches under "song/Intro.als/" may be listed, sorted by name, each with its tip commit id.
  git("branch song/Intro.als/alt song/Intro.als/main");
  git("branch song/Intro.als.old/main song/Intro.als/main");  // another song whose slug extends this one
  auto branches = song_branches(*repo_, "Intro.als");
  ASSERT_TRUE(branches) << branches.error().message();
  EXPECT_EQ(*branches, (std::vector<SongBranch>{
                           {.name = "song/Intro.als/alt", .tip = git("rev-parse song/Intro.als/alt")},
                           {.name = "song/Intro.als/main", .tip = git("rev-parse song/Intro.als/main")},
                       }));
  // An unknown song is no error; the list is just empty.
  auto none = song_branches(*repo_, "Nothing.als");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// A bare name is placed under the song's prefix, and a text starting with "song/" is kept only
// inside this song's own prefix. "Song/x" differs in case, so it counts as bare and is nested as
// song/Intro.als/Song/x.
TEST_F(TrackCommands, VariationArgumentsAreFullNamesOnlyInsideTheSongsOwnPrefix) {
  const std::string kOtherSong = "a name beginning with \"song/\" must name one of this song's variations";
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"alt", "song/Intro.als/alt"},
      {"song/Intro.als/x", "song/Intro.als/x"},
      {"Song/x", "song/Intro.als/Song/x"},
      // Another song's branch, a bare prefix, or a name that cleans to nothing.
      {"song/Outro.als/x", "Invalid variation name: song/Outro.als/x — " + kOtherSong},
      {"song/", "Invalid variation name: song/ — " + kOtherSong},
      {"song/Intro.als/", "Invalid variation name: song/Intro.als/ — " + kNothingUsable},
      {"***", "Invalid variation name: *** — " + kNothingUsable},
      // Cut at the NUL, each would name another variation.
      {std::string("song/Intro.als/alt\0x", 20), "Invalid variation name: it holds a NUL character"},
      {std::string("alt\0x", 5), "Invalid variation name: it holds a NUL character"},
  };
  // The lengths 20 and 5 make each std::string keep the NUL and the "x" after it; the char-pointer
  // constructor alone would stop at the NUL.
  for (const auto& c : cases) {
    auto resolved = songs::resolve_variation("Intro.als", c.text);
    // Either the resolved branch or the error message is compared with one expected text, so
    // success and refusal cases share one table.
    EXPECT_EQ(resolved ? *resolved : resolved.error().message(), c.expected) << c.text;
  }
}

// ---- branch_track -----------------------------------------------------------

TEST_F(TrackCommands, BranchTrackAutoSavesThenBranchesFromTheSavedTip) {
  // The disk copy differs from main's tip. Branching first commits it to main as an auto-save,
  // then creates the new branch at that commit. The name is trimmed and its inner space becomes
  // "-": "  Chorus idea  " gives Chorus-idea. Only Intro.als's scope moves.
  write_file(dir_ / "Intro.als", "intro-unsaved");
  ASSERT_EQ(error_text(branch_track("Intro.als", "  Chorus idea  ")), kOk);
  EXPECT_EQ(git("log -1 --format=%s song/Intro.als/main"), "auto-save before branch");
  EXPECT_EQ(git("show song/Intro.als/main:Intro.als"), "intro-unsaved");
  EXPECT_EQ(git("rev-parse song/Intro.als/Chorus-idea"), git("rev-parse song/Intro.als/main"));
  EXPECT_EQ(scoped("Intro.als"), "song/Intro.als/Chorus-idea");
  EXPECT_EQ(read_file(dir_ / "Intro.als"), "intro-unsaved");  // the file is not rewritten
  EXPECT_EQ(scoped("Outro.als"), "song/Outro.als/main");

  // Nothing new on disk: no auto-save commit.
  const int before = commit_count("song/Intro.als/Chorus-idea");
  // The disk still matches the Chorus-idea tip, so branching again must add no auto-save commit.
  // The count is taken on Chorus-idea because that is now the current variation.
  ASSERT_EQ(error_text(branch_track("Intro.als", "second")), kOk);
  EXPECT_EQ(commit_count("song/Intro.als/Chorus-idea"), before);
}

TEST_F(TrackCommands, BranchTrackRefusals) {
  // Every character of " *?: " is dropped when cleaned, so the name is refused and the scope stays
  // on main.
  EXPECT_EQ(error_text(branch_track("Intro.als", " *?: ")),
            "Invalid variation name:  *?:  — " + kNothingUsable);
  EXPECT_EQ(scoped("Intro.als"), "song/Intro.als/main");

  // A name taken, or one that would nest with a taken one, is refused in
  // words before anything is written.
  git("branch song/Intro.als/alt song/Intro.als/main");
  git("branch song/Intro.als/drums/take song/Intro.als/main");
  // The disk now differs from main, so an auto-save would add a commit. The unchanged count below
  // shows each refusal comes before that step.
  write_file(dir_ / "Intro.als", "intro-2");
  const int before = commit_count("song/Intro.als/main");
  struct Case {
    const char* name;
    const char* refusal;
  };
  // Names are trimmed before the check, so " alt " clashes with alt. alt/2 cannot sit beside the
  // branch alt, nor drums beside drums/take, because git cannot hold a ref and another ref nested
  // under it.
  const Case cases[] = {
      {"alt", "A variation named 'alt' already exists"},
      {" alt ", "A variation named 'alt' already exists"},
      {"alt/2", "A variation named 'alt' already exists, so none can be named 'alt/2'"},
      {"drums", "A variation named 'drums/take' already exists, so none can be named 'drums'"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(branch_track("Intro.als", c.name)), c.refusal) << c.name;
  EXPECT_EQ(commit_count("song/Intro.als/main"), before);
  EXPECT_EQ(scoped("Intro.als"), "song/Intro.als/main");

  // An unknown project name is refused, quoting the name.
  EXPECT_EQ(error_text(handle_branch_track(*state_, cmd::BranchTrack{.repo = "Nope", .file = "Intro.als",
                                                                      .name = "x", .path = {}})),
            "Unknown repo: Nope");
}

// With no file on disk there is nothing to auto-save. The variation starts at main's current tip,
// and main itself does not move.
TEST_F(TrackCommands, BranchTrackOfAMissingFileBranchesFromTheCurrentTip) {
  fs::remove(dir_ / "Intro.als");
  const std::string tip = git("rev-parse song/Intro.als/main");
  ASSERT_EQ(error_text(branch_track("Intro.als", "alt")), kOk);
  EXPECT_EQ(git("rev-parse song/Intro.als/alt"), tip);
  EXPECT_EQ(git("rev-parse song/Intro.als/main"), tip);
  EXPECT_EQ(scoped("Intro.als"), "song/Intro.als/alt");
}

// The test holds the project's lock from repo_lock while a worker branches the song, addressing
// the project by its folder instead of "Proj". The branch must be absent after 200 ms and present
// once the lock is released, so both forms of address wait on the same lock.
TEST_F(TrackCommands, ChangingCommandsWaitForTheProjectLock) {
  auto lock = state_->repo_lock("Proj");
  std::unique_lock held(*lock);
  Response reply;
  // Addressed by folder: still the project's one lock.
  std::thread worker([&] {
    reply = handle_branch_track(
        *state_, cmd::BranchTrack{.repo = dir_.string(), .file = "Intro.als", .name = "alt", .path = {}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(has_ref("refs/heads/song/Intro.als/alt"));
  held.unlock();
  worker.join();
  EXPECT_EQ(error_text(reply), kOk);
  EXPECT_TRUE(has_ref("refs/heads/song/Intro.als/alt"));
}

// ---- checkout_track ---------------------------------------------------------

TEST_F(TrackCommands, CheckoutTrackSavesCurrentWorkThenWritesTheTarget) {
  // Setup: alt is the current variation, main has a newer save intro-main-2, the disk holds
  // unsaved alt work, and the song has an entry in the project's AST cache folder.
  git("branch song/Intro.als/alt song/Intro.als/main");
  scope_to("Intro.als", "song/Intro.als/alt");
  save("song/Intro.als/main", "Intro.als", "intro-main-2");
  write_file(dir_ / "Intro.als", "intro-alt-work");
  auto cache = config::ast_cache_dir("Proj");
  ASSERT_TRUE(cache);
  fs::create_directories(*cache);
  write_file(*cache / "Intro.json", "{}");

  // Switching to main first commits the disk work to alt as an auto-save. It then writes main's
  // copy to disk, moves the scope, removes the song's cache entry and marks the write as the
  // daemon's own.
  ASSERT_EQ(error_text(checkout_track("Intro.als", "main")), kOk);
  EXPECT_EQ(read_file(dir_ / "Intro.als"), "intro-main-2");
  EXPECT_EQ(git("show song/Intro.als/alt:Intro.als"), "intro-alt-work");
  EXPECT_EQ(git("log -1 --format=%s song/Intro.als/alt"), "auto-save before checkout");
  EXPECT_EQ(scoped("Intro.als"), "song/Intro.als/main");
  EXPECT_FALSE(fs::exists(*cache / "Intro.json"));
  EXPECT_TRUE(pipeline::is_self_write(*state_, dir_ / "Intro.als"));

  // A full branch name is taken as it is.
  ASSERT_EQ(error_text(checkout_track("Intro.als", "song/Intro.als/alt")), kOk);
  // Switching back brings the auto-saved alt work onto disk.
  EXPECT_EQ(read_file(dir_ / "Intro.als"), "intro-alt-work");
  EXPECT_EQ(scoped("Intro.als"), "song/Intro.als/alt");
}

TEST_F(TrackCommands, CheckoutTrackOfABranchWithoutTheSongLeavesTheScope) {
  // A variation whose tree lacks Intro.als.
  const std::string empty_tree = git("mktree </dev/null");
  git("branch song/Intro.als/empty " + git("commit-tree -m x " + empty_tree));
  const int before = commit_count("song/Intro.als/main");
  // The disk differs from main, so an auto-save would show in main's count. The refusal has to
  // come first.
  write_file(dir_ / "Intro.als", "intro-1, saved again");
  EXPECT_EQ(error_text(checkout_track("Intro.als", "song/Intro.als/empty")),
            "Variation 'empty' has no 'Intro.als' — the song stays as it is");
  EXPECT_EQ(commit_count("song/Intro.als/main"), before);  // refused before anything is written
  // The file is put back to intro-1 so the checks below show that no refused checkout writes to
  // it.
  write_file(dir_ / "Intro.als", "intro-1");
  EXPECT_EQ(scoped("Intro.als"), "song/Intro.als/main");
  EXPECT_EQ(read_file(dir_ / "Intro.als"), "intro-1");
  // A variation that does not exist is named as the musician named it.
  EXPECT_EQ(error_text(checkout_track("Intro.als", "ghost")), "Unknown variation 'ghost' for 'Intro.als'");
  // Revision syntax such as main~1 and @{-1} is not resolved; each is refused as an unknown
  // variation, quoted as given.
  EXPECT_EQ(error_text(checkout_track("Intro.als", "main~1")), "Unknown variation 'main~1' for 'Intro.als'");
  EXPECT_EQ(error_text(checkout_track("Intro.als", "@{-1}")), "Unknown variation '@{-1}' for 'Intro.als'");
  EXPECT_EQ(read_file(dir_ / "Intro.als"), "intro-1");
}

// ---- variation_list ---------------------------------------------------------

TEST_F(TrackCommands, VariationListMarksTheScopedVariation) {
  // The list gives short names sorted, each with its tip commit, and takes is_current from the
  // scope state, here alt.
  git("branch song/Intro.als/alt song/Intro.als/main");
  scope_to("Intro.als", "song/Intro.als/alt");
  auto reply = variation_list("Intro.als");
  const auto* list = std::get_if<models::replies::Branches>(&reply.kind);
  ASSERT_NE(list, nullptr) << error_text(reply);
  EXPECT_EQ(list->branches,
            (std::vector<models::BranchInfo>{
                {.name = "alt", .is_current = true, .head_commit = git("rev-parse song/Intro.als/alt")},
                {.name = "main", .is_current = false, .head_commit = git("rev-parse song/Intro.als/main")},
            }));

  // Addressed by folder, with an unreadable scope state: all listed, none current.
  auto path = scopes::state_path("Proj");
  ASSERT_TRUE(path);
  write_file(*path, "not json");
  reply = variation_list("Intro.als", dir_.string());
  list = std::get_if<models::replies::Branches>(&reply.kind);
  ASSERT_NE(list, nullptr) << error_text(reply);
  ASSERT_EQ(list->branches.size(), 2u);
  EXPECT_FALSE(list->branches[0].is_current);
  EXPECT_FALSE(list->branches[1].is_current);

  // An unknown project is refused by name, as for branch_track.
  EXPECT_EQ(error_text(variation_list("Intro.als", "Nope")), "Unknown repo: Nope");
}

// ---- variation_delete -------------------------------------------------------

TEST_F(TrackCommands, VariationDeleteRefusalsInOrder) {
  struct Case {
    std::string name, expected;
  } cases[] = {
      // Current and only at once: refused as current.
      {"main", "'main' is the current variation — switch away first"},
      {"ghost", "Unknown variation 'ghost' for 'Intro.als'"},
      {"@{-1}", "Unknown variation '@{-1}' for 'Intro.als'"},
      {"song/Outro.als/main",
       "Invalid variation name: song/Outro.als/main — a name beginning with \"song/\" must name one of "
       "this song's variations"},
      {"???", "Invalid variation name: ??? — " + kNothingUsable},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(variation_delete("Intro.als", c.name)), c.expected) << c.name;

  // With main deleted, the scope still names it, so alt is not current and the only-variation
  // refusal is the one reached.
  git("branch song/Intro.als/alt song/Intro.als/main");
  git("branch -D song/Intro.als/main");
  EXPECT_EQ(error_text(variation_delete("Intro.als", "alt")), "'alt' is the only variation of 'Intro.als'");
}

TEST_F(TrackCommands, VariationDeleteRemovesOnlyTheBranch) {
  // The version tag keep is made on main's tip before alt is deleted.
  git("branch song/Intro.als/alt song/Intro.als/main");
  ASSERT_EQ(error_text(version_create("Intro.als", "keep")), kOk);
  auto reply = variation_delete("Intro.als", "alt");
  // Deleting alt touches only its branch: the reply names it by its short name, the song-version
  // tag stays and the scope remains main.
  EXPECT_EQ(reply, Response(models::replies::VariationDeleted{.file = "Intro.als", .name = "alt"}));
  EXPECT_FALSE(has_ref("refs/heads/song/Intro.als/alt"));
  EXPECT_TRUE(has_ref("refs/tags/tarno/song/Intro.als/keep"));
  EXPECT_EQ(scoped("Intro.als"), "song/Intro.als/main");
}

// ---- variation_rename -------------------------------------------------------

TEST_F(TrackCommands, VariationRenameMovesScopeAndHead) {
  // alt is scoped so the rename can be seen to move the scope.
  git("branch song/Intro.als/alt song/Intro.als/main");
  scope_to("Intro.als", "song/Intro.als/alt");
  const models::replies::VariationRenamed same{.file = "Intro.als", .from = "alt", .to = "alt"};
  // Renaming to the same name succeeds and echoes both names unchanged.
  EXPECT_EQ(variation_rename("Intro.als", "alt", "alt"), Response(same));
  EXPECT_EQ(error_text(variation_rename("Intro.als", "alt", "main")), "A variation named 'main' already exists");
  // main/2 would nest under the existing main, so it is refused like an exact clash.
  EXPECT_EQ(error_text(variation_rename("Intro.als", "alt", "main/2")),
            "A variation named 'main' already exists, so none can be named 'main/2'");
  EXPECT_EQ(error_text(variation_rename("Intro.als", "ghost", "x")),
            "Unknown variation 'ghost' for 'Intro.als'");

  const models::replies::VariationRenamed renamed{.file = "Intro.als", .from = "alt", .to = "Lead-take"};
  // "Lead take" is cleaned to Lead-take. The old ref goes, the new one appears, and the scope
  // follows because alt was current.
  EXPECT_EQ(variation_rename("Intro.als", "alt", "Lead take"), Response(renamed));
  EXPECT_FALSE(has_ref("refs/heads/song/Intro.als/alt"));
  EXPECT_TRUE(has_ref("refs/heads/song/Intro.als/Lead-take"));
  EXPECT_EQ(scoped("Intro.als"), "song/Intro.als/Lead-take");

  // HEAD follows a rename of the branch it is on.
  git("symbolic-ref HEAD refs/heads/song/Intro.als/main");
  // HEAD is pointed at main by hand above so the rename can be seen to carry it along. error_text
  // on this success reply gives the reply's kind, variation_renamed.
  ASSERT_EQ(error_text(variation_rename("Intro.als", "main", "first")),
            "<not an error: variation_renamed>");
  EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/song/Intro.als/first");
}

// ---- song versions ----------------------------------------------------------

TEST_F(TrackCommands, SongVersionCreateTagsTheTipOnce) {
  // " First mix " is trimmed and joined by "-" into First-mix for the tag. With no message given,
  // the raw name, spaces kept, becomes the annotated tag's text. The tag is a tag object by TARNO
  // and peels to main's tip.
  ASSERT_EQ(error_text(version_create("Intro.als", " First mix ")), kOk);
  const std::string tag = "tarno/song/Intro.als/First-mix";
  EXPECT_EQ(git("rev-parse '" + tag + "^{commit}'"), git("rev-parse song/Intro.als/main"));
  EXPECT_EQ(git("cat-file -t '" + tag + "'"), "tag");
  EXPECT_EQ(git("tag -l --format='%(contents)' '" + tag + "'"), " First mix ");
  EXPECT_EQ(git("tag -l --format='%(taggername)' '" + tag + "'"), "TARNO");

  const std::string first = git("rev-parse '" + tag + "'");
  // After a new save on main the name is still taken, with or without a message, and a nested name
  // is refused too; the tag keeps its first id.
  save("song/Intro.als/main", "Intro.als", "intro-2");
  const std::string again = error_text(version_create("Intro.als", "First mix", "other"));
  EXPECT_EQ(again, "Failed to name version: 'First-mix' already names a version of 'Intro.als'");
  EXPECT_EQ(error_text(version_create("Intro.als", "First mix/b")),
            "Failed to name version: 'First-mix' already names a version of 'Intro.als', so none can be "
            "named 'First-mix/b'");
  EXPECT_EQ(git("rev-parse '" + tag + "'"), first);

  // A given message replaces the name as the tag's text.
  EXPECT_EQ(error_text(version_create("Intro.als", "v2", "the message")), kOk);
  EXPECT_EQ(git("tag -l --format='%(contents)' tarno/song/Intro.als/v2"), "the message");
  // "***" has nothing usable, and names git rejects are refused with their rule spelled out.
  EXPECT_EQ(error_text(version_create("Intro.als", "***")),
            "Invalid version name: '***' has no characters usable in a branch name");
  // What git refuses is said in words, not in git's.
  EXPECT_EQ(error_text(version_create("Intro.als", "x.lock")),
            "Invalid version name: x.lock — a name cannot end in \".lock\"");
  EXPECT_EQ(error_text(version_create("Intro.als", "a/.b")),
            "Invalid version name: a/.b — no part after a \"/\" can begin with \".\"");
  // No tag was left behind by the refused x.lock or a/.b.
  EXPECT_EQ(git("tag -l 'tarno/song/Intro.als/x*' 'tarno/song/Intro.als/a*'"), "");
}

// Versions belong to one song, so Outro.als has none named Mix 1. The trimmed " Mix 1 " deletes
// the Mix-1 tag, and a second delete finds nothing, quoting the name as given.
TEST_F(TrackCommands, SongVersionDelete) {
  ASSERT_EQ(error_text(version_create("Intro.als", "Mix 1")), kOk);
  EXPECT_EQ(error_text(version_delete("Outro.als", "Mix 1")), "No version named 'Mix 1' on this song");
  EXPECT_EQ(error_text(version_delete("Intro.als", " Mix 1 ")), kOk);
  EXPECT_FALSE(has_ref("refs/tags/tarno/song/Intro.als/Mix-1"));
  EXPECT_EQ(error_text(version_delete("Intro.als", "Mix 1")), "No version named 'Mix 1' on this song");
}

TEST_F(TrackCommands, SongVersionListFollowsTheCurrentVariationsHistory) {
  // base, at time 1000 with i-100, is tagged old and is where early branches. A commit at 2000
  // follows on main and is tagged new, and Outro gets a version of its own.
  const std::string base = commit_at("song/Intro.als/main", "Intro.als", "i-100", 1000);
  git("branch song/Intro.als/early " + base);
  ASSERT_EQ(error_text(version_create("Intro.als", "old")), kOk);
  commit_at("song/Intro.als/main", "Intro.als", "i-200", 2000);
  ASSERT_EQ(error_text(version_create("Intro.als", "new")), kOk);
  ASSERT_EQ(error_text(version_create("Outro.als", "other song")), kOk);
  // A song-version tag that names no commit is skipped.
  git("tag tarno/song/Intro.als/blob " + git("rev-parse song/Intro.als/main:Intro.als"));

  // Newest first by commit time: new (2000), then old (1000). The tag on a blob and Outro's
  // version are left out, and created is the tagged commit's time.
  auto listed = version_list("Intro.als");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "new");
  EXPECT_EQ(listed[0].created, 2000);
  EXPECT_EQ(listed[0].commit, git("rev-parse song/Intro.als/main"));
  EXPECT_EQ(listed[1].name, "old");
  EXPECT_EQ(listed[1].commit, base);

  // On a variation that branched before "new", only "old" shows; back again, both.
  scope_to("Intro.als", "song/Intro.als/early");
  // early's history ends at base, so new is not reachable from its tip.
  EXPECT_EQ(version_names("Intro.als"), std::vector<std::string>{"old"});
  scope_to("Intro.als", "song/Intro.als/main");
  EXPECT_EQ(version_names("Intro.als"), (std::vector<std::string>{"new", "old"}));

  // Equal commit times: by name. Without a tip every version shows.
  ASSERT_EQ(error_text(version_create("Intro.als", "a-same")), kOk);
  // a-same tags the same commit as new, at time 2000, so the tie is broken by name and a-same
  // comes first.
  EXPECT_EQ(version_names("Intro.als"), (std::vector<std::string>{"a-same", "new", "old"}));
  // song/Intro.als/gone does not exist. With no tip to walk from, no version is filtered out.
  scope_to("Intro.als", "song/Intro.als/gone");
  EXPECT_EQ(version_names("Intro.als"), (std::vector<std::string>{"a-same", "new", "old"}));
}

// first (1000) gets version one. side branches from first with a commit at 3000 and is tagged
// while side is current, so version_create tags the current variation's tip. main then gets second
// at 2000.
TEST_F(TrackCommands, LastVersionForIsTheNewestInHistory) {
  const std::string first = commit_at("song/Intro.als/main", "Intro.als", "i-100", 1000);
  ASSERT_EQ(error_text(version_create("Intro.als", "one")), kOk);
  git("branch song/Intro.als/side " + first);
  const std::string side = commit_at("song/Intro.als/side", "Intro.als", "i-side", 3000);
  scope_to("Intro.als", "song/Intro.als/side");
  ASSERT_EQ(error_text(version_create("Intro.als", "side")), kOk);
  const std::string second = commit_at("song/Intro.als/main", "Intro.als", "i-200", 2000);

  // side's commit is later in time but not in second's history, so the answer is one, together
  // with its commit first.
  auto on_main = last_version_for(*repo_, "Intro.als", second);
  ASSERT_TRUE(on_main);
  EXPECT_EQ(*on_main, (models::SongVersionRef{.name = "one", .commit = first}));
  auto on_side = last_version_for(*repo_, "Intro.als", side);
  ASSERT_TRUE(on_side);
  EXPECT_EQ(on_side->name, "side");
  // A song without versions, and a text that is no commit id, both give an empty result.
  EXPECT_FALSE(last_version_for(*repo_, "Outro.als", second));
  EXPECT_FALSE(last_version_for(*repo_, "Intro.als", "not an id"));
}

// After a restore the song holds the version brought back: the saves on top
// of it build on that one, until a newer version is made.
TEST_F(TrackCommands, LastVersionAfterARestoreIsTheRestoredOne) {
  // Saves later than the fixture's, one minute apart: no two versions tie.
  const git_time_t start = std::time(nullptr) + 60;
  // start lies one minute past now so these commits come after the fixture's, and the +60 below
  // keeps them a minute apart. The disk copy is written too, so it matches main's tip and a
  // restore has no unsaved work to auto-save first.
  const auto save_at = [&](const std::string& bytes, git_time_t when) {
    write_file(dir_ / "Intro.als", bytes);
    commit_at("song/Intro.als/main", "Intro.als", bytes, when);
  };
  ASSERT_EQ(error_text(version_create("Intro.als", "Take 1")), kOk);
  save_at("intro-2", start);
  ASSERT_EQ(error_text(version_create("Intro.als", "merged-stock")), kOk);
  // An ASSERT inside a lambda only returns from the lambda, so the step loop still compares last()
  // afterwards.
  const auto restore = [&](const std::string& name) {
    ASSERT_EQ(version_restore("Intro.als", name),
              Response(models::replies::SongVersionRestored{.file = "Intro.als", .name = name}));
  };
  // Gives "none" when no version is found, so a missing result shows as text in the comparison.
  const auto last = [&] {
    auto found = last_version_for(*repo_, "Intro.als", git("rev-parse song/Intro.als/main"));
    return found ? found->name : std::string("none");
  };
  // A version is named as its tag is: spaces joined by "-".
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* named;
  };
  // Steps run in order on one shared history. After Take 1 is restored, a save on top still
  // reports Take-1. Deleting that tag falls back to merged-stock, which is still in history. A
  // newer version or another restore then takes over.
  const Step steps[] = {
      {"before the restore", [] {}, "merged-stock"},
      {"restored", [&] { restore("Take 1"); }, "Take-1"},
      {"a save on top", [&] { save_at("intro-3", start + 60); }, "Take-1"},
      {"its version deleted", [&] { ASSERT_EQ(error_text(version_delete("Intro.als", "Take 1")), kOk); },
       "merged-stock"},
      {"a version made since", [&] { ASSERT_EQ(error_text(version_create("Intro.als", "Take 3")), kOk); }, "Take-3"},
      {"another restored", [&] { restore("merged-stock"); }, "merged-stock"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(last(), step.named);
  }
}

// Take 1 tags intro-1. After intro-2 is saved, the song also gets a cache entry, so the restore
// can be seen to clear it.
TEST_F(TrackCommands, SongVersionRestoreWritesAndCommitsOnTheCurrentVariation) {
  ASSERT_EQ(error_text(version_create("Intro.als", "Take 1")), kOk);
  save("song/Intro.als/main", "Intro.als", "intro-2");
  auto cache = config::ast_cache_dir("Proj");
  ASSERT_TRUE(cache);
  fs::create_directories(*cache);
  write_file(*cache / "Intro.json", "{}");

  const Response restored(models::replies::SongVersionRestored{.file = "Intro.als", .name = "Take 1"});
  EXPECT_EQ(version_restore("Intro.als", "Take 1"), restored);
  // The restore writes Take 1's copy to disk and commits it on main as a new commit, leaving
  // intro-2 one commit back instead of rewinding the branch.
  EXPECT_EQ(read_file(dir_ / "Intro.als"), "intro-1");
  EXPECT_EQ(git("log -1 --format=%s song/Intro.als/main"), "restore: Take 1");
  EXPECT_EQ(git("show song/Intro.als/main:Intro.als"), "intro-1");
  EXPECT_EQ(git("show song/Intro.als/main~1:Intro.als"), "intro-2");  // later history stays
  EXPECT_FALSE(fs::exists(*cache / "Intro.json"));
  EXPECT_TRUE(pipeline::is_self_write(*state_, dir_ / "Intro.als"));

  // Already at the tip: nothing written, nothing committed.
  const int commits = commit_count("song/Intro.als/main");
  // Main's tip already holds Take 1's copy. The reply is the same, but no commit is added and no
  // self-write is marked.
  EXPECT_EQ(version_restore("Intro.als", "Take 1"), restored);
  EXPECT_EQ(commit_count("song/Intro.als/main"), commits);
  EXPECT_FALSE(pipeline::is_self_write(*state_, dir_ / "Intro.als"));

  // A save the pipeline has not taken yet is recorded first; the restore goes on top.
  write_file(dir_ / "Intro.als", "unsaved on disk");
  EXPECT_EQ(version_restore("Intro.als", "Take 1"), restored);
  // Two commits are added: first the disk copy as a save, then the restore on top, so main~1 holds
  // "unsaved on disk".
  EXPECT_EQ(commit_count("song/Intro.als/main"), commits + 2);
  EXPECT_EQ(git("show song/Intro.als/main~1:Intro.als"), "unsaved on disk");
  EXPECT_EQ(git("log -1 --format=%s song/Intro.als/main"), "restore: Take 1");
  EXPECT_EQ(read_file(dir_ / "Intro.als"), "intro-1");
}

// The moments of a daemon write, for a musician's save to land in.
using detail::WriteStep;

// Each command runs with a hook that, at BeforeSwap, writes a new save to the song just before the
// daemon's file would replace it. The command must then give way: the save stays on disk and on
// main, the scope stays main, no restore commit is made and no self-write is marked.
TEST_F(TrackCommands, ASaveDuringASwitchOrRestoreIsKeptAndTheCommandGivesWay) {
  ASSERT_EQ(error_text(version_create("Intro.als", "Take 1")), kOk);
  save("song/Intro.als/main", "Intro.als", "intro-2");
  // alt starts one commit back, at intro-1, so switching to it would change the disk.
  git("branch song/Intro.als/alt song/Intro.als/main~1");
  struct Case {
    std::string label;
    std::function<Response()> run;
    std::string want;
  };
  const Case cases[] = {
      {"switch", [&] { return checkout_track("Intro.als", "alt"); },
       "'Intro.als' was saved while it was being switched — that save is kept on 'main' — switch "
       "again to go to 'alt'"},
      {"restore", [&] { return version_restore("Intro.als", "Take 1"); },
       "'Intro.als' was saved while it was being restored — that save is kept on 'main' — restore "
       "again to go back to 'Take 1'"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The round number makes each save differ from the last, so the second case sees a real
    // change.
    const std::string saved = "saved during the " + c.label + " " + std::to_string(++round);
    // Live saves in place just before the new file goes in.
    detail::set_write_hook([&](WriteStep at, const fs::path& song) {
      if (at == WriteStep::BeforeSwap) write_file(song, saved);
    });
    const std::string reply = error_text(c.run());
    // The hook is cleared right after each run so it cannot fire in later commands.
    detail::set_write_hook(nullptr);
    EXPECT_EQ(reply, c.want);
    EXPECT_EQ(read_file(dir_ / "Intro.als"), saved);
    EXPECT_EQ(git("show song/Intro.als/main:Intro.als"), saved);
    EXPECT_EQ(scoped("Intro.als"), "song/Intro.als/main");
    EXPECT_NE(git("log -1 --format=%s song/Intro.als/main"), "restore: Take 1");
    EXPECT_FALSE(pipeline::is_self_write(*state_, dir_ / "Intro.als"));
  }
  // No temp file is left untracked beside the song.
  EXPECT_EQ(git("ls-files --others --exclude-standard"), "");  // nothing left beside the song
}

TEST_F(TrackCommands, AFailedWriteLeavesTheSetWholeAndCommitsNothing) {
  ASSERT_EQ(error_text(version_create("Intro.als", "Take 1")), kOk);
  save("song/Intro.als/main", "Intro.als", "intro-2");
  const std::string tip = git("rev-parse song/Intro.als/main");
  // The new file vanishes before it can go in.
  detail::set_write_hook([](WriteStep at, const fs::path& song) {
    // The hook removes each file named "." plus the song's name plus ".tarno-write", with anything
    // after it, just before the swap, so the write fails at that step.
    if (at != WriteStep::BeforeSwap) return;
    for (const auto& entry : fs::directory_iterator(song.parent_path()))
      if (entry.path().filename().string().starts_with("." + song.filename().string() + ".tarno-write"))
        fs::remove(entry.path());
  });
  const std::string reply = error_text(version_restore("Intro.als", "Take 1"));
  detail::set_write_hook(nullptr);
  // The error names the song. The disk keeps intro-2, main's tip has not moved and no self-write
  // is marked.
  EXPECT_TRUE(reply.starts_with("Failed to write 'Intro.als': ")) << reply;
  EXPECT_EQ(read_file(dir_ / "Intro.als"), "intro-2");
  EXPECT_EQ(git("rev-parse song/Intro.als/main"), tip);
  EXPECT_FALSE(pipeline::is_self_write(*state_, dir_ / "Intro.als"));
}

TEST_F(TrackCommands, SongVersionRestoreRefusals) {
  // Unknown and blank version names are refused in their own words.
  EXPECT_EQ(error_text(version_restore("Intro.als", "ghost")), "No version named 'ghost' for 'Intro.als'");
  EXPECT_EQ(error_text(version_restore("Intro.als", "  ")),
            "Invalid version name: '  ' has no characters usable in a branch name");
  // A file name that would lead out of the project folder is never written.
  for (const std::string file : {"../Escape.als", "", "..", "sub/Intro.als"})
    EXPECT_EQ(error_text(version_restore(file, "v")), "Invalid song file name: " + file) << file;
  // The "../Escape.als" attempt left no file in tmp_.
  EXPECT_FALSE(fs::exists(tmp_ / "Escape.als"));
}

// v1 is made while the song is Intro.als, so the commit it tags holds the song under that name.
TEST_F(TrackCommands, SongVersionRestoreFindsARenamedSongByItsEarlierName) {
  ASSERT_EQ(error_text(version_create("Intro.als", "v1")), kOk);
  // The song became Opening.als; its tags and variation moved with it.
  git("branch -m song/Intro.als/main song/Opening.als/main");
  // A song rename is staged by hand. The branch is renamed, v1 is tagged again on the same commit
  // under the new song's prefix (^{commit} peels the old tag), the file is renamed, and the scope
  // state moves to Opening.als with Intro.als recorded as its earlier name.
  git("tag -a -m v1 tarno/song/Opening.als/v1 tarno/song/Intro.als/v1^{commit}");
  fs::rename(dir_ / "Intro.als", dir_ / "Opening.als");
  auto loaded = scopes::ScopeState::load("Proj");
  ASSERT_TRUE(loaded);
  loaded->file_branches.erase("Intro.als");
  loaded->set_file_branch("Opening.als", "song/Opening.als/main");
  loaded->prior_names["Opening.als"] = {"Intro.als"};
  ASSERT_TRUE(loaded->save("Proj"));
  write_file(dir_ / "Opening.als", "opening-2");
  // A save of opening-2 makes main differ from v1, so the restore has something to change.
  ASSERT_TRUE(git::commit_file_to_branch(*repo_, "song/Opening.als/main", dir_ / "Opening.als", "save"));

  // The tagged tree holds the song as Intro.als, so the restore must look it up under its prior
  // name. Its copy intro-1 lands in Opening.als, both on disk and on the branch.
  EXPECT_EQ(error_text(version_restore("Opening.als", "v1")), "<not an error: song_version_restored>");
  EXPECT_EQ(read_file(dir_ / "Opening.als"), "intro-1");
  EXPECT_EQ(git("show song/Opening.als/main:Opening.als"), "intro-1");
}

}  // namespace
}  // namespace tarno::handlers::tracks
