/*
 * Exercises the per-project scope record that lives in scopes.json under
 * TARNO_DIR/state/<project>. Loading a missing file gives the default record without creating
 * anything, and saving writes a fixed pretty-printed text in an owner-only directory that loads
 * back equal. Parsing accepts an object or an array layout and fails malformed text with a fixed
 * message prefix. The in-memory record maps file names to branches, falling back to a default
 * branch. It also adds newly found top-level .als files, and it is reconciled against a libgit2
 * repository so that entries naming deleted branches follow the checked-out branch.
 */
#include "scopes.hpp"

#include <git2.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "fixtures/git_repo.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Points TARNO_DIR at a temp folder for one test and restores it after.
class ScopesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps any value the process already had so TearDown can put it back; old_ stays empty when
    // the variable was unset.
    if (const char* old = ::getenv("TARNO_DIR")) old_ = old;
    ::setenv("TARNO_DIR", state_.c_str(), 1);
  }
  // Restores or removes TARNO_DIR so later tests in the process do not inherit this test's
  // temporary folder.
  void TearDown() override {
    if (old_)
      ::setenv("TARNO_DIR", old_->c_str(), 1);
    else
      ::unsetenv("TARNO_DIR");
  }
  // Layout the code under test writes: for project "Proj" this is
  // <TARNO_DIR>/state/Proj/scopes.json.
  fs::path scopes_file(const std::string& project) {
    return state_ / "state" / project / "scopes.json";
  }

  TempDir tmp_;
  // Members initialise in declaration order, so tmp_ must stay above state_ for this path to be
  // built from a live TempDir.
  fs::path state_ = tmp_ / "tarno";
  std::optional<std::string> old_;
};

// A record with a file name holding double quotes, to exercise JSON escaping, and a prior_names
// list whose order must survive a round trip.
scopes::ScopeState sample() {
  scopes::ScopeState state;
  state.file_branches = {{"A.als", "song/A.als/main"}, {"B \"x\".als", "song/B-\"x\".als/v2"}};
  state.default_branch = "main";
  state.prior_names = {{"A.als", {"Old A.als", "Older A.als"}}};
  return state;
}

// default_branch of a default-constructed record is "main", and a load of a missing file must not
// even create the state directory.
TEST_F(ScopesTest, MissingFileLoadsTheDefaultRecordAndCreatesNothing) {
  auto state = scopes::ScopeState::load("Proj");
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(*state, scopes::ScopeState{});
  EXPECT_EQ(state->default_branch, "main");
  EXPECT_FALSE(fs::exists(state_ / "state"));
}

TEST_F(ScopesTest, SaveWritesTheExactTextAndLoadsItBack) {
  ASSERT_TRUE(sample().save("Proj"));
  EXPECT_EQ(read_file(scopes_file("Proj")),
            "{\n"
            "  \"file_branches\": {\n"
            "    \"A.als\": \"song/A.als/main\",\n"
            "    \"B \\\"x\\\".als\": \"song/B-\\\"x\\\".als/v2\"\n"
            "  },\n"
            "  \"default_branch\": \"main\",\n"
            "  \"prior_names\": {\n"
            "    \"A.als\": [\n"
            "      \"Old A.als\",\n"
            "      \"Older A.als\"\n"
            "    ]\n"
            "  }\n"
            "}");
  auto loaded = scopes::ScopeState::load("Proj");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, sample());
  // A save must leave no ".tmp" file beside scopes.json once it has returned.
  EXPECT_FALSE(fs::exists(scopes_file("Proj").string() + ".tmp"));

  struct stat st {};
  ASSERT_EQ(::stat((state_ / "state" / "Proj").c_str(), &st), 0);
  // Only the permission bits are compared: the project directory must be owner-only, mode 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ScopesTest, EmptyRecordWritesEmptyObjects) {
  ASSERT_TRUE(scopes::ScopeState{}.save("Proj"));
  const std::string text = read_file(scopes_file("Proj"));
  EXPECT_EQ(text,
            "{\n  \"file_branches\": {},\n  \"default_branch\": \"main\",\n"
            "  \"prior_names\": {}\n}");
  // Comparing the parsed documents as well separates a layout difference from a content difference
  // when the exact-text check fails.
  EXPECT_EQ(
      nlohmann::json::parse(text),
      nlohmann::json::parse(R"({"file_branches":{},"default_branch":"main","prior_names":{}})"));
}

// Each case runs through from_json directly, so no file or directory is involved.
TEST_F(ScopesTest, ReadsEveryAcceptedForm) {
  struct Case {
    const char* text;
    scopes::ScopeState want;
  };
  using Map = std::map<std::string, std::string, std::less<>>;
  using Names = std::map<std::string, std::vector<std::string>, std::less<>>;
  auto record = [](Map files, std::string fallback, Names prior) {
    return scopes::ScopeState{std::move(files), std::move(fallback), std::move(prior)};
  };
  // Cases: an object with only some members (missing ones take defaults, e.g. default_branch
  // "main"), unknown members ignored, the two-element array layout [file_branches,
  // default_branch], an empty array giving all defaults, and a duplicate key inside file_branches
  // where the later value "y" wins.
  const Case kCases[] = {
      {R"({"default_branch": "song/A.als/v"})", record({}, "song/A.als/v", {})},
      {R"({"prior_names": {"A.als": ["B.als"]}, "unknown": [1, {"x": 2}],
           "file_branches": {"A.als": "x"}})",
       record({{"A.als", "x"}}, "main", {{"A.als", {"B.als"}}})},
      {R"([{"A.als": "x"}, "dev"])", record({{"A.als", "x"}}, "dev", {})},
      {R"([])", record({}, "main", {})},
      {R"({"file_branches": {"A.als": "x", "A.als": "y"}})", record({{"A.als", "y"}}, "main", {})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto state = scopes::from_json(c.text);
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(*state, c.want);
  }
}

// Rejected forms: a repeated top-level member, wrong member types, a null branch, an array of four
// elements, a bare string and unterminated JSON.
TEST_F(ScopesTest, MalformedFilesFailToParse) {
  const char* kTexts[] = {
      R"({"file_branches": {}, "file_branches": {}})",
      R"({"default_branch": 1})",
      R"({"file_branches": []})",
      R"({"prior_names": {"A.als": "B.als"}})",
      R"({"file_branches": {"A.als": null}})",
      R"([{}, "main", {}, 1])",
      R"("main")",
      R"({"default_branch": "main")",
  };
  fs::create_directories(state_ / "state" / "Proj");
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    write_file(scopes_file("Proj"), text);
    auto state = scopes::ScopeState::load("Proj");
    ASSERT_FALSE(state);
    EXPECT_TRUE(state.error().message().starts_with("Failed to parse scopes.json: "))
        << state.error().message();
    // A failed load must leave the bytes on disk exactly as they were.
    EXPECT_EQ(read_file(scopes_file("Proj")), text);
  }
}

TEST_F(ScopesTest, UnknownMembersAreDroppedAtTheNextSave) {
  fs::create_directories(state_ / "state" / "Proj");
  // "legacy" does not stop the load, and save writes only the members it knows, so the key is gone
  // afterwards.
  write_file(scopes_file("Proj"), R"({"default_branch": "main", "legacy": true})");
  auto state = scopes::ScopeState::load("Proj");
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->save("Proj"));
  EXPECT_EQ(read_file(scopes_file("Proj")).find("legacy"), std::string::npos);
}

TEST_F(ScopesTest, UnreadableFileNamesItsPath) {
  // A directory in place of the file makes reading fail with the full path plus the OS error text,
  // and makes writing fail too.
  fs::create_directories(scopes_file("Proj"));
  auto state = scopes::ScopeState::load("Proj");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message(),
            "Failed to read " + scopes_file("Proj").string() + ": Is a directory");

  auto saved = scopes::ScopeState{}.save("Proj");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("Failed to write scopes.json: "));
}

// Setting the same file twice keeps the last branch; the lookup is exact, so "song.als" misses and
// falls back to "dev".
TEST(ScopeState, BranchForFileIsCaseSensitiveWithFallback) {
  scopes::ScopeState state;
  state.default_branch = "dev";
  state.set_file_branch("Song.als", "song/Song.als/a");
  state.set_file_branch("Song.als", "song/Song.als/b");
  EXPECT_EQ(state.branch_for_file("Song.als"), "song/Song.als/b");
  EXPECT_EQ(state.branch_for_file("song.als"), "dev");
}

// Only A.als and B.ALS are new top-level regular files ending in .als in any letter case. Excluded
// are a directory, a file in a subfolder, symlinks, the bare name ".als", other extensions and
// F.als, which already has a branch.
TEST(ScopeState, DiscoverTakesNewTopLevelSongFilesOnly) {
  TempDir dir;
  for (const char* name : {"A.als", "B.ALS", "D.txt", "E.als.bak", "F.als", ".als"})
    write_file(dir / name, "x");
  fs::create_directories(dir / "C.als");
  fs::create_directories(dir / "sub");
  write_file(dir / "sub" / "G.als", "x");
  fs::create_symlink(dir / "A.als", dir / "Link.als");
  fs::create_symlink(dir / "missing", dir / "Dangling.als");

  scopes::ScopeState state;
  state.default_branch = "song/x/main";
  state.set_file_branch("F.als", "keep");
  auto found = state.discover_als_files(dir.path());
  ASSERT_TRUE(found) << found.error().message();
  std::vector<std::string> sorted = *found;
  std::sort(sorted.begin(), sorted.end());
  // A link is no song, even one to a set of the folder: another could lead outside it.
  EXPECT_EQ(sorted, (std::vector<std::string>{"A.als", "B.ALS"}));
  // Each newly found file is recorded with the current default_branch, while the existing F.als
  // entry keeps "keep".
  EXPECT_EQ(state.branch_for_file("A.als"), "song/x/main");
  EXPECT_EQ(state.branch_for_file("B.ALS"), "song/x/main");
  EXPECT_EQ(state.branch_for_file("F.als"), "keep");
  EXPECT_EQ(state.file_branches.size(), 3u);
  // A second discovery finds nothing because both files are now in file_branches.
  EXPECT_TRUE(state.discover_als_files(dir.path())->empty());

  auto missing = state.discover_als_files(dir / "nope");
  ASSERT_FALSE(missing);
  // A missing folder yields just the OS error text, without the path.
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

class Reconcile : public ::testing::Test {
 protected:
  // The repository created here has a commit, since the detached-HEAD test below resolves HEAD
  // successfully.
  void SetUp() override {
    write_file(tmp_ / "Song.als", "x");
    auto repo = git::init_repo(tmp_.path());
    ASSERT_TRUE(repo) << repo.error().message();
    repo_ = std::move(repo).value();
  }
  TempDir tmp_;
  git::RepoPtr repo_;
};

// Entries naming branches absent from the repository ("gone", "deleted") are moved to the current
// branch "main", while an existing branch stays. prior_names is left untouched, and the return
// value reports whether anything changed, so a second call returns false.
TEST_F(Reconcile, RepointsEntriesOfDeletedBranchesAtHead) {
  ASSERT_TRUE(git::create_branch(*repo_, "song/Song.als/v2"));
  scopes::ScopeState state;
  state.default_branch = "deleted";
  state.file_branches = {{"A.als", "gone"}, {"B.als", "song/Song.als/v2"}};
  state.prior_names = {{"A.als", {"gone"}}};
  EXPECT_TRUE(state.reconcile_with_repo(*repo_));
  EXPECT_EQ(state.default_branch, "main");
  EXPECT_EQ(state.branch_for_file("A.als"), "main");
  EXPECT_EQ(state.branch_for_file("B.als"), "song/Song.als/v2");
  EXPECT_EQ(state.prior_names.at("A.als"), std::vector<std::string>{"gone"});
  EXPECT_FALSE(state.reconcile_with_repo(*repo_));
}

// With a detached HEAD there is no branch to move entries to, so the record stays as it was and
// the call reports no change.
TEST_F(Reconcile, DetachedHeadOrNoCommitChangesNothing) {
  auto head = git::resolve_commit(*repo_, "HEAD");
  ASSERT_TRUE(head);
  ASSERT_EQ(git_repository_set_head_detached(repo_.get(), git_commit_id(head->get())), 0);
  scopes::ScopeState state;
  state.default_branch = "gone";
  EXPECT_FALSE(state.reconcile_with_repo(*repo_));
  EXPECT_EQ(state.default_branch, "gone");

  TempDir empty;
  git_repository* raw = nullptr;
  // A freshly initialised repository has no commit, so HEAD names no branch yet and reconcile
  // again changes nothing.
  ASSERT_EQ(git_repository_init(&raw, empty.path().c_str(), 0), 0);
  git::RepoPtr bare_start(raw);
  EXPECT_FALSE(state.reconcile_with_repo(*bare_start));
  EXPECT_EQ(state.default_branch, "gone");
}

}  // namespace
}  // namespace tarno
