// Hostile saves through the real daemon, beside ordinary ones: the time from
// the file's close to save_detected and the daemon's peak resident memory
// while it saves; the time status takes while a hostile save is in hand; the
// times of the read-only requests on an idle daemon afterwards. Cases: an
// ordinary small set and one of about 25 MiB of XML; a small set whose track
// name is 250 MiB; one holding a 250 MiB value the model skips; two of each
// saved in two projects at once, and two such names beside a third
// project's save; a 3 GiB file that is not gzip, then the next ordinary save
// of that song; 1 GiB of noise behind a gzip header, with another project's
// save and a song_version_create there and in its own project while it is
// in hand; a set of 1.4 million tracks that hold nothing, the next save of it
// (every track replaced) and diff_track between them; six projects saving a
// set of 200,000 such tracks at once, twice.
//
// Usage: hostile_save_bench [other tarno-daemon] [--no-big-file] [--only TEXT]
// With another daemon binary (a build of an older commit), the same run
// measures it too. --no-big-file leaves out the cases of large files; --only
// runs the cases whose label holds TEXT. The large files live in the temp
// folder, which is removed at the end.

#include <signal.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
constexpr std::uint64_t kNoise = std::uint64_t{1} << 30;
constexpr std::size_t kManyTracks = 1'400'000;
constexpr std::size_t kSixTracks = 200'000;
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

// A gzip header, then `size` bytes of noise, written in pieces.
void write_noise_file(const fs::path& file, std::uint64_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
  std::vector<std::uint64_t> piece((std::size_t{1} << 20) / sizeof(std::uint64_t));
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t written = 0; written < size; written += piece.size() * sizeof(std::uint64_t)) {
    for (std::uint64_t& word : piece) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      word = state;
    }
    out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size() * 8));
  }
}

std::string tiny_tracks(std::size_t count, std::size_t first_id) {
  return testing::gzip_text(testing::tiny_elements_set_xml(testing::TinyElement::Track, count, first_id));
}

struct Project {
  std::string name;
  fs::path folder;
  fs::path song() const { return folder / "Song.als"; }
};

// The commit the song's main variation is at.
std::string song_tip(const Project& p) {
  auto repo = git::open_repo(p.folder);
  if (!repo) return {};
  auto tip = git::find_branch(**repo, "song/Song.als/main");
  return tip && *tip ? (*tip)->hex() : std::string();
}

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
        std::fprintf(stderr, "no save_detected:\n%s\n", tail(daemon_->output()).c_str());
        return std::nullopt;
      }
    }
    return Seconds(Clock::now() - since).count() - Seconds(kDebounce).count();
  }

  // Seconds from `since` to the save_detected of each project named, as
  // each comes; none at time-out.
  std::map<std::string, double> saved_in(Clock::time_point since, const std::vector<std::string>& repos) {
    std::map<std::string, double> at;
    const auto deadline = Clock::now() + kSaveWait;
    while (at.size() < repos.size() && Clock::now() < deadline) {
      auto line = client_->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!line) break;
      if (line->find("save_detected") == std::string::npos) continue;
      for (const std::string& repo : repos)
        if (line->find("\"repo\":\"" + repo + "\"") != std::string::npos && !at.count(repo))
          at[repo] = Seconds(Clock::now() - since).count() - Seconds(kDebounce).count();
    }
    if (at.size() < repos.size()) std::fprintf(stderr, "no save_detected:\n%s\n", tail(daemon_->output()).c_str());
    return at;
  }

  // Waits until the daemon logs `needle` past `from`.
  bool logged(std::string_view needle, std::size_t from) {
    const auto start = Clock::now();
    while (daemon_->output().find(needle, from) == std::string::npos) {
      if (Clock::now() - start > kSaveWait) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  void print(const char* label, double seconds, double peak, double before, const std::string& more = {}) {
    std::printf("%-46s %8.2f s  peak %7.0f MiB (+%.0f)%s\n", label, seconds, mib(peak), mib(peak - before),
                more.c_str());
    std::fflush(stdout);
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
      if (!logged("Processing save event", seen)) return false;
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
    print(label, *seconds, status_bytes(pid, "VmHWM"), before, during);
    return true;
  }

  // Hostile saves in `hostile` and, once the daemon has the first in hand
  // (and `after` has passed), an ordinary save in `other` and a
  // song_version_create there and in the first hostile project: how long
  // each of those took, beside the hostile saves' time and peak.
  bool measure_beside(const char* label, const std::vector<Project>& hostile, const std::function<void()>& write,
                      const Project& other, const std::function<void()>& write_other,
                      std::chrono::milliseconds after = {}) {
    if (!restart()) return false;
    const pid_t pid = daemon_->pid();
    reset_peak(pid);
    const double before = status_bytes(pid, "VmRSS");
    const std::size_t seen = daemon_->output().size();
    write();
    const auto closed = Clock::now();
    if (!logged("Processing save event path=" + hostile.front().song().string(), seen)) return false;
    std::this_thread::sleep_for(after);
    write_other();
    const auto other_closed = Clock::now();
    const auto version_create = [this](const std::string& repo, std::string& answer) {
      return std::thread([this, repo, &answer] {
        testing::DaemonClient asking(env_.state / "daemon.sock", std::chrono::seconds(10));
        const auto asked = Clock::now();
        const std::string line = R"({"cmd":"song_version_create","repo":")" + repo +
                                 R"(","file":"Song.als","name":"bench-)" + std::to_string(++versions_) + R"("})";
        auto reply = asking.request(line, kSaveWait);
        if (!reply) return;
        answer = fmt::format("{:.2f} s{}", Seconds(Clock::now() - asked).count(),
                             reply->find(R"("type":"error")") != std::string::npos ? " (refused)" : "");
      });
    };
    std::string command = "none", in_hostile = "none";
    std::thread commanding = version_create(other.name, command);
    std::thread commanding_hostile = version_create(hostile.front().name, in_hostile);
    std::vector<std::string> names{other.name};
    for (const Project& p : hostile) names.push_back(p.name);
    auto at = saved_in(closed, names);
    commanding.join();
    commanding_hostile.join();
    if (at.size() < names.size()) return false;
    const double other_saved = at[other.name] - Seconds(other_closed - closed).count();
    double last = 0;
    for (const Project& p : hostile) last = std::max(last, at[p.name]);
    print(label, last, status_bytes(pid, "VmHWM"), before,
          fmt::format("; beside it {}'s save {:.2f} s, song_version_create {}; in {} song_version_create {}",
                      other.name, other_saved, command, hostile.front().name, in_hostile));
    return true;
  }

  // Each project's song written at once by `write`, timed to the last event.
  bool measure_all(const char* label, const std::vector<Project>& projects,
                   const std::function<void(const Project&)>& write) {
    if (!restart()) return false;
    const pid_t pid = daemon_->pid();
    reset_peak(pid);
    const double before = status_bytes(pid, "VmRSS");
    for (const Project& p : projects) write(p);
    const auto closed = Clock::now();
    std::vector<std::string> names;
    for (const Project& p : projects) names.push_back(p.name);
    auto at = saved_in(closed, names);
    if (at.size() < names.size()) return false;
    double last = 0;
    for (const auto& [name, seconds] : at) last = std::max(last, seconds);
    print(label, last, status_bytes(pid, "VmHWM"), before);
    return true;
  }

  void time_request(const std::string& label, const std::string& line) {
    const auto start = Clock::now();
    reset_peak(daemon_->pid());
    const double before = status_bytes(daemon_->pid(), "VmRSS");
    auto reply = client_->request(line, kSaveWait);
    std::string answer;
    if (reply && reply->find(R"("type":"error")") != std::string::npos) answer = "; " + reply->substr(0, 160);
    std::printf("  %-44s %8.2f s  reply %.1f KiB, peak +%.0f MiB%s\n", label.c_str(),
                Seconds(Clock::now() - start).count(), reply ? static_cast<double>(reply->size()) / 1024 : 0.0,
                mib(status_bytes(daemon_->pid(), "VmHWM") - before), answer.c_str());
    std::fflush(stdout);
  }

 private:
  static std::string tail(const std::string& text) {
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  }

  fs::path program_;
  testing::DaemonEnv env_;
  std::string first_project_;
  std::unique_ptr<testing::DaemonProcess> daemon_;
  std::unique_ptr<testing::DaemonClient> client_;
  std::atomic<pid_t> pid_{0};
  std::atomic<int> versions_{0};
  std::jthread watchdog_;
};

struct Options {
  bool big_file = true;
  std::string only;
  bool runs(std::string_view label) const { return only.empty() || label.find(only) != std::string_view::npos; }
};

int run(const fs::path& program, const Options& options) {
  testing::TempDir dir;
  testing::DaemonEnv env{dir / "home", dir / "state"};
  fs::create_directories(env.home);
  ::setenv("HOME", env.home.c_str(), 1);
  ::setenv("TARNO_DIR", env.state.c_str(), 1);
  std::vector<Project> projects;
  for (const char* name : {"One", "Two", "Three", "Four", "Five", "Six"}) projects.push_back({name, dir / name});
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
  bool ok = true;
  // Each case runs when --only picks it; a failed one ends the run.
  const auto when = [&](std::string_view label, const std::function<bool()>& measure) {
    if (ok && options.runs(label)) ok = measure();
  };

  when("ordinary save, full set", [&] {
    return run.measure("ordinary save, full set", [&] { testing::write_als(one.song(), named_set("Bass", 121)); });
  });
  when("ordinary save, 25 MiB of XML", [&] {
    testing::SetSpec big = testing::scaled_set(testing::scale_for_xml_bytes(std::size_t{25} << 20));
    bool done = run.measure("ordinary save, 25 MiB of XML", [&] { testing::write_als(two.song(), big); });
    big.tempo = 99;
    done = done && run.measure("ordinary save, 25 MiB of XML, one change", [&] { testing::write_als(two.song(), big); });
    // Back to the small set: a hostile name then changes one track's name only.
    return done &&
           run.measure("ordinary save, full set again", [&] { testing::write_als(two.song(), named_set("Bass", 121)); });
  });
  when("hostile save, 250 MiB track name", [&] {
    bool done = run.measure(
        "hostile save, 250 MiB track name",
        [&] { write_bytes(one.song(), testing::als_bytes(named_set(hostile('a'), 122))); }, 1, true);
    if (!done) return false;
    std::printf("idle, after it:\n");
    run.time_request("status", R"({"cmd":"status"})");
    run.time_request("song_graph", R"({"cmd":"song_graph","repo":"One","file":"Song.als"})");
    run.time_request("variation_list", R"({"cmd":"variation_list","repo":"One","file":"Song.als"})");
    run.time_request("song_version_list", R"({"cmd":"song_version_list","repo":"One","file":"Song.als"})");
    run.time_request("log", R"({"cmd":"log","repo":"One"})");
    return run.measure("ordinary save after it (name back)",
                       [&] { testing::write_als(one.song(), named_set("Bass", 123)); });
  });
  const auto long_value = [](double tempo) {
    return testing::gzip_text(testing::long_value_set_xml(named_set("Bass", tempo), kHostileName));
  };
  when("hostile save, 250 MiB value the model skips", [&] {
    return run.measure("hostile save, 250 MiB value the model skips",
                       [&] { write_bytes(one.song(), long_value(124)); }, 1, true);
  });
  when("two such saves in two projects at once", [&] {
    return run.measure(
        "two such saves in two projects at once",
        [&] {
          write_bytes(one.song(), long_value(125));
          write_bytes(two.song(), long_value(125));
        },
        2);
  });
  when("two hostile names in two projects at once", [&] {
    bool done = run.measure(
        "two hostile names in two projects at once",
        [&] {
          write_bytes(one.song(), testing::als_bytes(named_set(hostile('b'), 126)));
          write_bytes(two.song(), testing::als_bytes(named_set(hostile('a'), 126)));
        },
        2);
    return done && run.measure("ordinary saves of both after them", [&] {
      testing::write_als(one.song(), named_set("Bass", 127));
      testing::write_als(two.song(), named_set("Bass", 127));
    }, 2);
  });
  when("two hostile names beside another project's save", [&] {
    return run.measure_beside(
        "two hostile names beside another project's save", {one, two},
        [&] {
          write_bytes(one.song(), testing::als_bytes(named_set(hostile('c'), 132)));
          write_bytes(two.song(), testing::als_bytes(named_set(hostile('d'), 132)));
        },
        projects[2], [&] { testing::write_als(projects[2].song(), named_set("Bass", 133)); },
        std::chrono::milliseconds(5000));  // once they hold their memory
  });
  if (options.big_file) {
    when("3 GiB file that is not gzip", [&] {
      bool done = run.measure("3 GiB file that is not gzip", [&] { write_big_file(one.song(), kBigFile); }, 1, true);
      done = done &&
             run.measure("next ordinary save of that song", [&] { testing::write_als(one.song(), named_set("Bass", 128)); });
      std::error_code ec;
      fs::remove(one.song(), ec);
      return done;
    });
    when("1 GiB of noise behind a gzip header", [&] {
      const bool done = run.measure_beside(
          "1 GiB of noise behind a gzip header", {one}, [&] { write_noise_file(one.song(), kNoise); }, two,
          [&] { testing::write_als(two.song(), named_set("Bass", 129)); });
      std::error_code ec;
      fs::remove(one.song(), ec);
      return done;
    });
  }
  when("1.4 M tracks that hold nothing", [&] {
    const std::string first = tiny_tracks(kManyTracks, 0);
    bool done = run.measure_beside(
        "1.4 M tracks that hold nothing", {one}, [&] { write_bytes(one.song(), first); }, two,
        [&] { testing::write_als(two.song(), named_set("Bass", 130)); });
    const std::string base = song_tip(one);
    done = done && run.measure_beside(
                       "the next save of them, every track replaced", {one},
                       [&] { write_bytes(one.song(), tiny_tracks(kManyTracks, kManyTracks)); }, two,
                       [&] { testing::write_als(two.song(), named_set("Bass", 131)); });
    if (!done) return false;
    std::printf("idle, after it:\n");
    run.time_request("diff_track between them",
                     R"({"cmd":"diff_track","repo":"One","file":"Song.als","base":")" + base + R"(","head":"main"})");
    run.time_request("status", R"({"cmd":"status"})");
    return true;
  });
  when("six projects saving 200,000 such tracks at once", [&] {
    bool done = run.measure_all("six projects saving 200,000 such tracks at once", projects, [&](const Project& p) {
      write_bytes(p.song(), tiny_tracks(kSixTracks, 0));
    });
    return done && run.measure_all("and again, every track replaced", projects, [&](const Project& p) {
      write_bytes(p.song(), tiny_tracks(kSixTracks, kSixTracks));
    });
  });
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  git::Library libgit2;
  fs::path other;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--no-big-file") options.big_file = false;
    else if (arg == "--only" && i + 1 < argc) options.only = argv[++i];
    else other = argv[i];
  }
  int status = run({}, options);
  if (status == 0 && !other.empty()) status = run(other, options);
  return status;
}
