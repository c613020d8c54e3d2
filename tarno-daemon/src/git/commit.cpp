// Commits onto a branch tip without touching HEAD, the index or the work
// tree, reverts made the same way, and single-file reads and checkouts.
#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <git2/sys/commit.h>

#include "git/detail.hpp"
#include "git/git.hpp"
#include "platform/regular_file.hpp"
#include "utf8.hpp"

namespace tarno::git {
namespace {

namespace fs = std::filesystem;

thread_local std::function<void(std::string_view)> t_before_swap_hook;

// The branch as read at the start of an operation. The tip's message is not
// read whole: a save's message may be hundreds of MiB.
struct Tip {
  std::string ref_name;
  CommitHead commit;
  Oid id;
  TreePtr tree;
};

Result<Tip> read_tip(git_repository& repo, std::string_view branch) {
  Tip tip;
  tip.ref_name = detail::heads_ref(branch);
  TARNO_TRY_ASSIGN(ref, detail::lookup_ref(repo, tip.ref_name));
  TARNO_TRY_ASSIGN(id, peeled_commit_id(*ref));
  TARNO_TRY_ASSIGN(commit, read_commit_head(repo, id));
  TARNO_TRY_ASSIGN(tree, detail::lookup_tree(repo, commit.tree.raw()));
  tip.id = id;
  tip.commit = std::move(commit);
  tip.tree = std::move(tree);
  return tip;
}

Result<TreeBuilderPtr> builder_from(git_repository& repo, const git_tree& tree) {
  git_treebuilder* raw = nullptr;
  if (int rc = git_treebuilder_new(&raw, &repo, &tree); rc < 0) return git_failure(rc);
  return TreeBuilderPtr(raw);
}

Result<void> insert_entry(git_treebuilder& builder, std::string_view name, const git_oid& id,
                          git_filemode_t mode) {
  const std::string name_text(name);
  if (int rc = git_treebuilder_insert(nullptr, &builder, name_text.c_str(), &id, mode); rc < 0)
    return git_failure(rc);
  return success();
}

Result<TreePtr> write_tree(git_repository& repo, git_treebuilder& builder) {
  git_oid id;
  if (int rc = git_treebuilder_write(&id, &builder); rc < 0) return git_failure(rc);
  return detail::lookup_tree(repo, id);
}

bool same_tree(const git_tree& a, const git_tree& b) {
  return git_oid_equal(git_tree_id(&a), git_tree_id(&b)) != 0;
}

// What the reference log says of a commit: its message's first line, cut
// between characters to a line a person reads.
std::string reflog_line(std::string_view message) {
  constexpr std::size_t kReflogLine = 200;
  const std::string_view line = message.substr(0, message.find('\n'));
  const std::string_view shown = utf8::prefix(line, kReflogLine);
  return shown.size() < line.size() ? std::string(shown) + "…" : std::string(shown);
}

// Creates a commit object without moving any reference, then swaps the
// branch from the tip it was built on.
Result<Oid> commit_onto_tip(git_repository& repo, const Tip& tip, const git_signature& signature,
                            std::string_view message, const git_tree& tree,
                            const git_commit* second_parent) {
  const std::string message_text(message);
  // By id: the tip need not be read whole to be a parent.
  const git_oid* parents[] = {&tip.id.raw(), second_parent != nullptr ? git_commit_id(second_parent) : nullptr};
  const std::size_t parent_count = second_parent != nullptr ? 2 : 1;
  git_oid id;
  if (int rc = git_commit_create_from_ids(&id, &repo, nullptr, &signature, &signature, nullptr,
                                          message_text.c_str(), git_tree_id(&tree), parent_count, parents);
      rc < 0)
    return git_failure(rc);
  const Oid new_id(id);
  // The reference log keeps one line per move: the message's first line, as
  // git keeps, or a save's whole message would go into it again.
  TARNO_TRY(advance_branch_ref(repo, tip.ref_name, new_id, tip.id, reflog_line(message)));
  return new_id;
}

// The extra parent to record, or none when the tip already contains it.
Result<CommitPtr> second_parent_for(git_repository& repo, const Tip& tip,
                                    const std::optional<Oid>& extra) {
  if (!extra || *extra == tip.id) return CommitPtr();
  const int rc = git_graph_descendant_of(&repo, &tip.id.raw(), &extra->raw());
  if (rc < 0) return git_failure(rc);
  if (rc == 1) return CommitPtr();
  return detail::lookup_commit(repo, extra->raw());
}

// Streams a file from disk into the object store as a blob. Read failures
// carry "Failed to read <path>".
Result<Oid> write_blob_of(git_repository& repo, const fs::path& path) {
  auto file = platform::open_regular_file(path);
  if (!file) return std::move(file).error().context(fmt::format("Failed to read {}", path.string()));
  return write_file_blob(repo, path, *file);
}

fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

// The path of `file` below `base`, component by component.
Result<fs::path> strip_prefix(const fs::path& file, const fs::path& base) {
  auto f = file.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    if (b->empty()) continue;  // trailing separator
    if (f == file.end() || *f != *b) return Error("prefix not found");
    ++f;
  }
  fs::path rest;
  for (; f != file.end(); ++f) rest /= *f;
  return rest;
}

}  // namespace

namespace detail {
void set_before_swap_hook(std::function<void(std::string_view ref_name)> hook) {
  t_before_swap_hook = std::move(hook);
}
}  // namespace detail

Result<void> advance_branch_ref(git_repository& repo, std::string_view ref_name, const Oid& new_id,
                                const Oid& expected_old, std::string_view log_message) {
  if (t_before_swap_hook) t_before_swap_hook(ref_name);
  const std::string name(ref_name);
  const std::string message(log_message);
  git_reference* raw = nullptr;
  if (int rc = git_reference_create_matching(&raw, &repo, name.c_str(), &new_id.raw(), 1,
                                             &expected_old.raw(), message.c_str());
      rc < 0)
    return git_failure(rc,
                       fmt::format("'{}' moved while committing — retry the operation", ref_name));
  RefPtr moved(raw);
  return success();
}

Result<Oid> commit_file_to_branch(git_repository& repo, std::string_view branch,
                                  const fs::path& file, std::string_view message) {
  TARNO_TRY_ASSIGN(signature, daemon_signature());
  TARNO_TRY_ASSIGN(dir, detail::workdir(repo));
  // Checked before a byte is stored: no blob of an outside file enters the store.
  auto relative = strip_prefix(canonical_or_same(file), canonical_or_same(dir));
  if (!relative)
    return std::move(relative).error().context(
        fmt::format("{} is not inside the repo", file.string()));
  const std::string entry = relative->string();
  if (!utf8::is_valid(entry)) return Error("Non-UTF8 path");

  TARNO_TRY_ASSIGN(blob, write_blob_of(repo, file));
  TARNO_TRY_ASSIGN(tip, read_tip(repo, branch));
  TARNO_TRY_ASSIGN(builder, builder_from(repo, *tip.tree));

  TARNO_TRY(insert_entry(*builder, entry, blob.raw(), GIT_FILEMODE_BLOB));
  TARNO_TRY_ASSIGN(tree, write_tree(repo, *builder));
  if (same_tree(*tree, *tip.tree)) {
    spdlog::debug("Tree unchanged for {} on {} — skipping commit", entry, branch);
    return tip.id;
  }
  TARNO_TRY_ASSIGN(new_id, commit_onto_tip(repo, tip, *signature, message, *tree, nullptr));
  spdlog::info("Committed file to branch oid={} branch={} file={}", new_id.hex(), branch, entry);
  return new_id;
}

Result<Oid> write_blob(git_repository& repo, std::string_view bytes) {
  return detail::write_blob(repo, bytes);
}

Result<Oid> commit_bytes_to_branch(git_repository& repo, std::string_view branch,
                                   std::string_view entry, std::string_view bytes,
                                   std::string_view message,
                                   const std::optional<Oid>& extra_parent) {
  TARNO_TRY_ASSIGN(blob, detail::write_blob(repo, bytes));
  return commit_blob_to_branch(repo, branch, entry, blob, message, extra_parent);
}

Result<Oid> commit_blob_to_branch(git_repository& repo, std::string_view branch,
                                  std::string_view entry, const Oid& blob,
                                  std::string_view message,
                                  const std::optional<Oid>& extra_parent) {
  TARNO_TRY_ASSIGN(signature, daemon_signature());
  TARNO_TRY_ASSIGN(tip, read_tip(repo, branch));
  TARNO_TRY_ASSIGN(builder, builder_from(repo, *tip.tree));
  TARNO_TRY(insert_entry(*builder, entry, blob.raw(), GIT_FILEMODE_BLOB));
  TARNO_TRY_ASSIGN(tree, write_tree(repo, *builder));
  TARNO_TRY_ASSIGN(second, second_parent_for(repo, tip, extra_parent));
  if (second == nullptr && same_tree(*tree, *tip.tree)) {
    spdlog::debug("Tree unchanged for {} on {} — skipping commit", entry, branch);
    return tip.id;
  }
  TARNO_TRY_ASSIGN(new_id, commit_onto_tip(repo, tip, *signature, message, *tree, second.get()));
  spdlog::info("Committed blob to branch oid={} branch={} file={}", new_id.hex(), branch, entry);
  return new_id;
}

Result<Oid> remove_entry_from_branch(git_repository& repo, std::string_view branch,
                                     std::string_view entry, std::string_view message,
                                     const std::optional<Oid>& extra_parent) {
  TARNO_TRY_ASSIGN(signature, daemon_signature());
  TARNO_TRY_ASSIGN(tip, read_tip(repo, branch));
  TARNO_TRY_ASSIGN(builder, builder_from(repo, *tip.tree));
  const std::string name(entry);
  // A name that is not there leaves the tree as it is.
  (void)git_treebuilder_remove(builder.get(), name.c_str());
  TARNO_TRY_ASSIGN(tree, write_tree(repo, *builder));
  TARNO_TRY_ASSIGN(second, second_parent_for(repo, tip, extra_parent));
  if (second == nullptr && same_tree(*tree, *tip.tree)) {
    spdlog::debug("Tree unchanged after removal of {} on {} — skipping commit", entry, branch);
    return tip.id;
  }
  TARNO_TRY_ASSIGN(new_id, commit_onto_tip(repo, tip, *signature, message, *tree, second.get()));
  spdlog::info("Removed file from branch oid={} branch={} file={}", new_id.hex(), branch, entry);
  return new_id;
}

Result<bool> take_back_tip(git_repository& repo, std::string_view branch, const Oid& parent) {
  TARNO_TRY_ASSIGN(tip, read_tip(repo, branch));
  if (tip.id == parent || tip.commit.parents.empty()) return false;
  if (tip.commit.parents.front() != parent) return false;
  TARNO_TRY(advance_branch_ref(repo, tip.ref_name, parent, tip.id,
                               fmt::format("take back {}", tip.id.hex())));
  spdlog::info("Took a commit back off its branch oid={} branch={}", tip.id.hex(), branch);
  return true;
}

Result<Oid> rename_blob_in_branch(git_repository& repo, std::string_view branch,
                                  std::string_view old_name, std::string_view new_name,
                                  std::string_view message) {
  TARNO_TRY_ASSIGN(signature, daemon_signature());
  TARNO_TRY_ASSIGN(tip, read_tip(repo, branch));
  const std::string old_text(old_name);
  git_tree_entry* raw_entry = nullptr;
  if (int rc = git_tree_entry_bypath(&raw_entry, tip.tree.get(), old_text.c_str()); rc < 0)
    return git_failure(rc, fmt::format("'{}' not in {}'s tree", old_name, branch));
  TreeEntryPtr old_entry(raw_entry);

  TARNO_TRY_ASSIGN(builder, builder_from(repo, *tip.tree));
  if (int rc = git_treebuilder_remove(builder.get(), old_text.c_str()); rc < 0)
    return git_failure(rc);
  TARNO_TRY(insert_entry(*builder, new_name, *git_tree_entry_id(old_entry.get()),
                         git_tree_entry_filemode(old_entry.get())));
  TARNO_TRY_ASSIGN(tree, write_tree(repo, *builder));
  return commit_onto_tip(repo, tip, *signature, message, *tree, nullptr);
}

Result<Oid> revert_commit(git_repository& repo, std::string_view branch,
                          std::string_view commit_id) {
  TARNO_TRY_ASSIGN(signature, daemon_signature());
  TARNO_TRY_ASSIGN(id, Oid::parse(commit_id));
  TARNO_TRY_ASSIGN(reverted, detail::lookup_commit(repo, id.raw()));
  TARNO_TRY_ASSIGN(reverted_tree, detail::commit_tree(*reverted));
  git_commit* raw_parent = nullptr;
  if (int rc = git_commit_parent(&raw_parent, reverted.get(), 0); rc < 0)
    return git_failure(rc, "Cannot revert initial commit");
  CommitPtr parent(raw_parent);
  TARNO_TRY_ASSIGN(parent_tree, detail::commit_tree(*parent));
  TARNO_TRY_ASSIGN(tip, read_tip(repo, branch));

  // Undo reverted→parent on top of everything reverted→tip brought since.
  git_merge_options opts;
  git_merge_options_init(&opts, GIT_MERGE_OPTIONS_VERSION);
  git_index* raw_index = nullptr;
  if (int rc = git_merge_trees(&raw_index, &repo, reverted_tree.get(), parent_tree.get(),
                               tip.tree.get(), &opts);
      rc < 0)
    return git_failure(rc);
  IndexPtr index(raw_index);
  if (git_index_has_conflicts(index.get()))
    return Error("Revert would cause conflicts — manual resolution needed");
  git_oid tree_id;
  if (int rc = git_index_write_tree_to(&tree_id, index.get(), &repo); rc < 0)
    return git_failure(rc);
  TARNO_TRY_ASSIGN(tree, detail::lookup_tree(repo, tree_id));

  const char* raw_message = git_commit_message(reverted.get());
  std::string first_line = "unknown";
  if (raw_message != nullptr && utf8::is_valid(raw_message)) {
    std::string_view text(raw_message);
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) text.remove_suffix(1);
    first_line = std::string(text);
  }
  const std::string message = fmt::format("revert: {}\n\nReverts commit {}", first_line, commit_id);
  TARNO_TRY_ASSIGN(new_id, commit_onto_tip(repo, tip, *signature, message, *tree, nullptr));
  spdlog::info("Created revert commit oid={} reverted={}", new_id.hex(), commit_id);
  return new_id;
}

Result<std::string> read_file_from_branch(git_repository& repo, std::string_view branch,
                                          std::string_view path) {
  TARNO_TRY_ASSIGN(tip, read_tip(repo, branch));
  const std::string path_text(path);
  git_tree_entry* raw = nullptr;
  if (int rc = git_tree_entry_bypath(&raw, tip.tree.get(), path_text.c_str()); rc < 0)
    return git_failure(rc, fmt::format("File {} not found on branch {}", path, branch));
  TreeEntryPtr entry(raw);
  return detail::read_blob(repo, *git_tree_entry_id(entry.get()));
}

Result<std::optional<Oid>> find_entry_blob(git_repository& repo, std::string_view branch,
                                           std::string_view entry) {
  TARNO_TRY_ASSIGN(tip, find_branch(repo, branch));
  if (!tip) return std::optional<Oid>();
  TARNO_TRY_ASSIGN(commit, read_commit_head(repo, *tip));
  return tree_entry_blob(repo, commit.tree, entry);
}

Result<std::optional<Oid>> tree_entry_blob(git_repository& repo, const Oid& tree_id,
                                           std::string_view entry) {
  TARNO_TRY_ASSIGN(tree, detail::lookup_tree(repo, tree_id.raw()));
  const std::string name(entry);
  const git_tree_entry* found = git_tree_entry_byname(tree.get(), name.c_str());
  if (found == nullptr || git_tree_entry_type(found) != GIT_OBJECT_BLOB) return std::optional<Oid>();
  return std::optional<Oid>(Oid(*git_tree_entry_id(found)));
}

Result<std::string> read_blob(git_repository& repo, const Oid& blob) {
  return detail::read_blob(repo, blob.raw());
}

Result<Oid> blob_id(std::string_view bytes) {
  git_oid id;
  if (int rc = git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB); rc < 0)
    return git_failure(rc);
  return Oid(id);
}

Result<bool> blob_recorded(git_repository& repo, std::string_view bytes) {
  TARNO_TRY_ASSIGN(id, blob_id(bytes));
  git_odb* raw_odb = nullptr;
  if (int rc = git_repository_odb(&raw_odb, &repo); rc < 0) return git_failure(rc);
  OdbPtr odb(raw_odb);
  return git_odb_exists(odb.get(), &id.raw()) == 1;
}

}  // namespace tarno::git
