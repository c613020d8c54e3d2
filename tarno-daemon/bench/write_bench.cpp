// The cost of the daemon's write of a song file (handlers::write_song: a
// synced file beside, the swap, the look at what came out) beside the plain
// write it replaced (config::atomic_write: a synced temporary renamed over the
// song), on a real set of the corpus; and the dearer road where the swap
// takes out a save the history lacks, which is put back and committed.
// Prints a table of medians; asserts nothing.
//
// Usage: write_bench [FILE.als]   (default: the corpus's 16 MB Live 12 set)

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "config.hpp"
#include "fixtures/set_builder.hpp"
#include "bench_support.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"
#include "gzip/gzip.hpp"
#include "handlers/song_write.hpp"
#include "handlers/state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarno;
using namespace tarno::bench;

constexpr int kRounds = 15;

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::err);
  git::Library library;
  fs::path set_file;
  if (argc > 1) {
    set_file = argv[1];
  } else {
    auto corpus = testing::corpus_dir();
    if (!corpus) die("no corpus beside the checkout; give a set file");
    set_file =
        *corpus / "sets" / "LiveDBApp__node-als-parser__tests_test-data_projects_Michelle-12.3.als";
  }
  const std::string song_bytes = read_all(set_file);
  // A second version of about the same size: the same set compressed anew.
  const ByteBuffer inflated =
      must(gzip::decompress(song_bytes, std::size_t{1} << 32), "decompress");
  const std::string xml(inflated.view());
  const std::string other_bytes = testing::gzip_text(xml, 5);

  testing::TempDir dir;
  testing::use_temp_home_and_state(dir.path());
  const fs::path folder = dir / "Project";
  fs::create_directories(folder);
  const fs::path song = folder / "Song.als";
  testing::write_file(song, song_bytes);
  auto repo = must(git::init_repo(folder), "init");
  must(git::create_branch_from(*repo, "song/Song.als/main", "main"), "branch");
  handlers::DaemonState state(
      {config::RepoConfig{.path = folder, .name = "Proj", .auto_push = false}});
  const std::vector<config::RepoConfig> projects = state.repos();
  const handlers::OpenProject project{projects.front(), folder, *repo};
  // Both versions are in the history, as a switch back and forth has them.
  must(git::commit_bytes_to_branch(*repo, "song/Song.als/main", "Song.als", other_bytes, "other",
                                   std::nullopt),
       "commit");

  fmt::print("{} ({:.1f} MB .als, {:.1f} MB XML), {} rounds, medians\n",
             set_file.filename().string(), song_bytes.size() / 1e6, xml.size() / 1e6, kRounds);
  fmt::print("{:<48} {:>10}\n", "write", "ms");

  std::vector<double> plain, routine, kept;
  for (int round = 0; round < kRounds; ++round) {
    const std::string& bytes = round % 2 == 0 ? other_bytes : song_bytes;
    auto start = Clock::now();
    must(config::atomic_write(song, bytes), "atomic write");
    plain.push_back(ms_since(start));
  }
  for (int round = 0; round < kRounds; ++round) {
    const std::string& bytes = round % 2 == 0 ? other_bytes : song_bytes;
    auto start = Clock::now();
    auto written = must(handlers::write_song(state, project, "Song.als", bytes), "write_song");
    routine.push_back(ms_since(start));
    if (written.kept_on) die("a recorded set was taken for a save");
  }
  for (int round = 0; round < kRounds; ++round) {
    // A save of the musician's the history lacks is in place: the swap takes
    // it out, and it goes back and is committed (read, compared, stored).
    testing::write_file(song, testing::gzip_text(xml + std::string(round + 1, '\n')));
    auto lock = state.repo_lock("Proj");
    std::scoped_lock guard(*lock);
    auto start = Clock::now();
    auto written =
        must(handlers::write_song(state, project, "Song.als", other_bytes), "write_song");
    kept.push_back(ms_since(start));
    if (!written.kept_on) die("the save was not kept");
  }
  fmt::print("{:<48} {:>10.1f}\n", "plain write (temporary, fsync, rename)", median(plain));
  fmt::print("{:<48} {:>10.1f}\n", "daemon write (beside, fsync, swap, look)", median(routine));
  fmt::print("{:<48} {:>10.1f}\n", "daemon write taking out a save (kept, committed)",
             median(kept));
  return 0;
}
