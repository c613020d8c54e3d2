#pragma once
// Owning handles over libgit2, object ids as values, the libgit2 error as an
// Error, and the process-wide library guard. Everything under git/ builds on
// these; handles are adopted the moment libgit2 hands them out.

#include <git2.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tarno::git {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

using RepoPtr = std::unique_ptr<git_repository, FreeWith<git_repository_free>>;
using RefPtr = std::unique_ptr<git_reference, FreeWith<git_reference_free>>;
using RefIterPtr = std::unique_ptr<git_reference_iterator, FreeWith<git_reference_iterator_free>>;
using BranchIterPtr = std::unique_ptr<git_branch_iterator, FreeWith<git_branch_iterator_free>>;
using ObjectPtr = std::unique_ptr<git_object, FreeWith<git_object_free>>;
using CommitPtr = std::unique_ptr<git_commit, FreeWith<git_commit_free>>;
using TreePtr = std::unique_ptr<git_tree, FreeWith<git_tree_free>>;
using TreeEntryPtr = std::unique_ptr<git_tree_entry, FreeWith<git_tree_entry_free>>;
using TreeBuilderPtr = std::unique_ptr<git_treebuilder, FreeWith<git_treebuilder_free>>;
using BlobPtr = std::unique_ptr<git_blob, FreeWith<git_blob_free>>;
using TagPtr = std::unique_ptr<git_tag, FreeWith<git_tag_free>>;
using IndexPtr = std::unique_ptr<git_index, FreeWith<git_index_free>>;
using SignaturePtr = std::unique_ptr<git_signature, FreeWith<git_signature_free>>;
using RevwalkPtr = std::unique_ptr<git_revwalk, FreeWith<git_revwalk_free>>;
using StatusListPtr = std::unique_ptr<git_status_list, FreeWith<git_status_list_free>>;
using OdbPtr = std::unique_ptr<git_odb, FreeWith<git_odb_free>>;
using OdbStreamPtr = std::unique_ptr<git_odb_stream, FreeWith<git_odb_stream_free>>;
using ConfigPtr = std::unique_ptr<git_config, FreeWith<git_config_free>>;
using ReflogPtr = std::unique_ptr<git_reflog, FreeWith<git_reflog_free>>;

// The error for a failed libgit2 call: libgit2's own message (read at once, as
// the next call on this thread overwrites it) under the given context. An
// empty context gives libgit2's message alone.
Error git_failure(int rc, std::string_view context = {});

// A 20-byte object id; as text always 40 lower-case hexadecimal digits.
class Oid {
 public:
  Oid() = default;
  explicit Oid(const git_oid& raw) : raw_(raw) {}

  // Exactly 40 hexadecimal digits (either case), else an error.
  static Result<Oid> parse(std::string_view hex);

  const git_oid& raw() const { return raw_; }
  std::string hex() const;
  bool is_zero() const;

  bool operator==(const Oid& other) const { return git_oid_equal(&raw_, &other.raw_) != 0; }
  bool operator<(const Oid& other) const { return git_oid_cmp(&raw_, &other.raw_) < 0; }

 private:
  git_oid raw_{};
};

// Sets up libgit2 for the process and turns on fsync of everything written
// under .git, so a power cut right after a commit cannot leave an empty
// object or a torn branch file. Create one in main (tests: one per binary)
// before any other call; not a static object.
class Library {
 public:
  explicit Library(bool fsync = true);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

// Process-wide switch of libgit2's fsync of .git (objects, references, index).
// On by default through Library; off only to measure what it costs.
void set_fsync(bool on);
bool fsync_enabled();

}  // namespace tarno::git

template <>
struct std::hash<tarno::git::Oid> {
  std::size_t operator()(const tarno::git::Oid& oid) const noexcept {
    std::size_t h = 0;
    for (std::size_t i = 0; i < sizeof(std::size_t); ++i) h = (h << 8) | oid.raw().id[i];
    return h;
  }
};
