#pragma once
// Project-level operations shared by start-up and several handlers: the
// start-up migration to per-song branches, song discovery with namespacing,
// and rewriting a scoped song file after a merge commit.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "git/handles.hpp"
#include "handlers/dispatch.hpp"
#include "handlers/song_write.hpp"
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

// A merge's write-back target: the song file on disk when it is scoped to the
// branch the merge commits onto.
struct WriteBack {
  config::RepoConfig project;
  std::filesystem::path folder;  // tilde-expanded
};

// Before a merge commits `file` onto `branch`: when the song on disk belongs
// to that branch it will be rewritten, so it must hold nothing the history
// lacks. None when nothing will be written; fails with "'<file>' has a save
// that is not recorded yet" followed by `then` (what happens and what to do:
// " — try the merge again in a moment"), or when the file cannot be read.
Result<std::optional<WriteBack>> check_write_back(DaemonState& state, git_repository& repo,
                                                  std::string_view project_key,
                                                  std::string_view branch, std::string_view file,
                                                  std::string_view then);
// What a merge says after a refusal for a save not recorded yet.
inline constexpr std::string_view kMergeAgain = " — try the merge again in a moment";

// Commits onto `branch` with `commit`. When the song on disk belongs to that
// branch (`write_back` is set) the disk follows through commit_and_write:
// `bytes`, or with none the file goes to the Trash. Fails only when nothing
// was committed; a failed write after the commit is logged and left for the
// next start. `kept_on` says that a save made meanwhile kept the song's place
// and the commit came off the branch again.
Result<SongWrite> commit_with_write_back(DaemonState& state, git_repository& repo,
                                         std::string_view branch, std::string_view file,
                                         const std::optional<std::string_view>& bytes,
                                         const std::optional<WriteBack>& write_back,
                                         const std::function<Result<git::Oid>()>& commit);

}  // namespace tarno::handlers
