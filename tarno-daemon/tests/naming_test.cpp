/*
 * Checks how user text becomes git branch names and song refs, and how a file's branch mapping is
 * moved into the per-song "song/<slug>/" namespace. Pure name functions are tested by tables:
 * sanitize_branch_name cleans text, name_fault explains what git would refuse, songs:: builds
 * slugs, refs and tags, and three .als name rules are compared. SongNamespace builds a real
 * repository in a temporary directory and runs ensure_song_namespace against a ScopeState, then
 * checks both the new mapping and which commit each branch tip names.
 */
#include "git/naming.hpp"

#include <fmt/format.h>
#include <git2.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixtures/git_repo.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"
#include "scopes.hpp"
#include "songs.hpp"

namespace tarno {
namespace {

namespace fs = std::filesystem;

TEST(SanitizeBranchName, CleansUserText) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Runs of white space, Unicode spaces included, become one "-"; ".." becomes "-" so "a...b"
  // keeps its third dot; "@{" becomes "-"; characters git refuses are dropped while "]" stays;
  // leading and trailing "-", "/" and "." are stripped. Splitting comes before control removal, so
  // "a \x01 b" gives "a", "\x01", "b", joined as "a-\x01-b", then "a--b".
  const Case kCases[] = {
      {"My Song.als", "My-Song.als"},
      {" \t Verse  \t\n 2 \t", "Verse-2"},
      {"a..b", "a-b"},
      {"a...b", "a-.b"},
      {"x@{y}", "x-y}"},
      {"-/.Take./-", "Take"},
      {"feat/x", "feat/x"},
      {"@@", "@@"},
      {"take.2", "take.2"},
      {"A:B*C?[D]\\E^F~G", "ABCD]EFG"},
      {"a\x01\x7f"
       "b\u0085c",
       "ab-c"},            // U+0085 is white space
      {"a\u0090b", "ab"},  // C1 control
      {"no\u00a0break\u3000wide", "no-break-wide"},
      {"Démo – 音楽", "Démo-–-音楽"},
      {"a \x01 b", "a--b"},  // split first, then drop controls
      {".hidden", "hidden"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    auto out = git::sanitize_branch_name(c.in);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, c.want);
  }
}

TEST(SanitizeBranchName, FailsWhenNothingUsableRemains) {
  // Each input cleans down to nothing, and the message quotes the raw input unchanged.
  for (std::string in : {"~~~", "???", "...", "@", "", " \t ", "-/-", "@{"}) {
    SCOPED_TRACE(in);
    auto out = git::sanitize_branch_name(in);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(),
              fmt::format("'{}' has no characters usable in a branch name", in));
  }
}

// What git or the file system would refuse in a cleaned name, said in words;
// every name it passes git takes as a branch.
TEST(NameFault, SaysWhichCharacterOrEndingIsRefused) {
  // 251 bytes is one over the limit, while the 250-byte case below passes, fixing the boundary for
  // both the whole name and each "/" part.
  const std::string long_part(251, 'x');
  struct Case {
    std::string name;
    std::optional<std::string> fault;
  } cases[] = {
      {"Chorus-idea", std::nullopt},
      {"take/2", std::nullopt},
      {"x.locks", std::nullopt},
      {"Démo-–-音楽", std::nullopt},
      {std::string(250, 'x'), std::nullopt},
      {"x.lock", "a name cannot end in \".lock\""},
      {"x.lock/y", "no part before a \"/\" can end in \".lock\""},
      {"a/.b", "no part after a \"/\" can begin with \".\""},
      {".b", "a name cannot begin with \".\""},
      {"a//b", "a name cannot hold \"//\""},
      {"a/", "a name cannot begin or end with \"/\""},
      {"a.", "a name cannot end in \".\""},
      {"a..b", "a name cannot hold \"..\""},
      {"a@{b", "a name cannot hold \"@{\""},
      {"a b", "a name cannot hold a space"},
      {"a:b", "a name cannot hold \":\""},
      {"a\x01", "a name cannot hold a control character"},
      {"@", "it holds no character a name can use"},
      {long_part, "a name holds at most 250 bytes"},
      {"a/" + long_part, "each part of a name between \"/\" holds at most 250 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(git::name_fault(c.name), c.fault);
    if (!c.fault) {
      // Every name that passes is checked again as "song/x/<name>", so name_fault never accepts
      // something git refuses under the song prefix.
      EXPECT_TRUE(git::check_branch_name("song/x/" + c.name));
    }
  }
}

TEST(SongNames, SlugsPrefixesRefsAndTags) {
  EXPECT_EQ(songs::song_slug("My Song.als"), "My-Song.als");
  // An unusable or empty name becomes "unnamed-" plus 16 hex digits that differ by input, so such
  // songs do not share a slug.
  EXPECT_EQ(songs::song_slug("???"), "unnamed-79a2341835c376d4");
  EXPECT_EQ(songs::song_slug(""), "unnamed-cbf29ce484222325");
  // Case is kept, so names differing only in case get different slugs.
  EXPECT_NE(songs::song_slug("Song.als"), songs::song_slug("song.als"));
  EXPECT_EQ(songs::song_prefix("My Song.als"), "song/My-Song.als/");
  EXPECT_EQ(songs::variation_ref("My Song.als", "Verse 2"), "song/My-Song.als/Verse-2");
  // A variation that cleans to nothing falls back to "main".
  EXPECT_EQ(songs::variation_ref("My Song.als", "???"), "song/My-Song.als/main");
  EXPECT_EQ(songs::song_tag_prefix("My Song.als"), "tarno/song/My-Song.als/");
  EXPECT_EQ(songs::song_tag("My Song.als", "demo"), "tarno/song/My-Song.als/demo");
  // The tag name after the prefix is not sanitized; its space stays.
  EXPECT_EQ(songs::song_tag("My Song.als", "un clean"), "tarno/song/My-Song.als/un clean");
}

TEST(SongNames, ShortVariation) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Only a "song/<slug>/" prefix with its trailing slash is removed, keeping any further slashes;
  // otherwise the input comes back unchanged.
  constexpr Case kCases[] = {
      {"song/My-Song.als/Verse-2", "Verse-2"},
      {"song/x/a/b", "a/b"},
      {"song/x/", ""},
      {"song/x", "song/x"},
      {"songs/x/y", "songs/x/y"},
      {"main", "main"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(songs::short_variation(c.in), c.want);
  }
}

TEST(AlsNames, TheThreeRulesDiffer) {
  struct Case {
    const char* name;
    bool on_disk;  // discovery of song files
    bool changed;  // status listing
    bool in_tree;  // commit tree walk
  };
  // The disk rule is case-insensitive but needs something before ".als" ("..als" passes, ".als"
  // fails); the status rule accepts ".als" and any case; the tree rule accepts ".als" but not the
  // mixed-case "Song.Als".
  constexpr Case kCases[] = {
      {"Song.als", true, true, true},        {"Song.ALS", true, true, true},
      {"Song.Als", true, true, false},       {".als", false, true, true},
      {"..als", true, true, true},           {"x.als", true, true, true},
      {"Song.als.bak", false, false, false}, {"Song.alsx", false, false, false},
      {"als", false, false, false},          {"Song.", false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(git::has_als_extension(c.name), c.on_disk);
    EXPECT_EQ(git::is_changed_als_name(c.name), c.changed);
    EXPECT_EQ(git::is_als_blob_name(c.name), c.in_tree);
  }
}

// A repository with one commit on main, HEAD on main.
class SongNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The song file is written before the repository is created.
    testing::write_file(tmp_ / "My Song.als", "set");
    auto repo = git::init_repo(tmp_.path());
    ASSERT_TRUE(repo) << repo.error().message();
    repo_ = std::move(repo).value();
  }
  // Returns the tip commit's hex, or "" when the branch is missing or the lookup fails, so "" also
  // proves a branch was never created.
  std::string tip(std::string_view branch) {
    auto found = git::find_branch(*repo_, branch);
    EXPECT_TRUE(found);
    return found && *found ? (*found)->hex() : std::string();
  }

  testing::TempDir tmp_;
  git::RepoPtr repo_;
  const std::string file_ = "My Song.als";
  const std::string song_main_ = "song/My-Song.als/main";
};

// A file already mapped to a song branch returns false and creates no branch.
TEST_F(SongNamespace, AlreadyOnASongBranchChangesNothing) {
  scopes::ScopeState scopes;
  scopes.set_file_branch(file_, song_main_);
  auto moved = songs::ensure_song_namespace(*repo_, scopes, file_);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_FALSE(*moved);
  EXPECT_EQ(tip(song_main_), "");
}

// "master" is created at main's commit, so for either source the new song branch must point at
// main's tip; in the "main" pass the file has no mapping and main is used by default.
TEST_F(SongNamespace, MovesMainOrMasterOntoTheSongsMainBranch) {
  ASSERT_TRUE(git::create_branch(*repo_, "master"));
  for (const char* old : {"master", "main"}) {
    SCOPED_TRACE(old);
    scopes::ScopeState scopes;
    if (std::string_view(old) == "master") scopes.set_file_branch(file_, old);  // else default
    auto moved = songs::ensure_song_namespace(*repo_, scopes, file_);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_TRUE(*moved);
    EXPECT_EQ(scopes.branch_for_file(file_), song_main_);
    EXPECT_EQ(tip(song_main_), tip("main"));
    // Idempotent: once mapped, nothing more happens.
    EXPECT_FALSE(*songs::ensure_song_namespace(*repo_, scopes, file_));
  }
}

// "verse" gets one extra commit, so its tip differs from main's; the song branch copies verse's
// tip, while the missing "gone" branch is started from HEAD, which is main.
TEST_F(SongNamespace, OldBranchFeedsTheVariationAndAMissingOneStartsFromHead) {
  ASSERT_TRUE(git::create_branch(*repo_, "verse"));
  ASSERT_TRUE(
      git::commit_bytes_to_branch(*repo_, "verse", "x.txt", "x", "verse work", std::nullopt));
  scopes::ScopeState scopes;
  scopes.set_file_branch(file_, "verse");
  scopes.set_file_branch("Other.als", "gone");
  ASSERT_TRUE(*songs::ensure_song_namespace(*repo_, scopes, file_));
  ASSERT_TRUE(*songs::ensure_song_namespace(*repo_, scopes, "Other.als"));
  EXPECT_EQ(scopes.branch_for_file(file_), "song/My-Song.als/verse");
  EXPECT_EQ(tip("song/My-Song.als/verse"), tip("verse"));
  EXPECT_NE(tip("verse"), tip("main"));
  EXPECT_EQ(scopes.branch_for_file("Other.als"), "song/Other.als/gone");
  EXPECT_EQ(tip("song/Other.als/gone"), tip("main"));
}

// An existing song branch with its own newer commit is mapped as it is, not reset to main.
TEST_F(SongNamespace, ExistingSongBranchIsMappedWithoutMoving) {
  ASSERT_TRUE(git::create_branch(*repo_, song_main_));
  ASSERT_TRUE(
      git::commit_bytes_to_branch(*repo_, song_main_, "x.txt", "x", "later", std::nullopt));
  const std::string before = tip(song_main_);
  scopes::ScopeState scopes;
  ASSERT_TRUE(*songs::ensure_song_namespace(*repo_, scopes, file_));
  EXPECT_EQ(scopes.branch_for_file(file_), song_main_);
  EXPECT_EQ(tip(song_main_), before);
}

TEST_F(SongNamespace, DetachedHeadWithoutAStartBranchFailsAndMapsNothing) {
  auto head = git::resolve_commit(*repo_, "HEAD");
  ASSERT_TRUE(head);
  // libgit2 returns 0 on success; HEAD now names the commit directly, with no branch to start
  // from.
  ASSERT_EQ(git_repository_set_head_detached(repo_.get(), git_commit_id(head->get())), 0);
  scopes::ScopeState scopes;
  scopes.set_file_branch(file_, "gone");
  auto moved = songs::ensure_song_namespace(*repo_, scopes, file_);
  // With neither the mapped branch nor a HEAD branch to start from, the call fails, keeps the old
  // mapping and creates no song branch.
  ASSERT_FALSE(moved);
  EXPECT_EQ(scopes.branch_for_file(file_), "gone");
  EXPECT_EQ(tip("song/My-Song.als/gone"), "");
}

}  // namespace
}  // namespace tarno
