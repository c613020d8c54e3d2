#include "handlers/song_history.hpp"

#include <string_view>

#include "git/git.hpp"

namespace tarno::handlers::tracks {
namespace {

constexpr std::string_view kRestorePrefix = "restore: ";

}  // namespace

CommitRole commit_role(const git_commit& commit) {
  if (git::is_init_commit(commit)) return CommitRole::init;
  const char* raw = git_commit_message(&commit);
  const std::string_view message = raw == nullptr ? std::string_view() : std::string_view(raw);
  // A song rename (and an album restore that gives a pinned song its new
  // name) moves the file's bytes unchanged.
  if (message.starts_with("rename: ")) return CommitRole::bookkeeping;
  if (git_commit_parentcount(&commit) >= 2 || message.starts_with("merge ") ||
      message.starts_with(kRestorePrefix) || message.starts_with("revert: "))
    return CommitRole::action;
  return CommitRole::save;
}

std::vector<std::string> song_file_names(const scopes::ScopeState& scope, std::string_view file) {
  std::vector<std::string> names{std::string(file)};
  if (auto earlier = scope.prior_names.find(file); earlier != scope.prior_names.end())
    names.insert(names.end(), earlier->second.begin(), earlier->second.end());
  return names;
}

bool holds_song_file(const git_commit& commit, const std::vector<std::string>& names) {
  git_tree* raw = nullptr;
  if (git_commit_tree(&raw, &commit) < 0) return false;
  git::TreePtr tree(raw);
  for (const std::string& name : names) {
    const git_tree_entry* entry = git_tree_entry_byname(tree.get(), name.c_str());
    if (entry != nullptr && git_tree_entry_type(entry) == GIT_OBJECT_BLOB) return true;
  }
  return false;
}

namespace {

// The first parent of `commit`, now owned by `held` (which lets go of what it
// held before: `commit` itself on a walk); null at the root or when it cannot
// be read.
const git_commit* first_parent(const git_commit& commit, git::CommitPtr& held) {
  git_commit* parent = nullptr;
  if (git_commit_parentcount(&commit) == 0 || git_commit_parent(&parent, &commit, 0) < 0) return nullptr;
  held = git::CommitPtr(parent);
  return held.get();
}

}  // namespace

std::optional<SaveTime> newest_save_time(const git_commit& tip, const std::vector<std::string>& names,
                                         std::size_t cap) {
  git::CommitPtr held;
  const git_commit* commit = &tip;
  for (std::size_t seen = 0; commit != nullptr && seen < cap; ++seen, commit = first_parent(*commit, held)) {
    switch (commit_role(*commit)) {
      case CommitRole::save:
        return SaveTime{.time = static_cast<std::int64_t>(git_commit_time(commit))};
      case CommitRole::init:
        if (holds_song_file(*commit, names))
          return SaveTime{.time = static_cast<std::int64_t>(git_commit_time(commit)), .registration = true};
        return std::nullopt;
      case CommitRole::action:
      case CommitRole::bookkeeping:
        break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> newest_change(const git_commit& tip, std::size_t cap) {
  git::CommitPtr held;
  const git_commit* commit = &tip;
  for (std::size_t seen = 0; commit != nullptr && seen < cap; ++seen, commit = first_parent(*commit, held))
    if (commit_role(*commit) != CommitRole::bookkeeping) return git::Oid(*git_commit_id(commit)).hex();
  return std::nullopt;
}

std::string restore_message(std::string_view version) {
  return std::string(kRestorePrefix).append(version);
}

std::optional<std::string> restored_version(const git_commit& tip, const std::set<git::Oid>& versioned,
                                            std::size_t cap) {
  git::CommitPtr held;
  const git_commit* commit = &tip;
  for (std::size_t seen = 0; commit != nullptr && seen < cap; ++seen, commit = first_parent(*commit, held)) {
    if (versioned.contains(git::Oid(*git_commit_id(commit)))) return std::nullopt;
    const char* raw = git_commit_message(commit);
    const std::string_view message = raw == nullptr ? std::string_view() : std::string_view(raw);
    if (!message.starts_with(kRestorePrefix) || git_commit_parentcount(commit) != 1) continue;
    std::string_view name = message.substr(kRestorePrefix.size());
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.remove_suffix(1);
    return std::string(name);
  }
  return std::nullopt;
}

}  // namespace tarno::handlers::tracks
