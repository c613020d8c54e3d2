// The Trash layer: freedesktop.org trash entries, name clashes, and moves
// that must never copy or replace.

#include "platform/trash.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "fixtures/support.hpp"

namespace tarno::platform {
namespace {

using tarno::testing::ScopedEnv;

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// 2026-03-01 12:34:56 UTC.
constexpr std::chrono::system_clock::time_point kWhen{std::chrono::seconds{1772368496}};

// Each test gets a fresh temporary folder and runs with TZ set to UTC. trash_ names a Trash folder
// inside it that the tests never create themselves.
class TrashTest : public ::testing::Test {
 protected:
  // tzset makes the C library re-read TZ, so the local time that move_to_trash writes as
  // DeletionDate is UTC and matches kWhen's clock time.
  void SetUp() override { ::tzset(); }
  void TearDown() override { ::tzset(); }

  ScopedEnv tz_{"TZ", "UTC"};
  TempDir tmp_;
  // Members are built in declaration order, so tmp_ must stay declared above trash_, which is
  // built from it.
  fs::path trash_ = tmp_ / "Trash";
};

TEST_F(TrashTest, WritesTheInfoFileAndMovesTheFile) {
  fs::create_directories(tmp_ / "My Project");
  const fs::path song = tmp_ / "My Project" / "Intro #1 (ü).als";
  write_file(song, "set bytes");

  // On success the result holds the file's new path under files/. On failure it holds an error
  // whose message the tests compare.
  auto moved = move_to_trash(song, trash_, kWhen);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(*moved, trash_ / "files" / "Intro #1 (ü).als");
  EXPECT_FALSE(fs::exists(song));
  EXPECT_EQ(read_file(*moved), "set bytes");
  // The Path line percent-encodes the space, '#' and parentheses, and gives each UTF-8 byte of ü
  // its own %XX escape, while slashes stay literal. DeletionDate has no zone offset.
  EXPECT_EQ(read_file(trash_ / "info" / "Intro #1 (ü).als.trashinfo"),
            "[Trash Info]\nPath=" + (tmp_ / "My%20Project").string() +
                "/Intro%20%231%20%28%C3%BC%29.als\nDeletionDate=2026-03-01T12:34:56\n");
  // The files folder must be private to its owner: only the permission bits are compared, and they
  // must be exactly 0700.
  struct stat st {};
  ASSERT_EQ(::stat((trash_ / "files").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TrashTest, ClashingNamesGetNumberedAndNothingIsReplaced) {
  fs::create_directories(tmp_ / "a");
  fs::create_directories(tmp_ / "b");
  // Both trash folders exist beforehand, so the stray file can be placed in files/ with no
  // matching entry in info/.
  fs::create_directories(trash_ / "files");
  fs::create_directories(trash_ / "info");
  // A stray file without its info file still holds its name.
  write_file(trash_ / "files" / "Song 2.als", "stray");
  write_file(tmp_ / "a" / "Song.als", "first");
  write_file(tmp_ / "b" / "Song.als", "second");

  auto first = move_to_trash(tmp_ / "a" / "Song.als", trash_, kWhen);
  ASSERT_TRUE(first) << first.error().message();
  // Reusing the first source path gives the third move a name that is already taken twice over.
  write_file(tmp_ / "a" / "Song.als", "third");
  auto second = move_to_trash(tmp_ / "b" / "Song.als", trash_, kWhen);
  ASSERT_TRUE(second) << second.error().message();
  auto third = move_to_trash(tmp_ / "a" / "Song.als", trash_, kWhen);
  ASSERT_TRUE(third) << third.error().message();

  EXPECT_EQ(*first, trash_ / "files" / "Song.als");
  // Worked case: "Song.als" is taken by the first move and "Song 2.als" by the stray file, so the
  // second move skips to "Song 3.als". The number goes before the extension.
  EXPECT_EQ(*second, trash_ / "files" / "Song 3.als");
  EXPECT_EQ(*third, trash_ / "files" / "Song 4.als");
  EXPECT_EQ(read_file(trash_ / "files" / "Song.als"), "first");
  EXPECT_EQ(read_file(trash_ / "files" / "Song 2.als"), "stray");
  EXPECT_EQ(read_file(trash_ / "files" / "Song 3.als"), "second");
  EXPECT_EQ(read_file(trash_ / "files" / "Song 4.als"), "third");
  // The name the stray file holds got no info file of ours.
  EXPECT_FALSE(fs::exists(trash_ / "info" / "Song 2.als.trashinfo"));
  EXPECT_NE(read_file(trash_ / "info" / "Song 3.als.trashinfo")
                .find("Path=" + (tmp_ / "b").string() + "/Song.als\n"),
            std::string::npos);
}

TEST_F(TrashTest, MissingFileFailsAndLeavesNoInfo) {
  auto moved = move_to_trash(tmp_ / "Gone.als", trash_, kWhen);
  ASSERT_FALSE(moved);
  // The failure names the source path and appends the system's error text.
  EXPECT_EQ(moved.error().message(),
            "Cannot read '" + (tmp_ / "Gone.als").string() + "': No such file or directory");
  EXPECT_FALSE(fs::exists(trash_ / "info" / "Gone.als.trashinfo"));
}

// The test needs a second device. /dev/shm qualifies only when it exists, is writable, and has a
// different st_dev from the temp folder; otherwise the test is skipped.
TEST_F(TrashTest, AnotherFileSystemFailsWithoutCopying) {
  std::error_code ec;
  const fs::path shm = "/dev/shm";
  struct stat a {
  }, b{};
  if (::stat(shm.c_str(), &a) != 0 || ::stat(tmp_.path().c_str(), &b) != 0 ||
      a.st_dev == b.st_dev || ::access(shm.c_str(), W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  // The process id in the name keeps parallel runs from sharing a file.
  const fs::path song = shm / ("tarno-trash-test-" + std::to_string(::getpid()) + ".als");
  write_file(song, "keep me");

  auto moved = move_to_trash(song, trash_, kWhen);
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().message().find("not on the same file system; nothing was copied"),
            std::string::npos)
      << moved.error().message();
  EXPECT_EQ(read_file(song), "keep me");
  // fs::is_empty throws on a missing path, so these checks also require both trash folders to
  // exist and be empty after the refused move.
  EXPECT_TRUE(fs::is_empty(trash_ / "info"));
  EXPECT_TRUE(fs::is_empty(trash_ / "files"));
  fs::remove(song, ec);
}

// The trash lives in XDG_DATA_HOME/Trash only when that variable is set, non-empty and absolute.
// In every other case it lives in HOME/.local/share/Trash.
TEST_F(TrashTest, UserTrashFollowsTheBaseDirectoryRules) {
  struct Case {
    const char* xdg;
    fs::path want;
  };
  const fs::path home = tmp_ / "home";
  ScopedEnv home_env("HOME", home.c_str());
  const Case cases[] = {
      {nullptr, home / ".local/share/Trash"},
      {"relative/data", home / ".local/share/Trash"},  // not absolute: ignored
      {"", home / ".local/share/Trash"},
      {"/data/xdg", "/data/xdg/Trash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    // nullopt unsets the variable for this case instead of setting it to an empty string.
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg ? std::optional<std::string>(c.xdg) : std::nullopt);
    auto dir = user_trash_dir();
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, c.want);
  }

  ScopedEnv xdg("XDG_DATA_HOME", (tmp_ / "data").c_str());
  write_file(tmp_ / "Song.als", "x");
  // move_to_user_trash resolves the same folder as user_trash_dir and files the move with an info
  // entry.
  auto moved = move_to_user_trash(tmp_ / "Song.als");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(*moved, tmp_ / "data" / "Trash" / "files" / "Song.als");
  EXPECT_TRUE(fs::exists(tmp_ / "data" / "Trash" / "info" / "Song.als.trashinfo"));
}

// move_into_folder uses the same " 2" numbering as the trash but writes no info files.
TEST_F(TrashTest, MoveIntoFolderKeepsEarlierFiles) {
  fs::create_directories(tmp_ / "trash");
  write_file(tmp_ / "Song.als", "one");
  auto first = move_into_folder(tmp_ / "Song.als", tmp_ / "trash");
  ASSERT_TRUE(first) << first.error().message();
  write_file(tmp_ / "Song.als", "two");
  auto second = move_into_folder(tmp_ / "Song.als", tmp_ / "trash");
  ASSERT_TRUE(second) << second.error().message();

  EXPECT_EQ(*first, tmp_ / "trash" / "Song.als");
  EXPECT_EQ(*second, tmp_ / "trash" / "Song 2.als");
  EXPECT_EQ(read_file(*first), "one");
  EXPECT_EQ(read_file(*second), "two");
  EXPECT_FALSE(fs::exists(tmp_ / "Song.als"));

  // A destination folder that does not exist makes the move fail, and the source is left where it
  // was.
  auto missing_folder = move_into_folder(tmp_ / "trash" / "Song.als", tmp_ / "nowhere");
  ASSERT_FALSE(missing_folder);
  EXPECT_TRUE(fs::exists(tmp_ / "trash" / "Song.als"));
}

}  // namespace
}  // namespace tarno::platform
