/*
 * Turns libgit2 failures into Error values, converts object ids to and from 40-digit text, and
 * ties libgit2's global init and shutdown to the lifetime of a Library object whose constructor
 * also applies the fsync setting. set_fsync keeps the last setting in an atomic flag, so
 * fsync_enabled reports it without asking libgit2.
 */
#include "git/handles.hpp"

#include <fmt/format.h>

#include <atomic>

namespace tarno::git {
namespace {

std::atomic<bool> g_fsync{true};

}  // namespace

Error git_failure(int rc, std::string_view context) {
  const git_error* last = git_error_last();
  Error error(last != nullptr && last->message != nullptr ? std::string(last->message)
                                                          : fmt::format("libgit2 error {}", rc));
  if (context.empty()) return error;
  return std::move(error).context(std::string(context));
}

Result<Oid> Oid::parse(std::string_view hex) {
  // The length is checked first because git_oid_fromstrn also accepts a shorter prefix and would
  // pad it with zeros.
  if (hex.size() != GIT_OID_HEXSZ)
    return Error(fmt::format("'{}' is not a 40-digit object id", hex));
  git_oid raw;
  if (int rc = git_oid_fromstrn(&raw, hex.data(), hex.size()); rc < 0) return git_failure(rc);
  return Oid(raw);
}

std::string Oid::hex() const {
  // One byte more than the digits, since git_oid_tostr writes a terminating NUL that the returned
  // string leaves out.
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &raw_);
  return std::string(buf, GIT_OID_HEXSZ);
}

bool Oid::is_zero() const { return git_oid_is_zero(&raw_) != 0; }

Library::Library(bool fsync) {
  git_libgit2_init();
  set_fsync(fsync);
}

Library::~Library() { git_libgit2_shutdown(); }

void set_fsync(bool on) {
  g_fsync = on;
  git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, on ? 1 : 0);
}

bool fsync_enabled() { return g_fsync; }

}  // namespace tarno::git
