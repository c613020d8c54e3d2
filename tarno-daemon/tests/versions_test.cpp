/*
 * Tests the album version chain. create_version reads each song's variation branch from a
 * ScopeState, records that branch's tip commit in a JSON manifest, and commits the manifest as
 * manifest.json on refs/tarno/versions, making each new version the child of the one before.
 * list_versions walks that chain newest first and skips commits it cannot read, and find_version
 * returns the newest version whose name matches exactly. manifest_to_json and manifest_from_json
 * must round-trip, and rfc3339_local formats time points in the local zone. ScopedTz and the
 * AlbumVersions fixture supply a pinned TZ and a repository with two song branches.
 */
#include "versions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures/git_repo.hpp"
#include "fixtures/support.hpp"
#include "scopes.hpp"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // The old value is kept only when TZ was set, so the destructor can unset it rather than leave
    // it set to an empty string.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // tzset is needed because the C library caches the zone and would otherwise ignore the new TZ.
    tzset();
  }
  ~ScopedTz() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The fixture sets up two song branches, and only B's has a commit of its own. B.als is inserted
// into file_branches before A.als, yet the golden manifest lists A.als first.
class AlbumVersions : public testing::RepoFixture {
 protected:
  void SetUp() override {
    RepoFixture::SetUp();
    ASSERT_TRUE(git::create_branch(repo(), "song/A.als/main"));
    ASSERT_TRUE(git::create_branch(repo(), "song/B.als/take"));
    ASSERT_TRUE(git::commit_bytes_to_branch(repo(), "song/B.als/take", "B.als", "b", "b", {}));
    scopes_.file_branches["B.als"] = "song/B.als/take";
    scopes_.file_branches["A.als"] = "song/A.als/main";
  }
  std::string chain(const std::string& args) { return git(args); }

  scopes::ScopeState scopes_;
};

TEST_F(AlbumVersions, FirstVersionStartsTheChainWithAGoldenManifest) {
  const std::string refs_before = git("for-each-ref --format='%(refname) %(objectname)'");
  auto manifest = versions::create_version(repo(), scopes_, "Album v1", std::string("Live take"));
  ASSERT_TRUE(manifest) << manifest.error().message();

  const std::string a = git("rev-parse song/A.als/main");
  const std::string b = git("rev-parse song/B.als/take");
  // Doubled braces are fmt's escape for a literal brace. created is taken from the returned
  // manifest, so the golden text does not depend on the clock.
  const std::string golden = fmt::format(
      "{{\n"
      "  \"schema_version\": 1,\n"
      "  \"name\": \"Album v1\",\n"
      "  \"created\": \"{}\",\n"
      "  \"note\": \"Live take\",\n"
      "  \"songs\": {{\n"
      "    \"A.als\": {{\n"
      "      \"variation\": \"song/A.als/main\",\n"
      "      \"commit\": \"{}\"\n"
      "    }},\n"
      "    \"B.als\": {{\n"
      "      \"variation\": \"song/B.als/take\",\n"
      "      \"commit\": \"{}\"\n"
      "    }}\n"
      "  }}\n"
      "}}",
      manifest->created, a, b);
  // git show adds no line feed of its own to blob contents.
  EXPECT_EQ(testing::run_git(dir(), "show refs/tarno/versions:manifest.json").output, golden);
  EXPECT_EQ(versions::manifest_to_json(*manifest), golden);

  // A count of 1 means the first version is a root commit with no parent.
  EXPECT_EQ(git("rev-list --count --parents refs/tarno/versions"), "1");
  EXPECT_EQ(git("log -1 --format=%B refs/tarno/versions"), "Album v1");
  EXPECT_EQ(git("log -1 --format='%an %ae' refs/tarno/versions"),
            fmt::format("TARNO {}", git::kDaemonEmail));
  // Mode 100644 means the manifest is stored as a regular file blob.
  EXPECT_EQ(git("ls-tree refs/tarno/versions").substr(0, 12), "100644 blob ");
  EXPECT_EQ(git("ls-tree --name-only refs/tarno/versions"), "manifest.json");
  // HEAD and every branch stay where they were.
  EXPECT_EQ(git("for-each-ref --format='%(refname) %(objectname)' refs/heads refs/tags"),
            refs_before);
  EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/main");
  testing::expect_fsck_clean(dir());
}

TEST_F(AlbumVersions, ChainListsNewestFirstAndFindsTheNewestOfAName) {
  auto first = versions::create_version(repo(), scopes_, "Mix", std::nullopt);
  ASSERT_TRUE(first);
  // A missing note drops the field entirely instead of writing null.
  EXPECT_EQ(versions::manifest_to_json(*first).find("\"note\""), std::string::npos);
  const std::string first_commit = git("rev-parse refs/tarno/versions");
  ASSERT_TRUE(git::commit_bytes_to_branch(repo(), "song/A.als/main", "A.als", "a2", "a2", {}));
  auto second = versions::create_version(repo(), scopes_, "Mix", std::string("again"));
  ASSERT_TRUE(second);
  // ^@ lists every parent, and the only one is the first version, so the chain is linear.
  EXPECT_EQ(git("rev-parse refs/tarno/versions^@"), first_commit);

  auto list = versions::list_versions(repo());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], *second);
  EXPECT_EQ((*list)[1], *first);
  // A's branch moved between the two versions, so the manifests record different commits for
  // A.als.
  EXPECT_NE((*list)[0].songs.at("A.als").commit, (*list)[1].songs.at("A.als").commit);

  auto found = versions::find_version(repo(), "Mix");
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->note, std::optional<std::string>("again"));
  // Name lookup is case-sensitive, so "mix" finds nothing.
  EXPECT_FALSE(versions::find_version(repo(), "mix")->has_value());
}

TEST_F(AlbumVersions, MissingVariationFailsBeforeWritingAndNamesTheFirstSong) {
  ASSERT_TRUE(versions::create_version(repo(), scopes_, "ok", std::nullopt));
  const std::string before = git("rev-parse refs/tarno/versions");
  // Z.als is inserted before C.als, yet the error names C.als: songs are checked in name order.
  // Running the failure three times shows the same song is named each time.
  scopes_.file_branches["Z.als"] = "song/Z.als/gone";
  scopes_.file_branches["C.als"] = "song/C.als/gone";
  for (int i = 0; i < 3; ++i) {
    auto failed = versions::create_version(repo(), scopes_, "broken", std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().chain().back(), "Song 'C.als' variation 'song/C.als/gone' missing");
  }
  // The ref has not moved, so no failed attempt wrote a commit.
  EXPECT_EQ(git("rev-parse refs/tarno/versions"), before);
}

TEST_F(AlbumVersions, UnreadableManifestsAreSkipped) {
  // With no versions ref yet, listing gives an empty list and lookup gives an empty optional, not
  // an error.
  EXPECT_TRUE(versions::list_versions(repo())->empty());
  EXPECT_FALSE(versions::find_version(repo(), "x")->has_value());

  ASSERT_TRUE(versions::create_version(repo(), scopes_, "oldest", std::nullopt));
  // Three broken links in the chain, written the way another tool might.
  for (const std::string content :
       {"not json", "{\"schema_version\":1,\"name\":\"n\",\"created\":\"c\"}", ""}) {
    std::string tree;
    if (content.empty()) {
      // mktree with empty input writes the empty tree.
      tree = git("mktree </dev/null");
    } else {
      testing::write_file(tmp_.path() / "m.json", content);
      const std::string blob =
          git(fmt::format("hash-object -w '{}'", (tmp_.path() / "m.json").string()));
      testing::write_file(tmp_.path() / "tree.txt",
                          fmt::format("100644 blob {}\tmanifest.json\n", blob));
      tree = git(fmt::format("mktree <'{}'", (tmp_.path() / "tree.txt").string()));
    }
    const std::string commit =
        git(fmt::format("commit-tree {} -p refs/tarno/versions -m broken", tree));
    git(fmt::format("update-ref refs/tarno/versions {}", commit));
  }
  ASSERT_TRUE(versions::create_version(repo(), scopes_, "newest", std::nullopt));

  auto list = versions::list_versions(repo());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "newest");
  EXPECT_EQ((*list)[1].name, "oldest");
  // The chain holds five commits (oldest, three broken, newest), but only the two readable ones
  // are listed.
  EXPECT_EQ(git("rev-list --count refs/tarno/versions"), "5");
}

TEST_F(AlbumVersions, EmptyScopeStateGivesAnEmptySongsMap) {
  auto manifest = versions::create_version(repo(), scopes::ScopeState{}, "empty", std::nullopt);
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->songs.empty());
  EXPECT_NE(versions::manifest_to_json(*manifest).find("\"songs\": {}\n}"), std::string::npos);
}

// Parsing accepts any field order and ignores unknown fields, and a null note counts as absent. It
// rejects duplicate fields, missing fields and a negative schema_version, each with the exact
// message shown.
TEST(ManifestJson, ReadsAnyLayoutAndRefusesBrokenOnes) {
  struct Case {
    std::string text;
    std::string want_error;  // empty: reads
  };
  const std::vector<Case> cases = {
      {R"({"songs":{"A.als":{"commit":"c","variation":"v","x":1}},"created":"t","name":"n","schema_version":1,"extra":[1]})",
       ""},
      {R"({"schema_version":1,"name":"n","created":"t","note":null,"songs":{}})", ""},
      {R"({"schema_version":1,"name":"n","created":"t","songs":{},"name":"m"})",
       "duplicate field `name`"},
      {R"({"schema_version":1,"name":"n","created":"t"})", "missing field `songs`"},
      {R"({"schema_version":1,"name":"n","created":"t","songs":{"A.als":{"variation":"v"}}})",
       "song 'A.als': missing field `commit`"},
      {R"({"schema_version":-1,"name":"n","created":"t","songs":{}})",
       "invalid type: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto manifest = versions::manifest_from_json(c.text);
    if (c.want_error.empty()) {
      ASSERT_TRUE(manifest) << manifest.error().message();
      EXPECT_EQ(manifest->name, "n");
      EXPECT_FALSE(manifest->note.has_value());
    } else {
      ASSERT_FALSE(manifest);
      EXPECT_EQ(manifest.error().message(), c.want_error);
    }
  }
  // The round trip must keep quotes, a newline, a tab and non-ASCII text unchanged.
  const versions::VersionManifest rich{
      .schema_version = 1,
      .name = "Ünïcode \"quoted\"\n",
      .created = "2025-03-14T09:26:53+01:00",
      .note = "tab\there",
      .songs = {{"B.als", {"song/B.als/main", std::string(40, 'b')}}}};
  auto back = versions::manifest_from_json(versions::manifest_to_json(rich));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, rich);
}

TEST(Rfc3339Local, FractionAndOffsetForms) {
  // 2025-03-14 08:26:53 UTC
  const auto base = system_clock::time_point(seconds(1741940813));
  struct Case {
    const char* tz;
    nanoseconds fraction;
    std::string want;
  };
  // POSIX TZ offsets have the opposite sign, so "XXX-1" prints +01:00 and "XXX+5:30" prints
  // -05:30. Fractions use 3, 6 or 9 digits: 589 ms prints .589, 100 ms prints .100 rather than .1,
  // 5 ns prints .000000005, and zero prints no fraction at all.
  const std::vector<Case> cases = {
      {"XXX-1", milliseconds(589), "2025-03-14T09:26:53.589+01:00"},
      {"UTC0", nanoseconds(0), "2025-03-14T08:26:53+00:00"},
      {"UTC0", microseconds(589001), "2025-03-14T08:26:53.589001+00:00"},
      {"UTC0", nanoseconds(5), "2025-03-14T08:26:53.000000005+00:00"},
      {"XXX+5:30", milliseconds(100), "2025-03-14T02:56:53.100-05:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ScopedTz tz(c.tz);
    EXPECT_EQ(versions::rfc3339_local(base + duration_cast<system_clock::duration>(c.fraction)),
              c.want);
  }
}

}  // namespace
}  // namespace tarno
