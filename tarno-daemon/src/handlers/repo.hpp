#pragma once
// Handlers of the whole-project commands: status of every project, init of a
// new project, commit / revert / checkout / branch_create on HEAD and the work
// tree, and project rename (which restarts the daemon). Called by the
// dispatcher on connection threads; each takes the project's lock itself.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "handlers/state.hpp"
#include "models/response.hpp"

namespace tarno::handlers::repo {

// One snapshot of every registered project and the discovered ones. Brings each
// project's scope state up to date on the way; never fails as a whole. What
// it read before is reused while the files it came from are unchanged and
// older than `now` by the file system's timestamp resolution.
models::Response handle_status(
    DaemonState& state, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Creates the repository in `path` (absolute, or beginning with `~`),
// registers it under the folder's name and takes its songs in. Holds the project's lock when the folder is already
// registered, so a repeated init cannot race that project's saves.
models::Response handle_init(DaemonState& state, const std::filesystem::path& path);

// Commits the whole work tree on HEAD's branch ("manual save" by default).
models::Response handle_commit(DaemonState& state, std::string_view repo,
                               const std::optional<std::string>& message);
// Undoes one commit on HEAD's branch and rewrites the songs scoped to it.
models::Response handle_revert(DaemonState& state, std::string_view repo,
                               std::string_view commit_id);
// Switches the work tree to a branch and scopes every song to it.
models::Response handle_checkout(DaemonState& state, std::string_view repo,
                                 std::string_view branch);
// Creates a branch at HEAD's commit.
models::Response handle_branch_create(DaemonState& state, std::string_view repo,
                                      std::string_view name);

// How the process ends after a project rename; tests pass their own.
using ExitHook = std::function<void()>;
// Flushes the log and ends the process with status 0 (the agent restarts it).
void exit_for_restart();

inline constexpr std::chrono::milliseconds kRenameRestartDelay{500};
// The longest the restart waits for running project work to finish.
inline constexpr std::chrono::milliseconds kRenameLockWait{2000};

// Renames the project (config.toml, its folder, its state entries), answers
// `project_renamed` and ends the process 500 ms later through `exit_hook`.
models::Response handle_project_rename(DaemonState& state, std::string_view repo,
                                       std::string_view to, ExitHook exit_hook = exit_for_restart);

}  // namespace tarno::handlers::repo
