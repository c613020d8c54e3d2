/*
 * Sorts a song's commits by how their messages start and how many parents they have. It then walks
 * first-parent chains from a branch tip to find the newest save, the newest change that is no
 * rename, and a version restore. All three walks share walk_first_parents, which stops at the
 * first commit its test accepts or after `cap` commits. first_parent ends a chain at the root or
 * at an unreadable parent.
 */
#include "handlers/song_history.hpp"

#include <string_view>

#include "git/git.hpp"

namespace tarno::handlers::tracks {
namespace {

constexpr std::string_view kRestorePrefix = "restore: ";

}  // namespace

CommitRole commit_role(const git::CommitHead& commit) {
  // Checked before any message test, so the registering commit is init whatever its message says.
  if (git::is_init_commit(commit)) return CommitRole::init;
  const std::string_view message = commit.message;
  // A song rename (and an album restore that gives a pinned song its new
  // name) moves the file's bytes unchanged.
  if (message.starts_with("rename: ")) return CommitRole::bookkeeping;
  // A "rename: " message was tested first, so a merge whose message starts that way still counts
  // as bookkeeping.
  if (commit.parents.size() >= 2 || message.starts_with("merge ") ||
      message.starts_with(kRestorePrefix) || message.starts_with("revert: "))
    return CommitRole::action;
  return CommitRole::save;
}

std::vector<std::string> song_file_names(const scopes::ScopeState& scope, std::string_view file) {
  // The current name comes first, so holds_song_file tries it before earlier names.
  std::vector<std::string> names{std::string(file)};
  if (auto earlier = scope.prior_names.find(file); earlier != scope.prior_names.end())
    names.insert(names.end(), earlier->second.begin(), earlier->second.end());
  return names;
}

bool holds_song_file(git_repository& repo, const git::CommitHead& commit,
                     const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    auto blob = git::tree_entry_blob(repo, commit.tree, name);
    // A lookup error and a missing entry both count as not holding, and the next name is tried.
    if (blob && *blob) return true;
  }
  return false;
}

std::optional<git::CommitHead> first_parent(git_repository& repo, const git::CommitHead& commit) {
  if (commit.parents.empty()) return std::nullopt;
  auto parent = git::read_commit_head(repo, commit.parents.front());
  if (!parent) return std::nullopt;
  return std::move(*parent);
}

namespace {

// Calls `visit` with `tip` and each first parent down from it, at most `cap`
// commits, until it answers true; the commit it stopped at.
template <class Visit>
std::optional<git::CommitHead> walk_first_parents(git_repository& repo, const git::CommitHead& tip,
                                                  std::size_t cap, Visit visit) {
  std::optional<git::CommitHead> commit = tip;
  // `seen` counts visited commits: with cap 3 the tip and at most two ancestors are tested, and a
  // chain ending sooner also gives none.
  for (std::size_t seen = 0; commit && seen < cap; ++seen) {
    if (visit(*commit)) return commit;
    commit = first_parent(repo, *commit);
  }
  return std::nullopt;
}

}  // namespace

std::optional<SaveTime> newest_save_time(git_repository& repo, const git::CommitHead& tip,
                                         const std::vector<std::string>& names, std::size_t cap) {
  auto found = walk_first_parents(repo, tip, cap, [](const git::CommitHead& commit) {
    const CommitRole role = commit_role(commit);
    return role == CommitRole::save || role == CommitRole::init;
  });
  if (!found) return std::nullopt;
  // Example: rename, then merge, then a save at time 100 gives 100; an init stop counts only when
  // it holds the song.
  if (commit_role(*found) == CommitRole::save) return SaveTime{.time = found->time};
  if (holds_song_file(repo, *found, names)) return SaveTime{.time = found->time, .registration = true};
  return std::nullopt;
}

std::optional<std::string> newest_change(git_repository& repo, const git::CommitHead& tip, std::size_t cap) {
  auto found = walk_first_parents(repo, tip, cap, [](const git::CommitHead& commit) {
    return commit_role(commit) != CommitRole::bookkeeping;
  });
  if (!found) return std::nullopt;
  return found->id.hex();
}

std::string restore_message(std::string_view version) {
  return std::string(kRestorePrefix).append(version);
}

std::optional<std::string> restored_version(git_repository& repo, const git::CommitHead& tip,
                                            const std::set<git::Oid>& versioned, std::size_t cap) {
  auto found = walk_first_parents(repo, tip, cap, [&](const git::CommitHead& commit) {
    // Stopping at a versioned commit hides any older restore; a two-parent restore is passed over.
    return versioned.contains(commit.id) ||
           (std::string_view(commit.message).starts_with(kRestorePrefix) && commit.parents.size() == 1);
  });
  if (!found || versioned.contains(found->id)) return std::nullopt;
  std::string_view name = std::string_view(found->message).substr(kRestorePrefix.size());
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.remove_suffix(1);
  return std::string(name);
}

}  // namespace tarno::handlers::tracks
