/*
 * Wraps single libgit2 calls so that each returns a Result, adopts its out-handle into an owning
 * pointer at once, and turns a negative return code into an Error through git_failure.
 * use_fast_odb builds a new object store from a pack backend, a loose backend at a low zlib level,
 * and any alternates listed under the objects folder. It then installs that store on the
 * repository. git.cpp calls it straight after opening or creating a repository, before any object
 * is written.
 */
#include "git/detail.hpp"
#include "utf8.hpp"

#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace tarno::git::detail {
namespace {

// zlib level of loose objects: the fastest real deflate (git's own default
// for loose objects). Level 0 is no choice: libgit2 then skips zlib
// altogether and writes objects no git can read.
constexpr int kLooseCompression = 1;

// libgit2's own priorities: packs are searched before loose objects.
constexpr int kPackPriority = 2;
constexpr int kLoosePriority = 1;

// libgit2 owns a backend only once it has been added, so on failure it is freed here and on
// success it must not be freed again.
Result<void> add_backend(git_odb& odb, git_odb_backend* backend, int priority) {
  if (int rc = git_odb_add_backend(&odb, backend, priority); rc < 0) {
    Error error = git_failure(rc, "Failed to set up the object store");
    backend->free(backend);
    return error;
  }
  return success();
}

}  // namespace

Result<void> use_fast_odb(git_repository& repo) {
  // The common dir is the shared git folder (the main repository's, for a linked work tree).
  // libgit2 returns it with a trailing slash, so "objects" is appended without a separator.
  const std::string objects = std::string(git_repository_commondir(&repo)) + "objects";
  git_odb* raw_odb = nullptr;
  if (int rc = git_odb_new(&raw_odb); rc < 0)
    return git_failure(rc, "Failed to set up the object store");
  // The store is owned from here on, so every early return below releases it.
  OdbPtr odb(raw_odb);

  git_odb_backend* pack = nullptr;
  if (int rc = git_odb_backend_pack(&pack, objects.c_str()); rc < 0)
    return git_failure(rc, "Failed to set up the object store");
  TARNO_TRY(add_backend(*odb, pack, kPackPriority));

  git_odb_backend* loose = nullptr;
  // The fsync flag follows the daemon's setting. The two zeros leave directory and file modes at
  // libgit2's defaults.
  if (int rc = git_odb_backend_loose(&loose, objects.c_str(), kLooseCompression,
                                     fsync_enabled() ? 1 : 0, 0, 0);
      rc < 0)
    return git_failure(rc, "Failed to set up the object store");
  TARNO_TRY(add_backend(*odb, loose, kLoosePriority));

  // Keep objects borrowed from other repositories (clone --shared/--reference)
  // readable, as libgit2's own store would.
  std::ifstream alternates(objects + "/info/alternates");
  // Each line of the alternates file names one objects folder. A relative one is joined to this
  // objects folder, so "../../other/.git/objects" becomes objects + "/../../other/.git/objects". A
  // missing file leaves the stream failed, and the loop never runs.
  for (std::string line; std::getline(alternates, line);) {
    if (line.empty() || line.front() == '#') continue;
    const std::string dir = line.front() == '/' ? line : objects + "/" + line;
    if (int rc = git_odb_add_disk_alternate(odb.get(), dir.c_str()); rc < 0)
      return git_failure(rc, "Failed to set up the object store");
  }

  // The repository takes its own reference to the store.
  if (int rc = git_repository_set_odb(&repo, odb.get()); rc < 0)
    return git_failure(rc, "Failed to set up the object store");
  return success();
}

Result<RefPtr> lookup_ref(git_repository& repo, const std::string& name) {
  git_reference* raw = nullptr;
  if (int rc = git_reference_lookup(&raw, &repo, name.c_str()); rc < 0) return git_failure(rc);
  return RefPtr(raw);
}

Result<CommitPtr> peel_to_commit(git_reference& ref) {
  git_object* raw = nullptr;
  if (int rc = git_reference_peel(&raw, &ref, GIT_OBJECT_COMMIT); rc < 0) return git_failure(rc);
  // Peeled to GIT_OBJECT_COMMIT, the object is a commit, so the handle is adopted as one.
  return CommitPtr(reinterpret_cast<git_commit*>(raw));
}

Result<CommitPtr> lookup_commit(git_repository& repo, const git_oid& id) {
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, &repo, &id); rc < 0) return git_failure(rc);
  return CommitPtr(raw);
}

Result<TreePtr> commit_tree(const git_commit& commit) {
  git_tree* raw = nullptr;
  if (int rc = git_commit_tree(&raw, &commit); rc < 0) return git_failure(rc);
  return TreePtr(raw);
}

Result<TreePtr> lookup_tree(git_repository& repo, const git_oid& id) {
  git_tree* raw = nullptr;
  if (int rc = git_tree_lookup(&raw, &repo, &id); rc < 0) return git_failure(rc);
  return TreePtr(raw);
}

Result<Oid> write_blob(git_repository& repo, std::string_view bytes) {
  git_oid id;
  if (int rc = git_blob_create_from_buffer(&id, &repo, bytes.data(), bytes.size()); rc < 0)
    return git_failure(rc);
  return Oid(id);
}

Result<std::string> read_blob(git_repository& repo, const git_oid& id) {
  git_blob* raw = nullptr;
  if (int rc = git_blob_lookup(&raw, &repo, &id); rc < 0) return git_failure(rc);
  BlobPtr blob(raw);
  // The bytes are copied out before the blob handle is freed at return. An empty blob gives an
  // empty string.
  const auto* data = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  return std::string(data, static_cast<std::size_t>(git_blob_rawsize(blob.get())));
}

Result<std::filesystem::path> workdir(git_repository& repo) {
  const char* dir = git_repository_workdir(&repo);
  if (dir == nullptr) return Error("Bare repo not supported");
  return std::filesystem::path(dir);
}

}  // namespace tarno::git::detail
