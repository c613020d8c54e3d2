// System commands on a temp HOME and TARNO_DIR: watch paths, rescan and
// discover against a real discovery.json, and the launch agent through a fake
// systemctl.

#include "handlers/system.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/log_capture.hpp"
#include "fixtures/replies.hpp"
#include "fixtures/support.hpp"
#include "scanner.hpp"

namespace tarno::handlers::system {
namespace {

using tarno::testing::error_text;

namespace fs = std::filesystem;
using models::Response;
using tarno::testing::read_file;
using tarno::testing::TempDir;
using tarno::testing::write_file;

// True only when the reply's kind holds replies::Ok. An error, or a reply that carries data such
// as WatchPaths or Discovered, counts as not ok, so those replies are checked with
// holds_alternative instead.
bool is_ok(const Response& reply) { return std::holds_alternative<models::replies::Ok>(reply.kind); }

// Each test gets a fresh TempDir. use_temp_home_and_state points HOME and the state folder into
// it. home_ and state_ name the "home" and "state" folders that the assertions expect below it.
class SystemCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    state_ = dir_ / "state";
    tarno::testing::use_temp_home_and_state(dir_.path());
  }
  // Creates a file (and its folders) below the temp folder.
  fs::path touch(const std::string& relative) {
    fs::path file = dir_.path() / relative;
    fs::create_directories(file.parent_path());
    // The single byte "x" is never read back; only the file's name and place matter to what is
    // found.
    write_file(file, "x");
    return file;
  }
  fs::path discovery_file() const { return state_ / "discovery.json"; }
  // A failed load records a non-fatal failure with its message and returns a default
  // DiscoveryState. The caller's comparisons therefore still run and show what is missing.
  scanner::DiscoveryState stored() {
    auto state = scanner::DiscoveryState::load();
    EXPECT_TRUE(state) << state.error().message();
    return state ? *state : scanner::DiscoveryState{};
  }
  // Keeps the stored order of the discovered list, since several checks compare whole vectors.
  std::vector<fs::path> discovered_paths() {
    std::vector<fs::path> out;
    for (const auto& p : stored().discovered) out.push_back(p.path);
    return out;
  }
  // Writes config.toml afresh each time with a single [[repos]] entry named "Reg", so a later call
  // replaces the registered project instead of adding another.
  void register_project(const fs::path& folder) {
    fs::create_directories(state_);
    write_file(state_ / "config.toml",
               "[[repos]]\nname = \"Reg\"\npath = \"" + folder.string() + "\"\n");
  }

  TempDir dir_;
  fs::path home_, state_;
};

// "~/Sets" and home_/Sets name the same folder. The second add must neither store a second entry
// nor skip the search, since Two only appears on disk after the first add.
TEST_F(SystemCommands, WatchPathAddExpandsTildeStoresOnceAndSearchesAgain) {
  fs::path watch = home_ / "Sets";
  touch("home/Sets/One/one.als");
  ASSERT_TRUE(is_ok(handle_watch_path_add("~/Sets")));
  EXPECT_EQ(stored().watch_paths, std::vector<fs::path>{watch});
  EXPECT_EQ(discovered_paths(), std::vector<fs::path>{watch / "One"});

  // Again: still one entry, and the folder is searched anew.
  touch("home/Sets/Two/two.als");
  ASSERT_TRUE(is_ok(handle_watch_path_add(watch)));
  EXPECT_EQ(stored().watch_paths, std::vector<fs::path>{watch});
  auto found = discovered_paths();
  EXPECT_EQ(found.size(), 2u);
  EXPECT_NE(std::find(found.begin(), found.end(), watch / "Two"), found.end());

  auto listed = handle_watch_path_list();
  ASSERT_TRUE(std::holds_alternative<models::replies::WatchPaths>(listed.kind)) << error_text(listed);
  EXPECT_EQ(std::get<models::replies::WatchPaths>(listed.kind).paths, std::vector<fs::path>{watch});
}

TEST_F(SystemCommands, WatchPathAddRefusesAndLeavesDiscoveryUnchanged) {
  touch("home/Sets/One/one.als");
  ASSERT_TRUE(is_ok(handle_watch_path_add(home_ / "Sets")));
  // Raw bytes of discovery.json after a good add, so each refusal below can be checked to leave
  // the file exactly as it was.
  const std::string before = read_file(discovery_file());

  touch("Hidden/.backup/old.als");  // only in a hidden folder: no project
  // Registered holds a real project, but it is listed in config.toml, which decides the last check
  // below.
  touch("Registered/song.als");
  register_project(dir_ / "Registered");
  struct Case {
    fs::path path;
    std::string want;
  };
  // The expected texts hold an em dash, so the comparison is byte for byte.
  const Case cases[] = {
      {dir_ / "Missing", "Path does not exist: " + (dir_ / "Missing").string()},
      {dir_ / "Hidden", "No .als files found in " + (dir_ / "Hidden").string() +
                            " — are you sure this is an Ableton project directory?"},
  };
  // For each refusal both the text and the untouched discovery.json are checked, and SCOPED_TRACE
  // names the path in any failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_text(handle_watch_path_add(c.path)), c.want);
    EXPECT_EQ(read_file(discovery_file()), before);
  }

  // A registered project is watched but not offered again.
  ASSERT_TRUE(is_ok(handle_watch_path_add(dir_ / "Registered")));
  // The registered folder is accepted as a watch path, yet the discovered list still holds only
  // the project found before it.
  EXPECT_EQ(discovered_paths(), std::vector<fs::path>{home_ / "Sets" / "One"});
}

TEST_F(SystemCommands, WatchPathRemoveKeepsFoundProjects) {
  // Not listed, and no discovery.json yet: answered ok, and the file is made.
  ASSERT_TRUE(is_ok(handle_watch_path_remove(dir_ / "Nowhere")));
  EXPECT_TRUE(fs::exists(discovery_file()));

  touch("home/Sets/One/one.als");
  touch("Other/Two/two.als");
  ASSERT_TRUE(is_ok(handle_watch_path_add(home_ / "Sets")));
  ASSERT_TRUE(is_ok(handle_watch_path_add(dir_ / "Other")));
  ASSERT_TRUE(is_ok(handle_watch_path_remove("~/Sets/")));  // same folder, written differently
  EXPECT_EQ(stored().watch_paths, std::vector<fs::path>{dir_ / "Other"});
  // Both projects stay discovered although only one of their watch paths is left: removing a watch
  // path does not prune what it found.
  EXPECT_EQ(discovered_paths().size(), 2u);
}

// Six adds and a rescan race on their own threads against one discovery.json. Whatever order they
// run in, the counts below only hold if no change overwrites another: each of W0 to W5 must end up
// stored as a watch path, with its P project discovered.
TEST_F(SystemCommands, ConcurrentChangesAreAllKept) {
  constexpr int kFolders = 6;
  for (int i = 0; i < kFolders; ++i) touch("W" + std::to_string(i) + "/P/p.als");
  std::vector<std::thread> workers;
  for (int i = 0; i < kFolders; ++i)
    workers.emplace_back([this, i] { EXPECT_TRUE(is_ok(handle_watch_path_add(dir_ / ("W" + std::to_string(i))))); });
  workers.emplace_back([this] { EXPECT_TRUE(is_ok(handle_rescan())); });
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(stored().watch_paths.size(), std::size_t{kFolders});
  EXPECT_EQ(discovered_paths().size(), std::size_t{kFolders});
}

TEST_F(SystemCommands, RescanReplacesFoundProjectsAndDiscoverOnlyReads) {
  touch("home/Music/Old/old.als");
  touch("Watched/W/w.als");
  ASSERT_TRUE(is_ok(handle_watch_path_add(dir_ / "Watched")));
  ASSERT_TRUE(is_ok(handle_rescan()));
  // A rescan marks the initial scan as done.
  EXPECT_TRUE(stored().initial_scan_done);
  auto found = discovered_paths();
  // The first entry comes from home/Music, which the rescan searched without it being a watch
  // path. The expected order is that one first, then the watched project.
  EXPECT_EQ(found, (std::vector<fs::path>{home_ / "Music" / "Old", dir_ / "Watched" / "W"}));

  // Registered since: discover still lists it, rescan drops it.
  register_project(home_ / "Music" / "Old");
  // discover only reads discovery.json, so the project registered after the rescan is still among
  // its two entries.
  auto listed = handle_discover();
  ASSERT_TRUE(std::holds_alternative<models::replies::Discovered>(listed.kind)) << error_text(listed);
  const auto& projects = std::get<models::replies::Discovered>(listed.kind).projects;
  ASSERT_EQ(projects.size(), 2u);
  // The entry's name is the folder name, and als_files holds bare file names, not paths.
  EXPECT_EQ(projects[0], (models::DiscoveredProjectInfo{
                             .path = home_ / "Music" / "Old", .name = "Old", .als_files = {"old.als"}}));

  // A watch path that is gone adds nothing and stays listed.
  fs::remove_all(dir_ / "Watched");
  // Old is dropped because it is registered, and W because its folder is gone, so the list is
  // empty while the missing watch path stays stored.
  ASSERT_TRUE(is_ok(handle_rescan()));
  EXPECT_TRUE(discovered_paths().empty());
  EXPECT_EQ(stored().watch_paths, std::vector<fs::path>{dir_ / "Watched"});
}

// Every command, including the read-only list and discover, fails when discovery.json cannot be
// parsed, and none of them rewrites the broken file.
TEST_F(SystemCommands, DiscoveryFileFaultsAreReportedAndNothingIsWritten) {
  fs::create_directories(state_);
  write_file(discovery_file(), "{not json");
  touch("Sets/A/a.als");
  const std::string load_prefix = "Failed to load discovery state: Failed to parse discovery.json";
  const Response replies[] = {handle_rescan(), handle_discover(), handle_watch_path_add(dir_ / "Sets"),
                              handle_watch_path_remove(dir_ / "Sets"), handle_watch_path_list()};
  for (const auto& reply : replies) EXPECT_TRUE(error_text(reply).starts_with(load_prefix)) << error_text(reply);
  EXPECT_EQ(read_file(discovery_file()), "{not json");

  // The temp file cannot be made: the save fails and the old file stays.
  fs::remove(discovery_file());
  // A non-empty folder sits where the temp file discovery.json.tmp would go, so writing it fails.
  // Both a watch-path add and a rescan must report the save error.
  fs::create_directories(state_ / "discovery.json.tmp" / "blocker");
  EXPECT_TRUE(error_text(handle_watch_path_add(dir_ / "Sets")).starts_with("Failed to save discovery state: "));
  EXPECT_TRUE(error_text(handle_rescan()).starts_with("Failed to save discovery state: "));
  // The file removed above is not recreated by either failed save.
  EXPECT_FALSE(fs::exists(discovery_file()));
}

// A fake systemctl on PATH that records its calls and can refuse `enable`.
class LaunchdInstall : public SystemCommands {
 protected:
  // The script appends all its arguments to the file named by FAKE_LOG. When its second argument
  // is "enable" and FAKE_FAIL is non-empty, it writes an error to stderr and exits 1.
  void SetUp() override {
    SystemCommands::SetUp();
    fs::create_directories(dir_ / "bin");
    write_file(dir_ / "bin" / "systemctl",
               "#!/bin/sh\necho \"$@\" >> \"$FAKE_LOG\"\n"
               "if [ \"$2\" = enable ] && [ -n \"$FAKE_FAIL\" ]; then echo 'unit is masked' >&2; exit 1; fi\n");
    ::chmod((dir_ / "bin" / "systemctl").c_str(), 0755);
    // PATH is saved for TearDown, then narrowed to the fake bin folder followed by /usr/bin and
    // /bin, so systemctl resolves to the script first.
    path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("FAKE_LOG", (dir_ / "systemctl.log").c_str(), 1);
    ::unsetenv("FAKE_FAIL");
  }
  // Restores PATH and clears FAKE_FAIL, so later tests see neither the fake nor a refusal.
  void TearDown() override {
    ::setenv("PATH", path_.c_str(), 1);
    ::unsetenv("FAKE_FAIL");
  }
  // An empty string means systemctl was never run, since only the script creates the log.
  std::string calls() const {
    return fs::exists(dir_ / "systemctl.log") ? read_file(dir_ / "systemctl.log") : "";
  }
  // An executable tarno-daemon under home/.local/bin gives the install a program to point at.
  void install_program() {
    touch("home/.local/bin/tarno-daemon");
    ::chmod((home_ / ".local/bin/tarno-daemon").c_str(), 0755);
  }
  fs::path unit() const { return home_ / ".config/systemd/user/com.tarno.daemon.service"; }
  std::string path_;
};

// TARNO_DIR is cleared so the install is not refused. The unit file must be written and systemctl
// called with enable.
TEST_F(LaunchdInstall, InstallsAndLoads) {
  ::unsetenv("TARNO_DIR");
  install_program();
  ASSERT_TRUE(is_ok(handle_launchd_install()));
  EXPECT_TRUE(fs::exists(unit()));
  EXPECT_NE(calls().find("enable"), std::string::npos) << calls();
}

// The fake refuses enable, yet the reply is still Ok and the written unit file stays.
TEST_F(LaunchdInstall, FailedLoadStillAnswersOk) {
  ::unsetenv("TARNO_DIR");
  install_program();
  ::setenv("FAKE_FAIL", "1", 1);
  ASSERT_TRUE(is_ok(handle_launchd_install()));
  EXPECT_TRUE(fs::exists(unit()));  // in place for the next login
}

// The fixture leaves TARNO_DIR set, so the install is refused before any file is written or
// systemctl is run.
TEST_F(LaunchdInstall, SandboxedRunWritesNothingAndSaysWhy) {
  tarno::testing::LogCapture log;
  // TARNO_DIR is set: the client is told the agent is not there, and why.
  EXPECT_EQ(error_text(handle_launchd_install()),
            "Not installed: TARNO_DIR is set — a daemon with its own state folder never starts at login");
  EXPECT_FALSE(fs::exists(unit()));
  // Nothing was written, so nothing was to be loaded: no warning about it.
  EXPECT_FALSE(log.has("failed to load")) << log.text();
  EXPECT_EQ(calls(), "");
}

// Skipped when any of these fixed places holds a tarno-daemon, since the expected failure depends
// on none being found. Otherwise the install fails before writing the unit or calling systemctl.
TEST_F(LaunchdInstall, MissingProgramIsAnError) {
  ::unsetenv("TARNO_DIR");
  for (const char* place : {"/Applications/TARNO.app/Contents/Helpers/tarno-daemon",
                            "/opt/homebrew/bin/tarno-daemon", "/usr/local/bin/tarno-daemon"})
    if (fs::exists(place)) GTEST_SKIP() << place << " exists on this machine";
  EXPECT_TRUE(error_text(handle_launchd_install())
                  .starts_with("Failed to install launchd plist: Could not find tarno-daemon binary."));
  EXPECT_FALSE(fs::exists(unit()));
  EXPECT_EQ(calls(), "");
}

}  // namespace
}  // namespace tarno::handlers::system
