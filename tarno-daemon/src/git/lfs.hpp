#pragma once
// The two fixed dot-files every project repository gets when it is created:
// `.gitattributes` (als and lfs drivers) and `.gitignore` (Live's cache,
// backups, rendered exports, temp files, Finder litter). Called by
// git::init_repo under the project's lock.

#include <filesystem>
#include <string_view>

#include "error.hpp"

namespace tarno::git::lfs {

inline constexpr std::string_view kGitattributes =
    "*.als filter=als diff=als\n"
    "*.wav filter=lfs diff=lfs merge=lfs -text\n"
    "*.aif filter=lfs diff=lfs merge=lfs -text\n"
    "*.aiff filter=lfs diff=lfs merge=lfs -text\n"
    "*.mp3 filter=lfs diff=lfs merge=lfs -text\n"
    "*.flac filter=lfs diff=lfs merge=lfs -text\n"
    "*.ogg filter=lfs diff=lfs merge=lfs -text\n";

// The export patterns carry no leading "/" on purpose: existing repositories
// were set up with them, and they match at every depth.
inline constexpr std::string_view kGitignore =
    "# Ableton cache\n"
    "*.asd\n"
    "Backup/\n"
    "*.als.bak\n"
    "\n"
    "# Rendered exports (in project root)\n"
    "*.wav\n"
    "*.mp3\n"
    "*.aiff\n"
    "*.flac\n"
    "\n"
    "# Ableton tmp\n"
    "AbletonTmp-*\n"
    "\n"
    "# OS\n"
    ".DS_Store\n";

// Writes `.gitattributes` into the repository's top folder, replacing any file
// of that name. Fails with "Failed to write .gitattributes: <reason>".
Result<void> write_gitattributes(const std::filesystem::path& repo_dir);

// Writes `.gitignore` into the repository's top folder, replacing any file of
// that name. Fails with "Failed to write .gitignore: <reason>".
Result<void> write_tarnoignore(const std::filesystem::path& repo_dir);

}  // namespace tarno::git::lfs
