#pragma once
// The daemon's own launch agent: the file that makes the system's service
// manager start tarno-daemon at login and restart it when it exits. Called by
// the init, launchd_install, launchd_status and launchd_uninstall commands.

#include <filesystem>
#include <optional>

#include "error.hpp"

namespace tarno::launchd {

inline constexpr const char* kLabel = "com.tarno.daemon";
// The log-filter variable the daemon reads; the agent sets it to "info".
inline constexpr const char* kLogEnv = "TARNO_LOG";

// The agent file's path below the home folder.
Result<std::filesystem::path> plist_path();
bool is_installed();
// The first daemon program that exists among the known install places.
std::optional<std::filesystem::path> find_daemon_binary();
// What an install did: a sandboxed run (TARNO_DIR set) writes nothing, and its
// callers must not report an agent that is not there.
enum class Install { Written, SkippedSandboxed };
// Writes the agent file (in place), unless TARNO_DIR is set.
Result<Install> install_plist(std::optional<std::filesystem::path> program = std::nullopt);
Result<void> load_plist();
// Removes the agent file first, so the agent is inert, then stops it.
Result<void> uninstall_plist();

}  // namespace tarno::launchd
