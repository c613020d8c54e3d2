#pragma once
// The per-user service that starts the daemon at login and again whenever it
// exits. On Linux this is a systemd user unit driven through `systemctl --user`;
// the macOS property list is rendered here too, so both stay byte-exact.

#include <filesystem>
#include <string>

#include "error.hpp"

namespace tarno::platform {

struct AgentSpec {
  std::string label;                // reverse-domain identifier
  std::filesystem::path program;    // the daemon, run without arguments
  std::filesystem::path log_path;   // standard output, appended
  std::filesystem::path err_path;   // standard error, appended
  std::string log_env_name;         // the log-filter variable, set to "info"
};

// Where the service manager reads the agent file, below the home folder.
std::filesystem::path agent_file_path(const std::filesystem::path& home, const std::string& label);
// The agent file's text for this machine's service manager.
std::string render_agent_file(const AgentSpec& spec);
// The launchd property list (macOS), values XML-escaped.
std::string render_launchd_plist(const AgentSpec& spec);

// Makes the service manager start the agent now and at every login.
Result<void> load_agent(const std::filesystem::path& agent_file);
// Tells the service manager that the agent file is gone (it must already be
// removed, so the agent cannot come back), and stops a running agent shortly
// after, on a thread of its own. Failures are ignored: there may be nothing to stop.
void forget_agent(const std::filesystem::path& agent_file);

}  // namespace tarno::platform
