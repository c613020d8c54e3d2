/*
 * Implements the daemon's git operations on libgit2: opening and creating repositories (each given
 * the fast object store), committing the whole work tree, status queries, branches, tags, history,
 * and file reads at a revision. Every libgit2 out-handle is adopted by an owning pointer right
 * away, and negative return codes become Errors through git_failure; TARNO_TRY and
 * TARNO_TRY_ASSIGN return early with the error. Status calls share one option set and pass HEAD's
 * tree as the baseline. Reference listings go through a glob iterator narrowed to a name prefix.
 * History walks read commits through read_commit_head rather than whole commit objects.
 */
#include "git/git.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "git/detail.hpp"
#include "git/lfs.hpp"
#include "utf8.hpp"

namespace tarno::git {
namespace {


// The handle is adopted before use_fast_odb runs, so a failed store set-up still frees the
// repository.
Result<RepoPtr> open_with_fast_odb(git_repository* raw) {
  RepoPtr repo(raw);
  TARNO_TRY(detail::use_fast_odb(*repo));
  return repo;
}

// HEAD peeled to its commit.
Result<CommitPtr> head_commit(git_repository& repo) {
  git_reference* raw = nullptr;
  // Fails for an unborn HEAD, so creating a branch or tag needs at least one commit.
  if (int rc = git_repository_head(&raw, &repo); rc < 0) return git_failure(rc);
  RefPtr head(raw);
  return detail::peel_to_commit(*head);
}

git_status_options status_options() {
  // The init functions, not the _INIT macros: those leave fields out, which
  // clang warns of.
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  // Both the staged and unstaged sides are compared. Untracked files count, and untracked folders
  // are listed file by file rather than as one folder entry.
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  return opts;
}

// HEAD's tree, reached without reading HEAD's commit whole; none for an
// unborn HEAD (or one that does not resolve), which libgit2 handles itself.
TreePtr head_tree(git_repository& repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, &repo) < 0) return TreePtr();
  RefPtr head(raw);
  // Each step passes the earlier error along instead of running, so the single check below covers
  // all three. The error is cleared so no stale libgit2 error lingers for later calls.
  auto id = peeled_commit_id(*head);
  auto commit = id ? read_commit_head(repo, *id) : Result<CommitHead>(id.error());
  auto tree = commit ? detail::lookup_tree(repo, commit->tree.raw()) : Result<TreePtr>(commit.error());
  if (!tree) {
    git_error_clear();
    return TreePtr();
  }
  return std::move(*tree);
}

Result<StatusListPtr> status_list(git_repository& repo) {
  git_status_options opts = status_options();
  // Given, so libgit2 does not read HEAD's commit (and its message) whole.
  const TreePtr baseline = head_tree(repo);
  // The baseline tree is held by the const TreePtr until this function returns, which outlives
  // git_status_list_new.
  opts.baseline = baseline.get();
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, &repo, &opts); rc < 0) return git_failure(rc);
  return StatusListPtr(raw);
}

bool ends_with_als_any_case(std::string_view name) {
  // Fewer than four characters cannot hold ".als". The tail is lowercased on a copy, so "Mix.ALS"
  // and "Mix.Als" both match.
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".als";
}

// File names (folder part dropped) of the .als files a status list holds.
std::set<std::string> als_names_in(git_status_list& list) {
  std::set<std::string> names;
  const std::size_t count = git_status_list_entrycount(&list);
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(&list, i);
    if (entry == nullptr) continue;
    // The work-tree change is preferred and the staged change is used when there is none. Within
    // it, the new path is used, or the old one when the new one is null.
    const git_diff_delta* delta =
        entry->index_to_workdir != nullptr ? entry->index_to_workdir : entry->head_to_index;
    if (delta == nullptr) continue;
    const char* path =
        delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
    if (path == nullptr) continue;
    std::string_view text(path);
    if (!utf8::is_valid(text)) continue;
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    const auto slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name.empty()) continue;
    if (ends_with_als_any_case(name)) names.emplace(name);
  }
  return names;
}

// wildmatch treats these specially; a prefix must match itself only.
std::string glob_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each glob metacharacter gets a backslash, e.g. "v1*" becomes "v1\*".
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Result<RefIterPtr> glob_iterator(git_repository& repo, const std::string& glob) {
  git_reference_iterator* raw = nullptr;
  if (int rc = git_reference_iterator_glob_new(&raw, &repo, glob.c_str()); rc < 0)
    return git_failure(rc);
  return RefIterPtr(raw);
}

// Calls `visit` with each reference under `namespace_prefix` (refs/heads/,
// refs/tags/) whose short name starts with `prefix`, through a glob iterator
// so other songs' references are never read. Names that are not UTF-8 are passed over.
Result<void> for_each_ref_with_prefix(git_repository& repo, std::string_view namespace_prefix,
                                      std::string_view prefix,
                                      const std::function<void(git_reference&, std::string)>& visit) {
  // For namespace "refs/heads/" and prefix "song[1]", the glob is "refs/heads/song\[1\]*".
  TARNO_TRY_ASSIGN(iter, glob_iterator(repo, fmt::format("{}{}*", namespace_prefix, glob_escape(prefix))));
  for (;;) {
    git_reference* raw_ref = nullptr;
    const int rc = git_reference_next(&raw_ref, iter.get());
    if (rc == GIT_ITEROVER) return success();
    if (rc < 0) return git_failure(rc);
    RefPtr ref(raw_ref);
    const std::string_view full = git_reference_name(ref.get());
    // The glob only narrows the scan; the exact prefix test on the short name decides.
    if (!full.starts_with(namespace_prefix) || !utf8::is_valid(full)) continue;
    std::string name(full.substr(namespace_prefix.size()));
    // The reference is freed when this iteration ends, so `visit` must not keep it.
    if (name.starts_with(prefix)) visit(*ref, std::move(name));
  }
}

// Takes ownership of `object` and follows tags through to their commit. A tree or blob gives a
// failure.
Result<CommitPtr> peel_to_commit(ObjectPtr object) {
  git_object* peeled = nullptr;
  if (int rc = git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT); rc < 0)
    return git_failure(rc);
  return CommitPtr(reinterpret_cast<git_commit*>(peeled));
}

std::string peeled_commit_hex(git_reference& ref) {
  auto id = peeled_commit_id(ref);
  // Empty when the reference does not lead to a commit; list_tags_with_prefix uses that empty
  // value to skip a tag.
  if (!id) return {};
  return id->hex();
}

Result<Oid> create_annotated_tag(git_repository& repo, std::string_view name,
                                 const git_object& target, std::string_view message,
                                 const git_signature& signature) {
  // The C string would end at a NUL: a tag of another name than the one asked for.
  if (name.find('\0') != std::string_view::npos)
    return Error(fmt::format("'{}' is not a valid tag name", name));
  git_oid id;
  const std::string name_text(name);
  const std::string message_text(message);
  // The last argument 0 means an existing tag of that name makes the call fail instead of being
  // replaced.
  if (int rc = git_tag_create(&id, &repo, name_text.c_str(), &target, &signature,
                              message_text.c_str(), 0);
      rc < 0)
    return git_failure(rc);
  const Oid oid(id);
  spdlog::info("Created tag oid={} tag={}", oid.hex(), name);
  return oid;
}

}  // namespace

Result<SignaturePtr> daemon_signature() {
  git_signature* raw = nullptr;
  // Copied into strings so the C API gets NUL-terminated text.
  const std::string name(kDaemonName);
  const std::string email(kDaemonEmail);
  // git_signature_now takes the local UTC offset of this moment.
  if (int rc = git_signature_now(&raw, name.c_str(), email.c_str()); rc < 0)
    return git_failure(rc, "Failed to make the daemon signature");
  return SignaturePtr(raw);
}

Result<RepoPtr> open_repo(const std::filesystem::path& folder) {
  git_repository* raw = nullptr;
  // NO_SEARCH: `folder` must itself be the repository or its work tree; parent folders are never
  // searched.
  if (int rc =
          git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
      rc < 0)
    return git_failure(rc);
  return open_with_fast_odb(raw);
}

Result<RepoPtr> init_repo(const std::filesystem::path& folder) {
  git_repository_init_options opts;
  git_repository_init_options_init(&opts, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  // MKPATH creates missing parent folders. HEAD is set to point at refs/heads/main, which stays
  // unborn until the first commit.
  opts.flags = GIT_REPOSITORY_INIT_MKPATH;
  opts.initial_head = "main";
  git_repository* raw = nullptr;
  if (int rc = git_repository_init_ext(&raw, folder.c_str(), &opts); rc < 0) return git_failure(rc);
  TARNO_TRY_ASSIGN(repo, open_with_fast_odb(raw));

  TARNO_TRY(lfs::write_gitattributes(folder));
  TARNO_TRY(lfs::write_tarnoignore(folder));
  // With HEAD unborn, this makes the root commit holding the two files written just above.
  TARNO_TRY(commit(*repo, kInitMessage));
  spdlog::info("Initialised git repository path={}", folder.string());
  return repo;
}

Result<Oid> commit(git_repository& repo, std::string_view message) {
  TARNO_TRY_ASSIGN(signature, daemon_signature());

  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, &repo); rc < 0) return git_failure(rc);
  IndexPtr index(raw_index);
  // git_strarray holds char**, so the pattern lives in a writable array. "*" matches every path,
  // and ignore rules still apply under GIT_INDEX_ADD_DEFAULT.
  char star[] = "*";
  char* patterns[] = {star};
  const git_strarray pathspec{patterns, 1};
  if (int rc = git_index_add_all(index.get(), &pathspec, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr);
      rc < 0)
    return git_failure(rc);
  // The index is written to disk so that later status reads see the same staging.
  if (int rc = git_index_write(index.get()); rc < 0) return git_failure(rc);
  git_oid tree_id;
  if (int rc = git_index_write_tree(&tree_id, index.get()); rc < 0) return git_failure(rc);
  TARNO_TRY_ASSIGN(tree, detail::lookup_tree(repo, tree_id));

  const std::string message_text(message);
  git_oid new_id;
  git_reference* raw_head = nullptr;
  // 0 means HEAD resolved to a reference. Any failure, unborn or otherwise, takes the root-commit
  // path.
  if (git_repository_head(&raw_head, &repo) == 0) {
    RefPtr head(raw_head);
    TARNO_TRY_ASSIGN(parent, detail::peel_to_commit(*head));
    // An unchanged tree returns the current tip's id without a new commit, so a repeated save with
    // no change writes nothing.
    if (git_oid_equal(git_commit_tree_id(parent.get()), &tree_id)) {
      spdlog::debug("Tree unchanged — skipping commit");
      return Oid(*git_commit_id(parent.get()));
    }
    const git_commit* parents[] = {parent.get()};
    // The "HEAD" update moves the branch HEAD points to, and libgit2 requires that branch's tip to
    // be the first parent, or it fails.
    if (int rc = git_commit_create(&new_id, &repo, "HEAD", signature.get(), signature.get(),
                                   nullptr, message_text.c_str(), tree.get(), 1, parents);
        rc < 0)
      return git_failure(rc);
  } else {
    // No commit yet (or HEAD unreadable): a root commit. libgit2 still refuses
    // to replace a branch that exists.
    if (int rc = git_commit_create(&new_id, &repo, "HEAD", signature.get(), signature.get(),
                                   nullptr, message_text.c_str(), tree.get(), 0, nullptr);
        rc < 0)
      return git_failure(rc);
  }
  const Oid oid(new_id);
  spdlog::info("Created commit oid={}", oid.hex());
  return oid;
}

Result<bool> is_working_tree_clean(git_repository& repo) {
  TARNO_TRY_ASSIGN(list, status_list(repo));
  // Zero entries means no staged, unstaged or untracked change.
  return git_status_list_entrycount(list.get()) == 0;
}

Result<std::set<std::string>> modified_als_paths(git_repository& repo) {
  TARNO_TRY_ASSIGN(list, status_list(repo));
  return als_names_in(*list);
}

Result<WorkTreeStatus> work_tree_status(git_repository& repo) {
  TARNO_TRY_ASSIGN(list, status_list(repo));
  // One status scan serves both fields.
  return WorkTreeStatus{.clean = git_status_list_entrycount(list.get()) == 0,
                        .modified_als = als_names_in(*list)};
}
Result<std::string> current_branch(git_repository& repo) {
  git_reference* raw = nullptr;
  if (int rc = git_repository_head(&raw, &repo); rc < 0) return git_failure(rc);
  RefPtr head(raw);
  // The shorthand is "main" for refs/heads/main. A name that is not UTF-8 is reported as "HEAD
  // (detached)".
  std::string_view name = git_reference_shorthand(head.get());
  if (!utf8::is_valid(name)) return std::string("HEAD (detached)");
  return std::string(name);
}

Result<std::vector<BranchInfo>> list_branches(git_repository& repo) {
  auto current_result = current_branch(repo);
  // A failed lookup, such as an unborn HEAD, becomes an empty name, so no branch is marked
  // current.
  const std::string current = current_result ? *current_result : std::string();

  git_branch_iterator* raw_iter = nullptr;
  if (int rc = git_branch_iterator_new(&raw_iter, &repo, GIT_BRANCH_LOCAL); rc < 0)
    return git_failure(rc);
  BranchIterPtr iter(raw_iter);

  std::vector<BranchInfo> branches;
  for (;;) {
    git_reference* raw_ref = nullptr;
    git_branch_t type;
    const int rc = git_branch_next(&raw_ref, &type, iter.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return git_failure(rc);
    RefPtr ref(raw_ref);
    const char* raw_name = nullptr;
    if (int name_rc = git_branch_name(&raw_name, ref.get()); name_rc < 0)
      return git_failure(name_rc);
    BranchInfo info;
    // Names that are not UTF-8 are listed as "unknown". head_commit is empty when the branch does
    // not lead to a commit. Results keep the iterator's order and are not sorted.
    info.name = utf8::is_valid(raw_name) ? std::string(raw_name) : std::string("unknown");
    info.head_commit = peeled_commit_hex(*ref);
    info.is_current = info.name == current;
    branches.push_back(std::move(info));
  }
  return branches;
}

Result<std::vector<BranchInfo>> list_branches_with_prefix(git_repository& repo,
                                                          std::string_view prefix) {
  auto current_result = current_branch(repo);
  const std::string current = current_result ? *current_result : std::string();
  std::vector<BranchInfo> branches;
  TARNO_TRY(for_each_ref_with_prefix(repo, "refs/heads/", prefix,
                                     [&](git_reference& ref, std::string name) {
    BranchInfo info;
    info.name = std::move(name);
    info.head_commit = peeled_commit_hex(ref);
    info.is_current = info.name == current;
    branches.push_back(std::move(info));
  }));
  // Sorted by byte order, so "B" comes before "a".
  std::sort(branches.begin(), branches.end(),
            [](const BranchInfo& a, const BranchInfo& b) { return a.name < b.name; });
  return branches;
}

Result<std::optional<Oid>> find_branch(git_repository& repo, std::string_view name) {
  git_reference* raw = nullptr;
  const std::string ref_name = detail::heads_ref(name);
  const int rc = git_reference_lookup(&raw, &repo, ref_name.c_str());
  // A name git cannot hold is a branch that cannot exist.
  if (rc == GIT_ENOTFOUND || rc == GIT_EINVALIDSPEC) return std::optional<Oid>();
  if (rc < 0) return git_failure(rc);
  RefPtr ref(raw);
  // A branch that exists but does not lead to a commit is a failure, not an absent branch.
  TARNO_TRY_ASSIGN(tip, peeled_commit_id(*ref));
  return std::optional<Oid>(tip);
}

namespace {

Result<bool> reference_exists(git_repository& repo, const std::string& ref_name) {
  git_reference* raw = nullptr;
  const int rc = git_reference_lookup(&raw, &repo, ref_name.c_str());
  // A name git rejects cannot name an existing reference, so it is reported as absent rather than
  // as a failure.
  if (rc == GIT_ENOTFOUND || rc == GIT_EINVALIDSPEC) return false;
  if (rc < 0) return git_failure(rc);
  // Adopted only so that it is freed.
  RefPtr ref(raw);
  return true;
}

}  // namespace

Result<bool> branch_exists(git_repository& repo, std::string_view name) {
  return reference_exists(repo, detail::heads_ref(name));
}

Result<bool> tag_exists(git_repository& repo, std::string_view name) {
  return reference_exists(repo, "refs/tags/" + std::string(name));
}

Result<void> create_branch(git_repository& repo, std::string_view name) {
  // The new branch starts at HEAD's commit. Force is 0, so an existing branch of that name makes
  // this fail.
  TARNO_TRY_ASSIGN(tip, head_commit(repo));
  const std::string name_text(name);
  git_reference* raw = nullptr;
  if (int rc = git_branch_create(&raw, &repo, name_text.c_str(), tip.get(), 0); rc < 0)
    return git_failure(rc);
  RefPtr created(raw);
  spdlog::info("Created branch name={}", name);
  return success();
}

Result<void> create_branch_from(git_repository& repo, std::string_view name,
                                std::string_view source) {
  // `source` is a local branch name only, not revision syntax.
  TARNO_TRY_ASSIGN(source_ref, detail::lookup_ref(repo, detail::heads_ref(source)));
  TARNO_TRY_ASSIGN(tip, detail::peel_to_commit(*source_ref));
  const std::string name_text(name);
  git_reference* raw = nullptr;
  if (int rc = git_branch_create(&raw, &repo, name_text.c_str(), tip.get(), 0); rc < 0)
    return git_failure(rc);
  RefPtr created(raw);
  spdlog::info("Created branch from source name={} source={}", name, source);
  return success();
}

Result<void> check_branch_name(std::string_view name) {
  const std::string ref = detail::heads_ref(name);
  int valid = 0;
  // The name is checked as a full reference "refs/heads/<name>", so "feature/x" passes while
  // "a..b" and "" fail. An error from the check itself counts as invalid.
  if (git_reference_name_is_valid(&valid, ref.c_str()) < 0 || valid == 0)
    return Error(fmt::format("'{}' is not a valid branch name", name));
  return success();
}

namespace {

// Whether HEAD is attached to the reference `ref_name`.
bool head_points_to(git_repository& repo, const std::string& ref_name) {
  git_reference* raw = nullptr;
  // HEAD is read without resolving, so a symbolic target is visible. A detached HEAD has none and
  // gives false.
  if (git_reference_lookup(&raw, &repo, "HEAD") < 0) return false;
  RefPtr head(raw);
  const char* target = git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC
                           ? git_reference_symbolic_target(head.get())
                           : nullptr;
  return target != nullptr && ref_name == target;
}

// The old name's log goes before the new name's own entry, so the branch
// still tells when it was made (the song graph orders variations by it). Best
// effort: without it the branch only looks younger.
void carry_reflog(git_repository& repo, const std::string& from, const std::string& to) {
  // Any failed step returns early, and since only the final write touches disk, the new name's log
  // is left as created.
  git_reflog* raw_old = nullptr;
  if (git_reflog_read(&raw_old, &repo, from.c_str()) < 0) return;
  ReflogPtr old_log(raw_old);
  git_reflog* raw_new = nullptr;
  if (git_reflog_read(&raw_new, &repo, to.c_str()) < 0) return;
  ReflogPtr new_log(raw_new);
  struct Entry {
    git_oid id;
    SignaturePtr who;
    std::string message;
  };
  std::vector<Entry> entries;  // oldest first
  const auto take = [&](git_reflog& log) {
    // Index 0 of a reflog is its newest entry, so counting down yields oldest first. The old log
    // is taken before the new one, so the result runs old history, then the rename entry.
    for (std::size_t i = git_reflog_entrycount(&log); i-- > 0;) {
      const git_reflog_entry* entry = git_reflog_entry_byindex(&log, i);
      git_signature* who = nullptr;
      // The committer is duplicated because the new log's own entries, and their signatures, are
      // dropped below while `entries` still needs them.
      if (git_signature_dup(&who, git_reflog_entry_committer(entry)) < 0) return false;
      const char* message = git_reflog_entry_message(entry);
      entries.push_back(Entry{*git_reflog_entry_id_new(entry), SignaturePtr(who), message ? message : ""});
    }
    return true;
  };
  if (!take(*old_log) || !take(*new_log)) return;
  // Empties the new log in memory, then rebuilds it from `entries` in order.
  while (git_reflog_entrycount(new_log.get()) > 0)
    if (git_reflog_drop(new_log.get(), 0, 1) < 0) return;
  for (const Entry& entry : entries)
    if (git_reflog_append(new_log.get(), &entry.id, entry.who.get(), entry.message.c_str()) < 0) return;
  if (git_reflog_write(new_log.get()) < 0)
    spdlog::warn("Branch log not carried over to its new name branch={}", to);
}

}  // namespace

Result<void> rename_branch(git_repository& repo, std::string_view from, std::string_view to) {
  // Only the new name is validated; the old one must already exist as a reference.
  TARNO_TRY(check_branch_name(to));
  const std::string old_ref_name = detail::heads_ref(from);
  const std::string new_ref_name = detail::heads_ref(to);
  TARNO_TRY_ASSIGN(old_ref, detail::lookup_ref(repo, old_ref_name));
  // Null for a symbolic reference, which has no object target to copy.
  const git_oid* tip = git_reference_target(old_ref.get());
  if (tip == nullptr) return Error(fmt::format("Branch '{}' is not a direct reference", from));

  // The new name is written before the old one goes, and never over a branch:
  // whatever fails below, one of the two names still holds the history.
  const std::string log_message = fmt::format("branch: renamed {} to {}", old_ref_name, new_ref_name);
  git_reference* raw = nullptr;
  // The log message reads e.g. "branch: renamed refs/heads/a to refs/heads/b".
  if (int rc = git_reference_create(&raw, &repo, new_ref_name.c_str(), tip, 0, log_message.c_str());
      rc < 0)
    return git_failure(rc);
  RefPtr created(raw);
  // Checked while the old reference still exists.
  const bool move_head = head_points_to(repo, old_ref_name);
  // Undo points HEAD back if it moved, deletes the new reference, and reports the original error.
  // The results of the undo steps are ignored.
  const auto undo = [&](int rc) {
    if (move_head) (void)git_repository_set_head(&repo, old_ref_name.c_str());
    (void)git_reference_delete(created.get());
    return git_failure(rc);
  };
  if (move_head) {
    if (int rc = git_repository_set_head(&repo, new_ref_name.c_str()); rc < 0) return undo(rc);
  }
  // Runs before the old reference is deleted, since deleting a reference also removes its log.
  carry_reflog(repo, old_ref_name, new_ref_name);
  if (int rc = git_reference_delete(old_ref.get()); rc < 0) return undo(rc);
  spdlog::info("Renamed branch from={} to={}", from, to);
  return success();
}

Result<void> check_checkout(git_repository& repo, std::string_view name) {
  // A branch name only: revision syntax ("main~1", "HEAD") would detach HEAD
  // or switch the work tree to something no song is scoped to.
  TARNO_TRY(check_branch_name(name));
  // The cheap name check runs first, then a clean tree (untracked files count as dirty), then the
  // branch's existence.
  TARNO_TRY_ASSIGN(clean, is_working_tree_clean(repo));
  if (!clean)
    return Error("Working tree is dirty — commit or stash changes before switching branches");
  TARNO_TRY(lookup_branch(repo, std::string(name)));
  return success();
}

Result<void> checkout_branch(git_repository& repo, std::string_view name) {
  TARNO_TRY(check_checkout(repo, name));
  TARNO_TRY_ASSIGN(ref, lookup_branch(repo, std::string(name)));
  git_object* raw_object = nullptr;
  // Peeled to the commit, whose tree the checkout writes.
  if (int rc = git_reference_peel(&raw_object, ref.get(), GIT_OBJECT_COMMIT); rc < 0)
    return git_failure(rc);
  ObjectPtr object(raw_object);

  git_checkout_options opts;
  git_checkout_options_init(&opts, GIT_CHECKOUT_OPTIONS_VERSION);
  // Checkout options are left at their defaults.
  if (int rc = git_checkout_tree(&repo, object.get(), &opts); rc < 0) return git_failure(rc);
  // HEAD moves only once the files are in place.
  if (int rc = git_repository_set_head(&repo, git_reference_name(ref.get())); rc < 0)
    return git_failure(rc);
  spdlog::info("Checked out branch name={}", name);
  return success();
}

Result<CommitPtr> resolve_commit(git_repository& repo, std::string_view spec) {
  const std::string spec_text(spec);
  git_object* raw = nullptr;
  if (int rc = git_revparse_single(&raw, &repo, spec_text.c_str()); rc < 0) return git_failure(rc);
  // `spec` may be any revision syntax (a branch, a tag, "main~1", a hex id). Tags are peeled
  // through to their commit, and a tree or blob fails.
  return peel_to_commit(ObjectPtr(raw));
}

Result<Oid> merge_base(git_repository& repo, const Oid& one, const Oid& two) {
  git_oid base;
  // Two commits with no common ancestor make libgit2 fail, which is returned as an error.
  if (int rc = git_merge_base(&base, &repo, &one.raw(), &two.raw()); rc < 0) return git_failure(rc);
  return Oid(base);
}

Result<std::string> read_file_at_ref(git_repository& repo, std::string_view spec,
                                     std::string_view path) {
  TARNO_TRY_ASSIGN(found, find_file_at_ref(repo, spec, path));
  // An absent path, which find_file_at_ref reports as empty, becomes an error here.
  if (!found)
    return Error(fmt::format("the path '{}' does not exist in the given tree", path))
        .context(fmt::format("File {} not found at {}", path, spec));
  return std::move(*found);
}

Result<std::optional<std::string>> find_file_at_ref(git_repository& repo, std::string_view spec,
                                                    std::string_view path) {
  TARNO_TRY_ASSIGN(commit_ptr, resolve_commit(repo, spec));
  TARNO_TRY_ASSIGN(tree, detail::commit_tree(*commit_ptr));
  const std::string path_text(path);
  git_tree_entry* raw = nullptr;
  // Only GIT_ENOTFOUND means "no such path"; other failures carry the path and spec as context.
  if (int rc = git_tree_entry_bypath(&raw, tree.get(), path_text.c_str()); rc < 0) {
    if (rc == GIT_ENOTFOUND) return std::optional<std::string>();
    return git_failure(rc, fmt::format("Failed to look up {} at {}", path, spec));
  }
  TreeEntryPtr entry(raw);
  // A folder or submodule at the path is an error rather than an absent file.
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB)
    return Error(fmt::format("{} at {} is not a file", path, spec));
  TARNO_TRY_ASSIGN(bytes, detail::read_blob(repo, *git_tree_entry_id(entry.get())));
  return std::optional<std::string>(std::move(bytes));
}

Result<std::vector<AlsBlob>> als_blobs_from_commit(git_repository& repo, const git_commit& commit) {
  TARNO_TRY_ASSIGN(root, detail::commit_tree(commit));

  // Pre-order walk with an explicit stack: a tree nested without limit in a
  // hostile repository must not run the daemon out of stack.
  struct Frame {
    TreePtr tree;
    std::string prefix;
    // Index of the next entry to visit in this tree.
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(root), std::string(), 0});
  std::vector<AlsBlob> blobs;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    // A finished tree is popped, and its parent resumes at its own `next`.
    if (frame.next >= git_tree_entrycount(frame.tree.get())) {
      stack.pop_back();
      continue;
    }
    // `next` is advanced before any descent, so the parent resumes after this entry.
    const git_tree_entry* entry = git_tree_entry_byindex(frame.tree.get(), frame.next++);
    const std::string_view name = git_tree_entry_name(entry);
    const git_object_t type = git_tree_entry_type(entry);
    if (type == GIT_OBJECT_TREE) {
      auto sub = detail::lookup_tree(repo, *git_tree_entry_id(entry));
      // A subtree that cannot be read fails the whole call, unlike an unreadable blob, which is
      // skipped below.
      if (!sub) return std::move(sub).error();
      std::string prefix = fmt::format("{}{}/", frame.prefix, name);
      // push_back may move the vector, so `frame` is not touched after it and the loop continues
      // at once. Prefixes grow e.g. "Songs/" then "Songs/Demo/".
      stack.push_back(Frame{std::move(*sub), std::move(prefix), 0});
      continue;
    }
    if (type != GIT_OBJECT_BLOB) continue;
    // Only the exact cases ".als" and ".ALS" are accepted, unlike ends_with_als_any_case.
    if (name.size() <= 3 || !(name.ends_with(".als") || name.ends_with(".ALS"))) continue;
    auto bytes = detail::read_blob(repo, *git_tree_entry_id(entry));
    if (!bytes) continue;
    blobs.push_back(AlsBlob{fmt::format("{}{}", frame.prefix, name), std::move(*bytes)});
  }
  return blobs;
}

Result<Oid> create_tag(git_repository& repo, std::string_view name, std::string_view message) {
  TARNO_TRY_ASSIGN(signature, daemon_signature());
  TARNO_TRY_ASSIGN(tip, head_commit(repo));
  // The commit handle is passed as the git_object target that git_tag_create takes.
  return create_annotated_tag(repo, name, *reinterpret_cast<const git_object*>(tip.get()), message,
                              *signature);
}

Result<Oid> create_tag_at(git_repository& repo, std::string_view name, const Oid& target,
                          std::string_view message) {
  TARNO_TRY_ASSIGN(signature, daemon_signature());
  git_object* raw = nullptr;
  // Any object type may be tagged, not only commits.
  if (int rc = git_object_lookup(&raw, &repo, &target.raw(), GIT_OBJECT_ANY); rc < 0)
    return git_failure(rc);
  ObjectPtr object(raw);
  return create_annotated_tag(repo, name, *object, message, *signature);
}

Result<std::vector<TagEntry>> list_tags(git_repository& repo, bool* all_direct) {
  // `all_direct` is optional. It stays true unless some tag reference is symbolic.
  if (all_direct != nullptr) *all_direct = true;
  std::vector<TagEntry> tags;
  std::optional<Error> failed;
  // One read of each reference, which also holds its target.
  TARNO_TRY(for_each_ref_with_prefix(repo, "refs/tags/", "", [&](git_reference& ref, std::string name) {
    // The callback cannot stop the iteration, so once an error is held, the remaining references
    // are skipped.
    if (failed) return;
    const git_oid* target = git_reference_target(&ref);
    RefPtr resolved;
    if (target == nullptr) {
      if (all_direct != nullptr) *all_direct = false;
      git_reference* raw = nullptr;
      // A symbolic tag reference is resolved to the direct one. The hex is that reference's
      // target, which for an annotated tag is the tag object, not the commit.
      if (int rc = git_reference_resolve(&raw, &ref); rc < 0) {
        failed = git_failure(rc);
        return;
      }
      resolved.reset(raw);
      target = git_reference_target(resolved.get());
    }
    tags.push_back(TagEntry{std::move(name), Oid(*target).hex()});
  }));
  if (failed) return std::move(*failed);
  return tags;
}

// Collects paths of files that can change a status result: the index, configuration at each level,
// and the exclude and attribute files. Whether each one exists is not checked.
std::vector<std::filesystem::path> status_input_files(git_repository& repo) {
  const std::filesystem::path git_dir = git_repository_path(&repo);
  const std::filesystem::path common_dir = git_repository_commondir(&repo);
  std::vector<std::filesystem::path> files = {git_dir / "index", git_dir / "config",
                                              git_dir / "config.worktree", common_dir / "config",
                                              common_dir / "info" / "exclude",
                                              common_dir / "info" / "attributes"};
  // libgit2's search path of each configuration level, and the files it reads there.
  const std::pair<git_config_level_t, std::vector<const char*>> levels[] = {
      {GIT_CONFIG_LEVEL_PROGRAMDATA, {"config"}},
      {GIT_CONFIG_LEVEL_SYSTEM, {"gitconfig"}},
      {GIT_CONFIG_LEVEL_XDG, {"config", "ignore", "attributes"}},
      {GIT_CONFIG_LEVEL_GLOBAL, {".gitconfig"}}};
  for (const auto& [level, names] : levels) {
    git_buf paths = GIT_BUF_INIT;
    // The search path is a list joined by GIT_PATH_LIST_SEPARATOR (':' on POSIX), so
    // "/etc:/usr/etc" for the system level gives "/etc/gitconfig" and "/usr/etc/gitconfig". Empty
    // pieces are skipped.
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &paths) == 0 && paths.ptr != nullptr) {
      std::string_view rest(paths.ptr, paths.size);
      while (!rest.empty()) {
        const auto end = std::min(rest.find(GIT_PATH_LIST_SEPARATOR), rest.size());
        const std::filesystem::path folder(rest.substr(0, end));
        if (!folder.empty())
          for (const char* name : names) files.push_back(folder / name);
        // min keeps the last piece, which has no separator after it, from stepping past the end.
        rest.remove_prefix(std::min(end + 1, rest.size()));
      }
    }
    git_buf_dispose(&paths);
  }
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, &repo) == 0) {
    ConfigPtr config(raw);
    // Ignore rules and attributes (line endings, filters) both decide what counts as modified.
    for (const char* setting : {"core.excludesFile", "core.attributesFile"}) {
      git_buf named = GIT_BUF_INIT;
      if (git_config_get_path(&named, config.get(), setting) == 0 && named.ptr != nullptr)
        files.emplace_back(std::string(named.ptr, named.size));
      git_buf_dispose(&named);
    }
  }
  git_error_clear();  // an unset setting is no failure
  return files;
}

Result<std::vector<TaggedCommit>> list_tags_with_prefix(git_repository& repo,
                                                        std::string_view prefix) {
  std::vector<TaggedCommit> tags;
  TARNO_TRY(for_each_ref_with_prefix(repo, "refs/tags/", prefix,
                                     [&](git_reference& ref, std::string name) {
    TaggedCommit tag;
    tag.name = std::move(name);
    // A tag that names no commit is no song version.
    tag.commit = peeled_commit_hex(ref);
    // A tag that does not lead to a commit is left out.
    if (tag.commit.empty()) return;
    if (const git_oid* target = git_reference_target(&ref); target != nullptr) {
      git_tag* raw_tag = nullptr;
      // Only an annotated tag's reference targets a tag object, so a lightweight tag leaves
      // `created` at its default.
      if (git_tag_lookup(&raw_tag, &repo, target) == 0) {
        TagPtr annotated(raw_tag);
        if (const git_signature* tagger = git_tag_tagger(annotated.get()); tagger != nullptr)
          tag.created = static_cast<std::int64_t>(tagger->when.time);
      }
    }
    tags.push_back(std::move(tag));
  }));
  std::sort(tags.begin(), tags.end(),
            [](const TaggedCommit& a, const TaggedCommit& b) { return a.name < b.name; });
  return tags;
}

Result<std::vector<CommitInfo>> log(git_repository& repo, std::size_t n) {
  git_reference* raw = nullptr;
  if (int rc = git_repository_head(&raw, &repo); rc < 0) return git_failure(rc);
  RefPtr head(raw);
  TARNO_TRY_ASSIGN(tip, peeled_commit_id(*head));
  // Every commit of HEAD's history, read in part (a save's message may be
  // hundreds of MiB), with how many of its children are yet to be listed.
  struct Node {
    std::optional<CommitHead> commit;  // none when it cannot be read
    std::size_t children = 0;
  };
  std::map<Oid, Node> nodes;
  std::vector<Oid> next{tip};
  // The tip gets its node with zero children.
  nodes[tip];
  while (!next.empty()) {
    const Oid id = next.back();
    next.pop_back();
    auto commit = read_commit_head(repo, id);
    // An unreadable commit keeps no CommitHead, and its parents stay unknown to the walk.
    if (!commit) continue;
    for (const Oid& parent : commit->parents) {
      // Counts child edges within HEAD's history, and each parent is queued only on first sight.
      auto [it, added] = nodes.try_emplace(parent);
      ++it->second.children;
      if (added) next.push_back(parent);
    }
    nodes[id].commit = std::move(*commit);
  }
  // Newest first, and a commit always before its parents: time alone is
  // ambiguous for saves within one second.
  const auto older = [&](const Oid& a, const Oid& b) {
    const std::int64_t ta = nodes[a].commit ? nodes[a].commit->time : 0;
    const std::int64_t tb = nodes[b].commit ? nodes[b].commit->time : 0;
    // The queue top is the latest time. On equal times, the smallest id comes first, and
    // unreadable nodes count as time 0.
    return ta != tb ? ta < tb : b < a;
  };
  std::priority_queue<Oid, std::vector<Oid>, decltype(older)> ready(older);
  ready.push(tip);
  std::vector<CommitInfo> commits;
  // A commit enters the queue only once all its children are listed, so with tip C and parent B in
  // the same second, B waits for C. Stops after `n` commits.
  while (!ready.empty() && commits.size() < n) {
    const Oid id = ready.top();
    ready.pop();
    const Node& node = nodes[id];
    // An unreadable commit is skipped, and its parents are never released from here.
    if (!node.commit) continue;
    commits.push_back(CommitInfo{.id = id.hex(), .message = node.commit->shown_message(), .timestamp = node.commit->time});
    for (const Oid& parent : node.commit->parents)
      if (--nodes[parent].children == 0) ready.push(parent);
  }
  return commits;
}

Result<RefPtr> lookup_branch(git_repository& repo, const std::string& name) {
  git_reference* raw = nullptr;
  // Only local branches are searched; remote-tracking names are not found.
  if (int rc = git_branch_lookup(&raw, &repo, name.c_str(), GIT_BRANCH_LOCAL); rc < 0)
    return git_failure(rc);
  return RefPtr(raw);
}

Result<CommitPtr> peel_commit(git_reference& ref) {
  git_object* raw = nullptr;
  if (int rc = git_reference_peel(&raw, &ref, GIT_OBJECT_COMMIT); rc < 0) return git_failure(rc);
  return CommitPtr(reinterpret_cast<git_commit*>(raw));
}

Result<CommitPtr> tag_commit(git_repository& repo, const std::string& tag_name) {
  const std::string ref_name = "refs/tags/" + tag_name;
  git_reference* raw = nullptr;
  // Looked up by full name and peeled, so an annotated tag gives its commit.
  if (int rc = git_reference_lookup(&raw, &repo, ref_name.c_str()); rc < 0) return git_failure(rc);
  RefPtr ref(raw);
  return peel_commit(*ref);
}

Reached reachable_among(git_repository& repo, const Oid& tip, std::set<Oid> wanted) {
  Reached reached;
  // The tip counts even when its history cannot be walked.
  if (wanted.erase(tip) > 0) reached.found.insert(tip);
  // Commits read in part: a walk never inflates a save's message whole.
  std::set<Oid> seen{tip};
  std::vector<Oid> next{tip};
  // Stops as soon as every wanted commit is found. An unreadable commit ends the walk and sets
  // `whole` to false, so `found` may be partial.
  while (!wanted.empty() && !next.empty()) {
    auto commit = read_commit_head(repo, next.back());
    next.pop_back();
    if (!commit) {
      reached.whole = false;
      break;
    }
    for (const Oid& parent : commit->parents) {
      if (!seen.insert(parent).second) continue;
      if (wanted.erase(parent) > 0) reached.found.insert(parent);
      next.push_back(parent);
    }
  }
  return reached;
}

}  // namespace tarno::git
