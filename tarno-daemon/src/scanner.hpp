#pragma once
// Project discovery: finds Ableton Live project folders (folders holding .als
// files) that are not registered yet, and keeps them with the musician's extra
// watch paths in discovery.json. Searches only read folders. The start-up scan
// runs on a thread of its own; the system commands, init and status call the
// rest from connection threads, all through update() so no change is lost.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config.hpp"
#include "error.hpp"

namespace tarno::scanner {

struct DiscoveredProject {
  std::filesystem::path path;
  std::string name;
  std::vector<std::string> als_files;
  bool operator==(const DiscoveredProject&) const = default;
};

struct DiscoveryState {
  bool initial_scan_done = false;
  std::vector<std::filesystem::path> watch_paths;
  std::vector<DiscoveredProject> discovered;

  // The stored state; defaults when discovery.json is missing.
  static Result<DiscoveryState> load();
  Result<void> save() const;
  // Appends unless a project with an equal path is listed.
  void add_discovered(DiscoveredProject project);
  // Appends a folder that holds .als files somewhere below it (once).
  Result<void> add_watch_path(const std::filesystem::path& path);

  bool operator==(const DiscoveryState&) const = default;
};

// Loads, changes and saves discovery.json under one process-wide lock, so two
// writers never erase each other's change. What it saves never lists a
// registered project or a repository folder.
Result<void> update(const std::function<Result<void>(DiscoveryState&)>& change);

std::string to_json(const DiscoveryState& state);
Result<DiscoveryState> from_json(std::string_view text);

// Searches below the home folder, skipping hidden folders and the folders
// Library, Movies, Pictures and node_modules.
std::vector<DiscoveredProject> scan_home_directory();
std::vector<DiscoveredProject> scan_directory(const std::filesystem::path& folder);
// Appends every project found below `folder`. A project's own subfolders are
// not searched; folder links are followed, but no folder is entered twice.
void scan_recursive(const std::filesystem::path& folder, std::vector<DiscoveredProject>& out);
bool has_als_files_recursive(const std::filesystem::path& folder);
// Without the projects that are repositories already or registered.
std::vector<DiscoveredProject> filter_already_initialized(std::vector<DiscoveredProject> found,
                                                          const config::Config& config);

// First launch: searches the home folder; every start: the watch paths.
void run_startup_scan(config::Config config);

}  // namespace tarno::scanner
