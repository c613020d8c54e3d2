// The shared daemon state: self-write entries and per-project locks.

#include "handlers/state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "fixtures/support.hpp"

namespace tarno::handlers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using Clock = DaemonState::Clock;

DaemonState empty_state() { return DaemonState({}); }

TEST(SelfWrite, HidesExactlyOneEventPerEntry) {
  TempDir dir;
  testing::write_file(dir / "Song.als", "x");
  auto state = empty_state();
  auto t0 = Clock::now();
  state.suppress_writes(dir / "Song.als", t0);
  EXPECT_TRUE(state.is_suppressed(dir / "Song.als", t0 + 1s));
  EXPECT_FALSE(state.is_suppressed(dir / "Song.als", t0 + 1s));

  // Two writes of one file need two entries; each hides one event.
  state.suppress_writes(dir / "Song.als", t0);
  state.suppress_writes(dir / "Song.als", t0);
  EXPECT_TRUE(state.is_suppressed(dir / "Song.als", t0 + 1s));
  EXPECT_TRUE(state.is_suppressed(dir / "Song.als", t0 + 1s));
  EXPECT_FALSE(state.is_suppressed(dir / "Song.als", t0 + 1s));
}

TEST(SelfWrite, ExpiresAfterFiveSeconds) {
  TempDir dir;
  auto state = empty_state();
  auto t0 = Clock::now();
  state.suppress_writes(dir / "Song.als", t0);
  EXPECT_FALSE(state.is_suppressed(dir / "Song.als", t0 + 5s));  // the deadline itself is gone

  state.suppress_writes(dir / "Song.als", t0);
  EXPECT_FALSE(state.is_suppressed(dir / "Other.als", t0 + 6s));  // drops the expired entry
  EXPECT_FALSE(state.is_suppressed(dir / "Song.als", t0 + 1s));   // even when asked with an older time

  state.suppress_writes(dir / "Song.als", t0);
  EXPECT_TRUE(state.is_suppressed(dir / "Song.als", t0 + 4999ms));
}

TEST(SelfWrite, MatchesAtOrUnderTheEntryComponentWise) {
  TempDir dir;
  fs::create_directories(dir / "a" / "b" / "sub");
  fs::create_directories(dir / "a" / "bc");
  testing::write_file(dir / "a" / "b" / "sub" / "song.als", "x");
  testing::write_file(dir / "a" / "bc" / "song.als", "x");
  testing::write_file(dir / "a" / "bc.als", "x");
  struct Case {
    const char* entry;
    const char* query;
    bool hidden;
  };
  const Case kCases[] = {
      {"a/b", "a/b/sub/song.als", true},  // a folder entry covers files below it
      {"a/b", "a/b", true},
      {"a/b/", "a/b/sub/song.als", true},  // trailing separator
      {"a/b", "a/bc/song.als", false},
      {"a/b", "a/bc.als", false},
      {"a/b/sub/song.als", "a/b", false},  // a file does not cover its folder
      {"a/b/gone.als", "a/b/gone.als", true},  // never existed: compared as given
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.entry) + " hides " + c.query);
    auto state = empty_state();
    auto t0 = Clock::now();
    state.suppress_writes(dir.path() / c.entry, t0);
    EXPECT_EQ(state.is_suppressed(dir.path() / c.query, t0), c.hidden);
    // A folder entry is used up by one event like any other.
    EXPECT_FALSE(state.is_suppressed(dir.path() / c.query, t0));
  }
}

TEST(SelfWrite, DeletedFileStillMatchesAsWritten) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", dir / "link");
  testing::write_file(dir / "real" / "Song.als", "x");
  auto state = empty_state();
  auto t0 = Clock::now();
  state.suppress_writes(dir / "link" / "Song.als", t0);
  fs::remove(dir / "real" / "Song.als");
  EXPECT_TRUE(state.is_suppressed(dir / "link" / "Song.als", t0));
}

TEST(SelfWrite, SymlinkedFolderMatchesCanonically) {
  TempDir dir;
  fs::create_directories(dir / "real" / "Project");
  fs::create_symlink(dir / "real", dir / "link");
  testing::write_file(dir / "real" / "Project" / "Song.als", "x");
  auto state = empty_state();
  auto t0 = Clock::now();
  // Entered through the link, reported through the real folder, and back.
  state.suppress_writes(dir / "link" / "Project", t0);
  EXPECT_TRUE(state.is_suppressed(dir / "real" / "Project" / "Song.als", t0));
  state.suppress_writes(dir / "real" / "Project" / "Song.als", t0);
  EXPECT_TRUE(state.is_suppressed(dir / "link" / "Project" / "Song.als", t0));
  // Relative to the working folder.
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  state.suppress_writes("real/Project", t0);
  bool hidden = state.is_suppressed(dir / "link" / "Project" / "Song.als", t0);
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

}  // namespace
}  // namespace tarno::handlers
