// tarno-daemon: watches the registered project folders, commits every save of
// a Live set, and serves the control socket. No arguments; runs until the
// shutdown command, SIGTERM, SIGINT or SIGHUP.

#include <signal.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config.hpp"
#include "git/handles.hpp"
#include "handlers/projects.hpp"
#include "handlers/state.hpp"
#include "ipc.hpp"
#include "launchd.hpp"
#include "pipeline.hpp"
#include "models/event.hpp"
#include "scanner.hpp"
#include "platform/page_advice.hpp"
#include "threads/thread.hpp"
#include "tracking.hpp"

namespace {

using namespace tarno;

// The save memory, in bytes: TARNO_SAVE_MEMORY when set (tests make it small
// to see saves wait for each other), else the default.
std::size_t save_memory() {
  const char* given = std::getenv(pipeline::detail::kSaveMemoryVariable);
  if (given == nullptr) return handlers::kSaveMemory;
  std::size_t bytes = 0;
  const std::string_view text(given);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  return ec == std::errc() && end == text.data() + text.size() && bytes > 0 ? bytes : handlers::kSaveMemory;
}

// The part of the save memory large saves leave free, so that an ordinary
// save of another project never waits behind them: an eighth (128 MiB of the
// default), when a save can start within it.
std::size_t kept_save_memory(std::size_t total) {
  const std::size_t kept = total / 8;
  return kept >= pipeline::start_share() ? kept : 0;
}

std::optional<spdlog::level::level_enum> parse_level(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // spdlog's own names ("warning", "error") and the short ones people type.
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
      {"warning", spdlog::level::warn}, {"error", spdlog::level::err},
      {"err", spdlog::level::err},     {"critical", spdlog::level::critical},
      {"off", spdlog::level::off},
  };
  for (const auto& [name, level] : kLevels)
    if (text == name) return level;
  return std::nullopt;
}

// SIGTERM (a service stop), SIGINT and SIGHUP (the terminal it was started
// from closed) end the daemon as the shutdown command does: the save in hand
// is finished first. Blocked before any thread starts, so every thread inherits the mask
// and only the thread waiting in sigwait takes them. A SIGHUP the daemon was
// started ignoring (nohup) stays ignored: `hangup_ignored` is read once at start.
sigset_t stop_signals(bool hangup_ignored) {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGTERM);
  ::sigaddset(&set, SIGINT);
  if (!hangup_ignored) ::sigaddset(&set, SIGHUP);
  return set;
}

bool started_ignoring(int signal_number) {
  struct sigaction current {};
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void set_up_logging(const config::Config& config) {
  auto logger = std::make_shared<spdlog::logger>(
      "tarno", std::make_shared<spdlog::sinks::stdout_sink_mt>());
  std::optional<spdlog::level::level_enum> level;
  if (const char* filter = std::getenv(launchd::kLogEnv)) level = parse_level(filter);
  if (!level) level = parse_level(config.log_level);
  logger->set_level(level.value_or(spdlog::level::info));
  logger->flush_on(spdlog::level::trace);  // lines reach daemon.log as they happen
  spdlog::set_default_logger(std::move(logger));
}

// The state folder holds the socket, the lock and every project's state: the
// owner's alone, whatever mode it was left with by hand or by an older build.
Result<void> make_state_folder_private() {
  TARNO_TRY_ASSIGN(dir, config::tarno_dir());
  if (::chmod(dir.c_str(), 0700) != 0)
    return posix_error(dir.string(), errno).context("Failed to make the state folder private");
  return success();
}

Error run(const sigset_t& stops) {
  if (auto made = make_state_folder_private(); !made) return std::move(made).error();
  auto loaded = config::Config::load();
  if (!loaded) return std::move(loaded).error();
  config::Config config = std::move(*loaded);
  set_up_logging(config);
  spdlog::info("TARNO daemon starting");
  spdlog::info("Configuration loaded debounce_ms={} repos={}", config.debounce_ms, config.repos.size());

  auto socket = config::socket_path(config);
  if (!socket) return std::move(socket).error();
  auto socket_path = config::expand_tilde(*socket);
  if (!socket_path) return std::move(socket_path).error();
  auto instance_lock = ipc::acquire_instance_lock(*socket_path);
  if (!instance_lock) return std::move(instance_lock).error();

  const std::size_t memory = save_memory();
  auto state =
      std::make_shared<handlers::DaemonState>(config.repos, *socket_path, memory, kept_save_memory(memory));
  auto scan_config = config::Config::load();
  threads::start_thread("discovery", [state, c = scan_config ? std::move(*scan_config)
                                                            : config::Config::defaults()](
                                         std::stop_token) {
    scanner::run_startup_scan(c, [&](std::size_t discovered) {
      spdlog::info("Discovered projects changed count={}", discovered);
      state->events.send(models::events::DiscoveryChanged{.discovered = discovered});
    });
  }).detach();
  threads::start_thread("signals", [state, stops](std::stop_token) {
    int received = 0;
    while (::sigwait(&stops, &received) != 0) {
    }
    spdlog::info("Stop signal received signal={}", received);
    state->stop();
  }).detach();
  handlers::migrate_all_repos(*state);

  // Projects init registers from here on are watched through the same tracker.
  auto tracker = tracking::start_tracking(state, std::chrono::milliseconds(config.debounce_ms));
  if (config.repos.empty()) spdlog::info("No repos configured — watcher idle");
  if (auto watching = tracker->watch(config.repos); !watching) return std::move(watching).error();
  auto listener = ipc::listen(*socket_path);
  if (!listener) return std::move(listener).error();
  tracker->catch_up(config.repos);
  return ipc::serve(std::move(*listener), state);
}

}  // namespace

int main() {
  // Saves run on threads of their own: what one frees must come back for the
  // next, or the save memory would be held beside itself.
  platform::trim_freed_memory_above(std::size_t{16} << 20);
  ::signal(SIGPIPE, SIG_IGN);
  const sigset_t stops = stop_signals(started_ignoring(SIGHUP));
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  git::Library libgit2;
  Error error = run(stops);
  spdlog::default_logger()->flush();
  std::fprintf(stderr, "Error: %s\n", error.message().c_str());
  std::fflush(stderr);
  std::_Exit(1);
}
