#pragma once
// Song-level queries shared by the handlers of songs and merges.

#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "git/handles.hpp"

namespace tarno::handlers::tracks {

// The bytes of a top-level song file at a revision, also when the song had one
// of its earlier names (most recent first) there. Fails with the error for the
// current name.
Result<std::string> read_song_blob_with_priors(git_repository& repo, std::string_view revision,
                                               std::string_view file,
                                               const std::vector<std::string>& prior_names);

}  // namespace tarno::handlers::tracks
