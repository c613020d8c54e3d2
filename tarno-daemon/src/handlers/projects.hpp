#pragma once
// Project-level operations shared by start-up and several handlers: the
// start-up migration to per-song branches, song discovery with namespacing,
// and rewriting a scoped song file after a merge commit.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "git/handles.hpp"
#include "handlers/dispatch.hpp"
#include "handlers/state.hpp"
#include "scopes.hpp"

namespace tarno::handlers {

// A registered project's folder (tilde-expanded), repository and scope state.
struct LoadedProject {
  std::filesystem::path folder;
  git::RepoPtr repo;
  scopes::ScopeState scope;
};
// Opens all three; none when any of them cannot be, for the passes over every
// project that pass such a project over. Takes no lock.
std::optional<LoadedProject> load_project(const config::RepoConfig& project);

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

// What a song file in the project folder held when a merge looked: its bytes,
// or none when there was no file.
using DiskContent = std::optional<std::string>;

// A merge's write-back target: the song file on disk when it is scoped to the
// branch the merge commits onto, and what it held before the commit.
struct WriteBack {
  config::RepoConfig project;
  std::filesystem::path folder;  // tilde-expanded
  std::filesystem::path path;    // folder / file
  DiskContent before;
};

// Before a merge commits `file` onto `branch`: when the song on disk belongs
// to that branch it will be rewritten, so it must hold the branch's version
// (`tip`, none when the branch has no such file); a save that the history
// lacks is never written over. None when nothing will be written; fails with
// "'<file>' has a save that is not recorded yet — try the merge again in a
// moment", or when the file cannot be read.
Result<std::optional<WriteBack>> check_write_back(DaemonState& state, std::string_view project_key,
                                                  std::string_view branch, std::string_view file,
                                                  const DiskContent& tip);

// The file as it is on disk now; none when there is none.
Result<DiskContent> read_disk_content(const std::filesystem::path& path);

// After the commit onto `branch`, rewrites the song file on disk with the
// branch's version, unless it changed since check_write_back read it (then
// the commit stands and only a warning is logged). Failures are logged.
void sync_scoped_file_to_disk(DaemonState& state, git_repository& repo, std::string_view branch,
                              std::string_view file, const std::optional<WriteBack>& write_back);

}  // namespace tarno::handlers
