#pragma once
// Project addressing: finds the registered project that a command names by
// its folder, and rewrites an addressed command's `repo` to that project's
// registered name before its handler runs. Called by the dispatcher on worker
// threads; pure apart from reading the home folder for `~`.

#include <filesystem>
#include <optional>
#include <span>

#include "config.hpp"
#include "models/command.hpp"

namespace tarno::handlers {

// The first project, in configuration order, whose configured folder equals
// `path` component by component, either as configured or with its leading `~`
// expanded. `path` itself is compared as given (its own `~` is not expanded).
// Finding none is an answer, not an error.
std::optional<config::RepoConfig> repo_at_path(std::span<const config::RepoConfig> repos,
                                               const std::filesystem::path& path);

// For an addressed command: takes `path` out, and replaces `repo` by the
// registered name of the project that `path` (when given) or else `repo`
// names, by name first and then as a folder. A command that names no
// registered project keeps `repo` as sent; its handler reports that. Other
// kinds are left untouched.
void apply_project_addressing(models::Command& command, std::span<const config::RepoConfig> repos);

}  // namespace tarno::handlers
