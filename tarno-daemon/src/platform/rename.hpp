#pragma once
// Renaming that never replaces: a song or project name that turns up at the
// destination meanwhile is left alone, and a file put in place of another
// keeps the other one. No state; safe from any thread.

#include <filesystem>

namespace tarno::platform {

enum class RenameOutcome { Moved, Taken, Failed };

// Renames `from` to `to` unless something (a dangling link included) is at
// `to`. File systems without RENAME_NOREPLACE get a check first, which only
// the caller's own lock keeps race-free. On Failed, `err` holds the errno.
RenameOutcome rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                                int& err);

enum class SwapOutcome { Swapped, Placed, Failed };

// Puts the file `incoming` in place of `target` (both in one folder). When
// something is at `target`, the two names are exchanged in one step
// (RENAME_EXCHANGE): what `target` held is then at `incoming`'s name, whole,
// and a process still writing into it goes on writing there (Swapped). With
// nothing at `target`, `incoming` is renamed there without replacing what may
// turn up meanwhile (Placed). File systems without the exchange get a hard
// link of the old file first: it keeps a file written in place, not one that
// another process renames over `target` in that instant. On Failed, `err`
// holds the errno and `incoming` is where it was, except where the link road
// failed at its last step: then the new file is in place and the old one at
// `incoming` + ".aside".
SwapOutcome swap_into_place(const std::filesystem::path& incoming,
                            const std::filesystem::path& target, int& err);

}  // namespace tarno::platform
