// Save-to-commit latency of the real daemon: a set of about 5 MiB and of about
// 50 MiB of XML is saved N times with a change each; the time from the file's
// close to save_detected on the socket, less the debounce, is set beside the
// time of parsing the same file, of committing its bytes, and of the model
// cache's JSON (reading the previous model and writing the new one) alone.
// Then the daemon's resident memory right after the largest save and once it
// has been idle for a minute. Given a second daemon binary (a build of an
// older commit), the same run measures it too, for a fair before and after.
//
// Usage: save_latency_bench [saves per size, default 8] [other tarno-daemon]

#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "fixtures/daemon_process.hpp"
#include "fixtures/set_builder.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"
#include "models/ast.hpp"
#include "parsers/ableton.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarno;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr std::chrono::milliseconds kDebounce{20};
// A little past the minute after which the pipeline gives back its buffers.
constexpr std::chrono::seconds kIdle{65};

struct Stats {
  double median = 0, p95 = 0;
};

Stats stats(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    auto i = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(i, samples.size() - 1)];
  };
  return {at(0.5), at(0.95)};
}

template <class F>
double time_ms(F&& f) {
  auto t0 = Clock::now();
  f();
  return Ms(Clock::now() - t0).count();
}

// VmRSS of a process, in MiB.
double resident_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

int run(int saves, const fs::path& program) {
  testing::TempDir dir;
  testing::DaemonEnv env{dir / "home", dir / "state"};
  fs::path project = dir / "Bench";
  fs::create_directories(env.home);
  ::setenv("HOME", env.home.c_str(), 1);
  ::setenv("TARNO_DIR", env.state.c_str(), 1);
  if (!git::init_repo(project)) return 1;
  config::Config config;
  config.debounce_ms = static_cast<std::uint64_t>(kDebounce.count());
  config.repos.push_back({.path = project, .name = "Bench", .auto_push = false});
  if (!config::create_private_dirs(env.state) ||
      !config::atomic_write(env.state / "config.toml", *config::to_toml(config)))
    return 1;

  testing::DaemonProcess daemon(env, program);
  testing::DaemonClient client(env.state / "daemon.sock", std::chrono::seconds(10));
  if (!client.connected() || !client.request(R"({"cmd":"branch_list","repo":"Bench"})")) {
    std::fprintf(stderr, "daemon did not start:\n%s\n", daemon.errors().c_str());
    return 1;
  }

  // A second repository for committing alone, outside the daemon.
  auto solo = git::init_repo(dir / "Solo");
  if (!solo) return 1;

  std::printf("daemon: %s\nsaves per size: %d, debounce %lld ms\n",
              program.empty() ? "this build" : program.c_str(), saves,
              static_cast<long long>(kDebounce.count()));
  std::printf("%-8s %10s %10s | %10s %10s | %10s %10s | %10s | %9s\n", "xml", "save p50", "save p95",
              "parse p50", "parse p95", "commit p50", "commit p95", "cache p50", "als size");
  for (std::size_t xml_bytes : {std::size_t{5} << 20, std::size_t{50} << 20}) {
    testing::SetSpec spec = testing::scaled_set(testing::scale_for_xml_bytes(xml_bytes));
    fs::path song = project / "Song.als";
    testing::write_als(song, spec);  // the first save: a new cache entry
    if (!client.wait_event("save_detected", std::chrono::seconds(120))) {
      std::fprintf(stderr, "no save_detected for the first save:\n%s\n", daemon.output().c_str());
      return 1;
    }
    std::vector<double> save_ms, parse_ms, commit_ms, cache_ms;
    for (int i = 0; i < saves; ++i) {
      spec.tempo = 100.0 + i;
      testing::write_als(song, spec);  // returns once the file is closed
      auto closed = Clock::now();
      if (!client.wait_event("save_detected", std::chrono::seconds(120))) {
        std::fprintf(stderr, "save %d was not committed:\n%s\n", i, daemon.output().c_str());
        return 1;
      }
      save_ms.push_back(Ms(Clock::now() - closed - kDebounce).count());

      std::optional<models::ProjectAst> parsed;
      parse_ms.push_back(time_ms([&] {
        auto set = parsers::ableton::parse(song);
        if (!set) std::fprintf(stderr, "parse failed\n");
        else parsed = std::move(*set);
      }));
      if (parsed) {
        cache_ms.push_back(time_ms([&] {
          std::string text = parsed->serialize();
          if (!models::ProjectAst::deserialize(text)) std::fprintf(stderr, "model json failed\n");
        }));
      }
      std::string bytes = testing::read_file(song);
      commit_ms.push_back(time_ms([&] {
        if (!git::commit_bytes_to_branch(**solo, "main", "Song.als", bytes, "save", std::nullopt))
          std::fprintf(stderr, "commit failed\n");
      }));
    }
    auto s = stats(save_ms), p = stats(parse_ms), c = stats(commit_ms), j = stats(cache_ms);
    std::printf("%4zu MiB %10.1f %10.1f | %10.1f %10.1f | %10.1f %10.1f | %10.1f | %6.1f MiB\n",
                xml_bytes >> 20, s.median, s.p95, p.median, p.p95, c.median, c.p95, j.median,
                static_cast<double>(fs::file_size(song)) / (1 << 20));
  }
  std::printf("(milliseconds; save = file closed to save_detected, less the debounce)\n");
  const double after_save = resident_mib(daemon.pid());
  std::this_thread::sleep_for(kIdle);
  std::printf("daemon resident: %.1f MiB after the last save, %.1f MiB after %lld s idle\n",
              after_save, resident_mib(daemon.pid()), static_cast<long long>(kIdle.count()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int saves = argc > 1 ? std::atoi(argv[1]) : 8;
  if (saves < 1) saves = 1;
  spdlog::set_level(spdlog::level::warn);  // the git store logs every commit
  git::Library libgit2;
  int status = run(saves, {});
  if (status == 0 && argc > 2) status = run(saves, argv[2]);
  return status;
}
