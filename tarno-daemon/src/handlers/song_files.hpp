#pragma once
// Whole-song commands: renaming a song (file, branches, tags, scope and prior
// names move together), deleting one (file to the Trash, history dropped) and
// the song's commit graph for the history view. Called by the dispatcher on
// worker threads; rename and delete hold the project's lock, the graph none.

#include <cstddef>
#include <filesystem>

#include "error.hpp"
#include "git/handles.hpp"
#include "handlers/state.hpp"
#include "models/command.hpp"
#include "models/response.hpp"

namespace tarno::handlers::tracks {

// Longest first-parent history the graph measures when choosing its main lane.
inline constexpr std::size_t kGraphDepthCap = 200;

models::Response handle_song_rename(DaemonState& state,
                                    const models::commands::SongRename& command);
models::Response handle_song_delete(DaemonState& state,
                                    const models::commands::SongDelete& command);
models::Response handle_song_graph(DaemonState& state, const models::commands::SongGraph& command);

// Moves a deleted song file away without destroying it: into the user's Trash,
// or into <state directory>/trash when TARNO_DIR is set (tests, sandboxes).
// Returns where the file went.
Result<std::filesystem::path> move_to_trash(const std::filesystem::path& file);

// The number of commits on the first-parent chain from `commit` (itself
// included), at most `cap`. A parent that cannot be read ends the chain.
std::size_t first_parent_depth(const git_commit& commit, std::size_t cap);

}  // namespace tarno::handlers::tracks
