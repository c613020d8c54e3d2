// Project discovery: folder searches, discovery.json and the start-up scan,
// on temp folders with a temp HOME and TARNO_DIR.

#include "scanner.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "fixtures/support.hpp"

namespace tarno::scanner {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// home_ and state_ name the folders that use_temp_home_and_state points the code at, so tests can
// build expected paths and read discovery.json and config.toml directly.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    state_ = dir_ / "state";
    // Must run before any scan, load or save, because those read the home and state locations from
    // it.
    tarno::testing::use_temp_home_and_state(dir_.path());
  }
  // Creates the file (and its folders) below the temp folder.
  fs::path touch(const std::string& relative) {
    // The file content is irrelevant; discovery looks only at names and folders.
    fs::path file = dir_.path() / relative;
    fs::create_directories(file.parent_path());
    testing::write_file(file, "x");
    return file;
  }
  // Reports results relative to the temp folder so expectations don't depend on where it lives;
  // scan order is kept, so callers sort when order isn't fixed.
  std::vector<std::string> names(const std::vector<DiscoveredProject>& found) {
    std::vector<std::string> out;
    for (const auto& p : found) out.push_back(fs::relative(p.path, dir_.path()).string());
    return out;
  }

  TempDir dir_;
  fs::path home_, state_;
};

// A project is a folder directly holding a file with a .als extension in any letter case, and the
// search does not go below a project, so B under A is not reported. Hidden folders, other
// extensions and a folder named like a song don't count. A non-UTF-8 folder is left out together
// with everything beneath it, because the paths below still contain those bytes.
TEST_F(Discovery, ScanFindsProjectFoldersOnly) {
  touch("root/A/a.als");
  touch("root/A/B/b.als");            // inside a project: not reported
  touch("root/C/Deep/x.ALS");         // any letter case
  touch("root/D/y.Als");
  touch("root/E/.hidden/h.als");       // hidden folders are not searched
  touch("root/F/.git/g.als");
  touch("root/G/notes.alsx");
  touch("root/G/Song.als.tmp");
  fs::create_directories(dir_ / "root/H/Song.als");  // a folder, not a song
  touch("root/\xff\xfe/bad.als");      // not storable in discovery.json
  touch("root/\xff\xfe/Sub/ok.als");
  auto found = scan_directory(dir_ / "root");
  auto got = names(found);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"root/A", "root/C/Deep", "root/D"}));
  auto a = std::find_if(found.begin(), found.end(), [](const auto& p) { return p.name == "A"; });
  ASSERT_NE(a, found.end());
  // als_files holds the bare names of songs directly in the folder, not those in nested folders.
  EXPECT_EQ(a->als_files, std::vector<std::string>{"a.als"});

  // has_als_files_recursive searches at any depth, since C's only song is in Deep, but it skips
  // the same hidden folders and non-song names. A file or a missing path gives false, not an
  // error.
  EXPECT_TRUE(has_als_files_recursive(dir_ / "root/C"));
  EXPECT_FALSE(has_als_files_recursive(dir_ / "root/E"));
  EXPECT_FALSE(has_als_files_recursive(dir_ / "root/G"));
  EXPECT_FALSE(has_als_files_recursive(dir_ / "root/A/a.als"));  // not a folder
  EXPECT_FALSE(has_als_files_recursive(dir_ / "missing"));
}

// Folder links are followed, but a folder already visited is not entered again, so the back and up
// links end the walk. Each result keeps the path it was reached by: root/Linked, not elsewhere.
TEST_F(Discovery, FolderLinksAreFollowedButNeverLoop) {
  touch("root/Real/Song.als");
  fs::create_directories(dir_ / "root/Loop/Inner");
  fs::create_directory_symlink(dir_ / "root/Loop", dir_ / "root/Loop/Inner/back");
  fs::create_directory_symlink(dir_ / "root", dir_ / "root/Loop/up");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "root/Linked");
  touch("elsewhere/Other.als");
  fs::create_directory_symlink("/proc", dir_ / "root/proc-link");
  fs::create_directory_symlink("/sys", dir_ / "root/sys-link");
  std::vector<fs::path> got;
  for (const auto& p : scan_directory(dir_ / "root")) got.push_back(p.path);
  std::sort(got.begin(), got.end());
  // Each folder once, reported as reached.
  EXPECT_EQ(got, (std::vector<fs::path>{dir_ / "root/Linked", dir_ / "root/Real"}));

  // A folder whose only child links back to it holds no songs, and both calls must finish rather
  // than recurse forever.
  fs::create_directories(dir_ / "cycle/a");
  fs::create_directory_symlink(dir_ / "cycle", dir_ / "cycle/a/back");
  EXPECT_FALSE(has_als_files_recursive(dir_ / "cycle"));
  EXPECT_TRUE(scan_directory(dir_ / "cycle").empty());
  EXPECT_TRUE(scan_directory("/proc").empty());
}

// The home search skips the listed system folders and hidden folders under home. Home itself is
// never reported, even when it holds a song.
TEST_F(Discovery, HomeSearchSkipsSystemAndHiddenFolders) {
  for (const char* skipped : {"Library", "Movies", "Pictures", "node_modules", ".Trash", ".git", ".config"})
    touch(std::string("home/") + skipped + "/P/p.als");
  touch("home/Music/Set/s.als");
  touch("home/Documents/Set/d.als");
  touch("home/loose.als");  // a song in the home folder itself is no project
  // Takes no folder argument; home comes from the environment set up in SetUp.
  auto got = names(scan_home_directory());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"home/Documents/Set", "home/Music/Set"}));
}

// A folder with a .git entry counts as an existing repository, and a config path written with ~
// and a trailing slash still matches the scanned absolute path.
TEST_F(Discovery, RepositoriesAndRegisteredFoldersAreFilteredOut) {
  touch("home/Music/Repo/.git/HEAD");
  touch("home/Music/Repo/r.als");
  touch("home/Music/Registered/r.als");
  touch("home/Music/Fresh/f.als");
  config::Config config;
  config.repos.push_back({.path = "~/Music/Registered/", .name = "Reg", .auto_push = false});
  auto kept = filter_already_initialized(scan_directory(home_ / "Music"), config);
  EXPECT_EQ(names(kept), std::vector<std::string>{"home/Music/Fresh"});
}

// Adding a missing path, or a folder whose songs sit only in hidden subfolders, fails and leaves
// watch_paths untouched. Adding the same folder again, even with a trailing slash, keeps a single
// entry.
TEST_F(Discovery, AddWatchPathChecksAndKeepsOneEntry) {
  touch("w/Project/p.als");
  touch("hidden-only/.stash/p.als");
  DiscoveryState state;
  fs::path missing = dir_ / "nope";
  auto r = state.add_watch_path(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Path does not exist: " + missing.string());
  r = state.add_watch_path(dir_ / "hidden-only");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "No .als files found in " + (dir_ / "hidden-only").string() +
                                     " — are you sure this is an Ableton project directory?");
  EXPECT_TRUE(state.watch_paths.empty());

  ASSERT_TRUE(state.add_watch_path(dir_ / "w"));
  ASSERT_TRUE(state.add_watch_path(dir_ / "w"));
  ASSERT_TRUE(state.add_watch_path(dir_.path() / "w/"));
  EXPECT_EQ(state.watch_paths, std::vector<fs::path>{dir_ / "w"});

  // Duplicates are detected by path and the first entry wins; the second entry's name and files
  // are dropped.
  state.add_discovered({.path = dir_ / "w/Project", .name = "Project", .als_files = {"p.als"}});
  state.add_discovered({.path = dir_ / "w/Project", .name = "Other", .als_files = {"q.als"}});
  ASSERT_EQ(state.discovered.size(), 1u);
  EXPECT_EQ(state.discovered[0].name, "Project");
}

// save writes two-space-indented JSON with keys in a fixed order, escaped quotes and empty arrays
// as [], and load reads it back equal.
TEST_F(Discovery, FileFormIsExact) {
  DiscoveryState state{
      .initial_scan_done = true,
      .watch_paths = {"/Users/me/Music"},
      .discovered = {{.path = "/Users/me/Music/Set \"1\"", .name = "Set \"1\"", .als_files = {"a.als", "b.als"}},
                     {.path = "/Users/me/Empty", .name = "Empty", .als_files = {}}},
  };
  const std::string kFile = R"({
  "initial_scan_done": true,
  "watch_paths": [
    "/Users/me/Music"
  ],
  "discovered": [
    {
      "path": "/Users/me/Music/Set \"1\"",
      "name": "Set \"1\"",
      "als_files": [
        "a.als",
        "b.als"
      ]
    },
    {
      "path": "/Users/me/Empty",
      "name": "Empty",
      "als_files": []
    }
  ]
})";
  ASSERT_TRUE(state.save());
  EXPECT_EQ(testing::read_file(state_ / "discovery.json"), kFile);
  auto loaded = DiscoveryState::load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, state);
  EXPECT_EQ(to_json(DiscoveryState{}),
            "{\n  \"initial_scan_done\": false,\n  \"watch_paths\": [],\n  \"discovered\": []\n}");

  // A path that is not UTF-8 cannot be written.
  DiscoveryState bad{.initial_scan_done = false, .watch_paths = {"/x/\xff"}, .discovered = {}};
  // A failed save must leave the previous discovery.json intact, which the read below checks.
  auto saved = bad.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(testing::read_file(state_ / "discovery.json"), kFile);
}

// Missing top-level keys take defaults and unknown keys are ignored. A discovered entry without
// als_files, a repeated key, a wrong type, a top level that isn't an object, or trailing text all
// fail.
TEST_F(Discovery, ReadingRules) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case kCases[] = {
      {R"({"initial_scan_done": true})", true},
      {R"({})", true},
      {R"({"discovered":[{"als_files":[],"name":"n","path":"/p"}],"extra":1,"watch_paths":[]})", true},
      {R"({"discovered":[{"path":"/p","name":"n"}]})", false},  // als_files is required
      {R"({"watch_paths":[],"watch_paths":[]})", false},
      {R"({"initial_scan_done":"yes"})", false},
      {R"([])", false},
      {R"({"initial_scan_done": true} x)", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(from_json(c.text).ok(), c.ok);
  }
  auto only_flag = from_json(R"({"initial_scan_done": true})");
  EXPECT_TRUE(only_flag->watch_paths.empty());
  EXPECT_TRUE(only_flag->discovered.empty());

  // No file: the default, with the usual projects folder only when it exists.
  auto fresh = DiscoveryState::load();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, DiscoveryState{});
  // Once the usual projects folder exists under home, the default state watches it.
  fs::create_directories(home_ / "Music/Ableton/Projects");
  EXPECT_EQ(DiscoveryState::load()->watch_paths, std::vector<fs::path>{home_ / "Music/Ableton/Projects"});
  EXPECT_FALSE(fs::exists(state_ / "discovery.json"));  // loading writes nothing

  fs::create_directories(state_);
  // A parse error is reported with the file name as a prefix.
  testing::write_file(state_ / "discovery.json", R"({"discovered":[{"path":"/p"}]})");
  auto broken = DiscoveryState::load();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("Failed to parse discovery.json: "))
      << broken.error().message();
}

// The home search runs only while initial_scan_done is false. After the first run sets it, later
// runs scan only the watch paths, so Second is never found but X is.
TEST_F(Discovery, StartupScanSearchesHomeOnceAndWatchPathsEveryTime) {
  touch("home/Music/First/f.als");
  touch("watched/W/w.als");
  // update applies the change to the stored state, which the load after the scan shows.
  ASSERT_TRUE(update([&](DiscoveryState& s) { return s.add_watch_path(dir_ / "watched"); }));
  run_startup_scan(config::Config{});
  auto after_first = DiscoveryState::load();
  ASSERT_TRUE(after_first);
  EXPECT_TRUE(after_first->initial_scan_done);
  auto got = names(after_first->discovered);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"home/Music/First", "watched/W"}));

  // Later starts search only the watch paths.
  touch("home/Music/Second/s.als");
  touch("watched/X/x.als");
  run_startup_scan(config::Config{});
  got = names(DiscoveryState::load()->discovered);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"home/Music/First", "watched/W", "watched/X"}));
}

// The scan must not write back a stale copy of the state: watch paths that update adds during the
// scan must survive, in the order they were added. The loop stops once the scan finishes, so added
// holds exactly the paths that update confirmed.
TEST_F(Discovery, ScanDoesNotEraseAWatchPathAddedMeanwhile) {
  // A wide home folder keeps the search busy while commands add watch paths.
  for (int i = 0; i < 200; ++i) fs::create_directories(home_ / "Wide" / std::to_string(i) / "a");
  constexpr int kPaths = 100;
  for (int i = 0; i < kPaths; ++i) touch("added/" + std::to_string(i) + "/p.als");
  // Atomic because the scan thread sets it while the main thread reads it.
  std::atomic<bool> done = false;
  std::thread scan([&] {
    run_startup_scan(config::Config{});
    done = true;
  });
  std::vector<fs::path> added;
  // All 100 paths may be added before the scan ends; the final check holds either way.
  for (int i = 0; i < kPaths && !done; ++i) {
    fs::path folder = dir_ / "added" / std::to_string(i);
    ASSERT_TRUE(update([&](DiscoveryState& s) { return s.add_watch_path(folder); }));
    added.push_back(folder);
  }
  scan.join();
  auto state = DiscoveryState::load();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->initial_scan_done);
  EXPECT_EQ(state->watch_paths, added);
}

// The startup scan also checks the config stored on disk, not only the one it was given, so
// projects registered later, one by ~ path and one by absolute path, are left out.
TEST_F(Discovery, ProjectsRegisteredWhileASearchRanAreLeftOut) {
  touch("home/Music/Late/l.als");
  touch("home/Music/Kept/k.als");
  touch("home/Music/Tilde/t.als");
  // The search got its configuration before these were registered.
  const config::Config at_start;
  config::Config now;
  now.repos.push_back({.path = "~/Music/Tilde/", .name = "Tilde", .auto_push = false});
  now.repos.push_back({.path = home_ / "Music" / "Late", .name = "Late", .auto_push = false});
  // Creates the state folder first, because atomic_write writes config.toml into it.
  ASSERT_TRUE(config::create_private_dirs(state_));
  ASSERT_TRUE(config::atomic_write(state_ / "config.toml", *config::to_toml(now)));

  run_startup_scan(at_start);
  EXPECT_EQ(names(DiscoveryState::load()->discovered), std::vector<std::string>{"home/Music/Kept"});

  // Any writer's additions are filtered the same way.
  ASSERT_TRUE(update([&](DiscoveryState& s) -> Result<void> {
    for (const auto& found : scan_directory(home_ / "Music")) s.add_discovered(found);
    return success();
  }));
  EXPECT_EQ(names(DiscoveryState::load()->discovered), std::vector<std::string>{"home/Music/Kept"});
}

}  // namespace
}  // namespace tarno::scanner
