/*
 * Drives the repo handlers (init, status, commit, revert, checkout, branch creation and project
 * rename) against real git repositories in a temporary home. Each test checks the reply together
 * with what the handler leaves on disk: config.toml, the project's scope file, the discovery list,
 * refs and tags. The RepoHandlers fixture writes songs and runs handle_init through idle_, a state
 * that knows no projects. It then rebuilds state_ from the saved config, so name-taking handlers
 * only see projects registered before make_state ran. Expected values come from the git command
 * line, and from libgit2 where commits need fixed times.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.hpp"
#include "fixtures/log_capture.hpp"
#include "fixtures/project_fixture.hpp"
#include "fixtures/replies.hpp"
#include "fixtures/set_builder.hpp"
#include "handlers/repo.hpp"
#include "launchd.hpp"
#include "scanner.hpp"
#include "scopes.hpp"
#include "songs.hpp"
#include "versions.hpp"
#include "pipeline.hpp"

namespace tarno::handlers::repo {
namespace {

using tarno::testing::error_text;

namespace fs = std::filesystem;
using testing::git_out;
using testing::read_file;
using testing::run_git;
using testing::write_file;

// Only the Ok alternative counts; replies that carry data, such as Status or ProjectRenamed, are
// not Ok.
bool is_ok(const models::Response& reply) {
  return std::holds_alternative<models::replies::Ok>(reply.kind);
}

// A home folder, a state folder and a project folder of songs, all in a temp
// folder; the project is created by `init`, as the app does.
class RepoHandlers : public tarno::testing::TempHomeTest {
 protected:
  // The project folder must exist before add_song writes into it or init runs on it.
  void SetUp() override { fs::create_directories(project_); }

  // Only the tempo is set. Writing the same file again with another tempo is how tests make a save
  // whose bytes differ.
  void add_song(const std::string& file, double tempo = 120.0) {
    testing::SetSpec spec;
    spec.tempo = tempo;
    testing::write_als(project_ / file, spec);
  }

  // Inits the project and builds the daemon state from config.toml.
  void init_project() {
    // Init goes through idle_, whose registry is empty. state_ is then built from the config init
    // saved, so it includes the new project.
    auto reply = handle_init(idle_, project_);
    ASSERT_TRUE(is_ok(reply)) << error_text(reply);
    make_state();
  }

  // The config is read back from disk, so state_ holds only what a handler actually persisted.
  void make_state() {
    auto config = config::Config::load();
    ASSERT_TRUE(config) << config.error().message();
    state_ = std::make_unique<DaemonState>(config->repos);
  }

  // Reads the scope file fresh on each call. On a load failure the test is marked failed and an
  // empty ScopeState comes back, so comparisons can go on.
  scopes::ScopeState scope() {
    auto loaded = scopes::ScopeState::load("My Songs");
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded ? *loaded : scopes::ScopeState{};
  }

  std::string git(const std::string& args) { return git_out(project_, args); }

  // std::get throws if the reply is not a Status. A name with no row fails the test and yields a
  // default row.
  models::RepoStatus status_of(const std::string& name) {
    auto reply = handle_status(*state_);
    const auto& status = std::get<models::replies::Status>(reply.kind);
    for (const auto& repo : status.repos)
      if (repo.name == name) return repo;
    ADD_FAILURE() << "no status for " << name;
    return {};
  }

  // The last folder name, My Songs, is the name init registers and that scope() and status_of look
  // up.
  const fs::path project_ = tmp_.path() / "music" / "My Songs";
  std::unique_ptr<DaemonState> state_;
  DaemonState idle_{{}};  // the daemon before any project was registered
};

// ---- init -------------------------------------------------------------------

TEST_F(RepoHandlers, InitRegistersFolderNameAndNamespacesEverySong) {
  // Three songs, so init has to give each its own variation branch.
  for (const char* file : {"Intro.als", "Verse.als", "Outro.als"}) add_song(file);
  init_project();

  auto config = config::Config::load();
  ASSERT_TRUE(config);
  ASSERT_EQ(config->repos.size(), 1u);
  EXPECT_EQ(config->repos[0].name, "My Songs");
  EXPECT_EQ(config->repos[0].path, project_);
  EXPECT_EQ(git("log -1 --format=%s main"), "tarno: init repository");

  const scopes::ScopeState songs_scope = scope();
  ASSERT_EQ(songs_scope.file_branches.size(), 3u);
  // Each song is scoped to its own main variation ref, and that ref must exist as a real branch.
  for (const auto& [file, branch] : songs_scope.file_branches) {
    SCOPED_TRACE(file);
    EXPECT_EQ(branch, songs::variation_ref(file, "main"));
    EXPECT_EQ(run_git(project_, "rev-parse --verify refs/heads/" + branch).status, 0);
  }
  // TARNO_DIR is set, so no launch agent is written.
  auto plist = launchd::plist_path();
  // The plist path still resolves while TARNO_DIR is set; only the file is absent.
  ASSERT_TRUE(plist);
  EXPECT_FALSE(fs::exists(*plist));
}

// The log says what init did about the login agent, never a success for an
// install that a sandboxed run skipped.
TEST_F(RepoHandlers, InitLogsTheLoginAgentAsItIs) {
  struct Case {
    const char* name;
    bool sandboxed;
    bool written;
  };
  // With TARNO_DIR set, init must log the skip and install nothing. Without it, the agent is
  // installed under the temp home and its success line logged.
  const Case cases[] = {{"sandboxed", true, false}, {"own home", false, true}};
  const fs::path program = tmp_.path() / "home" / ".local" / "bin" / "tarno-daemon";
  fs::create_directories(program.parent_path());
  tarno::testing::write_file(program, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // nullopt leaves TARNO_DIR unset for the own-home run.
    tarno::testing::ScopedEnv state_dir(
        "TARNO_DIR", c.sandboxed ? std::optional<std::string>((tmp_.path() / "state").string())
                                 : std::nullopt);
    tarno::testing::LogCapture log;
    ASSERT_TRUE(is_ok(handle_init(idle_, project_)));
    EXPECT_EQ(log.has("TARNO_DIR set — skipping launchd plist install (sandboxed run)"), c.sandboxed)
        << log.text();
    EXPECT_EQ(log.has("Auto-installed launchd plist for daemon auto-start at login"), c.written)
        << log.text();
    EXPECT_EQ(launchd::is_installed(), c.written);
  }
}

TEST_F(RepoHandlers, InitTakesTheFolderOffTheDiscoveryList) {
  struct Case {
    std::string listed;  // the path as the discovery list holds it
  };
  // Init must drop the entry whether the list holds the path bare or with a trailing slash, and it
  // must keep the other project.
  const Case cases[] = {{project_.string()}, {project_.string() + "/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    scanner::DiscoveryState discovery;
    discovery.discovered = {{.path = c.listed, .name = "My Songs", .als_files = {"A.als"}},
                            {.path = tmp_.path() / "other", .name = "other", .als_files = {}}};
    ASSERT_TRUE(discovery.save());
    ASSERT_TRUE(is_ok(handle_init(idle_, project_)));
    auto after = scanner::DiscoveryState::load();
    ASSERT_TRUE(after);
    ASSERT_EQ(after->discovered.size(), 1u);
    EXPECT_EQ(after->discovered[0].name, "other");
  }
}

TEST_F(RepoHandlers, InitNamesTheProjectAfterTheLastFolder) {
  struct Case {
    fs::path path;
    std::string name;
  };
  fs::create_directories(tmp_.path() / "loose" / "sub");
  // The expected names: a trailing slash or a trailing '.' still gives My Songs, while a path
  // ending in '..' gives unnamed rather than the folder it leads to.
  const Case cases[] = {
      {project_.string() + "/", "My Songs"},
      {project_ / ".", "My Songs"},
      {tmp_.path() / "loose" / "sub" / "..", "unnamed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto reply = handle_init(idle_, c.path);
    ASSERT_TRUE(is_ok(reply)) << error_text(reply);
    auto config = config::Config::load();
    ASSERT_TRUE(config);
    ASSERT_FALSE(config->repos.empty());
    EXPECT_EQ(config->repos.back().name, c.name);
  }
}

// A second folder with the same last name gets a repository, but registration is refused with the
// message below. The .git check shows init went ahead before refusing.
TEST_F(RepoHandlers, InitOfATakenNameKeepsTheRepositoryButRefuses) {
  init_project();
  const fs::path twin = tmp_.path() / "elsewhere" / "My Songs";
  fs::create_directories(twin);
  auto reply = handle_init(idle_, twin);
  EXPECT_EQ(error_text(reply),
            "Repo initialised but not registered: A project named 'My Songs' is already tracked "
            "from a different folder — rename one of the folders");
  EXPECT_TRUE(fs::exists(twin / ".git"));
  // Again on the registered folder is fine.
  EXPECT_TRUE(is_ok(handle_init(idle_, project_)));
}

// The test thread holds the project's lock. Init given state_ must wait for it: after 300 ms it
// has not returned, and once the lock is released it finishes within the 10-second bound.
TEST_F(RepoHandlers, InitOfARegisteredFolderWaitsForItsProjectLock) {
  add_song("A.als");
  init_project();
  auto lock = state_->repo_lock("My Songs");
  std::unique_lock saving(*lock);
  auto again = std::async(std::launch::async, [&] { return handle_init(*state_, project_); });
  EXPECT_EQ(again.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  saving.unlock();
  ASSERT_EQ(again.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(is_ok(again.get()));
}

// A plain file cannot hold a repository. Init fails with the prefixed error and config stays
// without projects.
TEST_F(RepoHandlers, InitOfAFileFailsBeforeRegistering) {
  write_file(tmp_.path() / "plain", "x");
  auto reply = handle_init(idle_, tmp_.path() / "plain");
  EXPECT_TRUE(error_text(reply).starts_with("Failed to init repo: ")) << error_text(reply);
  auto config = config::Config::load();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->repos.empty());
}

// ---- status -----------------------------------------------------------------

TEST_F(RepoHandlers, StatusOfAFreshProject) {
  // No version exists yet, so changed_since_version is true. last_saved must equal the committer
  // time of the song's variation tip.
  add_song("Song.als");
  init_project();
  const models::RepoStatus status = status_of("My Songs");
  EXPECT_EQ(status.path, project_);
  EXPECT_EQ(status.current_branch, "main");
  EXPECT_EQ(status.head_message, "tarno: init repository");
  EXPECT_EQ(status.head_commit, git("rev-parse HEAD"));
  EXPECT_FALSE(status.is_dirty);
  EXPECT_GT(status.size_bytes, 0u);
  ASSERT_EQ(status.file_states.size(), 1u);
  const models::FileState& song = status.file_states[0];
  const std::string branch = songs::variation_ref("Song.als", "main");
  EXPECT_EQ(song.filename, "Song.als");
  EXPECT_EQ(song.branch, branch);
  EXPECT_FALSE(song.is_modified);
  EXPECT_EQ(song.last_version, std::nullopt);
  EXPECT_TRUE(song.changed_since_version);
  EXPECT_EQ(song.last_saved, std::stoll(git("log -1 --format=%ct " + branch)));
  EXPECT_EQ(song.variations,
            (std::vector<models::VariationInfo>{{.name = "main", .is_current = true}}));
}

// With the folder gone, the row keeps its name and path, and every other field equals its default.
TEST_F(RepoHandlers, StatusListsAMissingFolderWithEmptyFields) {
  init_project();
  fs::remove_all(project_);
  const models::RepoStatus status = status_of("My Songs");
  EXPECT_EQ(status, (models::RepoStatus{.name = "My Songs", .path = project_}));
}

// The size must rise by exactly 1000 + target.size(). kick.wav adds 1000, the 5000 bytes under the
// nested .git are skipped, and the link adds the length of its target path, not the 100000 bytes
// it points at.
TEST_F(RepoHandlers, StatusSizeSkipsGitFoldersAndCountsLinksAtTheirLength) {
  init_project();
  const std::uint64_t before = status_of("My Songs").size_bytes;
  fs::create_directories(project_ / "samples" / "nested" / ".git");
  write_file(project_ / "samples" / "kick.wav", std::string(1000, 'k'));
  write_file(project_ / "samples" / "nested" / ".git" / "big", std::string(5000, 'g'));
  const std::string target = (tmp_.path() / "outside.bin").string();
  write_file(target, std::string(100000, 'o'));
  fs::create_symlink(target, project_ / "link");
  EXPECT_EQ(status_of("My Songs").size_bytes, before + 1000 + target.size());
}

// After init, B is new and A is saved with another tempo. Status must add B's branch to the scope
// file and mark both songs modified, which makes the project dirty.
TEST_F(RepoHandlers, StatusTakesInNewSongsAndReportsSavesAsModified) {
  add_song("A.als");
  init_project();
  add_song("B.als");
  add_song("A.als", 130.0);
  const models::RepoStatus status = status_of("My Songs");
  EXPECT_TRUE(status.is_dirty);
  ASSERT_EQ(status.file_states.size(), 2u);
  for (const auto& song : status.file_states) {
    SCOPED_TRACE(song.filename);
    EXPECT_EQ(song.branch, songs::variation_ref(song.filename, "main"));
    EXPECT_TRUE(song.is_modified);  // B is new and untracked, A is changed
  }
  EXPECT_EQ(scope().file_branches.size(), 2u);  // saved
}

// The scope file's inode tells whether it was written. The expectation after B is added shows that
// a write replaces the file, so an unchanged inode means no write happened.
TEST_F(RepoHandlers, StatusWritesScopesOnlyWhenTheyChange) {
  add_song("A.als");
  init_project();
  (void)status_of("My Songs");
  const fs::path path = *scopes::state_path("My Songs");
  const auto inode = [&] {
    struct stat info {};
    // A failed stat gives 0, so the ASSERT_NE below also catches a missing file.
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const auto written = inode();
  ASSERT_NE(written, 0u);
  (void)status_of("My Songs");
  EXPECT_EQ(inode(), written);  // nothing new: not written again

  add_song("B.als");
  const models::RepoStatus status = status_of("My Songs");
  EXPECT_NE(inode(), written);
  EXPECT_EQ(scope().file_branches.size(), 2u);
  // Each song's row takes its own variations out of the one listing.
  ASSERT_EQ(status.file_states.size(), 2u);
  for (const auto& song : status.file_states)
    EXPECT_EQ(song.variations, (std::vector<models::VariationInfo>{{.name = "main", .is_current = true}}))
        << song.filename;
}

// A Sketches/Song.als beside Song.als adds no row. The one row is marked modified because the
// changed file has its name.
TEST_F(RepoHandlers, StatusMarksASongModifiedByItsNameInASubfolder) {
  add_song("Song.als");
  init_project();
  fs::create_directories(project_ / "Sketches");
  add_song("Sketches/Song.als", 80.0);
  const models::RepoStatus status = status_of("My Songs");
  ASSERT_EQ(status.file_states.size(), 1u);
  EXPECT_TRUE(status.file_states[0].is_modified);
}

// A scope file that is not JSON empties the song rows, but the project-level fields are still
// filled.
TEST_F(RepoHandlers, StatusWithUnreadableScopesStillFillsTheProject) {
  add_song("A.als");
  init_project();
  auto path = scopes::state_path("My Songs");
  ASSERT_TRUE(path);
  write_file(*path, "{ not json");
  const models::RepoStatus status = status_of("My Songs");
  EXPECT_TRUE(status.file_states.empty());
  EXPECT_EQ(status.current_branch, "main");
  EXPECT_FALSE(status.head_commit.empty());
}

TEST_F(RepoHandlers, StatusPicksTheNewestSongVersionInTheVariationHistory) {
  add_song("Song.als");
  init_project();
  const std::string main_branch = songs::variation_ref("Song.als", "main");
  const std::string prefix = songs::song_tag_prefix("Song.als");
  // An annotated tag on main's tip, named with the song's tag prefix. It becomes last_version, and
  // changed_since_version turns false.
  git("tag -a " + prefix + "v1 -m v1 " + main_branch);
  auto song = status_of("My Songs").file_states.at(0);
  ASSERT_TRUE(song.last_version);
  EXPECT_EQ(song.last_version->name, "v1");
  EXPECT_EQ(song.last_version->commit, git("rev-parse " + main_branch));
  EXPECT_FALSE(song.changed_since_version);

  // A version on another variation that is not in this history is not taken.
  const std::string idea = songs::variation_ref("Song.als", "idea");
  git("branch " + idea + " " + main_branch);
  // commit-tree makes a commit with idea's own tree and idea as parent, so idea moves past main
  // without changing the song.
  const std::string other =
      git("commit-tree -p " + idea + " -m other " + idea + "^{tree}");
  git("update-ref refs/heads/" + idea + " " + other);
  // v2 sits on a commit that main's history does not reach, so v1 must stay the version while the
  // song now lists two variations.
  git("tag -a " + prefix + "v2 -m v2 " + idea);
  song = status_of("My Songs").file_states.at(0);
  ASSERT_TRUE(song.last_version);
  EXPECT_EQ(song.last_version->name, "v1");
  EXPECT_EQ(song.variations.size(), 2u);
}

// A commit of `bytes` as the top-level `file` over the first parent's tree, at
// a fixed time, so that the newest song version is never a tie.
std::string commit_at(git_repository& repo, const std::vector<std::string>& parents,
                      const std::string& file, const std::string& bytes, std::int64_t time) {
  // Each parent hex must resolve. A failed one marks the test failed and returns an empty id.
  std::vector<git::CommitPtr> parent_commits;
  for (const auto& hex : parents) {
    auto commit = git::resolve_commit(repo, hex);
    EXPECT_TRUE(commit) << commit.error().message();
    if (!commit) return {};
    parent_commits.push_back(std::move(*commit));
  }
  git_tree* base = nullptr;
  // The new tree starts from the first parent's tree only, so the other parents of a merge add
  // history, not files.
  EXPECT_EQ(git_commit_tree(&base, parent_commits.front().get()), 0);
  git::TreePtr base_tree(base);
  git_oid blob;
  EXPECT_EQ(git_blob_create_from_buffer(&blob, &repo, bytes.data(), bytes.size()), 0);
  git_treebuilder* raw_builder = nullptr;
  EXPECT_EQ(git_treebuilder_new(&raw_builder, &repo, base_tree.get()), 0);
  git::TreeBuilderPtr builder(raw_builder);
  // Inserting under an existing name replaces that entry, so the base tree's other files stay as
  // they are.
  EXPECT_EQ(git_treebuilder_insert(nullptr, builder.get(), file.c_str(), &blob, GIT_FILEMODE_BLOB), 0);
  git_oid tree_id;
  EXPECT_EQ(git_treebuilder_write(&tree_id, builder.get()), 0);
  git_tree* raw_tree = nullptr;
  EXPECT_EQ(git_tree_lookup(&raw_tree, &repo, &tree_id), 0);
  git::TreePtr tree(raw_tree);
  git_signature* raw_signature = nullptr;
  // Author and committer share the fixed time at offset 0, so the commit's time is exactly `time`.
  EXPECT_EQ(git_signature_new(&raw_signature, "t", "t@t", time, 0), 0);
  git::SignaturePtr signature(raw_signature);
  std::vector<const git_commit*> raw_parents;
  for (const auto& parent : parent_commits) raw_parents.push_back(parent.get());
  git_oid id;
  // No ref is updated here; callers move branches themselves with update-ref.
  EXPECT_EQ(git_commit_create(&id, &repo, nullptr, signature.get(), signature.get(), nullptr, "save",
                              tree.get(), raw_parents.size(), raw_parents.data()),
            0);
  return git::Oid(id).hex();
}

// The whole reply over a history with merges, variations, versions off the
// scoped variation, commit times out of history order, tags of other objects,
// other songs' versions and an album version: what git itself says.
TEST_F(RepoHandlers, StatusRowsOverARichHistory) {
  // Empty.als gets no commits after init, so its row shows a song saved only in the registering
  // commit.
  for (const char* file : {"Intro.als", "Song.als", "Song 2.als", "Empty.als"}) add_song(file);
  init_project();
  auto opened = git::open_repo(project_);
  ASSERT_TRUE(opened) << opened.error().message();
  git_repository& repo = **opened;
  // All times are T plus a chosen offset, so each case fixes the order of commit times independent
  // of the clock.
  constexpr std::int64_t T = 1'700'000'000;
  const auto main_of = [](const std::string& file) { return songs::variation_ref(file, "main"); };
  const auto idea_of = [](const std::string& file) { return songs::variation_ref(file, "idea"); };
  const auto on = [&](const std::string& branch, const std::string& commit) {
    git("update-ref refs/heads/" + branch + " " + commit);
  };
  const auto version = [&](const std::string& file, const std::string& name, const std::string& target,
                           bool annotated = true) {
    // Annotated unless told otherwise. The tag name is quoted for the shell because song names
    // such as Song 2.als contain spaces.
    git(std::string(annotated ? "tag -a -m v '" : "tag '") + songs::song_tag(file, name) + "' " + target);
  };

  // Intro: a version on the idea variation reaches main through a merge.
  const std::string intro_base = git("rev-parse " + main_of("Intro.als"));
  const std::string intro1 = commit_at(repo, {intro_base}, "Intro.als", "i1", T + 10);
  const std::string intro2 = commit_at(repo, {intro1}, "Intro.als", "i2", T + 20);
  // intro3 merges intro1 (first parent, T+10) with intro2 (T+20). The expected last_saved of T+10
  // is the first parent's time, not intro2's.
  const std::string intro3 = commit_at(repo, {intro1, intro2}, "Intro.als", "i3", T + 30);
  on(main_of("Intro.als"), intro3);
  on(idea_of("Intro.als"), intro2);
  version("Intro.als", "v1", intro1);
  // idea-take on intro2 is reached from main only through the merge's second parent, yet it is
  // expected as the last version.
  version("Intro.als", "idea-take", intro2);

  // Song: the newest version by time is the older commit; a later version on
  // another variation, a version tag of a tree and one of a blob are not taken.
  const std::string song_base = git("rev-parse " + main_of("Song.als"));
  const std::string song1 = commit_at(repo, {song_base}, "Song.als", "s1", T + 40);
  // song2 (T+35) comes after song1 (T+40) in history but is older by time. So v1 on song1, the
  // newest by time, is expected over the lightweight v2 on song2.
  const std::string song2 = commit_at(repo, {song1}, "Song.als", "s2", T + 35);
  const std::string song3 = commit_at(repo, {song2}, "Song.als", "s3", T + 60);
  on(main_of("Song.als"), song2);
  on(idea_of("Song.als"), song3);
  version("Song.als", "v1", song1);
  version("Song.als", "v2", song2, false);
  // v3 is on the idea tip only, and the tree and blob tags do not point at commits; none of the
  // three may be taken for main.
  version("Song.als", "v3", song3);
  version("Song.als", "tree", song3 + "^{tree}");
  version("Song.als", "blob", song3 + ":Song.als", false);

  // Song 2 is scoped to its idea variation, whose tip is its version.
  const std::string other_base = git("rev-parse " + main_of("Song 2.als"));
  const std::string other1 = commit_at(repo, {other_base}, "Song 2.als", "o1", T + 70);
  on(idea_of("Song 2.als"), other1);
  version("Song 2.als", "mix", other1);
  auto scope = this->scope();
  // Song 2 is scoped to idea, so its row follows idea: last_saved T+70, and changed_since_version
  // false because the tip carries mix.
  scope.set_file_branch("Song 2.als", idea_of("Song 2.als"));
  ASSERT_TRUE(scope.save("My Songs"));
  // An album version over the whole scope must not show up as any song's version.
  ASSERT_TRUE(versions::create_version(repo, scope, "Album 1", std::nullopt));

  const auto variations = [](const std::string& current) {
    std::vector<models::VariationInfo> list;
    // Variations are listed by name, idea before main, with only the scoped one marked current.
    for (const char* name : {"idea", "main"}) list.push_back({.name = name, .is_current = name == current});
    return list;
  };
  // Rows are expected in filename order; Empty.als sorts first.
  const std::vector<models::FileState> expected = {
      {.filename = "Empty.als",
       .branch = main_of("Empty.als"),
       .changed_since_version = true,
       .last_saved = std::stoll(git("log -1 --format=%ct " + main_of("Empty.als"))),
       .variations = {{.name = "main", .is_current = true}},
       .head_commit = git("rev-parse " + main_of("Empty.als")),
       .last_change_commit = git("rev-parse " + main_of("Empty.als")),
       .last_saved_is_registration = true},  // in the registering commit alone
      {.filename = "Intro.als",
       .branch = main_of("Intro.als"),
       .last_version = models::SongVersionRef{.name = "idea-take", .commit = intro2},
       .changed_since_version = true,
       .last_saved = T + 10,  // main's tip is a merge: the newest save is below it
       .variations = variations("main"),
       .head_commit = git("rev-parse " + main_of("Intro.als")),
       .last_change_commit = git("rev-parse " + main_of("Intro.als"))},
      {.filename = "Song 2.als",
       .branch = idea_of("Song 2.als"),
       .last_version = models::SongVersionRef{.name = "mix", .commit = other1},
       .changed_since_version = false,
       .last_saved = T + 70,
       .variations = variations("idea"),
       .head_commit = git("rev-parse " + idea_of("Song 2.als")),
       .last_change_commit = git("rev-parse " + idea_of("Song 2.als"))},
      {.filename = "Song.als",
       .branch = main_of("Song.als"),
       .last_version = models::SongVersionRef{.name = "v1", .commit = song1},
       .changed_since_version = true,
       .last_saved = T + 35,
       .variations = variations("main"),
       .head_commit = git("rev-parse " + main_of("Song.als")),
       .last_change_commit = git("rev-parse " + main_of("Song.als"))},
  };
  const models::RepoStatus status = status_of("My Songs");
  EXPECT_FALSE(status.is_dirty);
  EXPECT_EQ(status.current_branch, "main");
  EXPECT_EQ(status.head_commit, git("rev-parse HEAD"));
  // As the reply's own text, so that a difference reads as one.
  const auto rows_text = [](const std::vector<models::FileState>& rows) {
    // The reply's serialized line is compared, so a mismatch prints the differing rows as text.
    return models::reply_line(models::replies::Status{.repos = {{.file_states = rows}}});
  };
  EXPECT_EQ(rows_text(status.file_states), rows_text(expected));

  // A new save and version are seen by the next status.
  const std::string song4 = commit_at(repo, {song2}, "Song.als", "s4", T + 80);
  on(main_of("Song.als"), song4);
  version("Song.als", "v4", song4);
  const models::FileState song = status_of("My Songs").file_states.at(3);
  EXPECT_EQ(song.last_version, (models::SongVersionRef{.name = "v4", .commit = song4}));
  EXPECT_FALSE(song.changed_since_version);
  EXPECT_EQ(song.last_saved, T + 80);
}

// What status reuses is keyed by the files it came from, so a change made by
// hand shows in the next reply exactly as a daemon that never saw the project
// gives it. The time given lies well past every change, so each reply is kept
// for the next one to reuse; each change alters a file's size as well, as two
// writes within one timestamp tick are told apart by the settle time alone.
TEST_F(RepoHandlers, StatusReusesNothingThatAChangeByHandAltered) {
  for (const char* file : {"A.als", "B.als"}) add_song(file);
  init_project();
  // One hour past now is later than every change below, so each reply is kept for reuse.
  const auto later = std::chrono::system_clock::now() + std::chrono::hours(1);
  const std::string a_main = songs::variation_ref("A.als", "main");
  const auto tag = [](const std::string& name) { return "'" + songs::song_tag("A.als", name) + "'"; };
  std::string hand_commit;
  const struct {
    const char* change;
    std::function<void()> make;
  } cases[] = {
      {"a song saved", [&] { add_song("A.als", 133.0); }},
      {"the save committed", [&] {
         git("add -A");
         git("commit -q -m hand");
         hand_commit = git("rev-parse HEAD");
       }},
      {"a version tagged", [&] { git("tag -a -m v " + tag("v1") + " " + a_main); }},
      {"the tag file rewritten in place", [&] {
         // The loose tag file is rewritten at the same path to point at hand_commit, with no git
         // command run.
         write_file(project_ / ".git" / "refs" / "tags" / songs::song_tag("A.als", "v1"), hand_commit);
       }},
      {"a second version, all references packed", [&] {
         git("tag -a -m v " + tag("v2") + " " + a_main);
         // pack-refs moves every loose ref into the packed file, so the tags no longer exist as
         // loose files.
         git("pack-refs --all");
       }},
      {"the packed tag deleted", [&] { git("tag -d " + tag("v2")); }},
      {"a symbolic tag", [&] {
         git("branch held " + a_main);
         // A tag that is a symbolic ref to a branch; the next case moves the branch and leaves the
         // tag file itself unchanged.
         git("symbolic-ref refs/tags/" + tag("v3") + " refs/heads/held");
       }},
      {"the branch under it moved", [&] { git("update-ref refs/heads/held " + hand_commit); }},
      {"a new song", [&] { add_song("C.als"); }},
      {"an ignore rule for it", [&] { write_file(project_ / ".git" / "info" / "exclude", "C.als\n"); }},
  };
  const auto reply = [&](DaemonState& state) { return models::reply_line(handle_status(state, later)); };
  // Two replies before any change must agree, so caching alone alters nothing.
  std::string before = reply(*state_);
  ASSERT_EQ(reply(*state_), before);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    c.make();
    // A state over the same projects with nothing kept from earlier replies gives the expected
    // reply.
    DaemonState fresh(state_->repos());
    // Each change must show in the reused state exactly as in the fresh one, differ from the reply
    // before, and stay stable on a repeat.
    const std::string after = reply(*state_);
    EXPECT_EQ(after, reply(fresh));
    EXPECT_NE(after, before);  // the change shows
    EXPECT_EQ(reply(*state_), after);
    before = after;
  }
}

// ---- commit -----------------------------------------------------------------

TEST_F(RepoHandlers, CommitAnswersForEachStateOfTheTree) {
  add_song("Song.als");
  init_project();
  // On a clean tree commit answers with an error, not with an empty commit.
  EXPECT_EQ(error_text(handle_commit(*state_, "My Songs", std::nullopt)),
            "Nothing to commit — working tree is clean");

  write_file(project_ / "notes.txt", "chords");
  // notes.txt is not a song, so it commits on main with the default message manual save.
  EXPECT_TRUE(is_ok(handle_commit(*state_, "My Songs", std::nullopt)));
  EXPECT_EQ(git("log -1 --format=%B main"), "manual save");

  // A saved song scoped to its own variation must not land on main.
  add_song("Song.als", 99.0);
  const std::string head = git("rev-parse HEAD");
  // The saved song is scoped to its own main variation, not to main. Commit refuses, and HEAD must
  // not move.
  EXPECT_EQ(error_text(handle_commit(*state_, "My Songs", std::string("mine"))),
            "Not committing: 'Song.als' (on " + songs::variation_ref("Song.als", "main") +
                ") scoped to another branch — switch the project to that branch first, or the "
                "track back to 'main'.");
  EXPECT_EQ(git("rev-parse HEAD"), head);

  EXPECT_EQ(error_text(handle_commit(*state_, "nope", std::nullopt)), "Unknown repo: nope");
}

// ---- revert -----------------------------------------------------------------

TEST_F(RepoHandlers, RevertOfTheRootCommitIsRefused) {
  init_project();
  const std::string root = git("rev-parse HEAD");
  // The root commit has no parent to revert against, so revert refuses it.
  EXPECT_TRUE(error_text(handle_revert(*state_, "My Songs", root))
                  .starts_with("Revert failed: Cannot revert initial commit"));
  EXPECT_EQ(error_text(handle_revert(*state_, "nope", root)), "Unknown repo: nope");
}

TEST_F(RepoHandlers, RevertRewritesSongsScopedToTheBranch) {
  add_song("Song.als");
  init_project();
  const std::string original = read_file(project_ / "Song.als");
  // Scope the song to main, so a manual commit may take it.
  auto songs_scope = scope();
  // Scoping the song to main lets the manual commit take the changed song.
  songs_scope.set_file_branch("Song.als", "main");
  ASSERT_TRUE(songs_scope.save("My Songs"));
  add_song("Song.als", 140.0);
  ASSERT_TRUE(is_ok(handle_commit(*state_, "My Songs", std::string("faster"))));
  const std::string change = git("rev-parse HEAD");

  ASSERT_TRUE(is_ok(handle_revert(*state_, "My Songs", change)));
  EXPECT_EQ(git("log -1 --format=%s main"), "revert: faster");
  // The revert restores the bytes from before the tempo change and writes a commit titled after
  // the reverted one.
  EXPECT_EQ(read_file(project_ / "Song.als"), original);
  // The write was announced, so the watcher will not commit it again.
  EXPECT_TRUE(pipeline::is_self_write(*state_, project_ / "Song.als"));
}

// ---- checkout and branch_create -----------------------------------------------

TEST_F(RepoHandlers, CheckoutPointsEverySongAtTheBranch) {
  add_song("A.als");
  add_song("B.als");
  init_project();
  // The space in live set becomes a hyphen in the branch name.
  ASSERT_TRUE(is_ok(handle_branch_create(*state_, "My Songs", "live set")));
  EXPECT_EQ(run_git(project_, "rev-parse --verify refs/heads/live-set").status, 0);

  ASSERT_TRUE(is_ok(handle_checkout(*state_, "My Songs", "live-set")));
  EXPECT_EQ(git("symbolic-ref --short HEAD"), "live-set");
  const scopes::ScopeState after = scope();
  EXPECT_EQ(after.default_branch, "live-set");
  // Checkout moves HEAD, the default branch and every song's scope to the branch. It also
  // announces its writes to the songs as self-writes.
  for (const auto& [file, branch] : after.file_branches) EXPECT_EQ(branch, "live-set") << file;
  EXPECT_TRUE(pipeline::is_self_write(*state_, project_ / "A.als"));
}

TEST_F(RepoHandlers, CheckoutOfADirtyTreeLeavesTheScopesAlone) {
  add_song("A.als");
  init_project();
  ASSERT_TRUE(is_ok(handle_branch_create(*state_, "My Songs", "other")));
  const scopes::ScopeState before = scope();
  write_file(project_ / "notes.txt", "unsaved");
  // A dirty tree refuses the switch before anything is written: scopes and HEAD stay as they were.
  EXPECT_EQ(error_text(handle_checkout(*state_, "My Songs", "other")),
            "Failed to checkout 'other': Working tree is dirty — commit or stash changes before "
            "switching branches");
  EXPECT_EQ(scope(), before);
  EXPECT_EQ(git("symbolic-ref --short HEAD"), "main");
}

TEST_F(RepoHandlers, BranchCreateRefusals) {
  init_project();
  // A name with no usable characters is refused outright. A second x fails inside branch creation
  // because the branch exists.
  EXPECT_EQ(error_text(handle_branch_create(*state_, "My Songs", "*?~")),
            "Invalid branch name: '*?~' has no characters usable in a branch name");
  ASSERT_TRUE(is_ok(handle_branch_create(*state_, "My Songs", "x")));
  EXPECT_TRUE(error_text(handle_branch_create(*state_, "My Songs", "x"))
                  .starts_with("Failed to create branch: "));
  EXPECT_EQ(error_text(handle_branch_create(*state_, "nope", "y")), "Unknown repo: nope");
}

// ---- project rename -----------------------------------------------------------

// Records when the restart would have ended the process. The hook shares the
// promise, so the restart thread never touches a finished test's stack.
struct ExitProbe {
  // Shared with the hook, so the restart thread keeps the promise alive after the test's probe is
  // gone.
  std::shared_ptr<std::promise<std::chrono::steady_clock::time_point>> called =
      std::make_shared<std::promise<std::chrono::steady_clock::time_point>>();
  ExitHook hook() const {
    return [called = called] { called->set_value(std::chrono::steady_clock::now()); };
  }
};

TEST_F(RepoHandlers, ProjectRenameRefusalsChangeNothing) {
  add_song("A.als");
  init_project();
  fs::create_directories(tmp_.path() / "music" / "Taken");
  struct Case {
    std::string to, error;
  };
  // Names are trimmed before checking: whitespace alone is empty, and ' My Songs\t' is the current
  // name. Taken is refused because its folder exists beside the project.
  const Case cases[] = {
      {"   ", "Project names can't be empty or contain '/' or ':'"},
      {"a/b", "Project names can't be empty or contain '/' or ':'"},
      {"a:b", "Project names can't be empty or contain '/' or ':'"},
      {" My Songs\t", "That's already this project's name"},
      {"Taken", "'" + (tmp_.path() / "music" / "Taken").string() + "' already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    ExitProbe probe;
    EXPECT_EQ(error_text(handle_project_rename(*state_, "My Songs", c.to, probe.hook())), c.error);
  }
  EXPECT_EQ(error_text(handle_project_rename(*state_, "nope", "x", [] {})), "Unknown repo: nope");
  auto config = config::Config::load();
  ASSERT_TRUE(config);
  // After every refusal, the saved config still matches the registry in memory and the song stays
  // in place.
  EXPECT_EQ(config->repos, state_->repos());
  EXPECT_TRUE(fs::exists(project_ / "A.als"));
}

TEST_F(RepoHandlers, ProjectRenameMovesEverythingThenExitsAfterTheDelay) {
  add_song("A.als");
  init_project();
  const scopes::ScopeState before = scope();
  ExitProbe probe;
  auto exited = probe.called->get_future();
  const auto start = std::chrono::steady_clock::now();
  // The new name is trimmed to Album Two, and the folder moves beside the old one under the same
  // parent.
  auto reply = handle_project_rename(*state_, "My Songs", "  Album Two ", probe.hook());
  ASSERT_EQ(reply, models::Response(models::replies::ProjectRenamed{.name = "Album Two"}))
      << error_text(reply);

  const fs::path moved = tmp_.path() / "music" / "Album Two";
  EXPECT_FALSE(fs::exists(project_));
  EXPECT_TRUE(fs::exists(moved / "A.als"));
  auto config = config::Config::load();
  ASSERT_TRUE(config);
  ASSERT_EQ(config->repos.size(), 1u);
  EXPECT_EQ(config->repos[0].name, "Album Two");
  EXPECT_EQ(config->repos[0].path, moved);
  auto renamed_scope = scopes::ScopeState::load("Album Two");
  ASSERT_TRUE(renamed_scope);
  // The scope file moves with the name and keeps the same content.
  EXPECT_EQ(*renamed_scope, before);

  ASSERT_EQ(exited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The exit comes no sooner than kRenameRestartDelay after the call began.
  EXPECT_GE(exited.get() - start, kRenameRestartDelay);
}

TEST_F(RepoHandlers, ProjectRenameRestartWaitsForRunningProjectWork) {
  init_project();
  ExitProbe probe;
  auto exited = probe.called->get_future();
  auto reply = handle_project_rename(*state_, "My Songs", "Renamed", probe.hook());
  ASSERT_EQ(reply.type(), "project_renamed") << error_text(reply);
  // A save still holds the project's lock past the restart delay.
  auto lock = state_->repo_lock("My Songs");
  // The rename already replied. Holding the project's lock past the delay must keep the exit from
  // happening until the lock is released.
  std::unique_lock busy(*lock);
  const auto held_until = std::chrono::steady_clock::now() + kRenameRestartDelay + std::chrono::milliseconds(300);
  std::this_thread::sleep_until(held_until);
  busy.unlock();
  ASSERT_EQ(exited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_GE(exited.get(), held_until);
}

}  // namespace
}  // namespace tarno::handlers::repo
