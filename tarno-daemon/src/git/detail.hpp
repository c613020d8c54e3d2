#pragma once
// Small libgit2 steps shared by the git store's source files: lookups that
// adopt their handle at once, blob reads and writes, the object store set-up.
// Not for use outside git/.

#include <git2.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"
#include "git/handles.hpp"

namespace tarno::git::detail {

inline std::string heads_ref(std::string_view branch) {
  return std::string("refs/heads/").append(branch);
}


// Replaces the repository's object store by one whose loose objects are
// deflated at the fastest level: set files are already gzip, so the default
// level spends most of a commit's time compressing the incompressible.
Result<void> use_fast_odb(git_repository& repo);

Result<RefPtr> lookup_ref(git_repository& repo, const std::string& name);
Result<CommitPtr> peel_to_commit(git_reference& ref);
Result<CommitPtr> lookup_commit(git_repository& repo, const git_oid& id);
Result<TreePtr> commit_tree(const git_commit& commit);
Result<TreePtr> lookup_tree(git_repository& repo, const git_oid& id);
Result<Oid> write_blob(git_repository& repo, std::string_view bytes);
Result<std::string> read_blob(git_repository& repo, const git_oid& id);
// The work-tree folder; "Bare repo not supported" for a bare repository.
Result<std::filesystem::path> workdir(git_repository& repo);

}  // namespace tarno::git::detail
