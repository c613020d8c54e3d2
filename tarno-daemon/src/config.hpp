#pragma once
// The per-user state directory (~/.tarno or $TARNO_DIR), config.toml with the
// registered projects, `~` expansion and atomic file replacement. Nothing is
// cached: every call reads the environment and the file again. Safe to call
// from any thread; registrations and renames are serialised process-wide.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace tarno::config {

struct RepoConfig {
  std::filesystem::path path;  // as registered; may begin with `~`
  std::string name;
  bool auto_push = false;
  bool operator==(const RepoConfig&) const = default;
};

constexpr std::string_view default_log_level() { return "info"; }

struct Config {
  std::uint64_t debounce_ms = 300;
  std::string log_level = std::string(default_log_level());
  std::optional<std::filesystem::path> socket_path;  // taken literally, no `~` expansion
  std::optional<std::filesystem::path> lfs_cache_dir;
  std::vector<RepoConfig> repos;  // file order

  // Reads <state directory>/config.toml; defaults when the file is missing.
  // Errors: "Failed to read config.toml: …", "Failed to parse config.toml: …".
  static Result<Config> load();
  static Config defaults() { return Config{}; }

  bool operator==(const Config&) const = default;
};

// The user's home folder, or "Could not determine home directory".
Result<std::filesystem::path> home_dir();

// The state directory, created (mode 0700) when missing. $TARNO_DIR when set,
// non-empty and valid UTF-8 (taken literally), else <home>/.tarno.
// Fails with "Could not determine home directory" or
// "Failed to create tarno directory: <reason>".
Result<std::filesystem::path> tarno_dir();

// A leading `~` component becomes the home folder; anything else is returned
// unchanged (~alice/x, x/~/y, relative paths). "~" gives "<home>/".
Result<std::filesystem::path> expand_tilde(const std::filesystem::path& path);

// Component-wise equality: repeated and trailing separators and inner "."
// components do not count; case, "..", "~" and symlinks compare as written.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Creates `dir` and its missing parents with mode 0700; folders that exist
// keep their mode. Errors are the bare system error.
Result<void> create_private_dirs(const std::filesystem::path& dir);

// The whole file as bytes; errors are the bare system error.
Result<std::string> read_whole_file(const std::filesystem::path& file);

// Writes bytes to "<file name>.tmp" beside the target, syncs it, renames it
// over the target and syncs the folder. Errors are the bare system error.
Result<void> atomic_write(const std::filesystem::path& target, std::string_view bytes);
// The same for bytes given in pieces, written one after another: a large
// file need not be put together in memory first.
Result<void> atomic_write(const std::filesystem::path& target, std::span<const std::string_view> pieces);

// Project names become folder names under the state directory: refuses "",
// ".", ".." and names holding "/" or NUL with "Invalid project name '<name>'".
Result<void> validate_project_name(std::string_view name);

// <state directory>/state/<project> (not created).
Result<std::filesystem::path> project_state_dir(std::string_view project);

// <state directory>/ast_cache/<project> (not created).
Result<std::filesystem::path> ast_cache_dir(std::string_view project);

// The configured socket path, or <state directory>/daemon.sock.
Result<std::filesystem::path> socket_path(const Config& config);

// The whole configuration as config.toml text. Fails with
// "path contains invalid UTF-8 characters" for a path that is not UTF-8.
Result<std::string> to_toml(const Config& config);

// Reads config.toml text by the file's rules (no file access).
Result<Config> parse_toml(std::string_view text);

// Appends a project to config.toml. Registering an already registered folder
// (same_path) succeeds without writing and keeps its old name; a taken name
// fails with "A project named '<name>' is already tracked from a different
// folder — rename one of the folders".
Result<void> register_repo(const std::filesystem::path& path, std::string_view name);

// Renames a registered project and moves it to new_path. Fails with
// "a project named '<new>' is already registered" (also when new == current)
// or "no registered project named '<current>'".
Result<void> rename_repo(std::string_view current_name, std::string_view new_name,
                         const std::filesystem::path& new_path);

// The discovery filter: true when the folder still needs registering, i.e. it
// holds no `.git` entry and no registered project has the same path (both
// sides `~`-expanded).
Result<bool> needs_registering(const std::filesystem::path& folder, const Config& config);

}  // namespace tarno::config
