#pragma once
// Pure naming rules of the git store: cleaning user text into a branch-name
// component, and the three ways of telling an `.als` file by its name. No
// repository access; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tarno::git {

// Joins white-space runs with "-", drops control characters and * : ? [ \ ^ ~,
// turns ".." and "@{" into "-", and trims "-", "." and "/" from both ends.
// Fails with "'<text>' has no characters usable in a branch name" when nothing
// (or only "@") remains. Git's remaining ref rules are left to git itself.
Result<std::string> sanitize_branch_name(std::string_view text);

// What keeps a cleaned name (sanitize_branch_name's result, or a name taken
// as it is) from naming a variation or a version, in the musician's words:
// "a name cannot end in \".lock\"". None when git would take it as the last
// part of a reference and every part between "/" fits a file name.
std::optional<std::string> name_fault(std::string_view name);

// A song file name as its branches hold it: sanitize_branch_name of it, or
// "unnamed-<16 hex digits>" (FNV-1a of its bytes) when nothing usable is left.
// The app shares this rule to tell a variation's short name.
std::string song_branch_slug(std::string_view file);

// The text without Unicode white space (the White_Space property) at either end.
std::string trim_white_space(std::string_view text);

// Whether the text holds a control character (U+0000 to U+001F, U+007F to U+009F).
bool has_control_character(std::string_view text);

// The three .als rules differ on purpose; each keeps what its caller relied on.

// Discovery of song files on disk: a stem and the extension "als" in any ASCII
// case (Song.ALS yes; .als, Song.als.bak no).
bool has_als_extension(std::string_view file_name);

// Changed files in a status listing: the lower-cased name ends with ".als"
// (".als" itself counts).
bool is_changed_als_name(std::string_view file_name);

// Song blobs in a commit's tree: longer than 3 bytes and ending in exactly
// ".als" or ".ALS" (Song.Als does not count).
bool is_als_blob_name(std::string_view file_name);

}  // namespace tarno::git
