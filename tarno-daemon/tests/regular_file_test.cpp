/*
 * Checks read_regular_file, open_regular_file and read_pieces against real files in a temporary
 * folder. It covers whole reads of a large file and an empty one, and refusals with exact messages
 * for a missing path, a directory and a FIFO, with symbolic links also refused when asked. It then
 * checks piecewise reading that stops at the end of the file or when the callback declines. The
 * FIFO is there because opening one for reading waits for a writer, so its refusal has to come
 * before any such open.
 */
#include "platform/regular_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fixtures/support.hpp"

namespace tarno::platform {
namespace {

TEST(RegularFile, ReadsWholeFilesAndRefusesOthersWithoutBlocking) {
  testing::TempDir dir;
  // 3 MiB plus 17 bytes, so the size is no multiple of a power-of-two buffer. The i * 7 % 251
  // pattern keeps neighbouring bytes and blocks different, so a lost or repeated block changes the
  // content.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  testing::write_file(dir / "big.als", big);
  testing::write_file(dir / "empty.als", "");
  std::filesystem::create_directory(dir / "folder.als");
  ASSERT_EQ(::mkfifo((dir / "fifo.als").c_str(), 0600), 0);

  // The empty file must come back as success with no bytes, not as an error.
  for (const char* name : {"big.als", "empty.als"}) {
    SCOPED_TRACE(name);
    auto bytes = read_regular_file(dir / name);
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_TRUE(*bytes == testing::read_file(dir / name));
  }

  struct Case {
    std::string file;
    std::string message;
  };
  const Case kCases[] = {
      {"missing.als", "No such file or directory"},
      {"folder.als", "Is a directory"},
      {"fifo.als", "not a regular file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    auto bytes = read_regular_file(dir / c.file);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message(), c.message);
    // Opening must refuse the same paths with the same message that a whole read gives.
    auto opened = open_regular_file(dir / c.file);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), c.message);
  }
}

TEST(RegularFile, ALinkIsFollowedOnlyWhenAsked) {
  testing::TempDir dir;
  testing::write_file(dir / "target.als", "set");
  std::filesystem::create_symlink(dir / "target.als", dir / "link.als");
  std::filesystem::create_symlink(dir / "missing.als", dir / "dangling.als");

  auto followed = read_regular_file(dir / "link.als", Links::Follow);
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_TRUE(*followed == std::string("set"));
  // A live link and a dangling one get the same refusal, so Refuse never reports the target's own
  // error.
  for (const char* name : {"link.als", "dangling.als"}) {
    SCOPED_TRACE(name);
    auto refused = read_regular_file(dir / name, Links::Refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "not a regular file");
  }
}

TEST(RegularFile, ReadsInPiecesUntilTheEndOrUntilTold) {
  testing::TempDir dir;
  const std::string text(10'000, 'x');
  testing::write_file(dir / "set.als", text);

  auto file = open_regular_file(dir / "set.als");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->size, text.size());
  std::vector<std::size_t> pieces;
  // 10'000 bytes in 4096-byte pieces gives 4096 + 4096 + 1808.
  ASSERT_TRUE(read_pieces(*file, 4096, [&](std::string_view piece) {
    pieces.push_back(piece.size());
    return true;
  }));
  EXPECT_EQ(pieces, (std::vector<std::size_t>{4096, 4096, 1808}));

  auto again = open_regular_file(dir / "set.als");
  ASSERT_TRUE(again);
  pieces.clear();
  // A callback that returns false stops the read after the first piece, and the read still counts
  // as success.
  ASSERT_TRUE(read_pieces(*again, 4096, [&](std::string_view piece) {
    pieces.push_back(piece.size());
    return false;
  }));
  EXPECT_EQ(pieces, (std::vector<std::size_t>{4096}));
}

}  // namespace
}  // namespace tarno::platform
