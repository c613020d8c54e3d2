#pragma once
// Whole-song commands: renaming a song (file, branches, tags, scope and prior
// names move together), deleting one (file to the Trash, history dropped) and
// the song's commit graph for the history view. Called by the dispatcher on
// worker threads; rename and delete hold the project's lock, the graph none.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "config.hpp"
#include "error.hpp"
#include "git/handles.hpp"
#include "handlers/state.hpp"
#include "models/command.hpp"
#include "models/response.hpp"
#include "scopes.hpp"

namespace tarno::handlers::tracks {

// Longest first-parent history the graph measures when choosing its main lane.
inline constexpr std::size_t kGraphDepthCap = 200;

models::Response handle_song_rename(DaemonState& state,
                                    const models::commands::SongRename& command);
models::Response handle_song_delete(DaemonState& state,
                                    const models::commands::SongDelete& command);
models::Response handle_song_graph(DaemonState& state, const models::commands::SongGraph& command);

// Whether `file` names a song of the project: an entry of its scope state, or
// a set file at the top of `folder` (a regular file itself, never a link, with
// the .als extension). Anything else in the song's place (a folder, a link)
// makes it no song.
bool is_song(const scopes::ScopeState& scope, const std::filesystem::path& folder,
             std::string_view file);

// "Unknown song: <file>" for a name that is no song of the project, checked
// before a song command reads or changes anything: a made-up name would get
// branches of its own, or reach those of a song whose branch names it shares.
// An unreadable scope state counts the songs on disk only.
std::optional<models::Response> refuse_unknown_song(const config::RepoConfig& project,
                                                    std::string_view file);

// A deleted song's history goes: its branches and song versions (unless
// another song's name gives the same branch names, whose history they hold
// too) and its scope entry. The caller saves the scope state.
void drop_song_history(git_repository& repo, scopes::ScopeState& scope, std::string_view file);

// Moves a deleted song file away without destroying it: into the user's Trash,
// or into <state directory>/trash when TARNO_DIR is set (tests, sandboxes).
// Returns where the file went.
Result<std::filesystem::path> move_to_trash(const std::filesystem::path& file);
// Where move_to_trash puts files, for log lines: "the Trash" or, with
// TARNO_DIR set, "the state folder's trash".
std::string_view trash_place();

// The number of commits on the first-parent chain from `commit` (itself
// included), at most `cap`. A parent that cannot be read ends the chain.
std::size_t first_parent_depth(git_repository& repo, const git::CommitHead& commit, std::size_t cap);

}  // namespace tarno::handlers::tracks
