/*
 * Tests for the git helpers that commit to, revert, rename in and read from a branch tip without
 * touching HEAD, the index or the work tree, plus the commit-message formatter. Each TipCommit
 * test gets a repo from RepoFixture, gains the branch in SetUp, calls the helpers directly and
 * then checks the result through the git command line, often ending with an fsck. The message
 * tests need no repo: they pin the clock value, and for the golden rows also TZ, then compare the
 * whole text or its size.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/git_repo.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"
#include "models/delta.hpp"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_git;
using testing::write_file;

// The short branch name is what the helpers take; the full ref is what the swap hook reports and
// what for-each-ref lists.
constexpr std::string_view kBranch = "song/Song.als/main";
constexpr std::string_view kRef = "refs/heads/song/Song.als/main";

// Every file of the work tree and .git/index, by path: what a tip commit must
// leave exactly as it was.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keyed by path relative to the repo, so two snapshots compare equal only if the same files hold
  // the same bytes.
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    // Objects and refs under .git change on every commit, so the walk skips .git and only the
    // index and HEAD are read from it below.
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file())
      files[fs::relative(it->path(), dir).string()] = read_file(it->path());
  }
  files[".git/index"] = read_file(dir / ".git" / "index");
  files[".git/HEAD"] = read_file(dir / ".git" / "HEAD");
  return files;
}

// Every test starts with kBranch already created; a failed creation stops the test in SetUp.
class TipCommit : public testing::RepoFixture {
 protected:
  void SetUp() override {
    RepoFixture::SetUp();
    ASSERT_TRUE(git::create_branch(repo(), std::string(kBranch)));
  }
  std::string tip() { return git(fmt::format("rev-parse {}", kBranch)); }
  // Parses the hex from rev-parse back into an Oid, for the helpers that take one as an extra
  // parent.
  git::Oid tip_oid() { return *git::Oid::parse(tip()); }
};

TEST_F(TipCommit, CommitFileLeavesHeadIndexAndWorkTreeUntouched) {
  write_file(dir() / "Song.als", "saved by Live");
  // A second, uncommitted file in the work tree must also come out of the snapshot comparison
  // unchanged.
  write_file(dir() / "Other.als", "not committed");
  const auto before = snapshot(dir());
  const std::string main_before = git("rev-parse main");
  const std::string old_tip = tip();

  auto id = git::commit_file_to_branch(repo(), kBranch, dir() / "Song.als", "save: 1");
  ASSERT_TRUE(id) << id.error().message();

  EXPECT_EQ(snapshot(dir()), before);
  EXPECT_EQ(git("rev-parse main"), main_before);
  EXPECT_EQ(tip(), id->hex());
  // `^@` lists every parent, so matching the old tip alone means exactly one parent.
  EXPECT_EQ(git(fmt::format("rev-parse {}^@", kBranch)), old_tip);  // one parent: the old tip
  EXPECT_EQ(git(fmt::format("show {}:Song.als", kBranch)), "saved by Live");
  EXPECT_EQ(git(fmt::format("log -1 --format=%B {}", kBranch)), "save: 1");
  // Mode 100644 is a plain, non-executable file entry.
  EXPECT_EQ(git(fmt::format("ls-tree {} Song.als", kBranch)).substr(0, 6), "100644");
  EXPECT_EQ(git(fmt::format("reflog -1 --format=%gs {}", kBranch)), "save: 1");
  testing::expect_fsck_clean(dir());

  // The same bytes again: the tip comes back and nothing moves.
  auto again = git::commit_file_to_branch(repo(), kBranch, dir() / "Song.als", "save: 2");
  // Committing unchanged bytes returns the current tip and adds no commit, so the count stays at
  // two and "save: 2" is never written.
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(git(fmt::format("rev-list --count {}", kBranch)), "2");
}

TEST_F(TipCommit, LooseObjectsAreWrittenAtTheFastestDeflateLevel) {
  // 4096 identical bytes give a loose object whose header bytes can be read straight from disk.
  write_file(dir() / "Song.als", std::string(4096, 'x'));
  ASSERT_TRUE(git::commit_file_to_branch(repo(), kBranch, dir() / "Song.als", "save"));
  const std::string blob = git(fmt::format("rev-parse {}:Song.als", kBranch));
  // A loose object lives at objects/<first two hex digits>/<the other 38>.
  const std::string object =
      read_file(dir() / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2));
  ASSERT_GE(object.size(), 2u);
  // zlib header 78 01 marks level 1; the default level writes 78 9c.
  EXPECT_EQ(static_cast<unsigned char>(object[0]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(object[1]), 0x01);
  // cat-file -s reports the uncompressed size, so the blob holds all 4096 bytes.
  EXPECT_EQ(git(fmt::format("cat-file -s {}", blob)), "4096");
}

TEST_F(TipCommit, CommitFileFailures) {
  testing::TempDir outside;
  write_file(outside.path() / "Song.als", "x");
  fs::create_directories(dir() / "Sub");
  write_file(dir() / "Sub" / "Song.als", "x");
  write_file(dir() / "Song.als", "x");
  const std::string missing = (dir() / "Nope.als").string();
  const std::string outside_file = (outside.path() / "Song.als").string();
  const std::string fifo = (dir() / "Pipe.als").string();
  // A named pipe exists but is not a regular file, so the read must fail with "not a regular
  // file".
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string name;
    std::string branch;
    fs::path file;
    std::string want_prefix;
  };
  // Only a prefix of each error is compared, since the rest can carry system text.
  const std::vector<Case> cases = {
      {"missing file", std::string(kBranch), missing, fmt::format("Failed to read {}: ", missing)},
      {"outside", std::string(kBranch), outside_file,
       fmt::format("{} is not inside the repo: ", outside_file)},
      {"fifo", std::string(kBranch), fifo,
       fmt::format("Failed to read {}: not a regular file", fifo)},
      {"sub-folder", std::string(kBranch), dir() / "Sub" / "Song.als", "failed to insert entry"},
      {"no branch", "song/Song.als/none", dir() / "Song.als",
       "reference 'refs/heads/song/Song.als/none' not found"},
  };
  // No failing case may move the tip.
  const std::string old_tip = tip();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = git::commit_file_to_branch(repo(), c.branch, c.file, "save");
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().message().starts_with(c.want_prefix)) << id.error().message();
    EXPECT_EQ(tip(), old_tip);
  }
  // A failure also creates no branch, in particular none for the missing name
  // "song/Song.als/none".
  EXPECT_EQ(git("for-each-ref --format='%(refname)' refs/heads"),
            fmt::format("refs/heads/main\n{}", kRef));
}

// The repo is opened through a symlinked folder while the file is named by its real path; the
// commit must still place it at Song.als.
TEST_F(TipCommit, CommitFileThroughASymlinkedProjectFolder) {
  const fs::path link = tmp_.path() / "Linked";
  fs::create_directory_symlink(dir(), link);
  auto linked = git::open_repo(link);
  ASSERT_TRUE(linked) << linked.error().message();
  write_file(dir() / "Song.als", "via link");
  auto id = git::commit_file_to_branch(**linked, kBranch, dir() / "Song.als", "save");
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(git(fmt::format("show {}:Song.als", kBranch)), "via link");
}

TEST_F(TipCommit, LoserOfARaceFailsAndKeepsTheWinnersCommit) {
  write_file(dir() / "Song.als", "ours");
  std::string winner;
  bool fired = false;
  // The hook runs just before the ref is swapped. On its first call, from the loser, it commits
  // "theirs" through a second repo handle; that commit calls the hook again, and the fired flag
  // returns at once.
  git::detail::set_before_swap_hook([&](std::string_view ref) {
    if (fired) return;  // the winner's own swap below
    fired = true;
    EXPECT_EQ(ref, kRef);
    auto other = git::open_repo(dir());
    ASSERT_TRUE(other);
    auto id = git::commit_bytes_to_branch(**other, kBranch, "Song.als", "theirs", "other",
                                              std::nullopt);
    ASSERT_TRUE(id) << id.error().message();
    winner = id->hex();
  });
  auto lost = git::commit_file_to_branch(repo(), kBranch, dir() / "Song.als", "save");
  // Clearing the hook keeps it from running in later tests.
  git::detail::set_before_swap_hook({});

  ASSERT_TRUE(fired);
  ASSERT_FALSE(lost);
  // chain().back() is the last message of the error chain.
  EXPECT_EQ(lost.error().chain().back(),
            "'refs/heads/song/Song.als/main' moved while committing — retry the operation");
  EXPECT_EQ(tip(), winner);
  EXPECT_EQ(git(fmt::format("show {}:Song.als", kBranch)), "theirs");
  testing::expect_fsck_clean(dir());
}

TEST_F(TipCommit, ExtraParentIsRecordedOnlyWhenTheTipLacksIt) {
  ASSERT_TRUE(git::commit_bytes_to_branch(repo(), kBranch, "Song.als", "v1", "v1", {}));
  const git::Oid ancestor = tip_oid();
  ASSERT_TRUE(git::commit_bytes_to_branch(repo(), kBranch, "Song.als", "v2", "v2", {}));
  // "take" forks from kBranch and then gains a commit of its own, so *take is not in kBranch's
  // history.
  ASSERT_TRUE(git::create_branch_from(repo(), "song/Song.als/take", std::string(kBranch)));
  auto take =
      git::commit_bytes_to_branch(repo(), "song/Song.als/take", "Song.als", "take", "take", {});
  ASSERT_TRUE(take);

  struct Case {
    std::string name;
    std::optional<git::Oid> extra;
    std::string bytes;
    int want_parents;  // 0: no commit
  };
  // An extra parent already reachable from the tip adds nothing: no commit when the tree is the
  // same, one parent when it differs. A commit from outside the history yields a merge with two
  // parents, even though "v3" leaves the tree as the previous case made it.
  const std::vector<Case> cases = {
      {"tip itself, same tree", std::nullopt, "v2", 0},
      {"ancestor, same tree", ancestor, "v2", 0},
      {"ancestor, new tree", ancestor, "v3", 1},
      {"foreign commit, same tree", *take, "v3", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = tip();
    // The tip moves between cases, so "tip itself" reads it when its case runs.
    const auto extra = c.name.starts_with("tip itself") ? std::optional(tip_oid()) : c.extra;
    auto id = git::commit_bytes_to_branch(repo(), kBranch, "Song.als", c.bytes, c.name, extra);
    ASSERT_TRUE(id) << id.error().message();
    if (c.want_parents == 0) {
      EXPECT_EQ(id->hex(), before);
      continue;
    }
    EXPECT_EQ(tip(), id->hex());
    // Each line is the commit hex followed by a space and hex per parent: 40 + 41 × n, e.g. 122
    // characters for two parents.
    EXPECT_EQ(git(fmt::format("rev-list --parents -1 {}", kBranch)).size(),
              static_cast<std::size_t>(40 + 41 * c.want_parents));
    // The previous tip is always the first parent.
    EXPECT_EQ(git(fmt::format("rev-parse {}^1", kBranch)), before);
  }
  testing::expect_fsck_clean(dir());
}

TEST_F(TipCommit, RemoveAndRenameEntries) {
  ASSERT_TRUE(git::commit_bytes_to_branch(repo(), kBranch, "A.als", "a", "a", {}));
  ASSERT_TRUE(git::commit_bytes_to_branch(repo(), kBranch, "B.als", "b", "b", {}));

  const std::string before = tip();
  // Removing a path that is not in the tree returns the tip unchanged.
  auto none = git::remove_entry_from_branch(repo(), kBranch, "Nope.als", "rm", {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->hex(), before);

  // Renaming onto an existing entry replaces it, so B.als now holds A's bytes and A.als is gone.
  auto renamed = git::rename_blob_in_branch(repo(), kBranch, "A.als", "B.als", "rename");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(git(fmt::format("show {}:B.als", kBranch)), "a");  // replaced
  EXPECT_NE(run_git(dir(), fmt::format("cat-file -e {}:A.als", kBranch)).status, 0);

  const std::string tree = git(fmt::format("rev-parse {}^{{tree}}", kBranch));
  // Renaming to the same name still makes a new commit, but its tree is the same.
  auto same = git::rename_blob_in_branch(repo(), kBranch, "B.als", "B.als", "same name");
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_NE(same->hex(), renamed->hex());
  EXPECT_EQ(git(fmt::format("rev-parse {}^{{tree}}", kBranch)), tree);

  auto missing = git::rename_blob_in_branch(repo(), kBranch, "A.als", "C.als", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain().back(), "'A.als' not in song/Song.als/main's tree");

  auto removed = git::remove_entry_from_branch(repo(), kBranch, "B.als", "rm", {});
  ASSERT_TRUE(removed);
  EXPECT_EQ(tip(), removed->hex());
  EXPECT_NE(run_git(dir(), fmt::format("cat-file -e {}:B.als", kBranch)).status, 0);
  testing::expect_fsck_clean(dir());
}

TEST_F(TipCommit, RevertUndoesACommitOnTheTip) {
  // The CRLF message checks that the revert subject takes only the first line, without its \r.
  ASSERT_TRUE(git::commit_bytes_to_branch(repo(), kBranch, "Song.als", "1\n2\n3\n",
                                              "save: 2025-03-14 09:26:53\r\n\r\nTracks: 2", {}));
  const std::string reverted = tip();
  // A later commit on another path leaves the reverted commit below the tip, which still applies
  // cleanly.
  ASSERT_TRUE(git::commit_bytes_to_branch(repo(), kBranch, "Notes.txt", "n", "notes", {}));
  auto id = git::revert_commit(repo(), kBranch, reverted);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(tip(), id->hex());
  EXPECT_EQ(git(fmt::format("log -1 --format=%B {}", kBranch)),
            fmt::format("revert: save: 2025-03-14 09:26:53\n\nReverts commit {}", reverted));
  // The reverted commit added Song.als, so undoing it removes the file.
  EXPECT_NE(run_git(dir(), fmt::format("cat-file -e {}:Song.als", kBranch)).status, 0);
  EXPECT_EQ(git(fmt::format("show {}:Notes.txt", kBranch)), "n");
  testing::expect_fsck_clean(dir());
}

TEST_F(TipCommit, RevertFailures) {
  ASSERT_TRUE(git::commit_bytes_to_branch(repo(), kBranch, "Song.als", "a\n", "one", {}));
  ASSERT_TRUE(git::commit_bytes_to_branch(repo(), kBranch, "Song.als", "b\n", "two", {}));
  const std::string second = tip();
  ASSERT_TRUE(git::commit_bytes_to_branch(repo(), kBranch, "Song.als", "c\n", "three", {}));
  const std::string before = tip();
  // The root of main's history is also the root of the branch's history, since the branch was
  // created from main.
  const std::string root = git("rev-list --max-parents=0 HEAD");

  // "two" changed the line that "three" changed again, so undoing it conflicts.
  auto conflict = git::revert_commit(repo(), kBranch, second);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message(), "Revert would cause conflicts — manual resolution needed");
  auto initial = git::revert_commit(repo(), kBranch, root);
  ASSERT_FALSE(initial);
  EXPECT_EQ(initial.error().chain().back(), "Cannot revert initial commit");
  EXPECT_FALSE(git::revert_commit(repo(), kBranch, "not-an-id"));
  // None of the three failures moves the tip.
  EXPECT_EQ(tip(), before);
}

TEST_F(TipCommit, ReadSingleFilesOfABranchTip) {
  ASSERT_TRUE(git::commit_bytes_to_branch(repo(), kBranch, "Song.als", "from branch", "s", {}));
  ASSERT_TRUE(git::commit_bytes_to_branch(repo(), kBranch, "Song.als", "newer", "s", {}));
  // The work-tree file differs on purpose: reads come from the tip's tree, and the file on disk
  // stays as written.
  write_file(dir() / "Song.als", "on disk");

  auto bytes = git::read_file_from_branch(repo(), kBranch, "Song.als");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "newer");
  auto missing = git::read_file_from_branch(repo(), kBranch, "Nope.als");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain().back(), "File Nope.als not found on branch song/Song.als/main");
  EXPECT_EQ(read_file(dir() / "Song.als"), "on disk");
}

TEST_F(TipCommit, RealSetsReadBackByteForByte) {
  const auto corpus = testing::corpus_dir();
  // Without the corpus of real sets the test is skipped rather than failed.
  if (!corpus) GTEST_SKIP() << "corpus not present";
  int committed = 0;
  for (const auto& entry : fs::directory_iterator(*corpus / "sets")) {
    if (entry.path().extension() != ".als") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string bytes = read_file(entry.path());
    fs::copy_file(entry.path(), dir() / "Song.als", fs::copy_options::overwrite_existing);
    auto id = git::commit_file_to_branch(repo(), kBranch, dir() / "Song.als", "save");
    ASSERT_TRUE(id) << id.error().message();
    auto back = git::read_file_from_branch(repo(), kBranch, "Song.als");
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == bytes);
    // The stored blob size must equal the file size, not only the bytes read back.
    EXPECT_EQ(git(fmt::format("cat-file -s {}:Song.als", kBranch)), std::to_string(bytes.size()));
    ++committed;
  }
  EXPECT_GT(committed, 0);
  testing::expect_fsck_clean(dir());
}

// Summaries come from the deltas' own texts; the message frames them.
TEST(FormatCommitMessage, GoldenRows) {
  // The timestamp is formatted in local time, so TZ is set to UTC for the golden text and restored
  // at the end.
  const char* old_tz = getenv("TZ");
  const std::string saved_tz = old_tz != nullptr ? old_tz : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  // 2025-03-14 09:26:53 UTC
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1741944413));

  using models::SemanticDelta;
  // An empty NameMap leaves the deltas' own texts unchanged.
  const models::NameMap names;
  struct Case {
    std::vector<SemanticDelta> deltas;
    std::uint64_t tracks;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back(
      {{SemanticDelta::TrackRenamed{{"1"}, "Bass", "Sub"},
        SemanticDelta::TrackRenamed{{"2"}, "Keys", "Pad"}},
       8,
       "save: 2025-03-14 09:26:53\n\nTracks: 8\n"
       "Changed: ~ Track renamed: \"Bass\" → \"Sub\", ~ Track renamed: \"Keys\" → \"Pad\""});
  // No deltas still gives the full frame, with an empty Changed list.
  cases.push_back({{}, 0, "save: 2025-03-14 09:26:53\n\nTracks: 0\nChanged: "});
  // Lines that repeat word for word are written once, where they first occur.
  const SemanticDelta kick =
      SemanticDelta::ClipAdded{{"1"}, models::Clip{.id = {"5"}, .name = "Kick"}};
  const SemanticDelta kick_again =
      SemanticDelta::ClipAdded{{"1"}, models::Clip{.id = {"6"}, .name = "Kick", .start = 4.0}};
  const SemanticDelta snare =
      SemanticDelta::ClipAdded{{"1"}, models::Clip{.id = {"7"}, .name = "Snare"}};
  const SemanticDelta rename = SemanticDelta::TrackRenamed{{"2"}, "Keys", "Pad"};
  // kick_again differs in id and start but renders the same text, so it joins kick as "(×3)" at
  // kick's first place; the rename counts twice and snare stays last.
  cases.push_back({{kick, rename, kick_again, snare, kick, rename},
                   2,
                   "save: 2025-03-14 09:26:53\n\nTracks: 2\n"
                   "Changed: + Clip added: \"Kick\" on track 1 (×3), "
                   "~ Track renamed: \"Keys\" → \"Pad\" (×2), + Clip added: \"Snare\" on track 1"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(git::format_commit_message(c.deltas, c.tracks, names, when), c.want);
  }

  // Restores TZ as it was, or removes it if it was unset.
  if (old_tz != nullptr)
    setenv("TZ", saved_tz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// However much a save changes, and however long its names, the message
// stays small: names are cut to what people read, and changes past what the
// message holds are counted.
TEST(FormatCommitMessage, StaysSmallWhateverTheSaveChanged) {
  using models::SemanticDelta;
  const models::NameMap names;
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1741944413));
  // An upper bound on the frame's length around the changes.
  constexpr std::size_t kFrame = 64;  // "save: <time>\n\nTracks: <n>\nChanged: "

  // Names of 4 MiB each must be cut down, yet still start the line as shown.
  const std::string huge(4 << 20, 'n');
  const std::string one =
      git::format_commit_message({SemanticDelta::TrackRenamed{{"1"}, huge + "a", huge + "b"},
                                  SemanticDelta::TrackRemoved{{huge}}},
                                 1, names, when);
  EXPECT_LT(one.size(), 1024u);
  EXPECT_NE(one.find("~ Track renamed: \"nnn"), std::string::npos) << one;
  EXPECT_NE(one.find("- Track removed: track nnn"), std::string::npos) << one;

  std::vector<SemanticDelta> many;
  // 5000 renames of more than 200 bytes each go far past kMostChangedBytes.
  constexpr std::size_t kMany = 5000;
  for (std::size_t i = 0; i < kMany; ++i) {
    const std::string id = std::to_string(i);
    many.push_back(
        SemanticDelta::TrackRenamed{{id}, std::string(100, 'a') + id, std::string(100, 'b') + id});
  }
  const std::string all = git::format_commit_message(many, kMany, names, when);
  EXPECT_LE(all.size(), kFrame + git::kMostChangedBytes + 64);
  // Only the rename lines contain '~', since their names hold just letters and digits, so the
  // count is the number of lines told.
  const std::size_t told = static_cast<std::size_t>(std::count(all.begin(), all.end(), '~'));
  ASSERT_GT(told, 0u);
  // The untold changes are counted at the end: with t lines told, the tail reads "… and 5000 − t
  // more changes". The last told rename, id t − 1, must appear with both of its names in full.
  EXPECT_TRUE(all.ends_with(fmt::format(", … and {} more changes", kMany - told)))
      << all.substr(all.size() - 200);
  // The lines told come first and whole.
  EXPECT_NE(all.find(fmt::format("\"{}{}\" → \"{}{}\"", std::string(100, 'a'), told - 1,
                                 std::string(100, 'b'), told - 1)),
            std::string::npos);
}

}  // namespace
}  // namespace tarno
