/*
 * Manages the per-user launchd agent for the daemon: it finds the agent file's path under the home
 * directory, picks a daemon binary from a fixed list of places, then renders, writes, loads and
 * removes that file. The install step must run before loading, because loading fails when the file
 * is missing. Uninstalling removes the file and then tells the platform layer to forget the agent.
 */
#include "launchd.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "config.hpp"
#include "platform/agent.hpp"

namespace tarno::launchd {
namespace {

// Filesystem errors are swallowed here, so an unreadable path counts as absent instead of
// throwing.
bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

Result<std::filesystem::path> plist_path() {
  TARNO_TRY_ASSIGN(home, config::home_dir());
  return platform::agent_file_path(home, kLabel);
}

// A failure to resolve the home directory also reads as not installed.
bool is_installed() {
  auto path = plist_path();
  return path && path_exists(*path);
}

std::optional<std::filesystem::path> find_daemon_binary() {
  // Candidates are tried in order, so the app bundle copy wins over the home, Homebrew and
  // /usr/local copies; the home entry is left out when home_dir fails.
  std::vector<std::filesystem::path> candidates{"/Applications/TARNO.app/Contents/Helpers/tarno-daemon"};
  if (auto home = config::home_dir()) candidates.push_back(*home / ".local" / "bin" / "tarno-daemon");
  candidates.emplace_back("/opt/homebrew/bin/tarno-daemon");
  candidates.emplace_back("/usr/local/bin/tarno-daemon");
  for (auto& candidate : candidates)
    if (path_exists(candidate)) return candidate;
  return std::nullopt;
}

Result<Install> install_plist(std::optional<std::filesystem::path> program) {
  // Any TARNO_DIR value, even an empty one, skips the install and still returns success.
  if (std::getenv("TARNO_DIR") != nullptr) {
    spdlog::info("TARNO_DIR set — skipping launchd plist install (sandboxed run)");
    return Install::SkippedSandboxed;
  }
  if (!program) program = find_daemon_binary();
  if (!program)
    return Error(
        "Could not find tarno-daemon binary. Install it to ~/.local/bin/tarno-daemon or "
        "/usr/local/bin/tarno-daemon, or start it from the TARNO app");
  TARNO_TRY_ASSIGN(path, plist_path());
  TARNO_TRY_ASSIGN(state_dir, config::tarno_dir());
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Error(ec.message()).context("Failed to create LaunchAgents directory");
  std::string text = platform::render_agent_file(platform::AgentSpec{
      .label = kLabel,
      .program = *program,
      .log_path = state_dir / "daemon.log",
      .err_path = state_dir / "daemon.err",
      .log_env_name = kLogEnv,
  });
  // trunc replaces an older file; the stream is checked only after close, so a failed flush is
  // caught too.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return posix_error(path.string(), errno).context("Failed to write launchd plist");
  spdlog::info("Installed launchd plist path={} binary={}", path.string(), program->string());
  return Install::Written;
}

Result<void> load_plist() {
  TARNO_TRY_ASSIGN(path, plist_path());
  if (!path_exists(path)) return Error("Plist not installed — run install first");
  TARNO_TRY(platform::load_agent(path));
  spdlog::info("Loaded launchd agent");
  return success();
}

Result<void> uninstall_plist() {
  TARNO_TRY_ASSIGN(path, plist_path());
  // A missing file counts as success, so uninstalling can be repeated.
  if (!path_exists(path)) return success();
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return Error(ec.message()).context("Failed to remove launchd plist");
  platform::forget_agent(path);
  spdlog::info("Removed launchd plist");
  return success();
}

}  // namespace tarno::launchd
