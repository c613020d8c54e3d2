// Blobs written into the object store and read back in pieces, so that a
// file of any size passes through without being held whole.
#include "git/blobs.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>

#include "git/detail.hpp"
#include "git/git.hpp"

namespace tarno::git {
namespace {

// Large enough to keep the calls few, small enough to stay in cache while a
// piece is hashed and deflated.
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::string_view kTornRead = "the file changed while it was read";

Result<OdbPtr> object_store(git_repository& repo) {
  git_odb* raw = nullptr;
  if (int rc = git_repository_odb(&raw, &repo); rc < 0) return git_failure(rc);
  return OdbPtr(raw);
}

}  // namespace

Result<BlobWriter> BlobWriter::open(git_repository& repo, std::uint64_t size) {
  TARNO_TRY_ASSIGN(odb, object_store(repo));
  git_odb_stream* raw = nullptr;
  if (int rc = git_odb_open_wstream(&raw, odb.get(), static_cast<git_object_size_t>(size), GIT_OBJECT_BLOB);
      rc < 0)
    return git_failure(rc);
  return BlobWriter(std::move(odb), OdbStreamPtr(raw), size);
}

Result<void> BlobWriter::write(std::string_view piece) {
  // The size is declared up front; a file rewritten meanwhile is a torn read.
  if (piece.size() > size_ - written_) return Error(std::string(kTornRead));
  written_ += piece.size();
  if (int rc = git_odb_stream_write(stream_.get(), piece.data(), piece.size()); rc < 0)
    return git_failure(rc);
  return success();
}

Result<Oid> BlobWriter::finish() {
  if (written_ != size_) return Error(std::string(kTornRead));
  git_oid id;
  if (int rc = git_odb_stream_finalize_write(&id, stream_.get()); rc < 0) return git_failure(rc);
  return Oid(id);
}

Result<Oid> write_file_blob(git_repository& repo, const std::filesystem::path& path,
                            const platform::RegularFile& file,
                            const std::function<void(std::string_view)>& seen) {
  const auto read_error = [&](Error e) {
    return std::move(e).context(fmt::format("Failed to read {}", path.string()));
  };
  TARNO_TRY_ASSIGN(writer, BlobWriter::open(repo, file.size));
  bool torn = false;
  Result<void> stored = success();
  auto read = platform::read_pieces(file, kPiece, [&](std::string_view piece) {
    torn = piece.size() > file.size - writer.written();
    if (torn) return false;
    stored = writer.write(piece);
    if (stored && seen) seen(piece);
    return stored.ok();
  });
  if (!read) return read_error(std::move(read).error());
  if (torn) return read_error(Error(std::string(kTornRead)));
  TARNO_TRY(std::move(stored));
  auto blob = writer.finish();
  if (!blob && writer.written() != file.size) return read_error(std::move(blob).error());
  return blob;
}

Result<void> read_blob_pieces(git_repository& repo, const Oid& blob,
                              const std::function<bool(std::string_view)>& take) {
  TARNO_TRY_ASSIGN(odb, object_store(repo));
  git_odb_stream* raw = nullptr;
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  // Only loose objects stream; anything else is read whole.
  if (git_odb_open_rstream(&raw, &size, &type, odb.get(), &blob.raw()) < 0) {
    git_error_clear();
    TARNO_TRY_ASSIGN(bytes, detail::read_blob(repo, blob.raw()));
    (void)take(bytes);
    return success();
  }
  OdbStreamPtr stream(raw);
  if (type != GIT_OBJECT_BLOB) return Error(fmt::format("{} is not a blob", blob.hex()));
  auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  for (;;) {
    const int got = git_odb_stream_read(stream.get(), buffer.get(), kPiece);
    if (got < 0) return git_failure(got);
    if (got == 0 || !take(std::string_view(buffer.get(), static_cast<std::size_t>(got)))) return success();
  }
}

Result<Oid> file_blob_id(const platform::RegularFile& file) {
  // A blob's id is the SHA-1 of its header and its bytes, as git hashes them.
  std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return Error("SHA-1 unavailable");
  const std::string header = fmt::format("blob {}", file.size) + '\0';
  EVP_DigestUpdate(ctx.get(), header.data(), header.size());
  std::uint64_t total = 0;
  TARNO_TRY(platform::rewind(file));
  TARNO_TRY(platform::read_pieces(file, kPiece, [&](std::string_view piece) {
    total += piece.size();
    EVP_DigestUpdate(ctx.get(), piece.data(), piece.size());
    return total <= file.size;
  }));
  TARNO_TRY(platform::rewind(file));
  if (total != file.size) return Error(std::string(kTornRead));
  git_oid id;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), id.id, &length) != 1 || length != GIT_OID_RAWSZ)
    return Error("SHA-1 unavailable");
  return Oid(id);
}

Result<bool> blob_exists(git_repository& repo, const Oid& blob) {
  TARNO_TRY_ASSIGN(odb, object_store(repo));
  return git_odb_exists(odb.get(), &blob.raw()) == 1;
}

Result<std::string> blob_head(git_repository& repo, const Oid& blob, std::size_t count) {
  std::string head;
  TARNO_TRY(read_blob_pieces(repo, blob, [&](std::string_view piece) {
    head.append(piece.substr(0, count - head.size()));
    return head.size() < count;
  }));
  return head;
}

}  // namespace tarno::git
