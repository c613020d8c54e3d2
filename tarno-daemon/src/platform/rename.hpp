#pragma once
// Renaming that never replaces: a song or project name that turns up at the
// destination meanwhile is left alone. No state; safe from any thread.

#include <filesystem>

namespace tarno::platform {

enum class RenameOutcome { Moved, Taken, Failed };

// Renames `from` to `to` unless something (a dangling link included) is at
// `to`. File systems without RENAME_NOREPLACE get a check first, which only
// the caller's own lock keeps race-free. On Failed, `err` holds the errno.
RenameOutcome rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                                int& err);

}  // namespace tarno::platform
