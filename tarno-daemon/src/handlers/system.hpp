#pragma once
// System commands: the search for unregistered projects, the musician's
// watch paths (both kept in discovery.json) and installing the launch agent.
// Called by the dispatcher on connection threads; none touches a repository,
// so none takes a project lock. discovery.json changes go through
// scanner::update so that concurrent writers never drop each other's change.

#include <filesystem>
#include <functional>

#include "models/response.hpp"

namespace tarno::handlers::system {

// Forgets what was found, searches the home folder and every watch path again.
// Calls `changed` with the number of projects listed when the list changed, so
// that other clients can be told.
models::Response handle_rescan(const std::function<void(std::size_t discovered)>& changed = {});
// The discovered projects as stored; nothing is searched.
models::Response handle_discover();
// Adds a folder (a leading "~" expanded) to the watch paths and searches it.
models::Response handle_watch_path_add(const std::filesystem::path& path);
// Drops the folder from the watch paths; what was found under it stays.
models::Response handle_watch_path_remove(const std::filesystem::path& path);
models::Response handle_watch_path_list();
// Writes the launch agent and loads it; a failed load only warns.
models::Response handle_launchd_install();

}  // namespace tarno::handlers::system
