// Measures the git store's hot paths: committing a saved set onto a branch
// tip (beside `git hash-object -w` on the same file), with and without fsync,
// and listing one song's versions among many. Prints a table; asserts nothing.
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <stdio.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarno::bench;
using tarno::testing::TempDir;
namespace git = tarno::git;


// Runs the command through the shell and returns its exit code, or -1 when it did not exit
// normally.
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// gzip of XML-like lines full of random numbers: about as incompressible as
// a saved set, at the requested compressed size.
std::string random_gzip(std::size_t target, std::uint32_t seed) {
  // Seeding with the size in MiB gives the same bytes for each size on every run.
  std::mt19937 rng(seed);
  z_stream z{};
  // windowBits of 15 + 16 makes zlib write a gzip header and trailer instead of a zlib wrapper, at
  // level 6.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) die("deflateInit2");
  std::string out;
  // The buffer is 1 MiB larger than the target: the loop stops only after total_out passes the
  // target, and the final flush adds more.
  out.resize(target + (1 << 20));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  std::string chunk;
  // total_out grows only when deflate emits output, so chunks of 2000 lines are fed until the
  // compressed size reaches the target.
  while (z.total_out < target) {
    chunk.clear();
    for (int i = 0; i < 2000; ++i)
      chunk += fmt::format("<FloatEvent Time=\"{}\" Value=\"{}\" Id=\"{}\" />\n", rng() % 100000,
                           rng(), rng() % 5000);
    z.next_in = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_in = static_cast<uInt>(chunk.size());
    if (deflate(&z, Z_NO_FLUSH) != Z_OK) die("deflate");
  }
  z.avail_in = 0;
  while (deflate(&z, Z_FINISH) != Z_STREAM_END) {
  }
  // Trims to the real compressed length, a little over the target, for example just over 1 MiB for
  // a 1 MiB target.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  FILE* f = fopen(file.c_str(), "wb");
  if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) die("write");
  fclose(f);
}

// Each round saves different bytes, as Live does, so every round writes a blob.
void touch(std::string& bytes, int round) {
  // Flips the bytes at k * 997 modulo the size, for k from 0 to 7, so a 1 MiB file changes at
  // offsets 0, 997 up to 6979, with values that depend on the round.
  for (int k = 0; k < 8; ++k)
    bytes[static_cast<std::size_t>(k) * 997 % bytes.size()] ^= static_cast<char>(round + k + 1);
}

void bench_commits() {
  fmt::print("commit_file_to_branch vs git hash-object -w (median ms per save)\n");
  fmt::print("{:>6} | {:>12} {:>12} | {:>12} {:>12} | {:>9} {:>9}\n", "MiB", "tarno fsync",
             "tarno nosync", "git default", "git fsync", "MiB/s fs", "MiB/s nos");
  for (std::size_t mib : {1, 10, 50}) {
    // Bigger files get fewer rounds: 9 at 1 MiB, 5 at 10 MiB, 3 at 50 MiB.
    const int rounds = mib == 50 ? 3 : mib == 10 ? 5 : 9;
    std::string bytes = random_gzip(mib << 20, static_cast<std::uint32_t>(mib));
    TempDir tmp;
    const fs::path dir = tmp.path() / "Project";
    auto repo = must(git::init_repo(dir), "init");
    must(git::create_branch(*repo, "song/Song.als/main"), "branch");
    const fs::path file = dir / "Song.als";

    // Indexed by fsync_on: [1] holds the times with fsync, [0] those without.
    std::vector<double> ours[2];
    // One counter runs through both loops and the git rounds, so no two saves write the same
    // bytes.
    int round = 0;
    for (int fsync_on = 1; fsync_on >= 0; --fsync_on) {
      git::set_fsync(fsync_on != 0);
      auto reopened = must(git::open_repo(dir), "open");  // the loose backend takes the setting
      for (int i = 0; i < rounds; ++i) {
        touch(bytes, ++round);
        write_bytes(file, bytes);
        const auto start = Clock::now();
        must(git::commit_file_to_branch(*reopened, "song/Song.als/main", file, "save"), "commit");
        ours[fsync_on].push_back(ms_since(start));
      }
    }
    // Turns fsync back on for everything that follows.
    git::set_fsync(true);

    std::vector<double> theirs[2];
    for (int fsync_on = 0; fsync_on <= 1; ++fsync_on) {
      // The second git run forces fsync of loose objects; the first uses git's configured default.
      const std::string config =
          fsync_on ? "-c core.fsync=loose-object -c core.fsyncMethod=fsync" : "";
      for (int i = 0; i < rounds; ++i) {
        touch(bytes, ++round);
        write_bytes(file, bytes);
        const auto start = Clock::now();
        // hash-object -w only writes the blob, with no commit or ref, as a baseline for storing
        // the file's bytes.
        if (run(fmt::format("git -C '{}' {} hash-object -w Song.als >/dev/null", dir.string(),
                            config)) != 0)
          die("git hash-object");
        theirs[fsync_on].push_back(ms_since(start));
      }
    }
    // Throughput is the size over the median time: 10 MiB in 50 ms gives 10 / 50 * 1000 = 200
    // MiB/s.
    const double fs_ms = median(ours[1]);
    const double nos_ms = median(ours[0]);
    fmt::print("{:>6} | {:>12.1f} {:>12.1f} | {:>12.1f} {:>12.1f} | {:>9.0f} {:>9.0f}\n", mib,
               fs_ms, nos_ms, median(theirs[0]), median(theirs[1]),
               static_cast<double>(mib) / fs_ms * 1000, static_cast<double>(mib) / nos_ms * 1000);
    // A strict fsck after every size checks the objects the commits wrote; any failure ends the
    // program.
    if (run(fmt::format("git -C '{}' fsck --strict --no-dangling >/dev/null 2>&1", dir.string())) !=
        0)
      die("fsck failed");
  }
}

void bench_listing() {
  constexpr int kSongs = 50;
  constexpr int kVersions = 40;
  TempDir tmp;
  const fs::path dir = tmp.path() / "Project";
  // Turns fsync off while the 50 branches and 2000 tags are created, then back on before the
  // timings.
  git::set_fsync(false);  // setup only
  auto repo = must(git::init_repo(dir), "init");
  const auto head = must(git::resolve_commit(*repo, "HEAD"), "head");
  // Every tag points at the first commit; only the refs' names matter to the listings.
  const git::Oid target(*git_commit_id(head.get()));
  for (int s = 0; s < kSongs; ++s) {
    // The two-digit padding keeps names like Song-05 distinct, so the prefix for Song-25 matches
    // that song's refs only.
    must(git::create_branch(*repo, fmt::format("song/Song-{:02}.als/main", s)), "branch");
    for (int v = 0; v < kVersions; ++v)
      must(git::create_tag_at(*repo, fmt::format("tarno/song/Song-{:02}.als/v{}", s, v), target,
                              "version"),
           "tag");
  }
  git::set_fsync(true);

  // Each listing is timed over 25 runs, and the median is reported.
  auto time_it = [&](auto&& body) {
    std::vector<double> runs;
    for (int i = 0; i < 25; ++i) {
      const auto start = Clock::now();
      body();
      runs.push_back(ms_since(start));
    }
    return median(runs);
  };
  const std::string prefix = "tarno/song/Song-25.als/";
  auto one_song = [&] {
    auto tags = must(git::list_tags_with_prefix(*repo, prefix), "prefix");
    // A wrong count ends the program instead of printing a time for a wrong listing.
    if (tags.size() != kVersions) die("wrong count");
  };
  // Lists all 2000 tags and filters them here, the cost the prefix listing is compared against.
  auto scan_all = [&] {
    auto tags = must(git::list_tags(*repo), "all");
    std::size_t n = 0;
    for (const auto& t : tags) n += t.name.starts_with(prefix) ? 1 : 0;
    if (n != kVersions) die("wrong count");
  };
  auto variations = [&] {
    auto branches = must(git::list_branches_with_prefix(*repo, "song/Song-25.als/"), "branches");
    if (branches.size() != 1) die("wrong branch count");
  };
  fmt::print("\nsong-version listing, {} songs x {} versions (median ms)\n", kSongs, kVersions);
  fmt::print("{:>8} | {:>14} {:>14} {:>16}\n", "refs", "one song glob", "all tags scan",
             "variations glob");
  fmt::print("{:>8} | {:>14.2f} {:>14.2f} {:>16.2f}\n", "loose", time_it(one_song),
             time_it(scan_all), time_it(variations));
  // pack-refs --all moves the loose refs into packed-refs, so the same three listings are timed
  // again against packed refs.
  if (run(fmt::format("git -C '{}' pack-refs --all", dir.string())) != 0) die("pack-refs");
  fmt::print("{:>8} | {:>14.2f} {:>14.2f} {:>16.2f}\n", "packed", time_it(one_song),
             time_it(scan_all), time_it(variations));
}

}  // namespace

int main() {
  // Only warnings and worse are logged, so messages from the git layer do not break up the table.
  spdlog::set_level(spdlog::level::warn);
  // The git::Library object is held for the whole of main, around both benchmarks.
  git::Library library;
  bench_commits();
  bench_listing();
  return 0;
}
