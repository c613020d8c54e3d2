#pragma once
// Every write of the daemon into a song file of a project folder: variation
// switches, song version and album restores, reverts, merge write-backs, and
// the removals of resolve and song delete. None of them destroys bytes the
// history lacks: the new file is swapped in whole, what came out is looked at,
// and a save the musician made meanwhile goes back in place and is committed
// on top. Called by handlers on worker threads, under the project's lock.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "git/handles.hpp"
#include "handlers/dispatch.hpp"
#include "handlers/state.hpp"

namespace tarno::handlers {

// What a write left in the project folder.
struct SongWrite {
  // Set when a save the history lacked was in the file's place: it is on disk
  // again, committed as a save onto this branch, and the write did not stay.
  std::optional<std::string> kept_on;
};

// Puts `bytes` in place of the song file `file` (a plain top-level name) as
// the daemon's own write: noted in the write journal, entered into the
// self-write list, swapped in whole through a synced sibling, the song's model
// cache dropped. Fails, with the file on disk as it was, when the new file
// cannot be noted, written or swapped in. With `variation` (the write moves
// the song there) a write that stays is left in the journal: the caller drops
// it once the scope state names the variation.
Result<SongWrite> write_song(DaemonState& state, const OpenProject& project, std::string_view file,
                             std::string_view bytes,
                             const std::optional<std::string>& variation = std::nullopt);
// write_song with the song's bytes at the tip of the local branch `branch`.
Result<SongWrite> write_song_from_branch(DaemonState& state, const OpenProject& project,
                                         std::string_view branch, std::string_view file,
                                         const std::optional<std::string>& variation = std::nullopt);
// Commits onto `branch` (`commit` makes the commit) and puts what it holds of
// the song on disk: `bytes`, or with none the file goes to the Trash. Noted in
// the write journal before the commit, so after a crash the commit is either
// unmade or made and put on disk at the next start. Fails, with nothing
// committed, when it cannot be noted or the commit fails; a failed write after
// the commit is left for the next start. A save made meanwhile keeps the
// song's place and `kept_on` is set: the commit is taken off the branch
// before the save is committed there, so what it brought is offered again.
Result<SongWrite> commit_and_write(DaemonState& state, const OpenProject& project,
                                   std::string_view branch, std::string_view file,
                                   const std::optional<std::string_view>& bytes,
                                   const std::function<Result<git::Oid>()>& commit);

// What becomes of a save the history lacks that a removal takes to the Trash.
enum class Unrecorded {
  BringBack,    // the song lives on (a resolution removed it): back in place, committed
  LeaveInTrash  // the whole song goes (song delete): the Trash keeps it
};
// Moves the song file to the Trash as the daemon's own removal; nothing to do
// when there is no file.
Result<SongWrite> remove_song(DaemonState& state, const OpenProject& project, std::string_view file,
                              Unrecorded unrecorded);

// Before a command replaces a song file: a save on disk that the history
// lacks (the pipeline has not taken it yet) is committed now, onto the song's
// branch, so the command builds on it. True when one was.
Result<bool> record_unrecorded_save(DaemonState& state, const OpenProject& project,
                                    std::string_view file);

// At the start of tracking a project, before its saves are caught up: what a
// crash cut short is finished. A file a write left beside a song goes (the
// daemon's own bytes) or back in the song's place (a save the history lacks,
// then committed by the catch-up); each noted write is done where the song
// holds bytes the history has, and its song moved to its variation; a song
// holding a save the history lacks keeps it and its variation. Takes the
// project's lock; failures are logged.
void finish_cut_short_writes(DaemonState& state, const config::RepoConfig& project);

// "'<file>' was saved while <doing> — that save is kept on '<variation>'":
// the reply text of a command whose write gave way to the musician's save.
std::string kept_save_text(std::string_view file, std::string_view doing, const SongWrite& write);

namespace detail {
// The moments of one write, for tests that save over it at each of them.
enum class WriteStep {
  Committed,   // the commit a write carries is made, nothing written yet
  Begin,       // nothing written yet
  BeforeSwap,  // the new file is ready beside the song, not in place
  AfterSwap,   // the new file is in place (or the song in the Trash), unchecked
};
// Called at each step with the song's path; per thread, empty removes it.
void set_write_hook(std::function<void(WriteStep, const std::filesystem::path&)> hook);
// A daemon started with TARNO_STOP_AT naming a step ("committed", "begin",
// "before-swap", "after-swap") stops itself (SIGSTOP) there, so that a test
// can kill the process at that very moment.
inline constexpr const char* kStopAtVariable = "TARNO_STOP_AT";
}  // namespace detail

}  // namespace tarno::handlers
