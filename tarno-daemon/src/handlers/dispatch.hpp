#pragma once
// The command dispatcher: one decoded command in, exactly one reply out. It
// logs the command, resolves which registered project it addresses, and runs
// its handler. Called by the connection threads; takes no lock itself.

#include <functional>
#include <string_view>

#include "git/handles.hpp"
#include "handlers/state.hpp"
#include "models/command.hpp"
#include "models/response.hpp"

namespace tarno::handlers {

models::Response dispatch(models::Command command, DaemonState& state);

// Finds the project named by `key` (registered name, else registered folder),
// opens its repository and runs `body` with it. "Unknown repo: <key>" or
// "Failed to open repo: <chain>" when that is not possible.
models::Response with_repo(DaemonState& state, std::string_view key,
                           const std::function<models::Response(git_repository&)>& body);

// A project found, locked and opened for a command that changes it.
struct OpenProject {
  const config::RepoConfig& config;
  std::filesystem::path folder;  // tilde-expanded
  git_repository& repo;
};

// Like with_repo, but holds the project's lock for the whole of `body`.
models::Response with_locked_project(DaemonState& state, std::string_view key,
                                     const std::function<models::Response(OpenProject&)>& body);

// The reply refusing a `file` key that is not one plain top-level song name,
// or none; checked before a song command has any effect.
std::optional<models::Response> refuse_bad_song_file(std::string_view file);

// The registered project named by `key`, by name first and then by folder.
std::optional<config::RepoConfig> find_project(const DaemonState& state, std::string_view key);

}  // namespace tarno::handlers
