#include "handlers/addressing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "models/command.hpp"

namespace tarno::handlers {
namespace {

namespace fs = std::filesystem;

// Points HOME at a fixed folder for the test's lifetime, so `~` expands the
// same on every machine.
class ScopedHome {
 public:
  explicit ScopedHome(const char* home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home, 1);
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

const std::vector<config::RepoConfig> kRepos = {
    {.path = "/music/Album", .name = "Album"},
    {.path = "~/Songs/Demo", .name = "Demo"},
    {.path = "/music/Album/", .name = "AlbumAgain"},
    {.path = "/music/Other", .name = "/music/Album"},
};

TEST(RepoAtPath, ComparesComponentsAndExpandsOnlyTheConfiguredTilde) {
  ScopedHome home("/home/user");
  struct Case {
    const char* path;
    std::optional<std::string> want;
  };
  const Case kCases[] = {
      {"/music/Album", "Album"},   // the first registered match wins
      {"/music/Album/", "Album"},  // a trailing separator is no component
      {"/music//Album/./", "Album"},
      {"/music/album", std::nullopt},  // case counts
      {"/music/Album/..", std::nullopt},
      {"/music", std::nullopt},
      {"music/Album", std::nullopt},      // relative is not absolute
      {"~/Songs/Demo", "Demo"},           // as configured
      {"/home/user/Songs/Demo", "Demo"},  // after expanding the configured `~`
      {"/home/user/Songs/Demo/", "Demo"},
      {"~/Songs/../Songs/Demo", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto found = repo_at_path(kRepos, c.path);
    ASSERT_EQ(found.has_value(), c.want.has_value());
    if (found) {
      EXPECT_EQ(found->name, *c.want);
    }
  }
}

TEST(RepoAtPath, GivenTildeIsNotExpanded) {
  ScopedHome home("/home/user");
  const std::vector<config::RepoConfig> repos = {{.path = "/home/user/Songs/Demo", .name = "Demo"}};
  EXPECT_FALSE(repo_at_path(repos, "~/Songs/Demo"));
  EXPECT_TRUE(repo_at_path(repos, "/home/user/Songs/Demo"));
  EXPECT_FALSE(repo_at_path({}, "/home/user/Songs/Demo"));
}

TEST(ApplyProjectAddressing, ResolvesRepoByPathThenNameThenFolder) {
  ScopedHome home("/home/user");
  struct Case {
    const char* line;
    const char* want;  // the command the handler sees
  };
  const Case kCases[] = {
      // `path` names a registered folder: it wins whatever `repo` says.
      {R"({"cmd":"tag_list","repo":"Demo","path":"/music/Album"})",
       R"(TagList { repo: "Album", path: None })"},
      {R"({"cmd":"tag_list","repo":"nobody","path":"/home/user/Songs/Demo"})",
       R"(TagList { repo: "Demo", path: None })"},
      // A `path` that is no registered folder leaves `repo` as sent, even
      // when `repo` is itself a folder.
      {R"({"cmd":"tag_list","repo":"Demo","path":"/elsewhere"})",
       R"(TagList { repo: "Demo", path: None })"},
      {R"({"cmd":"tag_list","repo":"/music/Other","path":"/elsewhere"})",
       R"(TagList { repo: "/music/Other", path: None })"},
      // Without `path`: a registered name stays, byte for byte...
      {R"({"cmd":"log","repo":"/music/Album"})",
       R"(Log { repo: "/music/Album", n: None, path: None })"},
      {R"({"cmd":"log","repo":"Album"})", R"(Log { repo: "Album", n: None, path: None })"},
      // ...else `repo` is looked up as a folder.
      {R"({"cmd":"log","repo":"/music/Other/"})",
       R"(Log { repo: "/music/Album", n: None, path: None })"},
      {R"({"cmd":"log","repo":"~/Songs/Demo"})", R"(Log { repo: "Demo", n: None, path: None })"},
      {R"({"cmd":"log","repo":"album"})", R"(Log { repo: "album", n: None, path: None })"},
      // Kinds without addressing are left exactly as sent.
      {R"({"cmd":"song_rename","repo":"/music/Album","file":"A.als","to":"B","path":"/music/Other"})",
       R"(SongRename { repo: "/music/Album", file: "A.als", to: "B" })"},
      {R"({"cmd":"init","path":"/music/Album"})", R"(Init { path: "/music/Album" })"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    auto command = models::Command::deserialize(c.line);
    ASSERT_TRUE(command) << command.error().message();
    apply_project_addressing(*command, kRepos);
    EXPECT_EQ(models::debug_text(*command), c.want);
  }
}

TEST(ApplyProjectAddressing, DiagnosticTextBeforeAddressingShowsPathAsSent) {
  auto command =
      models::Command::deserialize(R"({"cmd":"merge_pending","repo":"x","path":"/music/Album"})");
  ASSERT_TRUE(command);
  const std::string logged = models::debug_text(*command);
  apply_project_addressing(*command, kRepos);
  EXPECT_EQ(logged, R"(MergePending { repo: "x", path: Some("/music/Album") })");
  EXPECT_EQ(models::debug_text(*command), R"(MergePending { repo: "Album", path: None })");
}

}  // namespace
}  // namespace tarno::handlers
