#pragma once
// The git store of a project: one libgit2 repository per project folder.
// Repository-level operations (open, init, work-tree commits, status,
// branches, tags, log, reads at revisions) and commits onto a branch tip that
// never touch HEAD, the index or the work tree. Plain blocking functions over
// a repository handle that the caller owns; no state, no locks: callers hold
// the project's lock around anything that writes.

#include <git2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "git/blobs.hpp"
#include "git/commit_head.hpp"
#include "git/handles.hpp"
#include "models/history.hpp"

namespace tarno::models {
struct SemanticDelta;
class NameMap;
}  // namespace tarno::models

namespace tarno::git {

// The message of the first commit of every project repository; it holds the
// folder as registered, no save of any song.
inline constexpr std::string_view kInitMessage = "tarno: init repository";
// Whether a commit is that first commit: no parent, kInitMessage.
bool is_init_commit(const CommitHead& commit);

// Author, committer and tagger of everything the daemon writes.
inline constexpr std::string_view kDaemonName = "TARNO";
inline constexpr std::string_view kDaemonEmail = "daemon@tarno.invalid";

// The daemon signature: kDaemonName, kDaemonEmail, now with the local UTC offset.
Result<SignaturePtr> daemon_signature();

// Branch and commit listings return the protocol's own records.
using models::BranchInfo;
using models::CommitInfo;

// One tag reference: its name without refs/tags/ and the id the reference
// holds (the tag object's id for an annotated tag).
struct TagEntry {
  std::string name;
  std::string id;
  bool operator==(const TagEntry&) const = default;
};

// One tag with what it points at, for song-version listings.
struct TaggedCommit {
  std::string name;                     // without refs/tags/
  std::string commit;                   // the commit the tag peels to, 40 hex digits
  std::optional<std::int64_t> created;  // tagger time of an annotated tag
  bool operator==(const TaggedCommit&) const = default;
};

// One .als file of a commit: its path inside the tree and its bytes.
struct AlsBlob {
  std::string path;
  std::string bytes;
  bool operator==(const AlsBlob&) const = default;
};

// ---- Repository store -------------------------------------------------------

// Opens the repository whose work tree (or .git folder) is exactly `folder`;
// parent folders are not searched.
Result<RepoPtr> open_repo(const std::filesystem::path& folder);
// Creates (or re-initialises) a repository with initial branch main, writes
// .gitattributes and .gitignore, and commits the work tree.
Result<RepoPtr> init_repo(const std::filesystem::path& folder);
// Commits the whole work tree onto HEAD's branch; HEAD's commit when nothing changed.
Result<Oid> commit(git_repository& repo, std::string_view message);

Result<bool> is_working_tree_clean(git_repository& repo);
// File names (folder part dropped) of changed, new or deleted .als files.
Result<std::set<std::string>> modified_als_paths(git_repository& repo);
// Both of the above out of one walk of the work tree.
struct WorkTreeStatus {
  bool clean = true;
  std::set<std::string> modified_als;
};
Result<WorkTreeStatus> work_tree_status(git_repository& repo);
// The files besides the work tree and HEAD's commit that work_tree_status
// reads: the index, the configuration files of every level and the ignore
// files outside the work tree. Some may not exist.
std::vector<std::filesystem::path> status_input_files(git_repository& repo);

// HEAD's short name ("HEAD" when detached); fails when HEAD does not resolve.
Result<std::string> current_branch(git_repository& repo);
Result<std::vector<BranchInfo>> list_branches(git_repository& repo);
// The local branches whose names start with `prefix` (a song's "song/<slug>/"),
// sorted by name; only that part of the reference store is read.
Result<std::vector<BranchInfo>> list_branches_with_prefix(git_repository& repo,
                                                          std::string_view prefix);
// The tip commit of a local branch, or none when no such branch exists.
Result<std::optional<Oid>> find_branch(git_repository& repo, std::string_view name);
Result<bool> branch_exists(git_repository& repo, std::string_view name);
// Whether "refs/tags/<name>" exists.
Result<bool> tag_exists(git_repository& repo, std::string_view name);

Result<void> create_branch(git_repository& repo, std::string_view name);
Result<void> create_branch_from(git_repository& repo, std::string_view name,
                                std::string_view source);
// Whether `name` may be a local branch name by git's reference rules (no
// revision syntax such as "main~1"); "'<name>' is not a valid branch name".
Result<void> check_branch_name(std::string_view name);
// Renames a local branch without ever losing it: the new name must pass git's
// reference rules and be free; it is created, HEAD follows when it was on the
// branch, and only then the old name is deleted. On failure nothing changed.
Result<void> rename_branch(git_repository& repo, std::string_view from, std::string_view to);
// Whether checkout_branch would switch to `name`: a branch name (no revision
// syntax), a clean work tree, an existing local branch. Changes nothing.
Result<void> check_checkout(git_repository& repo, std::string_view name);
// Switches index and work tree to a local branch, then HEAD, after
// check_checkout.
Result<void> checkout_branch(git_repository& repo, std::string_view name);

Result<CommitPtr> resolve_commit(git_repository& repo, std::string_view spec);
// The best common ancestor of two commits; fails when they share no history.
Result<Oid> merge_base(git_repository& repo, const Oid& one, const Oid& two);
// A local branch's reference; the error is libgit2's own message.
Result<RefPtr> lookup_branch(git_repository& repo, const std::string& name);
Result<CommitPtr> peel_commit(git_reference& ref);
// The commit a tag ("refs/tags/<name>") peels to.
Result<CommitPtr> tag_commit(git_repository& repo, const std::string& tag_name);
// Which of `wanted` are `tip` or one of its ancestors, out of one walk of the
// history that ends once all are found. What cannot be read ends the walk,
// and `whole` says so.
struct Reached {
  std::set<Oid> found;
  bool whole = true;
};
Reached reachable_among(git_repository& repo, const Oid& tip, std::set<Oid> wanted);
Result<std::string> read_file_at_ref(git_repository& repo, std::string_view spec,
                                     std::string_view path);
// Like read_file_at_ref, but a path that the commit does not have is none
// rather than an error; an unresolvable revision or an unreadable entry fails.
Result<std::optional<std::string>> find_file_at_ref(git_repository& repo, std::string_view spec,
                                                    std::string_view path);
Result<std::vector<AlsBlob>> als_blobs_from_commit(git_repository& repo, const git_commit& commit);

// Annotated tags; an existing name fails. Return the tag object's id.
Result<Oid> create_tag(git_repository& repo, std::string_view name, std::string_view message);
Result<Oid> create_tag_at(git_repository& repo, std::string_view name, const Oid& target,
                          std::string_view message);
// Every tag reference in the store's order. `all_direct`, when given, is set
// false when a symbolic one was met: what it names can move without any tag
// reference changing.
Result<std::vector<TagEntry>> list_tags(git_repository& repo, bool* all_direct = nullptr);
// The tags whose names start with `prefix` (a song's "tarno/song/<slug>/"),
// sorted by name; only that part of the reference store is read.
Result<std::vector<TaggedCommit>> list_tags_with_prefix(git_repository& repo,
                                                        std::string_view prefix);

// The first n commits from HEAD, newest first.
Result<std::vector<CommitInfo>> log(git_repository& repo, std::size_t n);

// ---- Commits onto branch tips ---------------------------------------------

// Moves `ref_name` to `new_id` only if it still holds `expected_old`;
// otherwise "'<ref>' moved while committing — retry the operation".
Result<void> advance_branch_ref(git_repository& repo, std::string_view ref_name, const Oid& new_id,
                                const Oid& expected_old, std::string_view log_message);

// Commits a top-level work-tree file onto a branch. Returns the tip: the new
// commit, or the old tip when the file's content is already there.
Result<Oid> commit_file_to_branch(git_repository& repo, std::string_view branch,
                                  const std::filesystem::path& file, std::string_view message);
// Commits bytes as a top-level entry; `extra_parent` becomes a second parent
// unless the tip already contains it.
Result<Oid> commit_bytes_to_branch(git_repository& repo, std::string_view branch,
                                   std::string_view entry, std::string_view bytes,
                                   std::string_view message,
                                   const std::optional<Oid>& extra_parent);
// Writes bytes into the object store as a blob (nothing when it is there).
Result<Oid> write_blob(git_repository& repo, std::string_view bytes);
// Commits a blob already in the object store as a top-level entry, with the
// rules of commit_bytes_to_branch.
Result<Oid> commit_blob_to_branch(git_repository& repo, std::string_view branch,
                                  std::string_view entry, const Oid& blob,
                                  std::string_view message,
                                  const std::optional<Oid>& extra_parent);
// Commits the branch tip without the top-level entry, same second-parent rule.
Result<Oid> remove_entry_from_branch(git_repository& repo, std::string_view branch,
                                     std::string_view entry, std::string_view message,
                                     const std::optional<Oid>& extra_parent);
// Moves the branch back to `parent` when its tip is a commit made on it (its
// first parent); true when it did. The commit stays in the object store.
Result<bool> take_back_tip(git_repository& repo, std::string_view branch, const Oid& parent);
Result<Oid> rename_blob_in_branch(git_repository& repo, std::string_view branch,
                                  std::string_view old_name, std::string_view new_name,
                                  std::string_view message);
// Undoes one commit on a branch tip; `commit_id` is 40 hex digits.
Result<Oid> revert_commit(git_repository& repo, std::string_view branch,
                          std::string_view commit_id);

Result<std::string> read_file_from_branch(git_repository& repo, std::string_view branch,
                                          std::string_view path);
// The blob of a top-level entry at a branch tip; none when the branch or the
// entry does not exist.
Result<std::optional<Oid>> find_entry_blob(git_repository& repo, std::string_view branch,
                                           std::string_view entry);
// The blob of a top-level entry of a tree; none when the entry does not exist.
Result<std::optional<Oid>> tree_entry_blob(git_repository& repo, const Oid& tree,
                                           std::string_view entry);
Result<std::string> read_blob(git_repository& repo, const Oid& blob);
// The id these bytes have as a blob. Hashes, stores nothing.
Result<Oid> blob_id(std::string_view bytes);
// Whether these bytes are in the object store as a blob: a save or a write
// the history holds, so nothing is lost where they are replaced.
Result<bool> blob_recorded(git_repository& repo, std::string_view bytes);

// ---- Save commit messages -------------------------------------------------

// "%Y-%m-%d %H:%M:%S" in the machine's time zone.
std::string local_time_text(std::chrono::system_clock::time_point when);
// "save: <local time>\n\nTracks: <n>\nChanged: <summaries joined by \", \">"; a
// summary that occurs more than once is written once, ending " (×<count>)".
// The summaries take kMostChangedBytes at most: those past it are counted,
// ", … and <n> more changes".
inline constexpr std::size_t kMostChangedBytes = 64 * 1024;
std::string format_commit_message(
    const std::vector<models::SemanticDelta>& deltas, std::uint64_t track_count,
    const models::NameMap& names,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

namespace detail {
// Called between reading a branch tip and swapping its reference, with the
// reference name; lets tests move the branch underneath a commit. Per thread;
// an empty function removes it.
void set_before_swap_hook(std::function<void(std::string_view ref_name)> hook);
}  // namespace detail

}  // namespace tarno::git
