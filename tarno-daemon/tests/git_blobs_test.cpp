// Blobs written and read in pieces, and commits read without their whole
// message: what git itself reads back, whether objects are loose or packed.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <random>
#include <string>
#include <vector>

#include "fixtures/git_repo.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using testing::RepoFixture;
using testing::write_file;

using GitBlobs = RepoFixture;

std::string random_bytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

platform::RegularFile open_file(const fs::path& file) {
  auto opened = platform::open_regular_file(file);
  EXPECT_TRUE(opened) << opened.error().message();
  return std::move(*opened);
}

std::string read_back(git_repository& repo, const git::Oid& blob) {
  std::string bytes;
  auto read = git::read_blob_pieces(repo, blob, [&](std::string_view piece) {
    bytes.append(piece);
    return true;
  });
  EXPECT_TRUE(read) << read.error().message();
  return bytes;
}

// A file streamed in is the blob git makes of it, handed on piece by piece;
// read back in pieces it is the same bytes, loose or packed.
TEST_F(GitBlobs, FilesGoInAndComeBackInPieces) {
  const std::vector<std::string> contents = {"", "a short set", random_bytes(3 << 20)};
  std::vector<git::Oid> blobs;
  for (const std::string& content : contents) {
    SCOPED_TRACE(content.size());
    const fs::path file = dir() / "Song.als";
    write_file(file, content);
    std::string seen;
    auto blob = git::write_file_blob(repo(), file, open_file(file), [&](std::string_view piece) { seen += piece; });
    ASSERT_TRUE(blob) << blob.error().message();
    EXPECT_EQ(blob->hex(), git("hash-object Song.als"));
    EXPECT_EQ(seen, content);
    EXPECT_EQ(git::file_blob_id(open_file(file))->hex(), blob->hex());
    EXPECT_EQ(git("cat-file -s " + blob->hex()), std::to_string(content.size()));
    blobs.push_back(*blob);
  }
  for (const char* where : {"loose", "packed"}) {
    SCOPED_TRACE(where);
    if (std::string_view(where) == "packed") {
      // Packs hold only what something refers to.
      for (std::size_t i = 0; i < blobs.size(); ++i) git("tag keep" + std::to_string(i) + " " + blobs[i].hex());
      git("repack -a -d -q");
      git("prune-packed");
    }
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      EXPECT_EQ(read_back(repo(), blobs[i]), contents[i]);
      EXPECT_EQ(*git::blob_head(repo(), blobs[i], 4), contents[i].substr(0, 4));
    }
  }
}

// A file whose size changes while it is read is refused, and no blob of it
// is stored.
TEST_F(GitBlobs, AFileThatChangesWhileReadIsATornRead) {
  const fs::path file = dir() / "Song.als";
  write_file(file, "twelve bytes");
  for (std::uint64_t size_when_opened : {std::uint64_t{5}, std::uint64_t{20}}) {
    SCOPED_TRACE(size_when_opened);
    platform::RegularFile opened = open_file(file);
    opened.size = size_when_opened;  // as it was when opened, before a save changed it
    auto blob = git::write_file_blob(repo(), file, opened);
    ASSERT_FALSE(blob);
    EXPECT_EQ(blob.error().message(), "Failed to read " + file.string() + ": the file changed while it was read");
  }
  EXPECT_NE(testing::run_git(dir(), "cat-file -e " + git("hash-object Song.als")).status, 0);
}

// Commits read in part give what git gives: tree, parents, committer time and
// the message's start, whatever the message's size and wherever the commit is
// stored.
TEST_F(GitBlobs, CommitHeadsMatchWhatGitReads) {
  const std::string big_line(git::kMessageHead + 10, 'n');
  struct Case {
    const char* label;
    std::string message;
    bool whole;
  };
  const Case cases[] = {
      {"short", "save: 2026-01-01 10:00:00\n\nTracks: 2\nChanged: ~ Tempo", true},
      {"just past the head", "save: now\n\n" + std::string(git::kMessageHead, 'x'), false},
      {"one long first line", big_line + "\nbody", false},
      {"hundreds of MiB, as an old save's names made", "save: then\n\n" + std::string(std::size_t{64} << 20, 'a'), false},
  };
  std::vector<std::pair<const Case*, git::Oid>> made;
  for (const Case& c : cases) {
    auto commit = git::commit_bytes_to_branch(repo(), "main", "Song.als", c.label, c.message, std::nullopt);
    ASSERT_TRUE(commit) << commit.error().message();
    made.emplace_back(&c, *commit);
  }
  // A merge: two parents.
  git("branch side " + made[0].second.hex());
  auto side = git::commit_bytes_to_branch(repo(), "side", "Song.als", "on the side", "save: side", std::nullopt);
  ASSERT_TRUE(side);
  auto merge = git::commit_bytes_to_branch(repo(), "main", "Song.als", "merged", "merge 'side' into 'main'", *side);
  ASSERT_TRUE(merge);
  for (const char* where : {"loose", "packed"}) {
    SCOPED_TRACE(where);
    if (std::string_view(where) == "packed") git("repack -a -d -q");
    for (const auto& [c, id] : made) {
      SCOPED_TRACE(c->label);
      auto head = git::read_commit_head(repo(), id);
      ASSERT_TRUE(head) << head.error().message();
      EXPECT_EQ(head->tree.hex(), git("rev-parse " + id.hex() + "^{tree}"));
      EXPECT_EQ(head->parents.size(), 1u);
      EXPECT_EQ(head->parents.at(0).hex(), git("rev-parse " + id.hex() + "^"));
      EXPECT_EQ(std::to_string(head->time), git("log -1 --format=%ct " + id.hex()));
      EXPECT_EQ(head->message, c->message.substr(0, git::kMessageHead));
      EXPECT_EQ(head->whole_message, c->whole);
      EXPECT_EQ(head->first_line(), c->message.substr(0, std::min(c->message.find('\n'), git::kMessageHead)));
    }
    auto merged = git::read_commit_head(repo(), *merge);
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->parents.size(), 2u);
    EXPECT_EQ(merged->parents[1], *side);
  }
}

// A branch, an annotated tag and a tag of that tag all lead to their commit,
// which is not read for it.
TEST_F(GitBlobs, ReferencesLeadToTheirCommit) {
  const std::string head = git("rev-parse HEAD");
  git("tag -a -m one first HEAD");
  git("tag -a -m two second first");
  for (const char* name : {"refs/heads/main", "refs/tags/first", "refs/tags/second", "HEAD"}) {
    SCOPED_TRACE(name);
    git_reference* raw = nullptr;
    ASSERT_EQ(git_reference_lookup(&raw, &repo(), name), 0);
    git::RefPtr ref(raw);
    auto id = git::peeled_commit_id(*ref);
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(id->hex(), head);
  }
  git("tag blobtag " + git("hash-object -w .gitignore"));
  git_reference* raw = nullptr;
  ASSERT_EQ(git_reference_lookup(&raw, &repo(), "refs/tags/blobtag"), 0);
  git::RefPtr ref(raw);
  EXPECT_FALSE(git::peeled_commit_id(*ref));
}

}  // namespace
}  // namespace tarno
