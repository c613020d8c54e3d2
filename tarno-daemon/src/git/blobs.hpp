#pragma once
// Blobs written into the object store and read back in pieces, so that a
// file of any size passes through without being held whole. Plain functions
// over a repository the caller owns; any thread, one repository per thread.

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "git/handles.hpp"
#include "platform/regular_file.hpp"

namespace tarno::git {

// Writes one blob, whose size is given up front, into the object store piece
// by piece: a large file never has to be held whole. Belongs to one thread.
class BlobWriter {
 public:
  static Result<BlobWriter> open(git_repository& repo, std::uint64_t size);
  // Fails once the pieces pass the size given.
  Result<void> write(std::string_view piece);
  // The blob's id; fails when the pieces fell short of the size given.
  Result<Oid> finish();
  // How many bytes the pieces so far held.
  std::uint64_t written() const { return written_; }

 private:
  BlobWriter(OdbPtr odb, OdbStreamPtr stream, std::uint64_t size)
      : odb_(std::move(odb)), stream_(std::move(stream)), size_(size) {}
  OdbPtr odb_;
  OdbStreamPtr stream_;
  std::uint64_t size_ = 0;
  std::uint64_t written_ = 0;
};

// Streams an open regular file, from its position to its end, into the object
// store as a blob, handing each piece to `seen` (when given) as it goes. Read
// failures, and a size that changes while the file is read ("the file
// changed while it was read"), carry "Failed to read <path>".
Result<Oid> write_file_blob(git_repository& repo, const std::filesystem::path& path,
                            const platform::RegularFile& file,
                            const std::function<void(std::string_view)>& seen = {});

// Hands a blob's bytes to `take` in pieces until it answers false or the
// bytes end. A loose object is inflated piece by piece and never held whole;
// a packed one is read whole by libgit2 first.
Result<void> read_blob_pieces(git_repository& repo, const Oid& blob,
                              const std::function<bool(std::string_view)>& take);

// The id an open regular file's bytes, from its start, have as a blob, read
// in pieces; the file is left at its start again. Hashes, stores nothing.
Result<Oid> file_blob_id(const platform::RegularFile& file);
// Whether a blob of that id is in the object store.
Result<bool> blob_exists(git_repository& repo, const Oid& blob);

// The first bytes of a blob (up to `count`), read without the rest where the
// store allows.
Result<std::string> blob_head(git_repository& repo, const Oid& blob, std::size_t count);

}  // namespace tarno::git
