#include "handlers/tracks.hpp"

#include "git/git.hpp"

namespace tarno::handlers::tracks {

Result<std::string> read_song_blob_with_priors(git_repository& repo, std::string_view revision,
                                               std::string_view file,
                                               const std::vector<std::string>& prior_names) {
  auto current = git::read_file_at_ref(repo, revision, file);
  if (current) return current;
  for (const auto& prior : prior_names) {
    if (auto earlier = git::read_file_at_ref(repo, revision, prior)) return earlier;
  }
  return current;
}

}  // namespace tarno::handlers::tracks
