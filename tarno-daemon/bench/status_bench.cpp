// Measures the status command, which the app sends after every action and
// every save: 10 projects × 20 songs × 40 saves (each one a song version),
// 20,000 sample files, warm. Printed beside one `git for-each-ref` over the
// same repositories (the git CLI only as a baseline). Asserts nothing.
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config.hpp"
#include "bench_support.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"
#include "git/handles.hpp"
#include "handlers/repo.hpp"
#include "handlers/state.hpp"
#include "models/response.hpp"
#include "platform/folder_stamp.hpp"
#include "scopes.hpp"
#include "songs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarno::bench;
using tarno::testing::TempDir;
namespace git = tarno::git;

// Benchmark dimensions; main overrides them from up to four arguments in field order, and each
// given value is clamped to at least 1.
struct Sizes {
  int projects = 10;
  int songs = 20;
  int versions = 40;
  int samples = 20'000;
};
// An odd count, so the median is a single sample: with 15 runs, measure takes index 7 of the
// sorted times.
constexpr int kRuns = 15;


struct Timing {
  double median, min, max;
};

// Times kRuns calls of run in milliseconds and sorts them, so the lowest time is the minimum, the
// highest the maximum, and index size/2 the median.
template <class F>
Timing measure(F&& run) {
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    run();
    ms.push_back(ms_since(start));
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), ms.back()};
}

// Each project gets a folder with its song files, an initialised repository and an equal share of
// the sample files; with the defaults that is 20 songs and 20,000 / 10 = 2,000 samples per
// project.
std::vector<tarno::config::RepoConfig> build_projects(const fs::path& root, const Sizes& sizes) {
  std::vector<tarno::config::RepoConfig> projects;
  for (int p = 0; p < sizes.projects; ++p) {
    const fs::path folder = root / fmt::format("Project {:02}", p);
    fs::create_directories(folder);
    for (int s = 0; s < sizes.songs; ++s)
      tarno::testing::write_file(folder / fmt::format("Song {:02}.als", s), fmt::format("song {} v0", s));
    must(git::init_repo(folder), "init");
    const fs::path samples = folder / "Samples" / "Imported";
    fs::create_directories(samples);
    // Integer division: any remainder of samples over projects is dropped, and a project count
    // above the sample count gives each project no samples.
    for (int i = 0; i < sizes.samples / sizes.projects; ++i)
      tarno::testing::write_file(samples / fmt::format("Sample {:04}.wav", i), "RIFF");
    projects.push_back({.path = folder, .name = fmt::format("Project {:02}", p), .auto_push = false});
  }
  return projects;
}

// Saves and song versions on every song's main variation.
void add_history(const tarno::config::RepoConfig& project, const Sizes& sizes) {
  // Each song gets versions commits on its main variation branch, each tagged v1 to vN, so the
  // defaults give 20 × 40 = 800 commits and tags per project.
  auto repo = must(git::open_repo(project.path), "open");
  for (int s = 0; s < sizes.songs; ++s) {
    const std::string file = fmt::format("Song {:02}.als", s);
    const std::string branch = tarno::songs::variation_ref(file, "main");
    for (int v = 1; v <= sizes.versions; ++v) {
      auto commit = must(git::commit_bytes_to_branch(*repo, branch, file,
                                                     fmt::format("song {} v{}", s, v), "save", std::nullopt),
                         "commit");
      must(git::create_tag_at(*repo, tarno::songs::song_tag(file, fmt::format("v{}", v)), commit, "version"),
           "tag");
    }
  }
}

}  // namespace

// Optional arguments: projects, songs, versions, sample files.
int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  Sizes sizes;
  int* const given[] = {&sizes.projects, &sizes.songs, &sizes.versions, &sizes.samples};
  // Arguments beyond the fourth are ignored, and atoi yields 0 for non-numeric text, which
  // std::max raises to 1.
  for (int i = 1; i < argc && i <= 4; ++i) *given[i - 1] = std::max(1, std::atoi(argv[i]));
  git::Library library;
  git::set_fsync(false);  // building the history only; status writes no objects
  TempDir dir;
  tarno::testing::use_temp_home_and_state(dir.path());
  const fs::path root = dir / "Music";

  // The printed build time spans both the file creation and the history of every project.
  const auto built = Clock::now();
  auto projects = build_projects(root, sizes);
  tarno::handlers::DaemonState state(projects);
  (void)tarno::handlers::repo::handle_status(state);  // namespaces every song
  for (const auto& project : projects) {
    const auto started = Clock::now();
    add_history(project, sizes);
    fmt::print(stderr, "history of {}: {:.1f} s\n", project.name, ms_since(started) / 1000);
  }
  fmt::print("built {} projects × {} songs × {} versions, {} sample files in {:.1f} s\n",
             sizes.projects, sizes.songs, sizes.versions, sizes.samples, ms_since(built) / 1000);

  // Warm: what status reads has settled, as between two saves.
  std::this_thread::sleep_for(tarno::platform::kSettleTime);
  (void)tarno::handlers::repo::handle_status(state);
  // Only warm calls are timed, since the call just before has already read the settled state once.
  const Timing status = measure([&] { (void)tarno::handlers::repo::handle_status(state); });
  // One shell line that runs for-each-ref in every repository in turn, with output discarded;
  // single quotes keep paths such as "Project 00", which contain a space, as one argument.
  const std::string command = [&] {
    std::string text;
    for (const auto& project : projects)
      text += fmt::format("git -C '{}' for-each-ref >/dev/null; ", project.path.string());
    return text;
  }();
  // Each sample covers one shell start plus one git process per project, timed by the same measure
  // as status.
  const Timing refs = measure([&] {
    const int rc = std::system(command.c_str());
    if (rc != 0) die("git for-each-ref failed");
  });

  // The header row's columns line up with the rows below: a 44-wide left label, then three
  // right-aligned 10-wide columns.
  fmt::print("{:<44} {:>10} {:>10} {:>10}\n", "", "median ms", "min ms", "max ms");
  fmt::print("{:<44} {:>10.1f} {:>10.1f} {:>10.1f}\n", "status (warm)", status.median, status.min,
             status.max);
  fmt::print("{:<44} {:>10.1f} {:>10.1f} {:>10.1f}\n",
             fmt::format("git for-each-ref, {} repositories", sizes.projects), refs.median, refs.min,
             refs.max);
  std::fflush(stdout);  // before the temp folder's long removal
  return 0;
}
