// Hostile saves through the real daemon, beside ordinary ones: the time from
// the file's close to save_detected and the daemon's peak resident memory
// while it saves; the time status takes while a hostile save is in hand; the
// times of the read-only requests on an idle daemon afterwards. Cases: an
// ordinary small set and one of about 25 MiB of XML; a small set whose track
// name is 250 MiB; one holding a 250 MiB value the model skips; two of each
// saved in two projects at once; a 3 GiB file that is not gzip, then the next
// ordinary save of that song.
//
// Usage: hostile_save_bench [other tarno-daemon] [--no-big-file]
// With another daemon binary (a build of an older commit), the same run
// measures it too. The 3 GiB file lives in the temp folder, which is removed
// at the end.

#include <signal.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "config.hpp"
#include "fixtures/daemon_process.hpp"
#include "fixtures/set_builder.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarno;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr std::chrono::milliseconds kDebounce{20};
constexpr std::size_t kHostileName = std::size_t{250} << 20;
constexpr std::uint64_t kBigFile = std::uint64_t{3} << 30;
constexpr auto kSaveWait = std::chrono::minutes(5);

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// A field of /proc/<pid>/status in bytes (VmHWM, VmRSS).
double status_bytes(pid_t pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) * 1024;
  }
  return 0;
}

// Drops the daemon's high-water mark to what it holds now.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

testing::SetSpec named_set(std::string name, double tempo) {
  testing::SetSpec spec = testing::full_set();
  spec.tracks.at(0).name = std::move(name);
  spec.tempo = tempo;
  return spec;
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file of `size` bytes that is no gzip member, written in pieces.
void write_big_file(const fs::path& file, std::uint64_t size) {
  std::string piece(std::size_t{1} << 20, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = "not a Live set\n"[i % 15];
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (std::uint64_t written = 0; written < size; written += piece.size())
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
}

struct Project {
  std::string name;
  fs::path folder;
  fs::path song() const { return folder / "Song.als"; }
};

// Ends the daemon when it holds more than kMemoryLimit, so that a run on
// an old build cannot take the shared machine's memory.
constexpr double kMemoryLimit = 5.0 * (1 << 30);

class Run {
 public:
  Run(fs::path program, testing::DaemonEnv env, std::string first_project)
      : program_(std::move(program)), env_(std::move(env)), first_project_(std::move(first_project)),
        watchdog_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const pid_t pid = pid_.load();
            if (pid > 0 && status_bytes(pid, "VmRSS") > kMemoryLimit) {
              std::fprintf(stderr, "daemon past %.0f MiB — ended\n", mib(kMemoryLimit));
              ::kill(pid, SIGKILL);
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}

  // A daemon started afresh on the same state: what an earlier case left in
  // its heap does not count towards the next one's peak.
  bool restart() {
    if (daemon_) {
      (void)client_->request(R"({"cmd":"shutdown"})");
      (void)daemon_->wait_exit(std::chrono::seconds(60));
      pid_ = 0;
      client_.reset();
      daemon_.reset();
    }
    daemon_ = std::make_unique<testing::DaemonProcess>(env_, program_);
    pid_ = daemon_->pid();
    client_ = std::make_unique<testing::DaemonClient>(env_.state / "daemon.sock", std::chrono::seconds(10));
    return client_->connected() &&
           client_->request(R"({"cmd":"branch_list","repo":")" + first_project_ + R"("})").has_value();
  }

  // Waits for `count` save_detected events; seconds from `since`, or none.
  std::optional<double> saved(Clock::time_point since, int count = 1) {
    for (int i = 0; i < count; ++i) {
      if (!client_->wait_event("save_detected", kSaveWait)) {
        std::fprintf(stderr, "no save_detected:\n%s\n", daemon_->output().c_str());
        return std::nullopt;
      }
    }
    return Seconds(Clock::now() - since).count() - Seconds(kDebounce).count();
  }

  // One save written by `write` into a fresh daemon, timed to its event, with
  // the peak it cost; with `status`, a status is sent once the daemon has the
  // save in hand and timed too.
  bool measure(const char* label, const std::function<void()>& write, int events = 1, bool status = false) {
    if (!restart()) return false;
    const pid_t pid = daemon_->pid();
    reset_peak(pid);
    const double before = status_bytes(pid, "VmRSS");
    const std::size_t seen = daemon_->output().size();
    write();
    const auto closed = Clock::now();
    std::string during;
    if (status) {
      while (daemon_->output().find("Processing save event", seen) == std::string::npos) {
        if (Clock::now() - closed > kSaveWait) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      const auto asked = Clock::now();
      testing::DaemonClient other(env_.state / "daemon.sock", std::chrono::seconds(10));
      if (!other.request(R"({"cmd":"status"})", kSaveWait)) return false;
      const bool save_done = daemon_->output().find("save to branch", seen) != std::string::npos ||
                             daemon_->output().find("save whole", seen) != std::string::npos;
      during = fmt::format("; status during it {:.2f} s{}", Seconds(Clock::now() - asked).count(),
                           save_done ? " (after the save)" : "");
    }
    auto seconds = saved(closed, events);
    if (!seconds) return false;
    const double peak = status_bytes(pid, "VmHWM");
    std::printf("%-44s %8.2f s  peak %7.0f MiB (+%.0f)%s\n", label, *seconds, mib(peak), mib(peak - before),
                during.c_str());
    std::fflush(stdout);
    return true;
  }

  void time_request(const std::string& label, const std::string& line) {
    const auto start = Clock::now();
    auto reply = client_->request(line, kSaveWait);
    std::printf("  %-42s %8.2f s  reply %.1f KiB\n", label.c_str(), Seconds(Clock::now() - start).count(),
                reply ? static_cast<double>(reply->size()) / 1024 : 0.0);
    std::fflush(stdout);
  }

 private:
  fs::path program_;
  testing::DaemonEnv env_;
  std::string first_project_;
  std::unique_ptr<testing::DaemonProcess> daemon_;
  std::unique_ptr<testing::DaemonClient> client_;
  std::atomic<pid_t> pid_{0};
  std::jthread watchdog_;
};

int run(const fs::path& program, bool big_file) {
  testing::TempDir dir;
  testing::DaemonEnv env{dir / "home", dir / "state"};
  fs::create_directories(env.home);
  ::setenv("HOME", env.home.c_str(), 1);
  ::setenv("TARNO_DIR", env.state.c_str(), 1);
  const std::vector<Project> projects = {{"One", dir / "One"}, {"Two", dir / "Two"}};
  config::Config config;
  config.debounce_ms = static_cast<std::uint64_t>(kDebounce.count());
  for (const Project& p : projects) {
    fs::create_directories(p.folder);
    testing::write_als(p.song(), named_set("Bass", 120));
    if (!git::init_repo(p.folder)) return 1;
    config.repos.push_back({.path = p.folder, .name = p.name, .auto_push = false});
  }
  if (!config::create_private_dirs(env.state) ||
      !config::atomic_write(env.state / "config.toml", *config::to_toml(config)))
    return 1;

  Run run(program, env, projects[0].name);
  std::printf("daemon: %s\n", program.empty() ? "this build" : program.c_str());
  const Project& one = projects[0];
  const Project& two = projects[1];
  const auto hostile = [](char c) { return std::string(kHostileName, c); };

  bool ok = run.measure("ordinary save, full set", [&] { testing::write_als(one.song(), named_set("Bass", 121)); });
  testing::SetSpec big = testing::scaled_set(testing::scale_for_xml_bytes(std::size_t{25} << 20));
  ok = ok && run.measure("ordinary save, 25 MiB of XML", [&] { testing::write_als(two.song(), big); });
  big.tempo = 99;
  ok = ok && run.measure("ordinary save, 25 MiB of XML, one change", [&] { testing::write_als(two.song(), big); });
  // Back to the small set: a hostile name then changes one track's name only.
  ok = ok && run.measure("ordinary save, full set again", [&] { testing::write_als(two.song(), named_set("Bass", 121)); });
  ok = ok && run.measure(
      "hostile save, 250 MiB track name",
      [&] { write_bytes(one.song(), testing::als_bytes(named_set(hostile('a'), 122))); }, 1, true);
  if (!ok) return 1;
  std::printf("idle, after it:\n");
  run.time_request("status", R"({"cmd":"status"})");
  run.time_request("song_graph", R"({"cmd":"song_graph","repo":"One","file":"Song.als"})");
  run.time_request("variation_list", R"({"cmd":"variation_list","repo":"One","file":"Song.als"})");
  run.time_request("song_version_list", R"({"cmd":"song_version_list","repo":"One","file":"Song.als"})");
  run.time_request("log", R"({"cmd":"log","repo":"One"})");

  ok = run.measure("ordinary save after it (name back)", [&] { testing::write_als(one.song(), named_set("Bass", 123)); });
  const auto long_value = [](double tempo) {
    return testing::gzip_text(testing::long_value_set_xml(named_set("Bass", tempo), kHostileName));
  };
  ok = ok && run.measure("hostile save, 250 MiB value the model skips",
                         [&] { write_bytes(one.song(), long_value(124)); }, 1, true);
  ok = ok && run.measure(
                 "two such saves in two projects at once",
                 [&] {
                   write_bytes(one.song(), long_value(125));
                   write_bytes(two.song(), long_value(125));
                 },
                 2);
  ok = ok && run.measure(
                 "two hostile names in two projects at once",
                 [&] {
                   write_bytes(one.song(), testing::als_bytes(named_set(hostile('b'), 126)));
                   write_bytes(two.song(), testing::als_bytes(named_set(hostile('a'), 126)));
                 },
                 2);
  ok = ok && run.measure("ordinary saves of both after them", [&] {
    testing::write_als(one.song(), named_set("Bass", 127));
    testing::write_als(two.song(), named_set("Bass", 127));
  }, 2);
  if (!ok) return 1;
  if (big_file) {
    ok = run.measure("3 GiB file that is not gzip", [&] { write_big_file(one.song(), kBigFile); }, 1, true);
    ok = ok && run.measure("next ordinary save of that song", [&] { testing::write_als(one.song(), named_set("Bass", 128)); });
    std::error_code ec;
    fs::remove(one.song(), ec);
    if (!ok) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  git::Library libgit2;
  fs::path other;
  bool big_file = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--no-big-file") big_file = false;
    else other = argv[i];
  }
  int status = run({}, big_file);
  if (status == 0 && !other.empty()) status = run(other, big_file);
  return status;
}
