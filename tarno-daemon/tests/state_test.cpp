// The shared daemon state: self-write entries and per-project locks.

#include "handlers/state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "fixtures/support.hpp"

namespace tarno::handlers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using Clock = DaemonState::Clock;

DaemonState empty_state() { return DaemonState({}); }

const ContentDigest kWritten = digest::sha256("written");
const ContentDigest kSaved = digest::sha256("saved by the musician");

TEST(SelfWrite, HidesExactlyOneEventPerEntry) {
  TempDir dir;
  auto state = empty_state();
  auto t0 = Clock::now();
  state.suppress_writes(dir / "Song.als", kWritten, t0);
  EXPECT_TRUE(state.has_self_write(dir / "Song.als", t0 + 1s));
  EXPECT_TRUE(state.is_suppressed(dir / "Song.als", kWritten, t0 + 1s));
  EXPECT_FALSE(state.has_self_write(dir / "Song.als", t0 + 1s));
  EXPECT_FALSE(state.is_suppressed(dir / "Song.als", kWritten, t0 + 1s));

  // Two writes of one file need two entries; each hides one event.
  state.suppress_writes(dir / "Song.als", kWritten, t0);
  state.suppress_writes(dir / "Song.als", kWritten, t0);
  EXPECT_TRUE(state.is_suppressed(dir / "Song.als", kWritten, t0 + 1s));
  EXPECT_TRUE(state.is_suppressed(dir / "Song.als", kWritten, t0 + 1s));
  EXPECT_FALSE(state.is_suppressed(dir / "Song.als", kWritten, t0 + 1s));
}

TEST(SelfWrite, HidesOnlyTheBytesItWrote) {
  TempDir dir;
  auto state = empty_state();
  auto t0 = Clock::now();
  // A save of other bytes inside the window is the musician's: it is kept,
  // and the entry still hides the daemon's own event.
  state.suppress_writes(dir / "Song.als", kWritten, t0);
  EXPECT_FALSE(state.is_suppressed(dir / "Song.als", kSaved, t0 + 1s));
  EXPECT_FALSE(state.is_suppressed(dir / "Song.als", std::nullopt, t0 + 1s));
  EXPECT_TRUE(state.is_suppressed(dir / "Song.als", kWritten, t0 + 1s));

  // A removal expects no file: a set saved there afresh is kept.
  state.suppress_writes(dir / "Song.als", std::nullopt, t0);
  EXPECT_FALSE(state.is_suppressed(dir / "Song.als", kWritten, t0 + 1s));
  EXPECT_TRUE(state.is_suppressed(dir / "Song.als", std::nullopt, t0 + 1s));

  // Entries for one file with different bytes: the matching one is used up.
  state.suppress_writes(dir / "Song.als", kWritten, t0);
  state.suppress_writes(dir / "Song.als", kSaved, t0);
  EXPECT_TRUE(state.is_suppressed(dir / "Song.als", kSaved, t0 + 1s));
  EXPECT_TRUE(state.is_suppressed(dir / "Song.als", kWritten, t0 + 1s));
  EXPECT_FALSE(state.has_self_write(dir / "Song.als", t0 + 1s));
}

// Where no write is under way, the file holds what the last write or a
// later save left: every entry of the file goes, whichever bytes are there,
// and only the daemon's own bytes are hidden.
TEST(SelfWrite, SettledWhereNoWriteIsUnderWay) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<ContentDigest> written;  // the daemon's writes, in order
    ContentDigest on_disk;
    bool hidden;
  };
  const Case cases[] = {
      {"the daemon's write", {kWritten}, kWritten, true},
      {"a save over the daemon's write", {kWritten}, kSaved, false},
      {"the last of two writes", {kSaved, kWritten}, kWritten, true},
      {"a save after a removal", {std::nullopt}, kSaved, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = empty_state();
    const auto t0 = Clock::now();
    for (const ContentDigest& written : c.written) state.suppress_writes(dir / "Song.als", written, t0);
    state.suppress_writes(dir / "Other.als", kWritten, t0);
    EXPECT_EQ(state.settle_self_writes(dir / "Song.als", c.on_disk, t0 + 1s), c.hidden);
    EXPECT_FALSE(state.has_self_write(dir / "Song.als", t0 + 1s));
    // A later save of any bytes a write left is the musician's.
    for (const ContentDigest& written : c.written)
      EXPECT_FALSE(state.is_suppressed(dir / "Song.als", written, t0 + 1s));
    EXPECT_TRUE(state.is_suppressed(dir / "Other.als", kWritten, t0 + 1s));
  }
}

TEST(SelfWrite, ExpiresAfterFiveSeconds) {
  TempDir dir;
  auto state = empty_state();
  auto t0 = Clock::now();
  state.suppress_writes(dir / "Song.als", kWritten, t0);
  EXPECT_FALSE(state.is_suppressed(dir / "Song.als", kWritten, t0 + 5s));  // the deadline itself is gone

  state.suppress_writes(dir / "Song.als", kWritten, t0);
  EXPECT_FALSE(state.is_suppressed(dir / "Other.als", kWritten, t0 + 6s));  // drops the expired entry
  EXPECT_FALSE(state.is_suppressed(dir / "Song.als", kWritten, t0 + 1s));   // even when asked with an older time

  state.suppress_writes(dir / "Song.als", kWritten, t0);
  EXPECT_FALSE(state.has_self_write(dir / "Song.als", t0 + 5s));
  state.suppress_writes(dir / "Song.als", kWritten, t0);
  EXPECT_TRUE(state.is_suppressed(dir / "Song.als", kWritten, t0 + 4999ms));
}

TEST(SelfWrite, MatchesOnlyItsOwnPathComponentWise) {
  TempDir dir;
  fs::create_directories(dir / "a" / "b" / "sub");
  testing::write_file(dir / "a" / "b" / "sub" / "song.als", "x");
  testing::write_file(dir / "a" / "bc.als", "x");
  struct Case {
    const char* entry;
    const char* query;
    bool hidden;
  };
  const Case kCases[] = {
      {"a/b/sub/song.als", "a/b/sub/song.als", true},
      {"a/b//sub/song.als", "a/b/sub/song.als", true},  // doubled separator
      {"a/b/./sub/song.als", "a/b/sub/song.als", true},  // same file, canonically
      {"a/b", "a/b/sub/song.als", false},  // a folder hides nothing below it
      {"a/b/sub/song.als", "a/b", false},
      {"a/b", "a/bc.als", false},
      {"a/b/gone.als", "a/b/gone.als", true},  // never existed: compared as given
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.entry) + " hides " + c.query);
    auto state = empty_state();
    auto t0 = Clock::now();
    state.suppress_writes(dir.path() / c.entry, kWritten, t0);
    EXPECT_EQ(state.is_suppressed(dir.path() / c.query, kWritten, t0), c.hidden);
    EXPECT_FALSE(state.is_suppressed(dir.path() / c.query, kWritten, t0));
  }
}

TEST(SelfWrite, DeletedFileStillMatchesAsWritten) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", dir / "link");
  testing::write_file(dir / "real" / "Song.als", "x");
  auto state = empty_state();
  auto t0 = Clock::now();
  state.suppress_writes(dir / "link" / "Song.als", std::nullopt, t0);
  fs::remove(dir / "real" / "Song.als");
  EXPECT_TRUE(state.is_suppressed(dir / "link" / "Song.als", std::nullopt, t0));
}

TEST(SelfWrite, SymlinkedFolderMatchesCanonically) {
  TempDir dir;
  fs::create_directories(dir / "real" / "Project");
  fs::create_symlink(dir / "real", dir / "link");
  testing::write_file(dir / "real" / "Project" / "Song.als", "x");
  auto state = empty_state();
  auto t0 = Clock::now();
  // Entered through the link, reported through the real folder, and back.
  state.suppress_writes(dir / "link" / "Project" / "Song.als", kWritten, t0);
  EXPECT_TRUE(state.is_suppressed(dir / "real" / "Project" / "Song.als", kWritten, t0));
  state.suppress_writes(dir / "real" / "Project" / "Song.als", kWritten, t0);
  EXPECT_TRUE(state.is_suppressed(dir / "link" / "Project" / "Song.als", kWritten, t0));
  // Relative to the working folder.
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  state.suppress_writes("real/Project/Song.als", kWritten, t0);
  bool hidden = state.is_suppressed(dir / "link" / "Project" / "Song.als", kWritten, t0);
  fs::current_path(cwd);
  EXPECT_TRUE(hidden);
}

TEST(RepoLock, NameAndRegisteredFolderShareOneMutex) {
  DaemonState state({
      config::RepoConfig{.path = "/music/Demo", .name = "Demo", .auto_push = false},
      config::RepoConfig{.path = "~/Music/Other", .name = "Other", .auto_push = false},
  });
  auto by_name = state.repo_lock("Demo");
  EXPECT_EQ(by_name, state.repo_lock("Demo"));
  EXPECT_EQ(by_name, state.repo_lock("/music/Demo"));
  EXPECT_EQ(by_name, state.repo_lock("/music/Demo/"));
  EXPECT_EQ(state.repo_lock("Other"), state.repo_lock("~/Music/Other"));
  EXPECT_NE(by_name, state.repo_lock("Other"));

  // An unknown key gets its own mutex under its own text.
  auto unknown = state.repo_lock("/music/Nope");
  EXPECT_NE(unknown, by_name);
  EXPECT_EQ(unknown, state.repo_lock("/music/Nope"));

  // Holding a handle is not holding the mutex.
  std::scoped_lock hold(*by_name);
  EXPECT_TRUE(state.repo_lock("Other")->try_lock());
  state.repo_lock("Other")->unlock();
  EXPECT_FALSE(state.repo_lock("/music/Demo")->try_lock());
}

TEST(AddRepo, ProjectIsKnownBeforeItIsWatchedAndKnownOnlyOnce) {
  const config::RepoConfig demo{.path = "/music/Demo", .name = "Demo", .auto_push = false};
  const config::RepoConfig added{.path = "/music/New", .name = "New", .auto_push = false};
  DaemonState state({demo});
  EXPECT_TRUE(state.add_repo(added));  // no hook yet: known, nothing watched

  std::vector<std::vector<config::RepoConfig>> known_at_watch;
  state.set_watch_hook([&](const config::RepoConfig& project) -> Result<void> {
    known_at_watch.push_back(state.repos());
    if (project.name == "Full") return Error("No space left on device");
    return success();
  });
  const config::RepoConfig later{.path = "/music/Later", .name = "Later", .auto_push = false};
  EXPECT_TRUE(state.add_repo(later));
  EXPECT_EQ(known_at_watch, (std::vector<std::vector<config::RepoConfig>>{{demo, added, later}}));
  // A folder known already, however written, is watched again as it is
  // known (its folder may be a new one) and is not added twice.
  std::vector<std::string> watched;
  state.set_watch_hook([&](const config::RepoConfig& project) -> Result<void> {
    watched.push_back(project.name);
    return success();
  });
  EXPECT_TRUE(state.add_repo({.path = "/music/Later/", .name = "Other", .auto_push = false}));
  EXPECT_TRUE(state.add_repo(demo));
  EXPECT_EQ(watched, (std::vector<std::string>{"Later", "Demo"}));
  EXPECT_EQ(known_at_watch.size(), 1u);
  EXPECT_EQ(state.repos(), (std::vector<config::RepoConfig>{demo, added, later}));
  state.set_watch_hook([&](const config::RepoConfig& project) -> Result<void> {
    if (project.name == "Full") return Error("No space left on device");
    return success();
  });
  EXPECT_EQ(state.repo_lock("/music/Later"), state.repo_lock("Later"));

  auto full = state.add_repo({.path = "/music/Full", .name = "Full", .auto_push = false});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "No space left on device");
}

}  // namespace
}  // namespace tarno::handlers
