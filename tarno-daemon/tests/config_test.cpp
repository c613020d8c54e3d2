/*
 * Exercises the config module against a throwaway state folder: locating and creating the tarno
 * directory, tilde expansion, path comparison, atomic file replacement, and loading, registering
 * and renaming projects in config.toml. The ConfigTest fixture points TARNO_DIR at tmp_/state
 * without creating it, so tests that write config.toml themselves call tarno_dir() first. Every
 * call under test returns a result that is either a value or an error whose message() the tests
 * compare exactly or by prefix. The failure cases also check that a refused write leaves the
 * file's bytes unchanged.
 */
#include "config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/support.hpp"
#include "scopes.hpp"

namespace tarno {
namespace {

using tarno::testing::ScopedEnv;

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Masks with 07777 so only permission bits remain: a private directory reads as 0700, not 040700.
// If stat fails, the failure is recorded, st stays zero-filled, and 0 is returned.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A state directory of its own for each test.
class ConfigTest : public ::testing::Test {
 protected:
  // Declaration order matters: members initialise top to bottom, so tmp_ exists before state_ is
  // built from it. TARNO_DIR is set before any test body runs.
  TempDir tmp_;
  fs::path state_ = tmp_ / "state";
  ScopedEnv env_{"TARNO_DIR", state_.string()};
  fs::path config_file_ = state_ / "config.toml";
};

TEST_F(ConfigTest, TarnoDirIsCreatedPrivateWithParents) {
  const fs::path nested = tmp_ / "a" / "b" / "tarno";
  // None of a, b or tarno exist yet, so tarno_dir() must create all the parents and give only the
  // leaf mode 0700.
  ScopedEnv env("TARNO_DIR", nested.string());
  auto dir = config::tarno_dir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, nested);
  EXPECT_EQ(mode_of(nested), 0700u);

  // An existing folder keeps whatever mode the user gave it.
  const fs::path open = tmp_ / "open";
  // The folder already exists with 0755, so tarno_dir() must accept it as is rather than
  // tightening it.
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  ScopedEnv env2("TARNO_DIR", open.string());
  ASSERT_TRUE(config::tarno_dir());
  EXPECT_EQ(mode_of(open), 0755u);
}

TEST_F(ConfigTest, TarnoDirFallsBackToHomeWhenUnsetOrEmpty) {
  ScopedEnv home("HOME", tmp_.path().string());
  // The two values are an absent optional and an empty string; both must resolve to HOME/.tarno,
  // and the folder is created.
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("TARNO_DIR", value);
    auto dir = config::tarno_dir();
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, tmp_ / ".tarno");
    EXPECT_TRUE(fs::is_directory(tmp_ / ".tarno"));
  }
}

TEST_F(ConfigTest, TarnoDirReportsCreationFailure) {
  // A regular file used as a path component makes creation fail with ENOTDIR. The message is the
  // fixed prefix followed by the system's text.
  write_file(tmp_ / "file", "x");
  ScopedEnv env("TARNO_DIR", (tmp_ / "file" / "sub").string());
  auto dir = config::tarno_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "Failed to create tarno directory: Not a directory");
}

TEST(ExpandTilde, ReplacesOnlyALeadingTildeComponent) {
  ScopedEnv home("HOME", "/home/tester");
  struct Case {
    const char* in;
    const char* want;
  };
  // Only a leading "~" component is expanded. A bare "~" gives a trailing slash ("/home/tester/"),
  // "~alice" is left alone rather than looked up, and a tilde anywhere later stays literal.
  constexpr Case kCases[] = {
      {"~/Music/Set", "/home/tester/Music/Set"},
      {"~", "/home/tester/"},
      {"~/", "/home/tester/"},
      {"~alice/x", "~alice/x"},
      {"x/~/y", "x/~/y"},
      {"/abs/x", "/abs/x"},
      {"rel/x", "rel/x"},
      {"./~/x", "./~/x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    auto out = config::expand_tilde(c.in);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->string(), c.want);
  }
}

TEST(SamePath, ComparesComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  // Empty components, trailing slashes and "." count as nothing. ".." is not resolved, case
  // matters, tilde is not expanded, and a leading "./" keeps "./p" apart from "p", as relative and
  // absolute paths stay apart.
  constexpr Case kCases[] = {
      {"/p/Song", "/p/Song/", true},   {"/p/Song", "/p//Song", true},
      {"/p/./Song", "/p/Song", true},  {"./p", "p", false},
      {"/p/Song", "/p/song", false},   {"/p/x/../Song", "/p/Song", false},
      {"~/Song", "/home/Song", false}, {"/p", "p", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(fmt::format("{} vs {}", c.a, c.b));
    EXPECT_EQ(config::same_path(c.a, c.b), c.want);
  }
}

TEST(AtomicWrite, ReplacesTargetAndKeepsTheUsersTmpFile) {
  TempDir tmp;
  // The temporary file is the target's full name plus ".tmp" (Song.als.tmp), so a user's Song.tmp
  // beside it must survive.
  write_file(tmp / "Song.tmp", "user's own file");
  write_file(tmp / "Song.als", "old");
  ASSERT_TRUE(config::atomic_write(tmp / "Song.als", "new bytes"));
  EXPECT_EQ(read_file(tmp / "Song.als"), "new bytes");
  EXPECT_EQ(read_file(tmp / "Song.tmp"), "user's own file");
  EXPECT_FALSE(fs::exists(tmp / "Song.als.tmp"));

  ASSERT_TRUE(config::atomic_write(tmp / "noext", ""));
  EXPECT_EQ(read_file(tmp / "noext"), "");
  // Three entries: Song.tmp, Song.als and noext, so no temporary file was left behind by either
  // write.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 3);
}

TEST(AtomicWrite, MissingFolderFailsWithTheSystemErrorAndCreatesNothing) {
  TempDir tmp;
  // The parent folder "a" is missing; atomic_write must not create it, and the error is the bare
  // system text with no prefix.
  auto written = config::atomic_write(tmp / "a" / "Song.als", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "No such file or directory");
  EXPECT_FALSE(fs::exists(tmp / "a"));
}

// No config.toml exists; load() must return the defaults without writing a file.
TEST_F(ConfigTest, MissingFileLoadsDefaultsAndWritesNothing) {
  auto config = config::Config::load();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(*config, config::Config::defaults());
  EXPECT_EQ(config->debounce_ms, 300u);
  EXPECT_EQ(config->log_level, "info");
  EXPECT_FALSE(config->socket_path);
  EXPECT_TRUE(config->repos.empty());
  auto socket = config::socket_path(*config);
  ASSERT_TRUE(socket);
  // With no socket_path set, the socket lives in the state folder as daemon.sock.
  EXPECT_EQ(*socket, state_ / "daemon.sock");
  EXPECT_FALSE(fs::exists(config_file_));

  // An explicit socket_path is returned verbatim; no tilde expansion happens here.
  config->socket_path = "~/literal.sock";
  EXPECT_EQ(*config::socket_path(*config), "~/literal.sock");
}

TEST_F(ConfigTest, ReadsEveryRepoFormAndSkipsUnknownKeys) {
  ASSERT_TRUE(config::tarno_dir());
  // Three repo forms are accepted: an inline table, a three-element array [path, name, auto_push],
  // and a two-element array [path, name]. Unknown keys at any level are skipped on read.
  write_file(config_file_,
             "extra = 1\n"
             "repos = [\n"
             "  { path = \"/m/A\", name = \"A\", other = \"x\" },\n"
             "  [\"/m/B\", \"B\", true],\n"
             "  [\"/m/C\", \"C\"],\n"
             "]\n");
  auto config = config::Config::load();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->debounce_ms, 300u);
  EXPECT_EQ(config->log_level, "info");
  const std::vector<config::RepoConfig> want = {
      {.path = "/m/A", .name = "A"},
      {.path = "/m/B", .name = "B", .auto_push = true},
      {.path = "/m/C", .name = "C"},
  };
  EXPECT_EQ(config->repos, want);

  // The unknown key is gone after the next rewrite; everything else stays.
  ASSERT_TRUE(config::register_repo("/m/D", "D"));
  const std::string text = read_file(config_file_);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("other"), std::string::npos);
  auto again = config::Config::load();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->repos.size(), 4u);
  EXPECT_TRUE(again->repos[1].auto_push);
}

TEST_F(ConfigTest, MalformedFilesFailToParseAndStayUntouched) {
  ASSERT_TRUE(config::tarno_dir());
  // Each text breaks a different rule: a missing or mistyped field, a negative or fractional
  // integer, a wrong container type, a duplicate key, a wrong array length, or invalid TOML.
  const char* kTexts[] = {
      "[[repos]]\npath = \"/m/A\"\n",            // no name
      "[[repos]]\nname = \"A\"\n",               // no path
      "[[repos]]\npath = 1\nname = \"A\"\n",     // path not a string
      "debounce_ms = -5\n",                      // negative
      "debounce_ms = 1.5\n",                     // fractional
      "repos = \"x\"\n",                         // not an array
      "log_level = \"a\"\nlog_level = \"b\"\n",  // key given twice
      "repos = [[\"/m/A\"]]\n",                  // array form without name
      "repos = [[\"/m/A\", \"A\", true, 1]]\n",  // array form too long
      "debounce_ms = \n",                        // not TOML
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    write_file(config_file_, text);
    auto config = config::Config::load();
    ASSERT_FALSE(config);
    EXPECT_TRUE(config.error().message().starts_with("Failed to parse config.toml: "))
        << config.error().message();
    // Registering also parses first, so it must refuse with the same error instead of overwriting
    // a file it could not read.
    auto registered = config::register_repo("/m/New", "New");
    ASSERT_FALSE(registered);
    EXPECT_TRUE(registered.error().message().starts_with("Failed to parse config.toml: "));
    EXPECT_EQ(read_file(config_file_), text);
  }
}

TEST_F(ConfigTest, UnreadableFileFailsToRead) {
  // A directory where config.toml should be makes load, register_repo and rename_repo all fail
  // with the same read error.
  fs::create_directories(config_file_);  // a folder where the file should be
  for (auto result : {config::Config::load().error(), config::register_repo("/m/A", "A").error(),
                      config::rename_repo("A", "B", "/m/B").error()}) {
    EXPECT_EQ(result.message(), "Failed to read config.toml: Is a directory");
  }
}

TEST_F(ConfigTest, RegisterWritesKeysInOrderAndKeepsSettings) {
  ASSERT_TRUE(config::tarno_dir());
  write_file(config_file_,
             "lfs_cache_dir = \"/cache\"\n"
             "log_level = \"debug\"\n"
             "socket_path = \"/run/t.sock\"\n"
             "debounce_ms = 120\n"
             "[[repos]]\nname = \"A\"\npath = \"/m/A\"\nauto_push = true\n");
  ASSERT_TRUE(config::register_repo("/m/B", "B"));
  // The rewrite normalises layout: top-level keys in a fixed order (debounce_ms, log_level,
  // socket_path, lfs_cache_dir). Then each repo follows as its own [[repos]] table after a blank
  // line, keyed path, name, auto_push, with false written out explicitly.
  EXPECT_EQ(read_file(config_file_),
            "debounce_ms = 120\n"
            "log_level = \"debug\"\n"
            "socket_path = \"/run/t.sock\"\n"
            "lfs_cache_dir = \"/cache\"\n"
            "\n[[repos]]\npath = \"/m/A\"\nname = \"A\"\nauto_push = true\n"
            "\n[[repos]]\npath = \"/m/B\"\nname = \"B\"\nauto_push = false\n");
  EXPECT_FALSE(fs::exists(state_ / "config.toml.tmp"));
}

TEST_F(ConfigTest, AwkwardNamesAndPathsRoundTrip) {
  // Quotes, backslashes, non-ASCII text, control characters and TOML-looking text must all be
  // escaped on write and read back byte for byte. The "~" path is stored literally.
  const std::vector<config::RepoConfig> repos = {
      {.path = "/m/say \"hi\"", .name = "say \"hi\""},
      {.path = "C:\\odd\\back\\slash", .name = "back\\slash"},
      {.path = "/m/Ünïcødé 音楽 🎹", .name = "Ünïcødé 音楽 🎹"},
      {.path = "/m/line\nbreak\ttab\x7f\x01", .name = "line\nbreak"},
      {.path = "~/Music/'single'", .name = "'single' = [x]"},
  };
  for (const auto& repo : repos) ASSERT_TRUE(config::register_repo(repo.path, repo.name));
  auto config = config::Config::load();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->repos, repos);
}

TEST_F(ConfigTest, RegisterSamePathIsANoOpAndSameNameFails) {
  ASSERT_TRUE(config::register_repo("/p/Song", "Song"));
  const std::string before = read_file(config_file_);
  // All four spellings equal "/p/Song" under same_path, so registering again is a no-op even with
  // a different name: the file stays byte-identical.
  for (const char* same : {"/p/Song", "/p/Song/", "/p//Song", "/p/./Song"}) {
    SCOPED_TRACE(same);
    ASSERT_TRUE(config::register_repo(same, "Other"));
    EXPECT_EQ(read_file(config_file_), before);
  }
  // A name already used by another path is a clash, refused without touching the file.
  auto clash = config::register_repo("/p/Elsewhere", "Song");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(),
            "A project named 'Song' is already tracked from a different folder — rename one of "
            "the folders");
  EXPECT_EQ(read_file(config_file_), before);
}

TEST_F(ConfigTest, InvalidUtf8PathIsNotWritten) {
  ASSERT_TRUE(config::register_repo("/m/A", "A"));
  const std::string before = read_file(config_file_);
  // Bytes 0xff and 0xfe are not valid UTF-8, so serialisation fails before anything is written.
  auto result = config::register_repo(std::string("/m/\xff\xfe"), "B");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Failed to serialize config: path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(config_file_), before);
}

TEST_F(ConfigTest, RenameChangesOnlyThatProject) {
  ASSERT_TRUE(config::tarno_dir());
  write_file(config_file_,
             "[[repos]]\npath = \"/m/A\"\nname = \"A\"\nauto_push = true\n"
             "[[repos]]\npath = \"/m/B\"\nname = \"B\"\n");
  // The arguments are the current name, the new name and the new path. Only A's entry changes,
  // keeping its auto_push and its place before B.
  ASSERT_TRUE(config::rename_repo("A", "A2", "/m/A2"));
  auto config = config::Config::load();
  ASSERT_TRUE(config);
  const std::vector<config::RepoConfig> want = {
      {.path = "/m/A2", .name = "A2", .auto_push = true},
      {.path = "/m/B", .name = "B"},
  };
  EXPECT_EQ(config->repos, want);
}

TEST_F(ConfigTest, RenameFailures) {
  // With no config.toml, rename reports the read error instead of creating a file.
  auto missing = config::rename_repo("A", "B", "/m/B");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to read config.toml: No such file or directory");

  ASSERT_TRUE(config::register_repo("/m/A", "A"));
  ASSERT_TRUE(config::register_repo("/m/B", "B"));
  const std::string before = read_file(config_file_);
  struct Case {
    const char* current;
    const char* next;
    const char* want;
  };
  // Renaming to the project's own name counts as a clash. A current name that is not found gets
  // its own error. Neither message carries a prefix.
  constexpr Case kCases[] = {
      {"A", "A", "a project named 'A' is already registered"},
      {"A", "B", "a project named 'B' is already registered"},
      {"Z", "Y", "no registered project named 'Z'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    auto result = config::rename_repo(c.current, c.next, "/m/new");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.want);
  }
  EXPECT_EQ(read_file(config_file_), before);
}

TEST_F(ConfigTest, ProjectNamesThatAreNotOneFolderNameAreRefused) {
  // A valid name is exactly one ordinary path component: empty, ".", "..", anything with a slash,
  // or an embedded NUL is refused. The same check and message are shared by the cache, state and
  // scopes path helpers.
  const std::string kNames[] = {"", ".", "..", "a/b", "../escape", std::string("a\0b", 3)};
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    const std::string want = fmt::format("Invalid project name '{}'", name);
    auto registered = config::register_repo("/m/x", name);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message(), want);
    EXPECT_EQ(config::ast_cache_dir(name).error().message(), want);
    EXPECT_EQ(config::project_state_dir(name).error().message(), want);
    EXPECT_EQ(scopes::state_path(name).error().message(), want);
  }
  ASSERT_TRUE(config::register_repo("/m/A", "A"));
  EXPECT_EQ(config::rename_repo("A", "..", "/m/x").error().message(), "Invalid project name '..'");
  // The refused rename must not leave config.toml.tmp behind.
  EXPECT_FALSE(fs::exists(config_file_.string() + ".tmp"));

  // Dots inside a name are fine.
  auto cache = config::ast_cache_dir("..hidden.");
  ASSERT_TRUE(cache);
  // The AST cache for a project is state/ast_cache/<name>.
  EXPECT_EQ(*cache, state_ / "ast_cache" / "..hidden.");
}

// Two threads each register 50 distinct projects at once. All 100 must survive, so each
// read-modify-write of config.toml must not lose the other thread's entries.
TEST_F(ConfigTest, ConcurrentRegistrationsAreAllKept) {
  auto register_range = [](int first) {
    for (int i = first; i < first + 50; ++i) {
      auto result = config::register_repo(fmt::format("/m/p{}", i), fmt::format("p{}", i));
      EXPECT_TRUE(result) << result.error().message();
    }
  };
  std::thread a(register_range, 0);
  std::thread b(register_range, 50);
  a.join();
  b.join();
  auto config = config::Config::load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->repos.size(), 100u);
}

TEST_F(ConfigTest, NeedsRegisteringSkipsRepositoriesAndRegisteredFolders) {
  // HOME points at the temp folder so the registered "~/Music/Song" expands to the folder created
  // below.
  ScopedEnv home("HOME", tmp_.path().string());
  fs::create_directories(tmp_ / "Music" / "Song");
  fs::create_directories(tmp_ / "Music" / "Git" / ".git");
  fs::create_directories(tmp_ / "Music" / "New");
  config::Config config;
  config.repos.push_back({.path = "~/Music/Song", .name = "Song"});
  struct Case {
    fs::path folder;
    bool want;
  };
  // The trailing-slash and tilde spellings both match the registered repo; a folder holding .git
  // is skipped; only the untouched New folder needs registering.
  const Case kCases[] = {
      {tmp_ / "Music" / "Song/", false},
      {"~/Music/Song", false},
      {tmp_ / "Music" / "Git", false},
      {tmp_ / "Music" / "New", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.folder);
    auto needs = config::needs_registering(c.folder, config);
    ASSERT_TRUE(needs);
    EXPECT_EQ(*needs, c.want);
  }
}

}  // namespace
}  // namespace tarno
