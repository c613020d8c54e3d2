#pragma once
// Branch and tag names of songs: a song (top-level .als file) keeps each
// variation on "song/<slug>/<variation>" and each song version as the tag
// "tarno/song/<slug>/<version>". All pure but ensure_song_namespace, which
// moves an old-style scope entry onto its song branch (under the project lock).

#include <cstddef>
#include <string>
#include <string_view>

#include "error.hpp"
#include "scopes.hpp"

struct git_repository;

namespace tarno::songs {

// The longest file name a folder holds, in bytes.
inline constexpr std::size_t kMaxSongFileName = 255;

// A song file name as commands carry it: one plain top-level name, never a
// way out of the project folder (not empty, no "/", no NUL, not "." or "..").
// Fails with "Invalid song file name: <file>", or "Song file name too long
// (<n> bytes, at most 255)".
Result<void> check_song_file_name(std::string_view file);

// git::sanitize_branch_name of the file name (extension and case kept), or
// "unnamed-" and the 16 hex digits of its FNV-1a 64 hash when nothing is left.
std::string song_slug(std::string_view file);
// "song/<slug>/"
std::string song_prefix(std::string_view file);
// song_prefix + the cleaned variation, or + "main" when the variation cleans to nothing.
std::string variation_ref(std::string_view file, std::string_view variation);
// The variation part of "song/<slug>/<variation>" (everything after the second
// "/"), or the branch unchanged when it is not of that form.
std::string short_variation(std::string_view branch);
// "Invalid variation name: <given> — <why>"
std::string variation_refusal(std::string_view given, std::string_view why);
// A variation argument (`name`, `branch`, `from`, `to`) as a branch name: a
// text beginning with "song/" is a full name, taken only inside this song's own
// prefix; anything else a variation of this song. Fails with
// variation_refusal's text for a name that cleans to nothing or a full name of
// another song.
Result<std::string> resolve_variation(std::string_view file, std::string_view variation);
// "tarno/song/<slug>/"
std::string song_tag_prefix(std::string_view file);
// song_tag_prefix + version, the version taken as is (callers clean it).
std::string song_tag(std::string_view file, std::string_view version);

// Maps `file` onto its "song/<slug>/<variation>" branch when its scope still
// names a branch outside that scheme, creating the branch from the old one (or
// from HEAD's branch) when needed. True when the scope was set; the caller
// saves the scope state. Fails only when the branch cannot be created.
Result<bool> ensure_song_namespace(git_repository& repo, scopes::ScopeState& scopes,
                                   std::string_view file);

}  // namespace tarno::songs
