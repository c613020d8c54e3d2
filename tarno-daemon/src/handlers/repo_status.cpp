// The status command: one snapshot of every registered project. Every failure
// inside becomes an empty or absent field; nothing fails the command.

#include "handlers/repo.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config.hpp"
#include "git/git.hpp"
#include "git/naming.hpp"
#include "handlers/projects.hpp"
#include "handlers/song_history.hpp"
#include "handlers/tracks.hpp"
#include "platform/folder_stamp.hpp"
#include "scanner.hpp"
#include "scopes.hpp"
#include "songs.hpp"

namespace tarno::handlers::repo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Birth time of the folder (links followed), when the file system keeps one.
std::optional<std::int64_t> creation_time(const fs::path& folder) {
  struct statx info {};
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_BTIME, &info) != 0) return std::nullopt;
  if ((info.stx_mask & STATX_BTIME) == 0 || info.stx_btime.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(info.stx_btime.tv_sec);
}

// What every song's row reads, listed once per project: a status runs after
// every action and every save, and a listing per song grew with the project.
struct ProjectRefs {
  std::optional<std::vector<git::BranchInfo>> song_branches;  // none: the listing failed
  std::vector<git::TagEntry> tags;
};

std::string key_of(platform::Stamp& stamp) {
  const digest::Sha256 digest = stamp.hasher.finish();
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The project's tag references, listed again only when a file they are read
// from changed: the loose ones below refs/tags, or packed-refs.
std::vector<git::TagEntry> tags_of(DaemonState& state, git_repository& repo,
                                   const std::string& project, Clock::time_point now) {
  const fs::path store = git_repository_commondir(&repo);
  platform::Stamp stamp;
  (void)platform::stamp_folder(stamp, store / "refs" / "tags");
  platform::stamp_file(stamp, store / "packed-refs");
  const bool trusted = platform::settled(stamp, now);
  std::string key = key_of(stamp);
  if (trusted) {
    if (auto known = state.tag_listings.find(project, key)) return std::move(*known);
  }
  bool all_direct = true;
  auto tags = git::list_tags(repo, &all_direct);
  if (!tags) return {};
  if (trusted && all_direct) state.tag_listings.store(project, std::move(key), *tags);
  return std::move(*tags);
}

ProjectRefs list_refs(DaemonState& state, git_repository& repo, const std::string& project,
                      Clock::time_point now) {
  ProjectRefs refs;
  if (auto branches = git::list_branches_with_prefix(repo, "song/")) refs.song_branches = std::move(*branches);
  refs.tags = tags_of(state, repo, project, now);
  return refs;
}

// The work tree's status, read again only when the walk, HEAD's commit or a
// file git reads for it changed. A tree holding another repository is read
// every time: that one's state lies in the .git the walk passes over.
std::optional<git::WorkTreeStatus> work_tree_of(DaemonState& state, git_repository& repo,
                                                const std::string& project, platform::Stamp tree,
                                                const platform::FolderWalk& walk,
                                                const std::string& head, Clock::time_point now) {
  tree.hasher.update(head);
  for (const fs::path& file : git::status_input_files(repo)) platform::stamp_file(tree, file);
  const bool trusted = !walk.nested_repo && platform::settled(tree, now);
  std::string key = key_of(tree);
  if (trusted) {
    if (auto known = state.work_trees.find(project, key)) return known;
  }
  auto read = git::work_tree_status(repo);
  if (!read) return std::nullopt;
  if (trusted) state.work_trees.store(project, std::move(key), *read);
  return std::move(*read);
}

// A branch's tip out of the listing when it is there (a song variation), else
// read; none when the branch or its commit cannot be found.
std::optional<git::Oid> tip_of(git_repository& repo, const std::string& branch, const ProjectRefs& refs) {
  if (refs.song_branches) {
    const auto& listed = *refs.song_branches;  // sorted by name
    auto it = std::lower_bound(listed.begin(), listed.end(), branch,
                               [](const git::BranchInfo& info, const std::string& name) { return info.name < name; });
    if (it != listed.end() && it->name == branch) {
      auto tip = git::Oid::parse(it->head_commit);  // empty when it named no commit
      return tip ? std::optional<git::Oid>(*tip) : std::nullopt;
    }
  }
  auto found = git::find_branch(repo, branch);
  return found ? *found : std::nullopt;
}

// The newest version of a song, kept in the memo under the tip and the
// song's version tags: a status after nothing changed reads no history.
std::optional<models::SongVersionRef> last_version(DaemonState& state, git_repository& repo,
                                                   const std::string& project, const std::string& file,
                                                   const std::string& tip, const ProjectRefs& refs) {
  const std::string prefix = songs::song_tag_prefix(file);
  std::string key = tip;
  for (const auto& tag : refs.tags)
    if (tag.name.starts_with(prefix)) key.append("\n").append(tag.name).append("\t").append(tag.id);
  if (auto known = state.song_versions.find({project, file}, key)) return std::move(*known);
  tracks::LastVersion found = tracks::find_last_version(repo, refs.tags, file, tip);
  if (found.complete) state.song_versions.store({project, file}, std::move(key), found.version);
  return std::move(found.version);
}

// HEAD's commit, read without its whole message.
std::optional<git::CommitHead> head_commit(git_repository& repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, &repo) < 0) return std::nullopt;
  git::RefPtr head(raw);
  auto id = git::peeled_commit_id(*head);
  auto commit = id ? git::read_commit_head(repo, *id) : Result<git::CommitHead>(id.error());
  if (!commit) return std::nullopt;
  return std::move(*commit);
}

// How far back a song's newest save is looked for past renames and merges.
constexpr std::size_t kSavedTimeDepth = 200;

models::FileState file_state(DaemonState& state, git_repository& repo, const std::string& project,
                             const scopes::ScopeState& scope, const std::string& file, const std::string& branch,
                             const std::set<std::string>& modified, const ProjectRefs& refs) {
  models::FileState row{.filename = file, .branch = branch, .is_modified = modified.contains(file)};
  if (refs.song_branches) {
    for (const tracks::SongBranch& variation : tracks::song_branches_among(*refs.song_branches, file))
      row.variations.push_back(models::VariationInfo{
          .name = songs::short_variation(variation.name), .is_current = variation.name == branch});
  }
  auto tip = tip_of(repo, branch, refs);
  if (!tip) return row;
  auto commit = git::read_commit_head(repo, *tip);
  if (!commit) return row;
  // The newest save: a rename or a merge is no save from Live.
  if (auto saved = tracks::newest_save_time(repo, *commit, tracks::song_file_names(scope, file), kSavedTimeDepth)) {
    row.last_saved = saved->time;
    row.last_saved_is_registration = saved->registration;
  }
  const std::string tip_hex = tip->hex();
  row.head_commit = tip_hex;
  row.last_change_commit = tracks::newest_change(repo, *commit, kSavedTimeDepth);
  row.last_version = last_version(state, repo, project, file, tip_hex, refs);
  // A restore at the tip holds its version as it was: nothing changed since.
  const auto restored_here = [&] {
    auto restored = tracks::restored_version(repo, *commit, {}, 1);
    if (!restored) return false;
    auto name = git::sanitize_branch_name(*restored);
    return name && *name == row.last_version->name;
  };
  row.changed_since_version = !row.last_version || (row.last_version->commit != tip_hex && !restored_here());
  return row;
}

models::RepoStatus project_status(DaemonState& state, const config::RepoConfig& project,
                                  Clock::time_point now) {
  models::RepoStatus status{.name = project.name, .path = project.path};
  auto expanded = config::expand_tilde(project.path);
  if (!expanded) return status;
  const fs::path& folder = *expanded;
  status.created_at = creation_time(folder);
  // Outside the project's lock: the walk may be long, and reads only.
  platform::Stamp tree;
  const platform::FolderWalk walk = platform::stamp_folder(tree, folder);
  status.size_bytes = walk.size_bytes;

  auto opened = git::open_repo(folder);
  if (!opened) return status;
  git_repository& repo = **opened;

  if (auto branch = git::current_branch(repo)) status.current_branch = *branch;
  if (auto head = head_commit(repo)) {
    status.head_commit = head->id.hex();
    status.head_message = head->shown_message();
  }
  auto work_tree = work_tree_of(state, repo, project.name, std::move(tree), walk, status.head_commit, now);
  if (work_tree) status.is_dirty = !work_tree->clean;

  // Never waits: while a save or a command holds the project, the songs are
  // listed as committed, and the next status brings the scope up to date.
  auto lock = state.repo_lock(project.name);
  std::unique_lock guard(*lock, std::try_to_lock);
  auto scope = scopes::ScopeState::load(project.name);
  if (!scope) return status;
  if (guard.owns_lock()) {
    const scopes::ScopeState loaded = *scope;
    (void)scope->reconcile_with_repo(repo);
    (void)discover_and_namespace(repo, *scope, folder);
    if (*scope != loaded) (void)scope->save(project.name);  // unchanged: no write
  }

  const std::set<std::string> none;
  const std::set<std::string>& modified = work_tree ? work_tree->modified_als : none;
  const ProjectRefs refs = list_refs(state, repo, project.name, now);
  for (const auto& [file, branch] : scope->file_branches)
    status.file_states.push_back(file_state(state, repo, project.name, *scope, file, branch, modified, refs));
  return status;
}

}  // namespace

models::Response handle_status(DaemonState& state, Clock::time_point now) {
  models::replies::Status reply;
  for (const config::RepoConfig& project : state.repos())
    reply.repos.push_back(project_status(state, project, now));
  // What earlier replies kept for songs and projects renamed or removed since
  // would only pile up.
  std::set<std::string> projects;
  std::set<std::pair<std::string, std::string>> songs;
  for (const models::RepoStatus& project : reply.repos) {
    projects.insert(project.name);
    for (const models::FileState& song : project.file_states) songs.emplace(project.name, song.filename);
  }
  state.song_versions.keep_only(songs);
  state.tag_listings.keep_only(projects);
  state.work_trees.keep_only(projects);
  if (auto discovery = scanner::DiscoveryState::load()) {
    for (const scanner::DiscoveredProject& found : discovery->discovered)
      reply.discovered.push_back(models::DiscoveredProjectInfo{
          .path = found.path, .name = found.name, .als_files = found.als_files});
  }
  return reply;
}

}  // namespace tarno::handlers::repo
