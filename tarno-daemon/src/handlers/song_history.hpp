#pragma once
// What a song's commits are to the musician: saves (and what the musician did
// with them: merges, restores, reverts) against the daemon's bookkeeping
// (renames), and the commit that registered the folder, which is part of a
// song's history only when it holds that song's file. The graph and the
// project status count and date a song by these.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "git/git.hpp"
#include "scopes.hpp"

namespace tarno::handlers::tracks {

enum class CommitRole {
  save,         // a save from Live
  action,       // a merge, restore or revert the musician asked for
  bookkeeping,  // a rename: the song's state as it was, under a new name
  init,         // the folder as registered
};

// Commits are read in part (git::CommitHead): their roles show in their
// messages' start, and a walk never reads a message whole.
CommitRole commit_role(const git::CommitHead& commit);

// The names a song's file has had in its history: its own, then those it had
// before its renames.
std::vector<std::string> song_file_names(const scopes::ScopeState& scope, std::string_view file);

// Whether the commit's tree holds one of `names` (the song's file name and
// the names it had before) at the top of the folder.
bool holds_song_file(git_repository& repo, const git::CommitHead& commit,
                     const std::vector<std::string>& names);

// The first parent of a commit, read in part; none at the root or when it
// cannot be read.
std::optional<git::CommitHead> first_parent(git_repository& repo, const git::CommitHead& commit);

struct SaveTime {
  std::int64_t time = 0;
  bool registration = false;  // the registering commit's: the song was tracked, never saved
};
// The time of the newest save on the first-parent history from `tip`,
// bookkeeping and the musician's actions passed over; the registering commit's
// time when it holds the song and no save comes before it; none when nothing
// within `cap` commits qualifies.
std::optional<SaveTime> newest_save_time(git_repository& repo, const git::CommitHead& tip,
                                         const std::vector<std::string>& names, std::size_t cap);

// The newest commit on the first-parent history from `tip` that is no
// bookkeeping: what the song's latest change is diffed from. None when
// renames alone fill `cap` commits.
std::optional<std::string> newest_change(git_repository& repo, const git::CommitHead& tip, std::size_t cap);

// The message of the commit a song-version restore makes.
std::string restore_message(std::string_view version);

// The version a restore on the first-parent history from `tip` brought back,
// as its message names it, when that restore comes within `cap` commits and
// before any of the `versioned` commits: the song holds that version's state
// and the saves on top of it build on it. None otherwise.
std::optional<std::string> restored_version(git_repository& repo, const git::CommitHead& tip,
                                            const std::set<git::Oid>& versioned, std::size_t cap);

}  // namespace tarno::handlers::tracks
