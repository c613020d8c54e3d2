/*
 * Tests the git layer against a real repository, checking each result with the git command line.
 * Covered are init and open, commits, branch creation, renaming and checkout, tag creation and
 * listing, log, and reading files at revisions. GitStore tests start from a repository made by
 * RepoFixture, and repo() and git() both work on its folder. Each test checks what a call returns
 * and that refs, HEAD and the work tree stay as they were when the call refuses.
 */
#include "git/git.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "fixtures/git_repo.hpp"
#include "fixtures/support.hpp"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using testing::git_out;
using testing::read_file;
using testing::RepoFixture;
using testing::run_git;
using testing::write_file;

using GitStore = RepoFixture;

TEST(InitRepo, CreatesMainWithOneCommitHoldingTheDotFiles) {
  testing::TempDir tmp;
  // Both missing parent folders, a and b, are created, and seed.txt is left outside the project,
  // so it cannot end up in the first commit.
  const fs::path dir = tmp.path() / "a" / "b" / "Project";  // parents are created too
  write_file(tmp.path() / "seed.txt", "x");
  {
    auto repo = git::init_repo(dir);
    ASSERT_TRUE(repo) << repo.error().message();
  }
  EXPECT_EQ(git_out(dir, "symbolic-ref HEAD"), "refs/heads/main");
  EXPECT_EQ(git_out(dir, "rev-list --count HEAD"), "1");
  EXPECT_EQ(git_out(dir, "log -1 --format=%B"), "tarno: init repository");
  // The author and the committer are both TARNO, with the email taken from kDaemonEmail.
  EXPECT_EQ(git_out(dir, "log -1 --format='%an <%ae>|%cn'"),
            fmt::format("TARNO <{}>|TARNO", git::kDaemonEmail));
  EXPECT_EQ(git_out(dir, "ls-tree --name-only HEAD"), ".gitattributes\n.gitignore");
  // git_out drops the trailing newline, so adding 1 gives the 148 bytes of the stored .gitignore;
  // the alternate-store test reads the same size.
  EXPECT_EQ(git_out(dir, "show HEAD:.gitignore").size() + 1, 148u);
  testing::expect_fsck_clean(dir);

  // Again on the same folder: re-initialised, nothing new to commit.
  auto again = git::init_repo(dir);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(git_out(dir, "rev-list --count HEAD"), "1");
}

TEST(InitRepo, FailsWhenADotFileCannotBeWrittenAndCommitsNothing) {
  testing::TempDir tmp;
  // A folder in place of .gitattributes makes the first write fail. .gitignore is never written
  // and no commit exists afterwards.
  fs::create_directories(tmp.path() / ".gitattributes");
  auto repo = git::init_repo(tmp.path());
  ASSERT_FALSE(repo);
  EXPECT_TRUE(repo.error().message().starts_with("Failed to write .gitattributes"))
      << repo.error().message();
  EXPECT_FALSE(fs::exists(tmp.path() / ".gitignore"));
  EXPECT_NE(testing::run_git(tmp.path(), "rev-parse HEAD").status, 0);
}

TEST(OpenRepo, OpensTheWorkTreeOnlyAndNotItsSubFolders) {
  testing::TempDir tmp;
  ASSERT_TRUE(git::init_repo(tmp.path()));
  fs::create_directories(tmp.path() / "sub");
  EXPECT_TRUE(git::open_repo(tmp.path()));
  EXPECT_TRUE(git::open_repo(tmp.path() / ".git"));
  // open_repo accepts the work tree or its .git folder but does not search upward from a
  // sub-folder.
  EXPECT_FALSE(git::open_repo(tmp.path() / "sub"));
}

TEST(OpenRepo, ReadsObjectsOfAnAlternateStore) {
  testing::TempDir tmp;
  ASSERT_TRUE(git::init_repo(tmp.path() / "Origin"));
  // A --shared clone stores no objects of its own and reads them through Origin's object store,
  // which read_file_at_ref must follow.
  ASSERT_EQ(testing::run_git(tmp.path(), "clone -q --shared Origin Clone").status, 0);
  auto clone = git::open_repo(tmp.path() / "Clone");
  ASSERT_TRUE(clone) << clone.error().message();
  auto read = git::read_file_at_ref(**clone, "HEAD", ".gitignore");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->size(), 148u);
}

TEST_F(GitStore, CommitReturnsHeadWhenNothingChangedAndAdvancesOtherwise) {
  auto head = git::resolve_commit(repo(), "HEAD");
  ASSERT_TRUE(head);
  const git::Oid first(*git_commit_id(head->get()));

  // With nothing changed, commit returns the current HEAD id and makes no new commit; the count
  // stays 1.
  auto same = git::commit(repo(), "nothing");
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(*same, first);
  EXPECT_EQ(git("rev-list --count HEAD"), "1");

  write_file(dir() / "Song.als", "v1");
  auto next = git::commit(repo(), "add song");
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_NE(*next, first);
  EXPECT_EQ(git("rev-parse HEAD^"), first.hex());
  EXPECT_EQ(git("rev-parse HEAD"), next->hex());
  EXPECT_EQ(git("show HEAD:Song.als"), "v1");
  EXPECT_EQ(git("status --porcelain"), "");

  // A deleted file leaves the next commit, and the tree is clean again.
  fs::remove(dir() / "Song.als");
  // A deleted file is staged as a removal, so the new tree lists only the dot files and the work
  // tree is clean.
  auto removed = git::commit(repo(), "remove song");
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(git("ls-tree --name-only HEAD"), ".gitattributes\n.gitignore");
  EXPECT_TRUE(*git::is_working_tree_clean(repo()));
  testing::expect_fsck_clean(dir());
}

TEST_F(GitStore, ModifiedAlsPathsListsNamesOfEveryChangeKindButNotIgnoredFiles) {
  fs::create_directories(dir() / "Takes");
  fs::create_directories(dir() / "Backup");
  write_file(dir() / "Takes" / "Beat.als", "v1");
  write_file(dir() / "Gone.als", "v1");
  ASSERT_TRUE(git::commit(repo(), "base"));

  write_file(dir() / "Beat.ALS", "new");                // untracked, upper-case extension
  write_file(dir() / "Takes" / "Beat.als", "v2");       // modified in a sub-folder
  fs::remove(dir() / "Gone.als");                       // deleted
  write_file(dir() / "Backup" / "Old.als", "ignored");  // ignored by .gitignore
  write_file(dir() / "notes.txt", "not a set");

  // Each changed .als file is reported by its file name without a folder, and the extension
  // matches in any case. So Takes/Beat.als gives "Beat.als", which stays distinct from the
  // untracked "Beat.ALS". The deleted Gone.als is listed, while the ignored Backup/Old.als and
  // notes.txt are not.
  auto paths = git::modified_als_paths(repo());
  ASSERT_TRUE(paths) << paths.error().message();
  EXPECT_EQ(*paths, (std::set<std::string>{"Beat.ALS", "Beat.als", "Gone.als"}));
}

TEST_F(GitStore, CheckoutBranchRefusesADirtyTreeAndSwitchesACleanOne) {
  ASSERT_TRUE(git::create_branch(repo(), "song/Song.als/main"));
  write_file(dir() / "Song.als", "on main");
  ASSERT_TRUE(git::commit(repo(), "main only"));

  // An untracked file alone is enough to make the tree dirty and to refuse the switch.
  write_file(dir() / "untracked.txt", "x");
  auto clean = git::is_working_tree_clean(repo());
  ASSERT_TRUE(clean);
  EXPECT_FALSE(*clean);
  auto refused = git::checkout_branch(repo(), "song/Song.als/main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Working tree is dirty — commit or stash changes before switching branches");
  EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/main");

  fs::remove(dir() / "untracked.txt");
  auto switched = git::checkout_branch(repo(), "song/Song.als/main");
  ASSERT_TRUE(switched) << switched.error().message();
  EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/song/Song.als/main");
  // Song.als is gone after the switch because the song branch was created before that file was
  // committed on main.
  EXPECT_FALSE(fs::exists(dir() / "Song.als"));
  auto current = git::current_branch(repo());
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, "song/Song.als/main");
}

TEST_F(GitStore, CurrentBranchAndListBranchesFollowHead) {
  ASSERT_TRUE(git::create_branch(repo(), "take"));
  auto branches = git::list_branches(repo());
  ASSERT_TRUE(branches);
  const std::string tip = git("rev-parse HEAD");
  // Branches come sorted by name, each with a current flag and its tip id.
  EXPECT_EQ(*branches, (std::vector<git::BranchInfo>{{"main", true, tip}, {"take", false, tip}}));

  git("checkout -q --detach HEAD");
  auto detached = git::current_branch(repo());
  ASSERT_TRUE(detached);
  // With a detached HEAD, the current branch is reported as "HEAD".
  EXPECT_EQ(*detached, "HEAD");

  // HEAD now points at a branch that does not exist: current_branch fails, but list_branches still
  // works and marks no branch as current.
  git("symbolic-ref HEAD refs/heads/gone");  // HEAD that cannot be read
  EXPECT_FALSE(git::current_branch(repo()));
  branches = git::list_branches(repo());
  ASSERT_TRUE(branches) << branches.error().message();
  ASSERT_EQ(branches->size(), 2u);
  for (const auto& b : *branches) EXPECT_FALSE(b.is_current) << b.name;
}

TEST_F(GitStore, CreateBranchNeverReplacesAndNeedsAnExistingSource) {
  ASSERT_TRUE(git::create_branch_from(repo(), "song/A.als/main", "main"));
  EXPECT_EQ(git("rev-parse song/A.als/main"), git("rev-parse main"));
  // An existing name is refused both with and without a source; a missing source or an invalid
  // name is refused too. Only main and song/A.als/main remain.
  EXPECT_FALSE(git::create_branch(repo(), "song/A.als/main"));
  EXPECT_FALSE(git::create_branch_from(repo(), "song/A.als/main", "main"));
  EXPECT_FALSE(git::create_branch_from(repo(), "song/B.als/main", "missing"));
  EXPECT_FALSE(git::create_branch(repo(), "bad..name"));
  EXPECT_EQ(git("for-each-ref --format='%(refname)' refs/heads"),
            "refs/heads/main\nrefs/heads/song/A.als/main");

  auto found = git::find_branch(repo(), "song/A.als/main");
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->hex(), git("rev-parse main"));
  // find_branch returns an empty optional, not an error, both for a branch that is absent and for
  // an invalid name; branch_exists says false for both.
  for (const char* absent : {"song/B.als/main", "bad..name"}) {
    auto none = git::find_branch(repo(), absent);
    ASSERT_TRUE(none) << absent;
    EXPECT_FALSE(none->has_value()) << absent;
    EXPECT_FALSE(*git::branch_exists(repo(), absent)) << absent;
  }
}

TEST_F(GitStore, RenameBranchNeverLosesTheBranch) {
  const std::string tip = git("rev-parse HEAD");
  git("branch song/A.als/main");
  git("branch song/A.als/alt");
  git("symbolic-ref HEAD refs/heads/song/A.als/alt");
  const std::string refs_before = git("for-each-ref --format='%(refname) %(objectname)'");
  // Taken, blocked by a branch of the same path, too long for the file system,
  // or not a reference name: refused with both names as they were.
  for (const std::string& to : {std::string("song/A.als/main"), std::string("song/A.als/main/x"),
                               "song/A.als/" + std::string(300, 'x'), std::string("song/A.als/x.lock"),
                               std::string("song/A.als/a..b")}) {
    SCOPED_TRACE(to);
    EXPECT_FALSE(git::rename_branch(repo(), "song/A.als/alt", to));
    EXPECT_EQ(git("for-each-ref --format='%(refname) %(objectname)'"), refs_before);
    EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/song/A.als/alt");
  }
  // A successful rename keeps the tip, removes the old ref (rev-parse exits with 1), and moves
  // HEAD along with it.
  ASSERT_TRUE(git::rename_branch(repo(), "song/A.als/alt", "song/A.als/take"));
  EXPECT_EQ(git("rev-parse song/A.als/take"), tip);
  EXPECT_EQ(run_git(dir(), "rev-parse --verify -q refs/heads/song/A.als/alt").status, 1);
  EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/song/A.als/take");
}

TEST_F(GitStore, CheckoutBranchTakesBranchNamesOnly) {
  git("commit -q --allow-empty -m second");
  // Only plain branch names are accepted: revision expressions, HEAD, @{-1}, a missing name and
  // the empty string are all refused, and HEAD stays on main.
  for (const char* spec : {"main~1", "HEAD", "main^{commit}", "@{-1}", "nope", ""}) {
    SCOPED_TRACE(spec);
    EXPECT_FALSE(git::checkout_branch(repo(), spec));
    EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/main");
  }
}

TEST_F(GitStore, PrefixListingsReturnOnlyThatSongsBranchesAndTags) {
  for (const char* name :
       {"song/A.als/main", "song/A.als/take/2", "song/AB.als/main", "song/A]x.als/main"})
    ASSERT_TRUE(git::create_branch(repo(), name)) << name;
  const std::string tip = git("rev-parse HEAD");

  // The prefix is matched literally, up to its slash. song/AB.als/main is left out, and so is
  // song/A]x.als/main, whose "]" is matched as a plain character by the next call.
  auto branches = git::list_branches_with_prefix(repo(), "song/A.als/");
  ASSERT_TRUE(branches) << branches.error().message();
  EXPECT_EQ(*branches, (std::vector<git::BranchInfo>{{"song/A.als/main", false, tip},
                                                     {"song/A.als/take/2", false, tip}}));
  branches = git::list_branches_with_prefix(repo(), "song/A]x.als/");
  ASSERT_TRUE(branches);
  ASSERT_EQ(branches->size(), 1u);

  ASSERT_TRUE(git::create_tag(repo(), "tarno/song/A.als/demo", "demo"));
  ASSERT_TRUE(git::create_tag(repo(), "tarno/song/AB.als/demo", "demo"));
  // A lightweight tag has no tag object, so its created field is nullopt; the annotated demo tag
  // has one.
  git("tag tarno/song/A.als/light");  // lightweight: no creation time
  // After pack-refs, the tags exist only in packed-refs, so the listing must read that file too.
  git("pack-refs --all");             // packed references are read too
  auto tags = git::list_tags_with_prefix(repo(), "tarno/song/A.als/");
  ASSERT_TRUE(tags) << tags.error().message();
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[0].name, "tarno/song/A.als/demo");
  EXPECT_EQ((*tags)[0].commit, tip);
  EXPECT_TRUE((*tags)[0].created.has_value());
  EXPECT_EQ((*tags)[1], (git::TaggedCommit{"tarno/song/A.als/light", tip, std::nullopt}));
}

TEST_F(GitStore, TagsAreAnnotatedByTheDaemonAndNeverReplaced) {
  // create_tag makes an annotated tag object with TARNO as the tagger and the message as its
  // contents. It returns the id of that tag object, which list_tags reports.
  auto first = git::create_tag(repo(), "tarno/song/my-song/demo", "first take");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(git("cat-file -t tarno/song/my-song/demo"), "tag");
  EXPECT_EQ(git("for-each-ref --format='%(taggername) %(taggeremail)|%(contents)' refs/tags"),
            fmt::format("TARNO <{}>|first take", git::kDaemonEmail));

  // An existing tag name is refused, and the first tag is still there with its first id.
  EXPECT_FALSE(git::create_tag(repo(), "tarno/song/my-song/demo", "second"));
  auto tags = git::list_tags(repo());
  ASSERT_TRUE(tags);
  EXPECT_EQ(*tags, (std::vector<git::TagEntry>{{"tarno/song/my-song/demo", first->hex()}}));

  // A tag on a blob: create_tag_at takes any object.
  auto blob = git::Oid::parse(git("hash-object -w .gitignore"));
  ASSERT_TRUE(blob);
  EXPECT_TRUE(git::create_tag_at(repo(), "on-blob", *blob, "blob"));
  // A tag at an id whose object is not in the store is refused.
  EXPECT_FALSE(git::create_tag_at(repo(), "missing", *git::Oid::parse(std::string(40, 'a')), "x"));
  testing::expect_fsck_clean(dir());
}

// Every tag reference, loose and packed, nested or not, in the order git's
// own listing gives; a symbolic one is resolved and said to be there.
TEST_F(GitStore, ListTagsGivesEveryTagReferenceInTheStoresOrder) {
  git("tag -a -m v tarno/song/b/v1");
  git("tag plain");
  // Two tags are packed and two stay loose, so the listing must merge both kinds and keep git's
  // own order.
  git("pack-refs --all");
  git("tag -a -m v tarno/song/a/v1");
  git("tag zz");
  bool all_direct = false;
  auto tags = git::list_tags(repo(), &all_direct);
  ASSERT_TRUE(tags) << tags.error().message();
  EXPECT_TRUE(all_direct);
  std::vector<git::TagEntry> expected;
  auto collect = [](const char* name, git_oid* id, void* out) {
    // substr(10) strips "refs/tags/", so the names match what list_tags gives.
    static_cast<std::vector<git::TagEntry>*>(out)->push_back({std::string(name).substr(10), git::Oid(*id).hex()});
    return 0;
  };
  ASSERT_EQ(git_tag_foreach(&repo(), collect, &expected), 0);
  EXPECT_EQ(expected.size(), 4u);
  EXPECT_EQ(*tags, expected);

  // A symbolic tag is resolved to main's commit and clears the all_direct flag.
  git("symbolic-ref refs/tags/moving refs/heads/main");
  tags = git::list_tags(repo(), &all_direct);
  ASSERT_TRUE(tags) << tags.error().message();
  EXPECT_FALSE(all_direct);
  const git::TagEntry moving{"moving", git("rev-parse main")};
  EXPECT_NE(std::find(tags->begin(), tags->end(), moving), tags->end());

  // A tag file that holds no id is passed over; it does not end the listing.
  const std::vector<git::TagEntry> readable = *tags;
  // A loose tag file without a valid id is skipped, and the listing equals the one before.
  write_file(dir() / ".git" / "refs" / "tags" / "broken", "not an id");
  tags = git::list_tags(repo());
  ASSERT_TRUE(tags) << tags.error().message();
  EXPECT_EQ(*tags, readable);
}

TEST_F(GitStore, LogTakesTheNewestCommitsFirst) {
  std::vector<std::string> ids{git("rev-parse HEAD")};
  for (int i = 1; i < 5; ++i) {
    write_file(dir() / "n.txt", std::to_string(i));
    auto id = git::commit(repo(), fmt::format("c{}\n\nbody", i));
    ASSERT_TRUE(id);
    ids.push_back(id->hex());
  }
  // Log lists the newest commit first and stops after n commits. Here that is ids 4, 3 and 2, each
  // with its full message.
  auto three = git::log(repo(), 3);
  ASSERT_TRUE(three);
  ASSERT_EQ(three->size(), 3u);
  EXPECT_EQ((*three)[0].id, ids[4]);
  EXPECT_EQ((*three)[0].message, "c4\n\nbody");
  EXPECT_EQ((*three)[2].id, ids[2]);
  EXPECT_GT((*three)[0].timestamp, 1'600'000'000);
  // Asking for 0 commits gives an empty list. Asking for 20 gives all 5, the init commit and c1 to
  // c4.
  EXPECT_TRUE(git::log(repo(), 0)->empty());
  EXPECT_EQ(git::log(repo(), 20)->size(), 5u);
}

TEST_F(GitStore, ReadsFilesAndSetsAtRevisions) {
  fs::create_directories(dir() / "Old");
  write_file(dir() / "Song.als", "top");
  write_file(dir() / "Old" / "Song.ALS", "old");
  write_file(dir() / "Song.Als", "mixed case");
  write_file(dir() / "notes.txt", "n");
  ASSERT_TRUE(git::commit(repo(), "sets"));

  auto at = git::read_file_at_ref(repo(), "HEAD", "Old/Song.ALS");
  ASSERT_TRUE(at) << at.error().message();
  EXPECT_EQ(*at, "old");
  // HEAD~1 is the init commit, which has no Song.als, so the error names both the file and the
  // revision.
  auto older = git::read_file_at_ref(repo(), "HEAD~1", "Song.als");
  ASSERT_FALSE(older);
  EXPECT_TRUE(older.error().message().starts_with("File Song.als not found at HEAD~1: "))
      << older.error().message();

  auto head = git::resolve_commit(repo(), "main");
  ASSERT_TRUE(head);
  auto blobs = git::als_blobs_from_commit(repo(), **head);
  ASSERT_TRUE(blobs) << blobs.error().message();
  // Only .als files are returned, each under its full path in the tree, with an upper-case
  // extension kept as it is; notes.txt is left out.
  EXPECT_EQ(*blobs, (std::vector<git::AlsBlob>{{"Old/Song.ALS", "old"}, {"Song.als", "top"}}));
  EXPECT_FALSE(git::resolve_commit(repo(), "no-such-revision"));
}

}  // namespace
}  // namespace tarno
