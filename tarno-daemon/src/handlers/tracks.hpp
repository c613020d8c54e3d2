#pragma once
// Songs, their variations and their song versions: the song-level queries
// shared by status, the song graph and the merge engine, and the handlers of
// the variation and song-version commands. Handlers that change a project
// hold its lock for the whole command; the queries take none.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "git/git.hpp"
#include "git/handles.hpp"
#include "handlers/state.hpp"
#include "models/command.hpp"
#include "models/response.hpp"

namespace tarno::handlers::tracks {

// One variation branch of a song and the commit at its tip.
struct SongBranch {
  std::string name;  // full branch name, "song/<slug>/<variation>"
  std::string tip;   // 40 hex digits
  bool operator==(const SongBranch&) const = default;
};

// The variation branches of one song (local branches under "song/<slug>/"),
// sorted by name. Fails when the branches cannot be listed.
Result<std::vector<SongBranch>> song_branches(git_repository& repo, std::string_view file);
// The same, out of a name-sorted listing of more branches (all of "song/").
std::vector<SongBranch> song_branches_among(const std::vector<git::BranchInfo>& branches,
                                            std::string_view file);

// The tip of the local branch `branch` that a merge takes as one of its sides:
// one of the variations of `file` when a song is named, any branch otherwise.
// Revision expressions ("main~1") and tags are never a side. `given` is the
// side as the request named it, quoted in the failure: "Cannot resolve
// '<given>': '<variation>' is not a variation of '<file>'" (or ": no branch of
// that name").
Result<git::Oid> merge_side_tip(git_repository& repo, std::string_view branch,
                                const std::optional<std::string>& file, std::string_view given);

// The bytes of a top-level song file at a revision, also when the song had one
// of its earlier names (most recent first) there. Fails with the error for the
// current name.
Result<std::string> read_song_blob_with_priors(git_repository& repo, std::string_view revision,
                                               std::string_view file,
                                               const std::vector<std::string>& prior_names);

// The same, telling a song that is under none of its names at the revision
// (none) apart from one that cannot be read (an error).
Result<std::optional<std::string>> find_song_blob_with_priors(
    git_repository& repo, std::string_view revision, std::string_view file,
    const std::vector<std::string>& prior_names);

// The newest song version of `file` whose commit is `commit` or one of its
// ancestors; none when there is none or the tags cannot be read.
std::optional<models::SongVersionRef> last_version_for(git_repository& repo, std::string_view file,
                                                       std::string_view commit);
// The same, out of a listing of the project's tags (git::list_tags).
std::optional<models::SongVersionRef> last_version_among(git_repository& repo,
                                                         const std::vector<git::TagEntry>& tags,
                                                         std::string_view file, std::string_view commit);
// last_version_among, and whether every version tag and the whole history
// could be read for it (an answer worth keeping).
struct LastVersion {
  std::optional<models::SongVersionRef> version;
  bool complete = true;
};
LastVersion find_last_version(git_repository& repo, const std::vector<git::TagEntry>& tags,
                              std::string_view file, std::string_view commit);

// ---- Variations -------------------------------------------------------------

models::Response handle_branch_track(DaemonState& state, const models::commands::BranchTrack& command);
models::Response handle_checkout_track(DaemonState& state,
                                       const models::commands::CheckoutTrack& command);
models::Response handle_variation_list(DaemonState& state,
                                       const models::commands::VariationList& command);
models::Response handle_variation_delete(DaemonState& state,
                                         const models::commands::VariationDelete& command);
models::Response handle_variation_rename(DaemonState& state,
                                         const models::commands::VariationRename& command);

// ---- Song versions ----------------------------------------------------------

models::Response handle_song_version_create(DaemonState& state,
                                            const models::commands::SongVersionCreate& command);
models::Response handle_song_version_list(DaemonState& state,
                                          const models::commands::SongVersionList& command);
models::Response handle_song_version_restore(DaemonState& state,
                                             const models::commands::SongVersionRestore& command);
models::Response handle_song_version_delete(DaemonState& state,
                                            const models::commands::SongVersionDelete& command);

}  // namespace tarno::handlers::tracks
