#pragma once
// Moving a deleted song out of the way without destroying it: into the
// user's Trash (the freedesktop.org trash on Linux) or into a folder of our
// own. Called by song delete under the project's lock; no state of its own,
// safe from any thread.

#include <chrono>
#include <filesystem>

#include "error.hpp"
#include "platform/rename.hpp"

namespace tarno::platform {

// The user's Trash: $XDG_DATA_HOME/Trash, else <home>/.local/share/Trash.
// Not created here.
Result<std::filesystem::path> user_trash_dir();

// Moves `file` into the Trash at `trash_dir` (its files/ and info/ folders are
// created, mode 0700, when missing) under its own name, or a numbered variant
// when that name is taken, and records where it came from in
// info/<name>.trashinfo. The info file is written first, so the Trash never
// holds a file it cannot restore. Never copies: a file on another file system
// fails. Returns the file's new path.
Result<std::filesystem::path> move_to_trash(
    const std::filesystem::path& file, const std::filesystem::path& trash_dir,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// move_to_trash into user_trash_dir().
Result<std::filesystem::path> move_to_user_trash(const std::filesystem::path& file);

// Moves a file that move_to_trash or move_into_folder moved back to
// `original`, never replacing what is there now (Taken: it stays where it
// is), and drops its info entry when it has one.
RenameOutcome take_back(const std::filesystem::path& moved, const std::filesystem::path& original,
                        int& err);

// Renames `file` into `folder` (which must exist) under its own name, or a
// numbered variant when that name is taken, so an earlier file is never
// replaced. Returns the file's new path.
Result<std::filesystem::path> move_into_folder(const std::filesystem::path& file,
                                               const std::filesystem::path& folder);

}  // namespace tarno::platform
