/*
 * Tests the folder stamp, a SHA-256 digest built by walking a project folder. Renames, content
 * times, modes and new folders all change it, while anything under the top .git folder does not.
 * The same walk also sums file sizes, reports a nested repository, and records the newest time it
 * saw, which settled() compares against kSettleTime.
 */
#include "platform/folder_stamp.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "fixtures/support.hpp"

namespace tarno::platform {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Uses a fresh Stamp for every call and throws away the FolderWalk result, so two calls on an
// unchanged tree can be compared digest to digest.
digest::Sha256 stamp_of(const fs::path& folder) {
  Stamp stamp;
  (void)stamp_folder(stamp, folder);
  return stamp.hasher.finish();
}

// Each change alters the stamp; what happens inside a .git folder does not.
TEST(FolderStamp, EveryChangeBelowTheFolderAltersIt) {
  testing::TempDir dir;
  const fs::path root = dir / "project";
  fs::create_directories(root / "Samples" / "Imported");
  fs::create_directories(root / ".git");
  write_file(root / "Song.als", "song");
  write_file(root / "Samples" / "Imported" / "kick.wav", "kick");

  // Moves only the modification time back 10 seconds and keeps the access time as it was. The
  // bytes stay the same, so any change in the stamp comes from the time alone.
  const auto shift_time = [](const fs::path& file) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    const timespec times[2] = {info.st_atim, {info.st_mtim.tv_sec - 10, info.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  const struct {
    const char* change;
    std::function<void()> make;
    bool alters;
  } cases[] = {
      {"nothing", [] {}, false},
      {"a file in .git", [&] { write_file(root / ".git" / "index", "index"); }, false},
      {"same bytes, another time", [&] { shift_time(root / "Samples" / "Imported" / "kick.wav"); }, true},
      {"a file renamed deep down",
       [&] { fs::rename(root / "Samples" / "Imported" / "kick.wav", root / "Samples" / "Imported" / "Kick.wav"); },
       true},
      {"a mode changed", [&] { fs::permissions(root / "Song.als", fs::perms::owner_exec, fs::perm_options::add); },
       true},
      {"a folder added", [&] { fs::create_directory(root / "Samples" / "Recorded"); }, true},
  };
  // The cases run in order on the same tree, and each compares with a stamp taken just before its
  // own change. Later cases therefore see the earlier changes already in place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const digest::Sha256 before = stamp_of(root);
    c.make();
    EXPECT_EQ(stamp_of(root) != before, c.alters);
  }
}

TEST(FolderStamp, SumsSizesAndTellsANestedRepository) {
  testing::TempDir dir;
  const fs::path root = dir / "project";
  fs::create_directories(root / ".git");
  // The 500 bytes inside .git must not count: the total stays at the 100 bytes of Song.als.
  write_file(root / ".git" / "HEAD", std::string(500, 'h'));
  write_file(root / "Song.als", std::string(100, 's'));
  Stamp stamp;
  FolderWalk walk = stamp_folder(stamp, root);
  EXPECT_EQ(walk.size_bytes, 100u);
  EXPECT_FALSE(walk.nested_repo);

  // A .git folder below the root marks a nested repository, and its 500 bytes are not added
  // either, so the size stays at 100.
  fs::create_directories(root / "Other" / ".git");
  write_file(root / "Other" / ".git" / "HEAD", std::string(500, 'h'));
  walk = stamp_folder(stamp, root);
  EXPECT_EQ(walk.size_bytes, 100u);
  EXPECT_TRUE(walk.nested_repo);
}

TEST(FolderStamp, IsTrustedOnlyOnceItsNewestTimeHasSettled) {
  testing::TempDir dir;
  write_file(dir / "Song.als", "song");
  Stamp stamp;
  (void)stamp_folder(stamp, dir.path());
  const auto now = std::chrono::system_clock::now();
  // A file written a moment ago is not settled. Once kSettleTime plus one second has passed since
  // then, it is.
  EXPECT_FALSE(settled(stamp, now));
  EXPECT_TRUE(settled(stamp, now + kSettleTime + std::chrono::seconds(1)));
}

}  // namespace
}  // namespace tarno::platform
