#include "handlers/projects.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cerrno>

#include "config.hpp"
#include "digest/digest.hpp"
#include "git/git.hpp"
#include "handlers/addressing.hpp"
#include "handlers/dispatch.hpp"
#include "pipeline.hpp"
#include "songs.hpp"

namespace tarno::handlers {
namespace {

// Namespaces every song of the scope state; true when anything changed.
bool namespace_songs(git_repository& repo, scopes::ScopeState& scope) {
  std::vector<std::string> files;
  for (const auto& [file, branch] : scope.file_branches) files.push_back(file);
  bool changed = false;
  for (const auto& file : files) {
    auto r = songs::ensure_song_namespace(repo, scope, file);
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
    std::scoped_lock guard(*lock);
    auto loaded = load_project(project);
    if (!loaded) continue;
    (void)loaded->scope.discover_als_files(loaded->folder);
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
  namespace_songs(repo, scope);
  return added;
}

Result<void> write_song_file(DaemonState& state, const OpenProject& project, std::string_view file,
                             std::string_view bytes) {
  TARNO_TRY(songs::check_song_file_name(file));
  const std::filesystem::path path = project.folder / file;
  state.suppress_writes(path, digest::sha256(bytes));
  if (auto written = config::atomic_write(path, bytes); !written)
    return std::move(written).error().context("Failed to write " + path.string());
  pipeline::invalidate_ast_cache(project.config.name, file);
  return success();
}

Result<void> write_song_from_branch(DaemonState& state, const OpenProject& project,
                                    std::string_view branch, std::string_view file) {
  TARNO_TRY_ASSIGN(bytes, git::read_file_from_branch(project.repo, branch, file));
  return write_song_file(state, project, file, bytes);
}

Result<DiskContent> read_disk_content(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return DiskContent();
  TARNO_TRY_ASSIGN(bytes, config::read_whole_file(path));
  return DiskContent(std::move(bytes));
}

Result<std::optional<WriteBack>> check_write_back(DaemonState& state, std::string_view project_key,
                                                  std::string_view branch, std::string_view file,
                                                  const DiskContent& tip) {
  auto project = find_project(state, project_key);
  if (!project) return std::optional<WriteBack>();
  auto scope = scopes::ScopeState::load(project->name);
  if (!scope || scope->branch_for_file(file) != branch) return std::optional<WriteBack>();
  auto folder = config::expand_tilde(project->path);
  if (!folder) return std::optional<WriteBack>();
  const auto path = *folder / file;
  auto before = read_disk_content(path);
  if (!before) return std::move(before).error().context(fmt::format("Cannot read '{}' on disk", file));
  // A file the user removed holds nothing to lose; any bytes must be the tip's.
  if (*before && *before != tip)
    return Error(fmt::format("'{}' has a save that is not recorded yet — try the merge again in a moment", file));
  return std::optional<WriteBack>(WriteBack{*project, *folder, path, std::move(*before)});
}

void sync_scoped_file_to_disk(DaemonState& state, git_repository& repo, std::string_view branch,
                              std::string_view file, const std::optional<WriteBack>& write_back) {
  if (!write_back) return;
  auto now = read_disk_content(write_back->path);
  if (!now || *now != write_back->before) {
    spdlog::warn("Post-commit disk sync skipped: the file changed on disk since the merge read it file={}", file);
    return;
  }
  const OpenProject open{write_back->project, write_back->folder, repo};
  if (auto written = write_song_from_branch(state, open, branch, file); !written)
    spdlog::warn("Post-commit disk sync failed: {} file={}", written.error().message(), file);
}

}  // namespace tarno::handlers
