#pragma once
// Commits read in part: the header and the start of the message, so that a
// walk over history never inflates a message of hundreds of MiB whole; and
// references followed to their commit without reading it. Plain functions
// over a repository the caller owns; any thread, one repository per thread.

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "git/handles.hpp"

namespace tarno::git {

// What history walks read of a commit: its header and the start of its
// message. A message may be hundreds of MiB (a set's names, saved before
// they were cut): only its first kMessageHead bytes are read.
inline constexpr std::size_t kMessageHead = 64 * 1024;
struct CommitHead {
  Oid id;
  Oid tree;
  std::vector<Oid> parents;
  std::int64_t time = 0;      // committer time, seconds since the epoch
  std::string message;        // at most kMessageHead bytes; leading line feeds dropped
  bool whole_message = true;  // false when the message goes on past `message`
  // The message's first line, without a carriage return before its end.
  std::string_view first_line() const;
  // The message as a reply gives it: empty when it is not UTF-8; when it goes
  // on past what was read, its start, cut between characters, and "…".
  std::string shown_message() const;
};
// Reads a commit without its whole message: a loose object is inflated only
// as far as needed; a packed one is read whole by libgit2 first.
Result<CommitHead> read_commit_head(git_repository& repo, const Oid& id);
// The id of the commit a reference (or a tag it names) leads to, without
// reading that commit.
Result<Oid> peeled_commit_id(git_reference& ref);
// The same for an object: a commit itself, or the commit tags lead to.
Result<Oid> peeled_commit_id(git_repository& repo, const Oid& object);
// When a local branch was made: the time of its reference log's oldest entry,
// read from that entry's start alone; none when the branch keeps no log.
std::optional<std::int64_t> branch_log_start(git_repository& repo, std::string_view branch);

}  // namespace tarno::git
