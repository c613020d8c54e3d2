/*
 * Tests that the LFS helpers write fixed .gitattributes and .gitignore texts, replacing whatever a
 * file already holds, and that a failed write gives a message naming the file and the OS error. It
 * also checks that init_repo commits both files into HEAD, so the ignore patterns keep exports and
 * backups out of the first commit. Finally it checks that init_repo stops at the first failed
 * write.
 */
#include "git/lfs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fixtures/git_repo.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The exact text write_gitattributes must produce: .als goes through the als filter and diff, and
// each listed audio extension goes through LFS with text handling off.
constexpr const char* kAttributes =
    "*.als filter=als diff=als\n"
    "*.wav filter=lfs diff=lfs merge=lfs -text\n"
    "*.aif filter=lfs diff=lfs merge=lfs -text\n"
    "*.aiff filter=lfs diff=lfs merge=lfs -text\n"
    "*.mp3 filter=lfs diff=lfs merge=lfs -text\n"
    "*.flac filter=lfs diff=lfs merge=lfs -text\n"
    "*.ogg filter=lfs diff=lfs merge=lfs -text\n";

constexpr const char* kIgnore =
    "# Ableton cache\n*.asd\nBackup/\n*.als.bak\n\n"
    "# Rendered exports (in project root)\n*.wav\n*.mp3\n*.aiff\n*.flac\n\n"
    "# Ableton tmp\nAbletonTmp-*\n\n"
    "# OS\n.DS_Store\n";

TEST(DotFiles, WritesTheFixedTextsOverWhateverIsThere) {
  TempDir dir;
  // A .gitignore that already holds other lines shows that the write replaces the file instead of
  // appending to it or merging into it.
  write_file(dir / ".gitignore", "mine\n*.txt\n");
  ASSERT_TRUE(git::lfs::write_gitattributes(dir.path()));
  ASSERT_TRUE(git::lfs::write_tarnoignore(dir.path()));
  const std::string attributes = read_file(dir / ".gitattributes");
  const std::string ignore = read_file(dir / ".gitignore");
  EXPECT_EQ(attributes, kAttributes);
  EXPECT_EQ(ignore, kIgnore);
  // Pinning the byte sizes makes an edit to kAttributes or kIgnore fail here too, not only a
  // change in the writers.
  EXPECT_EQ(attributes.size(), 280u);
  EXPECT_EQ(ignore.size(), 148u);
}

TEST(DotFiles, AFolderInTheWayFailsWithTheFileName) {
  TempDir dir;
  // Folders at both paths make each write fail, and the error appends the OS text "Is a directory"
  // to the file name.
  fs::create_directory(dir / ".gitattributes");
  fs::create_directory(dir / ".gitignore");
  auto attributes = git::lfs::write_gitattributes(dir.path());
  ASSERT_FALSE(attributes);
  EXPECT_EQ(attributes.error().message(), "Failed to write .gitattributes: Is a directory");
  auto ignore = git::lfs::write_tarnoignore(dir.path());
  ASSERT_FALSE(ignore);
  EXPECT_EQ(ignore.error().message(), "Failed to write .gitignore: Is a directory");
}

TEST(DotFiles, NewRepositoryCommitsBothAndIgnoresExports) {
  TempDir dir;
  write_file(dir / "Song.als", "set");
  write_file(dir / "Render.wav", "audio");
  write_file(dir / "Song.als.bak", "old");
  auto repo = git::init_repo(dir.path());
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(*git::read_file_at_ref(**repo, "HEAD", ".gitattributes"), kAttributes);
  EXPECT_EQ(*git::read_file_at_ref(**repo, "HEAD", ".gitignore"), kIgnore);
  EXPECT_TRUE(git::read_file_at_ref(**repo, "HEAD", "Song.als"));
  EXPECT_FALSE(git::read_file_at_ref(**repo, "HEAD", "Render.wav"));
  EXPECT_FALSE(git::read_file_at_ref(**repo, "HEAD", "Song.als.bak"));
}

TEST(DotFiles, InitStopsWhenTheAttributesCannotBeWritten) {
  TempDir dir;
  fs::create_directory(dir / ".gitattributes");
  auto repo = git::init_repo(dir.path());
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error().message(), "Failed to write .gitattributes: Is a directory");
  EXPECT_FALSE(fs::exists(dir / ".gitignore"));
}

}  // namespace
}  // namespace tarno
