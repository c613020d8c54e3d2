// The status command: one snapshot of every registered project. Every failure
// inside becomes an empty or absent field; nothing fails the command.

#include "handlers/repo.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config.hpp"
#include "git/git.hpp"
#include "handlers/projects.hpp"
#include "scanner.hpp"
#include "scopes.hpp"
// Angle brackets: a quoted include would find handlers/songs.hpp first.
#include <songs.hpp>

namespace tarno::handlers::repo {
namespace {

namespace fs = std::filesystem;

// Birth time of the folder (links followed), when the file system keeps one.
std::optional<std::int64_t> creation_time(const fs::path& folder) {
  struct statx info {};
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_BTIME, &info) != 0) return std::nullopt;
  if ((info.stx_mask & STATX_BTIME) == 0 || info.stx_btime.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(info.stx_btime.tv_sec);
}

// Bytes below `root`, without any `.git` folder; links count at their own
// length. An explicit stack, so deep trees cannot exhaust the thread's stack.
std::uint64_t folder_size(const fs::path& root) {
  std::uint64_t total = 0;
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& entry = it->path();
      if (entry.filename() == ".git") continue;
      struct stat info {};
      if (::lstat(entry.c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode))
        pending.push_back(entry);
      else if (info.st_size > 0)
        total += static_cast<std::uint64_t>(info.st_size);
    }
  }
  return total;
}

// (full branch name, tip) of every variation of a song, in listing order.
Result<std::vector<git::BranchInfo>> variations_of(git_repository& repo, std::string_view file) {
  TARNO_TRY_ASSIGN(branches, git::list_branches(repo));
  const std::string prefix = songs::song_prefix(file);
  std::erase_if(branches, [&](const git::BranchInfo& b) { return !b.name.starts_with(prefix); });
  return branches;
}

// The newest song version of `file` at `target` or in its history; ties in
// time go to the later tag of the listing.
std::optional<models::SongVersionRef> newest_version_at(git_repository& repo,
                                                        std::string_view file,
                                                        const git_oid& target) {
  auto tags = git::list_tags(repo);
  if (!tags) return std::nullopt;
  const std::string prefix = songs::song_tag_prefix(file);
  std::optional<models::SongVersionRef> best;
  std::int64_t best_time = 0;
  for (const git::TagEntry& tag : *tags) {
    if (!tag.name.starts_with(prefix)) continue;
    const std::string ref_name = "refs/tags/" + tag.name;
    git_reference* raw_ref = nullptr;
    if (git_reference_lookup(&raw_ref, &repo, ref_name.c_str()) < 0) continue;
    git::RefPtr ref(raw_ref);
    git_object* raw_commit = nullptr;
    if (git_reference_peel(&raw_commit, ref.get(), GIT_OBJECT_COMMIT) < 0) continue;
    git::ObjectPtr object(raw_commit);
    const auto* commit = reinterpret_cast<const git_commit*>(object.get());
    const git_oid* id = git_commit_id(commit);
    if (!git_oid_equal(id, &target) && git_graph_descendant_of(&repo, &target, id) != 1) continue;
    const std::int64_t time = git_commit_time(commit);
    if (!best || time >= best_time) {
      best = models::SongVersionRef{.name = tag.name.substr(prefix.size()),
                                    .commit = git::Oid(*id).hex()};
      best_time = time;
    }
  }
  return best;
}

models::FileState file_state(git_repository& repo, const std::string& file,
                             const std::string& branch, const std::set<std::string>& modified) {
  models::FileState row{.filename = file, .branch = branch, .is_modified = modified.contains(file)};
  if (auto variations = variations_of(repo, file)) {
    for (const git::BranchInfo& variation : *variations)
      row.variations.push_back(models::VariationInfo{
          .name = songs::short_variation(variation.name), .is_current = variation.name == branch});
  }
  auto tip = git::find_branch(repo, branch);
  if (!tip || !*tip) return row;
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, &repo, &(*tip)->raw()) < 0) return row;
  git::CommitPtr commit(raw);
  row.last_saved = static_cast<std::int64_t>(git_commit_time(commit.get()));
  row.last_version = newest_version_at(repo, file, (*tip)->raw());
  row.changed_since_version = !row.last_version || row.last_version->commit != (*tip)->hex();
  return row;
}

models::RepoStatus project_status(DaemonState& state, const config::RepoConfig& project) {
  models::RepoStatus status{.name = project.name, .path = project.path};
  auto expanded = config::expand_tilde(project.path);
  if (!expanded) return status;
  const fs::path& folder = *expanded;
  status.created_at = creation_time(folder);
  status.size_bytes = folder_size(folder);

  auto opened = git::open_repo(folder);
  if (!opened) return status;
  git_repository& repo = **opened;

  if (auto branch = git::current_branch(repo)) status.current_branch = *branch;
  if (auto head = git::resolve_commit(repo, "HEAD")) {
    status.head_commit = git::Oid(*git_commit_id(head->get())).hex();
    const char* message = git_commit_message(head->get());
    if (message != nullptr && models::is_valid_utf8(message)) status.head_message = message;
  }
  if (auto clean = git::is_working_tree_clean(repo)) status.is_dirty = !*clean;

  auto lock = state.repo_lock(project.name);
  std::scoped_lock guard(*lock);
  auto scope = scopes::ScopeState::load(project.name);
  if (!scope) return status;
  (void)scope->reconcile_with_repo(repo);
  (void)discover_and_namespace(repo, *scope, folder);
  (void)scope->save(project.name);

  auto modified = git::modified_als_paths(repo);
  const std::set<std::string> none;
  for (const auto& [file, branch] : scope->file_branches)
    status.file_states.push_back(file_state(repo, file, branch, modified ? *modified : none));
  return status;
}

}  // namespace

models::Response handle_status(DaemonState& state) {
  models::replies::Status reply;
  for (const config::RepoConfig& project : state.repos)
    reply.repos.push_back(project_status(state, project));
  if (auto discovery = scanner::DiscoveryState::load()) {
    for (const scanner::DiscoveredProject& found : discovery->discovered)
      reply.discovered.push_back(models::DiscoveredProjectInfo{
          .path = found.path, .name = found.name, .als_files = found.als_files});
  }
  return reply;
}

}  // namespace tarno::handlers::repo
