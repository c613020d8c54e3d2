/*
 * Implements the agent with systemd user units. The unit file sits under the home folder, named
 * after the label, and its text is the spec formatted with values escaped for systemd's specifier
 * and quoting rules. The launchd renderer formats the same spec with XML escaping. load_agent and
 * forget_agent run `systemctl --user` through run_capture, and both take the unit name from the
 * agent file's name. So the file must be written at agent_file_path before load_agent, and removed
 * before forget_agent.
 */
#include "platform/agent.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "platform/process.hpp"
#include "threads/thread.hpp"

namespace tarno::platform {
namespace {

constexpr std::chrono::milliseconds kStopDelay{300};

// Replaces the five XML special characters with entity references, so that a label or path cannot
// break the plist; for example, a&b becomes a&amp;b.
std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// systemd expands % specifiers and splits on blanks; quote and escape so a path
// is taken as written.
std::string systemd_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Doubles each % and puts a backslash before each quote or backslash; for example, 100%"x
    // becomes "100%%\"x".
    if (c == '%') out += "%%";
    else if (c == '"' || c == '\\') (out += '\\') += c;
    else out += c;
  }
  return out + "\"";
}

// Doubles each % so that systemd expands no specifier, but adds no quotes or backslashes; it is
// used for the append: log paths, so logs/50%.log becomes logs/50%%.log.
std::string systemd_specifier_escaped(std::string_view text) {
  std::string out;
  for (char c : text) out += (c == '%') ? std::string("%%") : std::string(1, c);
  return out;
}

// The file's last component, such as label.service for a path from agent_file_path, is the unit
// name that systemctl is given.
std::string unit_name(const std::filesystem::path& agent_file) {
  return agent_file.filename().string();
}

}  // namespace

std::filesystem::path agent_file_path(const std::filesystem::path& home, const std::string& label) {
  return home / ".config" / "systemd" / "user" / (label + ".service");
}

// log_env_name goes in unescaped. Restart=always brings the daemon back after any exit, and enable
// hooks the unit into default.target so that it starts at each login.
std::string render_agent_file(const AgentSpec& spec) {
  return fmt::format(
      "[Unit]\n"
      "Description=TARNO daemon: version history for Ableton Live sets\n"
      "\n"
      "[Service]\n"
      "ExecStart={}\n"
      "Environment={}=info\n"
      "Restart=always\n"
      "StandardOutput=append:{}\n"
      "StandardError=append:{}\n"
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n",
      systemd_quoted(spec.program.string()), spec.log_env_name,
      systemd_specifier_escaped(spec.log_path.string()),
      systemd_specifier_escaped(spec.err_path.string()));
}

std::string render_launchd_plist(const AgentSpec& spec) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "    <key>Label</key>\n"
      "    <string>{}</string>\n"
      "    <key>ProgramArguments</key>\n"
      "    <array>\n"
      "        <string>{}</string>\n"
      "    </array>\n"
      "    <key>RunAtLoad</key>\n"
      "    <true/>\n"
      "    <key>KeepAlive</key>\n"
      "    <true/>\n"
      "    <key>StandardOutPath</key>\n"
      "    <string>{}</string>\n"
      "    <key>StandardErrorPath</key>\n"
      "    <string>{}</string>\n"
      "    <key>EnvironmentVariables</key>\n"
      "    <dict>\n"
      "        <key>{}</key>\n"
      "        <string>info</string>\n"
      "    </dict>\n"
      "</dict>\n"
      "</plist>\n",
      xml_escape(spec.label), xml_escape(spec.program.string()),
      xml_escape(spec.log_path.string()), xml_escape(spec.err_path.string()),
      xml_escape(spec.log_env_name));
}

// daemon-reload runs first so that systemd reads the freshly written unit before `enable --now`
// links it and starts it. A nonzero exit of enable is reported with its standard error text.
Result<void> load_agent(const std::filesystem::path& agent_file) {
  auto reload = run_capture("systemctl", {"--user", "daemon-reload"});
  if (!reload) return std::move(reload).error().context("Failed to run systemctl");
  auto enable = run_capture("systemctl", {"--user", "enable", "--now", unit_name(agent_file)});
  if (!enable) return std::move(enable).error().context("Failed to run systemctl");
  if (!enable->succeeded()) return Error("systemctl enable failed: " + enable->err);
  return success();
}

void forget_agent(const std::filesystem::path& agent_file) {
  std::string unit = unit_name(agent_file);
  (void)run_capture("systemctl", {"--user", "disable", unit});
  (void)run_capture("systemctl", {"--user", "daemon-reload"});
  // When the agent is this very daemon, stopping it ends this process: wait a
  // moment so the caller's reply reaches its client first.
  threads::start_thread("agent-stop", [unit](std::stop_token) {
    std::this_thread::sleep_for(kStopDelay);
    (void)run_capture("systemctl", {"--user", "--no-block", "stop", unit});
  }).detach();
}

}  // namespace tarno::platform
