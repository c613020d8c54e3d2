// tarno-daemon: watches the registered project folders, commits every save of
// a Live set, and serves the control socket. No arguments; runs until the
// shutdown command, SIGTERM or SIGINT.

#include <signal.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cctype>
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
#include "scanner.hpp"
#include "threads/thread.hpp"
#include "watcher.hpp"

namespace {

using namespace tarno;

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

// SIGTERM (a service stop) and SIGINT end the daemon as the shutdown command
// does. Blocked before any thread starts, so every thread inherits the mask
// and only the thread waiting in sigwait takes them.
sigset_t stop_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGTERM);
  ::sigaddset(&set, SIGINT);
  return set;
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

Error run() {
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

  auto scan_config = config::Config::load();
  threads::start_thread("discovery", [c = scan_config ? std::move(*scan_config)
                                                     : config::Config::defaults()](std::stop_token) {
    scanner::run_startup_scan(c);
  }).detach();

  std::vector<std::filesystem::path> watch_folders;
  for (const auto& repo : config.repos)
    if (auto folder = config::expand_tilde(repo.path)) watch_folders.push_back(*folder);

  auto state = std::make_shared<handlers::DaemonState>(config.repos, *socket_path);
  threads::start_thread("signals", [state](std::stop_token) {
    const sigset_t stops = stop_signals();
    int received = 0;
    while (::sigwait(&stops, &received) != 0) {
    }
    spdlog::info("Stop signal received signal={}", received);
    state->stop();
  }).detach();
  handlers::migrate_all_repos(*state);

  std::optional<watcher::Started> watching;
  std::jthread pipeline_thread;
  if (!watch_folders.empty()) {
    auto started = watcher::start(watch_folders, std::chrono::milliseconds(config.debounce_ms));
    if (!started) return std::move(started).error();
    watching = std::move(*started);
    pipeline_thread = threads::start_thread(
        "pipeline", [queue = watching->queue, state](std::stop_token) { pipeline::run(*queue, *state); });
  } else {
    spdlog::info("No repos configured — watcher idle");
  }
  auto listener = ipc::listen(*socket_path);
  if (!listener) return std::move(listener).error();
  if (watching) {
    threads::start_thread("catch-up", [queue = watching->queue, state](std::stop_token) {
      pipeline::queue_unrecorded_saves(*state, *queue);
    }).detach();
  }
  Error error = ipc::serve(std::move(*listener), state);
  // The daemon never returns normally; leave the threads behind.
  if (pipeline_thread.joinable()) pipeline_thread.detach();  // none without projects
  if (watching) (void)watching->handle.release();
  return error;
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  const sigset_t stops = stop_signals();
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  git::Library libgit2;
  Error error = run();
  spdlog::default_logger()->flush();
  std::fprintf(stderr, "Error: %s\n", error.message().c_str());
  std::fflush(stderr);
  std::_Exit(1);
}
