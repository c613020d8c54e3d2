#include "watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "fixtures/support.hpp"
#include "threads/broadcast.hpp"

namespace tarno::watcher {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tarno::testing::TempDir;
using tarno::testing::write_file;

TEST(IsAlsSave, FiltersByExtensionAndFoldersBelowTheWatchedOne) {
  struct Case {
    const char* path;
    bool want;
  };
  const Case kCases[] = {
      {"/p/Song.als", true},          {"/p/Song.ALS", true},
      {"/p/Song.Als", true},          {"/p/Song.alsx", false},
      {"/p/Song.als.tmp", false},     {"/p/Song.txt", false},
      {"/p/als", false},              {"/p/Backup/Song.als", false},
      {"/p/backup/old/Song.als", false}, {"/p/x/BACKUP/Song.als", false},
      {"/p/.git/Song.als", false},    {"/p/.GIT/Song.als", true},
      {"/p/Backups/Song.als", true},  {"/p/sub/Song.als", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_als_save("/p", c.path), c.want);
  }
  // Folders above the watched one never exclude a project.
  EXPECT_TRUE(is_als_save("/music/Backup/p", "/music/Backup/p/Song.als"));
  EXPECT_TRUE(is_als_save("/x/.git/p", "/x/.git/p/Song.als"));
}

TEST(Debouncer, DeliversOncePathHasBeenQuiet) {
  Debouncer d(300ms);
  Debouncer::Clock::time_point t0{};
  d.note("/p/a.als", t0);
  d.note("/p/b.als", t0 + 100ms);
  d.note("/p/a.als", t0 + 200ms);  // a is written again: its quiet time restarts
  EXPECT_TRUE(d.take_due(t0 + 299ms).empty());
  EXPECT_EQ(d.next_due(), t0 + 400ms);
  EXPECT_EQ(d.take_due(t0 + 400ms), std::vector<fs::path>{"/p/b.als"});
  EXPECT_EQ(d.take_due(t0 + 500ms), std::vector<fs::path>{"/p/a.als"});
  EXPECT_FALSE(d.next_due().has_value());
}

// Pops until every path of `expected` has come (10 s at most), then for
// `quiet` more, so that an event that should not come has its chance: every
// path popped, sorted.
std::vector<fs::path> collect(SaveQueue& queue, const std::vector<fs::path>& expected,
                              std::chrono::milliseconds quiet) {
  std::vector<fs::path> got;
  const auto has_all = [&] {
    return std::all_of(expected.begin(), expected.end(), [&](const fs::path& path) {
      return std::find(got.begin(), got.end(), path) != got.end();
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!has_all() && std::chrono::steady_clock::now() < deadline) {
    if (auto event = queue.pop_for(100ms)) got.push_back(event->path);
  }
  for (const auto until = std::chrono::steady_clock::now() + quiet; std::chrono::steady_clock::now() < until;) {
    if (auto event = queue.pop_for(50ms)) got.push_back(event->path);
  }
  std::sort(got.begin(), got.end());
  return got;
}

TEST(Watcher, CommitsWritesAndRenamesIntoPlaceButNotBackupsOrDeletes) {
  TempDir dir;
  fs::path project = dir / "Backup" / "Project";  // a folder named Backup above must not matter
  fs::create_directories(project / "Backup");
  write_file(project / "Old.als", "x");
  // A quiet time well above the gap between two writes of the burst, even on a loaded machine.
  auto started = start({project, dir / "missing"}, 400ms);
  ASSERT_TRUE(started) << started.error().message();

  for (int i = 0; i < 20; ++i) write_file(project / "Song.als", "burst " + std::to_string(i));
  write_file(project / "Backup" / "Song [2026].als", "backup");
  write_file(project / "notes.txt", "no");
  write_file(project / "Live.als.tmp", "tmp");
  fs::rename(project / "Live.als.tmp", project / "Live.als");  // Live's write-then-rename
  fs::remove(project / "Old.als");
  fs::create_directories(project / "later");
  // The watcher watches a new folder as it reads the folder's creation, which
  // comes before a save made after it: once that save comes through, the
  // folder is watched.
  write_file(project / "Marker.als", "marker");
  auto got = collect(*started->queue, {project / "Marker.als"}, 0ms);
  write_file(project / "later" / "Deep.als", "deep");
  for (const fs::path& path : collect(*started->queue, {project / "later" / "Deep.als"}, 1000ms))
    got.push_back(path);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<fs::path>{project / "Live.als", project / "Marker.als", project / "Song.als",
                                         project / "later" / "Deep.als"}));
}

TEST(Watcher, FolderAddedWhileRunningIsWatchedByItsOwnRules) {
  TempDir dir;
  fs::path first = dir / "First";
  fs::path added = dir / "Backup" / "Added";  // the Backup folder lies above the added one
  fs::create_directories(first);
  fs::create_directories(added / "Backup");
  auto started = start({first}, 50ms);
  ASSERT_TRUE(started) << started.error().message();

  // Saves keep the watcher's thread busy while folders are added.
  std::jthread saver([&](std::stop_token stop) {
    for (int i = 0; !stop.stop_requested(); ++i) write_file(first / "Busy.als", std::to_string(i));
  });
  ASSERT_TRUE(started->handle->add(dir / "missing"));  // skipped, as at start
  ASSERT_TRUE(started->handle->add(added));
  saver.request_stop();
  saver.join();

  write_file(added / "Backup" / "Song [1].als", "backup");
  write_file(added / "Song.als", "song");
  std::vector<fs::path> from_added;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::find(from_added.begin(), from_added.end(), added / "Song.als") == from_added.end() &&
         std::chrono::steady_clock::now() < deadline) {
    auto event = started->queue->pop_for(100ms);
    if (event && event->path != first / "Busy.als") from_added.push_back(event->path);
  }
  // The backup was written first: had it passed the filter, it would be here.
  EXPECT_EQ(from_added, std::vector<fs::path>{added / "Song.als"});
}

TEST(Watcher, AFolderMadeAnewIsWatchedOnceAddedAgain) {
  TempDir dir;
  const fs::path project = dir / "Project";
  fs::create_directories(project / "Sub");
  auto started = start({project}, 50ms);
  ASSERT_TRUE(started) << started.error().message();
  fs::remove_all(project);
  fs::create_directories(project / "Sub");
  ASSERT_TRUE(started->handle->add(project));
  write_file(project / "Sub" / "Deep.als", "deep");
  write_file(project / "Song.als", "song");
  const std::vector<fs::path> expected{project / "Song.als", project / "Sub" / "Deep.als"};
  EXPECT_EQ(collect(*started->queue, expected, 500ms), expected);
}

TEST(Broadcast, SlowReceiverLosesOldestAndCountsThem) {
  threads::Broadcast<int> broadcast(3);
  auto receiver = broadcast.subscribe();
  ASSERT_TRUE(receiver);
  for (int i = 0; i < 5; ++i) broadcast.send(i);
  auto got = receiver->take();
  EXPECT_EQ(got.items, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(got.dropped, 2u);
  EXPECT_TRUE(receiver->take().items.empty());
}

}  // namespace
}  // namespace tarno::watcher
