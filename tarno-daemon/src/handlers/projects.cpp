/*
 * Loads a registered project's folder, repository and scope state together, and uses them to move
 * every song onto its own namespace. This runs both in a start-up pass over all projects and after
 * new songs are discovered. Two merge helpers work as a pair. check_write_back first decides
 * whether the song file on disk will be rewritten, and refuses when git::blob_recorded does not
 * find its bytes. commit_with_write_back then commits and, given that target, makes the disk
 * follow through commit_and_write.
 */
#include "handlers/projects.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cerrno>

#include "config.hpp"
#include "git/git.hpp"
#include "handlers/addressing.hpp"
#include "handlers/dispatch.hpp"
#include "handlers/song_write.hpp"
#include "pipeline.hpp"
#include "platform/regular_file.hpp"
#include "songs.hpp"

namespace tarno::handlers {
namespace {

// Namespaces every song of the scope state; true when anything changed.
bool namespace_songs(git_repository& repo, scopes::ScopeState& scope) {
  // The file names are copied first, so the loop does not walk file_branches while
  // ensure_song_namespace, which is handed the same scope state, works on it.
  std::vector<std::string> files;
  for (const auto& [file, branch] : scope.file_branches) files.push_back(file);
  bool changed = false;
  for (const auto& file : files) {
    auto r = songs::ensure_song_namespace(repo, scope, file);
    // A failure on one file is only logged and the remaining files still go on; changed is set
    // only when the call reports a change.
    if (!r) spdlog::warn("Namespace migration skipped: {} file={}", r.error().message(), file);
    else if (*r) changed = true;
  }
  return changed;
}

}  // namespace

std::optional<LoadedProject> load_project(const config::RepoConfig& project) {
  auto folder = config::expand_tilde(project.path);
  if (!folder) return std::nullopt;
  auto repo = git::open_repo(*folder);
  if (!repo) return std::nullopt;
  auto scope = scopes::ScopeState::load(project.name);
  if (!scope) return std::nullopt;
  return LoadedProject{.folder = std::move(*folder), .repo = std::move(*repo), .scope = std::move(*scope)};
}

void migrate_all_repos(DaemonState& state) {
  for (const auto& project : state.repos()) {
    auto lock = state.repo_lock(project.name);
    // The project lock is held across load, discovery, namespacing and save, so the scope state
    // cannot change under another holder of that lock.
    std::scoped_lock guard(*lock);
    auto loaded = load_project(project);
    if (!loaded) continue;
    (void)loaded->scope.discover_als_files(loaded->folder);
    // The scope state is written back only when at least one song changed.
    if (!namespace_songs(*loaded->repo, loaded->scope)) continue;
    if (auto saved = loaded->scope.save(project.name); !saved)
      spdlog::warn("Failed to save migrated scopes: {} repo={}", saved.error().message(), project.name);
    else
      spdlog::info("Song namespaces migrated repo={}", project.name);
  }
}

Result<std::vector<std::string>> discover_and_namespace(git_repository& repo,
                                                        scopes::ScopeState& scope,
                                                        const std::filesystem::path& work_tree) {
  TARNO_TRY_ASSIGN(added, scope.discover_als_files(work_tree));
  // Namespacing failures are only logged inside namespace_songs; just a discovery failure reaches
  // the caller, who also saves.
  namespace_songs(repo, scope);
  return added;
}

Result<std::optional<WriteBack>> check_write_back(DaemonState& state, git_repository& repo,
                                                  std::string_view project_key,
                                                  std::string_view branch, std::string_view file,
                                                  std::string_view then) {
  auto project = find_project(state, project_key);
  if (!project) return std::optional<WriteBack>();
  auto scope = scopes::ScopeState::load(project->name);
  // An unknown project, an unloadable scope state or a file scoped to another branch all give none
  // rather than an error, since nothing on disk will be rewritten.
  if (!scope || scope->branch_for_file(file) != branch) return std::optional<WriteBack>();
  auto folder = config::expand_tilde(project->path);
  if (!folder) return std::optional<WriteBack>();
  const auto path = *folder / file;
  struct stat st {};
  // lstat does not follow links, so a link at the path counts as present and goes on to the read,
  // which refuses links. Any failure other than ENOENT also falls through to the read.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
    return std::optional<WriteBack>(WriteBack{*project, *folder});  // nothing to lose
  auto bytes = platform::read_regular_file(path, platform::Links::Refuse);
  if (!bytes) return std::move(bytes).error().context(fmt::format("Cannot read '{}' on disk", file));
  // Bytes the history holds can be had back; a save it lacks waits for the pipeline.
  TARNO_TRY_ASSIGN(recorded, git::blob_recorded(repo, *bytes));
  // Example: a save written after the pipeline's last commit holds bytes no recorded blob has, so
  // the merge is refused with `then`, such as kMergeAgain, appended.
  if (!recorded)
    return Error(fmt::format("'{}' has a save that is not recorded yet{}", file, then));
  return std::optional<WriteBack>(WriteBack{*project, *folder});
}

Result<SongWrite> commit_with_write_back(DaemonState& state, git_repository& repo,
                                         std::string_view branch, std::string_view file,
                                         const std::optional<std::string_view>& bytes,
                                         const std::optional<WriteBack>& write_back,
                                         const std::function<Result<git::Oid>()>& commit) {
  if (!write_back) {
    TARNO_TRY(commit());
    return SongWrite{};
  }
  const OpenProject open{write_back->project, write_back->folder, repo};
  bool committed = false;
  // committed tells a failed commit apart from a failure in the disk write that commit_and_write
  // does after it.
  auto written = commit_and_write(state, open, branch, file, bytes, [&]() -> Result<git::Oid> {
    auto made = commit();
    committed = static_cast<bool>(made);
    return made;
  });
  // Once the commit exists, a failed disk sync is logged and answered as success, because the
  // merge is already in the history.
  if (!written && committed) {
    spdlog::warn("Post-commit disk sync failed: {} file={}", written.error().message(), file);
    return SongWrite{};
  }
  return written;
}

}  // namespace tarno::handlers
