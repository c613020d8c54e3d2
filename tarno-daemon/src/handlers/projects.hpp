#pragma once
// Project-level operations shared by start-up and several handlers: the
// start-up migration to per-song branches, song discovery with namespacing,
// and rewriting a scoped song file after a merge commit.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "git/handles.hpp"
#include "handlers/dispatch.hpp"
#include "handlers/state.hpp"
#include "scopes.hpp"

namespace tarno::handlers {

// Moves every registered project's songs onto their song branches; run once
// by start-up before the watcher and the socket exist. Never fails as a whole.
void migrate_all_repos(DaemonState& state);

// Adds new top-level songs of `work_tree` to the scope state and namespaces
// every song; returns the names added. The caller saves the scope state.
Result<std::vector<std::string>> discover_and_namespace(git_repository& repo,
                                                        scopes::ScopeState& scope,
                                                        const std::filesystem::path& work_tree);

// Writes a song file into its project folder as the daemon's own write: enters
// it into the self-write list, replaces the file through a synced temp sibling
// (a failed write leaves the old file whole), then drops its model cache.
// `file` must be a plain top-level song name.
Result<void> write_song_file(DaemonState& state, const OpenProject& project, std::string_view file,
                             std::string_view bytes);
// write_song_file with the song's bytes at the tip of `branch`.
Result<void> write_song_from_branch(DaemonState& state, const OpenProject& project,
                                    std::string_view branch, std::string_view file);

// After a commit onto `branch`, rewrites the song file on disk when the file
// is scoped to that branch. Failures are logged.
void sync_scoped_file_to_disk(DaemonState& state, std::string_view project_key,
                              git_repository& repo, std::string_view branch, std::string_view file);

}  // namespace tarno::handlers
