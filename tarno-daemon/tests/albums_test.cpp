// Album version commands on a real project repository in a temp folder, with a
// temp HOME and state folder: namespacing before pinning, the safety snapshot,
// which branch each restored song lands on, and the partial-failure paths.

#include "handlers/albums.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "config.hpp"
#include "fixtures/project_fixture.hpp"
#include "fixtures/replies.hpp"
#include "scopes.hpp"
#include "versions.hpp"
#include "handlers/song_files.hpp"
#include "handlers/song_write.hpp"
#include "pipeline.hpp"

namespace tarno::handlers::albums {
namespace {

using tarno::testing::error_text;

namespace fs = std::filesystem;
using models::Response;
using models::commands::VersionCreate;
using models::commands::VersionRestore;
using tarno::testing::git_out;
using tarno::testing::read_file;
using tarno::testing::write_file;

// Each test starts from a project holding A.als with text a1 and B.als with b1, addressed as repo
// Proj in every request below.
class AlbumCommands : public tarno::testing::ProjectTest {
 protected:
  AlbumCommands() : ProjectTest({{"A.als", "a1"}, {"B.als", "b1"}}) {}

  // Looks only under refs/heads, so it answers for local branches such as song/A.als/from-v1.
  bool has_branch(const std::string& name) { return has_ref("refs/heads/" + name); }
  // A listing failure fails the test through EXPECT but still returns an empty list, so a later
  // size check fails instead of indexing nothing; tests read index 0 as the most recently made
  // version.
  std::vector<versions::VersionManifest> versions_now() {
    auto listed = versions::list_versions(*repo_);
    EXPECT_TRUE(listed) << listed.error().message();
    return listed ? *listed : std::vector<versions::VersionManifest>{};
  }
  // Both helpers send no note and no path, so addressing by folder plays no part, and return the
  // reply for error_text to read.
  Response create(const std::string& name) {
    return handle_version_create(*state_, VersionCreate{.repo = "Proj", .name = name, .note = {}, .path = {}});
  }
  Response restore(const std::string& name) {
    return handle_version_restore(*state_, VersionRestore{.repo = "Proj", .name = name, .path = {}});
  }
};

TEST_F(AlbumCommands, CreateMovesSongsToSongBranchesThenPinsThem) {
  ASSERT_EQ(error_text(create("v1")), "<not an error: ok>");
  auto s = scope();
  EXPECT_EQ(s.file_branches.at("A.als"), "song/A.als/main");
  EXPECT_EQ(s.file_branches.at("B.als"), "song/B.als/main");
  auto listed = versions_now();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "v1");
  // A pin holds both the variation branch and the exact commit, so later saves on that branch do
  // not change what v1 restores.
  EXPECT_EQ(listed[0].songs.at("A.als"),
            (versions::SongPin{.variation = "song/A.als/main", .commit = git("rev-parse song/A.als/main")}));
  EXPECT_EQ(git("status --porcelain"), "");  // the project folder is not written
}

// A has a newer save (a2), B has an unsaved edit (b-unsaved) and an analysis cache file exists;
// the restore must keep both, clear the cache and branch off each song.
TEST_F(AlbumCommands, RestoreBranchesOffOnlyWhereTheVariationMovedOn) {
  ASSERT_EQ(error_text(create("Album v1")), "<not an error: ok>");
  const std::string pinned_a = git("rev-parse song/A.als/main");
  const std::string pinned_b = git("rev-parse song/B.als/main");
  // save returns the id of the new commit, compared below with what the branches point at.
  const std::string later_a = save("song/A.als/main", "A.als", "a2");
  // Written without saving, so the folder's B differs from its branch tip when the restore starts.
  write_file(dir_ / "B.als", "b-unsaved");
  auto cache = config::ast_cache_dir("Proj");
  ASSERT_TRUE(cache);
  fs::create_directories(*cache);
  write_file(*cache / "A.json", "{}");

  // Kept so the check below can show exactly one commit, B's unsaved edit, was added on top before
  // branching off.
  const std::string b_before = git("rev-parse song/B.als/main");
  ASSERT_EQ(error_text(restore("Album v1")), "<not an error: ok>");
  EXPECT_EQ(read_file(dir_ / "A.als"), "a1");
  EXPECT_EQ(read_file(dir_ / "B.als"), "b1");
  // The space in the version name becomes a dash in the branch name: "Album v1" gives
  // from-Album-v1.
  EXPECT_EQ(git("rev-parse song/A.als/from-Album-v1"), pinned_a);
  EXPECT_EQ(git("rev-parse song/A.als/main"), later_a);  // the later history stays
  // B's save the history lacked went onto its variation first, which then moved on.
  EXPECT_EQ(git("rev-parse song/B.als/main~1"), b_before);
  EXPECT_EQ(git("show song/B.als/main:B.als"), "b-unsaved");
  EXPECT_EQ(git("rev-parse song/B.als/from-Album-v1"), pinned_b);
  auto s = scope();
  EXPECT_EQ(s.file_branches.at("A.als"), "song/A.als/from-Album-v1");
  EXPECT_EQ(s.file_branches.at("B.als"), "song/B.als/from-Album-v1");
  // The cached analysis of the replaced song is removed with the restore.
  EXPECT_FALSE(fs::exists(*cache / "A.json"));
  // Both restored files are recorded in the state as written by the daemon itself.
  EXPECT_TRUE(pipeline::is_self_write(*state_, dir_ / "A.als"));
  EXPECT_TRUE(pipeline::is_self_write(*state_, dir_ / "B.als"));

  auto listed = versions_now();
  ASSERT_EQ(listed.size(), 2u);
  // The snapshot is named auto/ plus the local date and a six-digit time, for example
  // auto/2026-01-01 120000.
  EXPECT_TRUE(std::regex_match(listed[0].name, std::regex(R"(auto/\d{4}-\d\d-\d\d \d{6})"))) << listed[0].name;
  EXPECT_EQ(listed[0].songs.at("A.als").commit, later_a);  // what was replaced
  EXPECT_EQ(listed[0].songs.at("B.als").commit, git("rev-parse song/B.als/main"));  // with B's save
  EXPECT_EQ(listed[1].name, "Album v1");

  // Restoring again reuses the branch made the first time, even after it moved on.
  const std::string on_restored = save("song/A.als/from-Album-v1", "A.als", "a3");
  ASSERT_EQ(error_text(restore("Album v1")), "<not an error: ok>");
  EXPECT_EQ(read_file(dir_ / "A.als"), "a1");
  EXPECT_EQ(git("rev-parse song/A.als/from-Album-v1"), on_restored);
  EXPECT_EQ(scope().file_branches.at("A.als"), "song/A.als/from-Album-v1");
}

// With no character usable in a branch name, the branch falls back to from-version.
TEST_F(AlbumCommands, NameWithoutBranchCharactersGivesFromVersion) {
  ASSERT_EQ(error_text(create("???")), "<not an error: ok>");
  save("song/A.als/main", "A.als", "a2");
  ASSERT_EQ(error_text(restore("???")), "<not an error: ok>");
  EXPECT_TRUE(has_branch("song/A.als/from-version"));
  EXPECT_EQ(scope().file_branches.at("A.als"), "song/A.als/from-version");
}

// A 406-character name still yields a branch that starts with the cleaned name and is cut to at
// most 160 characters.
TEST_F(AlbumCommands, ALongNameGivesABranchNameThatFits) {
  const std::string name = "Album " + std::string(400, 'x');
  ASSERT_EQ(error_text(create(name)), "<not an error: ok>");
  save("song/A.als/main", "A.als", "a2");
  ASSERT_EQ(error_text(restore(name)), "<not an error: ok>");
  EXPECT_EQ(read_file(dir_ / "A.als"), "a1");
  const std::string branch = scope().file_branches.at("A.als");
  EXPECT_TRUE(branch.starts_with("song/A.als/from-Album-xxx")) << branch;
  EXPECT_LE(branch.size(), 160u) << branch;
  EXPECT_TRUE(has_branch(branch));
}

// The manifest pins A.als, but the song was renamed to Intro since; the restore follows the song
// to its new name.
TEST_F(AlbumCommands, RestoreAfterASongRenameRestoresTheSongUnderItsNewName) {
  ASSERT_EQ(error_text(create("v1")), "<not an error: ok>");
  save("song/A.als/main", "A.als", "a2");
  ASSERT_EQ(error_text(tracks::handle_song_rename(
                *state_, models::commands::SongRename{.repo = "Proj", .file = "A.als", .to = "Intro"})),
            "<not an error: song_renamed>");
  ASSERT_EQ(error_text(restore("v1")), "<not an error: ok>");

  // The renamed song is back as the album had it; no second song under the old name.
  EXPECT_EQ(read_file(dir_ / "Intro.als"), "a1");
  EXPECT_FALSE(fs::exists(dir_ / "A.als"));
  auto s = scope();
  EXPECT_FALSE(s.file_branches.contains("A.als"));
  EXPECT_EQ(s.file_branches.at("Intro.als"), "song/Intro.als/from-v1");
  EXPECT_FALSE(has_branch("song/A.als/from-v1"));
  // The restored variation holds the song under its name now, as its other variations do.
  EXPECT_EQ(git("show song/Intro.als/from-v1:Intro.als"), "a1");
  // The old file name is absent from the restored variation's tree.
  EXPECT_FALSE(has_ref("song/Intro.als/from-v1:A.als"));
  EXPECT_EQ(git("show song/Intro.als/main:Intro.als"), "a2");
  EXPECT_EQ(read_file(dir_ / "B.als"), "b1");
}

// Twenty versions take the names the snapshot would get in each of the next twenty seconds, so
// whenever the restore runs its plain name is taken and it must get a suffix.
TEST_F(AlbumCommands, ASafetySnapshotNeverTakesTheNameOfAnEarlierOne) {
  ASSERT_EQ(error_text(create("v1")), "<not an error: ok>");
  save("song/A.als/main", "A.als", "a2");
  // Album versions already named as this second's and the next seconds' snapshots.
  std::vector<std::string> taken;
  const auto now = std::chrono::system_clock::now();
  for (int second = 0; second < 20; ++second) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(second));
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    // strftime returns how many characters it wrote, which becomes the length of the name.
    taken.push_back("auto/" + std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H%M%S", &local)));
    ASSERT_EQ(error_text(create(taken.back())), "<not an error: ok>");
  }
  ASSERT_EQ(error_text(restore("v1")), "<not an error: ok>");
  const std::string snapshot = versions_now()[0].name;
  // The first free name is the plain one with " (2)" appended.
  EXPECT_TRUE(std::regex_match(snapshot, std::regex(R"(auto/\d{4}-\d\d-\d\d \d{6} \(2\))"))) << snapshot;
  for (const auto& name : taken) {
    auto found = versions::find_version(*repo_, name);
    // find_version can fail and can find nothing, so both layers must hold; each taken version
    // still pins A's main, meaning the snapshot replaced none of them.
    ASSERT_TRUE(found && *found) << name;
    EXPECT_EQ((*found)->songs.at("A.als").commit, git("rev-parse song/A.als/main"));
  }
}

TEST_F(AlbumCommands, RefusalsWriteNothing) {
  ASSERT_EQ(error_text(create("v1")), "<not an error: ok>");
  struct Case {
    std::string label;
    Response reply;
    std::string want;
  };
  // Each handler call runs while the array is built, so all three requests are made before any
  // reply is checked.
  const Case cases[] = {
      {"no such version", restore("v2"), "No version named 'v2'"},
      {"unknown repo, restore",
       handle_version_restore(*state_, VersionRestore{.repo = "Nope", .name = "v1", .path = {}}),
       "Unknown repo: Nope"},
      {"unknown repo, create",
       handle_version_create(*state_, VersionCreate{.repo = "Nope", .name = "v1", .note = {}, .path = {}}),
       "Unknown repo: Nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(error_text(c.reply), c.want);
  }
  // Still only v1: no refusal got as far as taking a safety snapshot.
  EXPECT_EQ(versions_now().size(), 1u);  // no safety snapshot
}

// A.als is replaced by a non-empty folder, so the restored file cannot be put in its place while B
// can.
TEST_F(AlbumCommands, UnwritableSongIsSkippedAndItsBranchRemoved) {
  ASSERT_EQ(error_text(create("v1")), "<not an error: ok>");
  save("song/A.als/main", "A.als", "a2");
  save("song/B.als/main", "B.als", "b2");
  fs::remove(dir_ / "A.als");
  fs::create_directories(dir_ / "A.als" / "in-the-way");  // the file cannot replace a folder

  // The reply names the song left out, and why.
  const std::string reply = error_text(restore("v1"));
  EXPECT_TRUE(reply.starts_with("Restored 'v1' except: 'A.als': ")) << reply;
  EXPECT_EQ(reply.find("B.als"), std::string::npos) << reply;
  EXPECT_FALSE(has_branch("song/A.als/from-v1"));
  // The branch made for A is removed and A's scope returns to its variation, as though A had not
  // been part of the restore.
  EXPECT_EQ(scope().file_branches.at("A.als"), "song/A.als/main");
  EXPECT_EQ(read_file(dir_ / "B.als"), "b1");  // the other songs are still restored
  EXPECT_EQ(scope().file_branches.at("B.als"), "song/B.als/from-v1");
}

TEST_F(AlbumCommands, ASaveDuringTheWriteIsKeptAndThatSongIsLeftAsItWas) {
  ASSERT_EQ(error_text(create("v1")), "<not an error: ok>");
  const std::string later_a = save("song/A.als/main", "A.als", "a2");
  save("song/B.als/main", "B.als", "b2");
  // Live saves A in place just before the restored A goes in.
  detail::set_write_hook([&](detail::WriteStep at, const fs::path& song) {
    if (at == detail::WriteStep::BeforeSwap && song.filename() == "A.als") write_file(song, "a-live");
  });
  const std::string reply = error_text(restore("v1"));
  // Cleared right after the restore, so the hook does not stay in place for the later tests.
  detail::set_write_hook(nullptr);
  EXPECT_EQ(reply, "Restored 'v1' except: 'A.als' was saved while it was restored — that save is kept on 'main'");
  EXPECT_EQ(read_file(dir_ / "A.als"), "a-live");
  EXPECT_EQ(git("show song/A.als/main:A.als"), "a-live");
  // The live save is committed onto main directly on top of a2, so no history is lost.
  EXPECT_EQ(git("rev-parse song/A.als/main~1"), later_a);
  EXPECT_FALSE(has_branch("song/A.als/from-v1"));
  EXPECT_EQ(scope().file_branches.at("A.als"), "song/A.als/main");
  EXPECT_EQ(read_file(dir_ / "B.als"), "b1");  // the other songs are still restored
  EXPECT_EQ(scope().file_branches.at("B.als"), "song/B.als/from-v1");
}

// Puts a hand-made manifest on top of the album version chain.
void push_manifest(const fs::path& dir, const versions::VersionManifest& manifest) {
  // Versions form a chain of commits under refs/tarno/versions, each holding one manifest.json;
  // this builds such a commit by hand and moves the ref onto it, so at least one version must
  // already exist to be its parent.
  const fs::path file = dir.parent_path() / "manifest.json";
  write_file(file, versions::manifest_to_json(manifest));
  // Paths are single-quoted and mktree reads a redirected file, so git_out's command goes through
  // a shell.
  const std::string blob = git_out(dir, "hash-object -w '" + file.string() + "'");
  // One mktree entry: mode, type, blob id, a tab, then the file name.
  write_file(dir.parent_path() / "tree.txt", "100644 blob " + blob + "\tmanifest.json\n");
  const std::string tree = git_out(dir, "mktree < '" + (dir.parent_path() / "tree.txt").string() + "'");
  const std::string parent = git_out(dir, "rev-parse refs/tarno/versions");
  const std::string commit = git_out(dir, "commit-tree " + tree + " -p " + parent + " -m manifest");
  git_out(dir, "update-ref refs/tarno/versions " + commit);
}

// B's pin is either a well-formed id that no object has or text that is no commit id; A comes
// before B and C after it in this restore.
TEST_F(AlbumCommands, BadPinStopsTheRestoreAtThatSong) {
  ASSERT_EQ(error_text(create("v1")), "<not an error: ok>");
  const std::string pinned_a = git("rev-parse song/A.als/main");
  struct Case {
    std::string version, commit, want_prefix;
  };
  const Case cases[] = {
      {"bad-missing", std::string(40, '1'), "Pinned commit for 'B.als' missing from repo: "},
      {"bad-text", "not-a-commit", "Invalid pinned commit for 'B.als': "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Saving A first moves its main past the pin, so restoring it must make a from-<version>
    // branch.
    save("song/A.als/main", "A.als", "a-" + c.version);
    push_manifest(dir_, versions::VersionManifest{
                            .name = c.version,
                            .created = "2026-01-01T00:00:00+00:00",
                            .note = std::nullopt,
                            .songs = {{"A.als", {.variation = "song/A.als/main", .commit = pinned_a}},
                                      {"B.als", {.variation = "song/B.als/main", .commit = c.commit}},
                                      {"C.als", {.variation = "song/C.als/main", .commit = pinned_a}}}});
    const std::string message = error_text(restore(c.version));
    EXPECT_TRUE(message.starts_with(c.want_prefix)) << message;
    // A, before the failure, stays restored; B and C are not touched.
    EXPECT_EQ(read_file(dir_ / "A.als"), "a1");
    EXPECT_EQ(scope().file_branches.at("A.als"), "song/A.als/from-" + c.version);
    EXPECT_FALSE(has_branch("song/B.als/from-" + c.version));
    EXPECT_FALSE(fs::exists(dir_ / "C.als"));
    EXPECT_EQ(scope().file_branches.count("C.als"), 0u);
    // Scope A back onto its variation for the next case.
    auto s = scope();
    // Puts A back on its variation and saves the scope under Proj, so the next case starts as this
    // one did.
    s.set_file_branch("A.als", "song/A.als/main");
    ASSERT_TRUE(s.save("Proj"));
  }
}

}  // namespace
}  // namespace tarno::handlers::albums
