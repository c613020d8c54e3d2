#include "handlers/song_write.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "config.hpp"
#include "digest/digest.hpp"
#include "git/git.hpp"
#include "handlers/song_files.hpp"
#include "handlers/write_journal.hpp"
#include "parsers/ableton.hpp"
#include "pipeline.hpp"
#include "platform/fd.hpp"
#include "platform/regular_file.hpp"
#include "platform/rename.hpp"
#include "platform/trash.hpp"
#include "scopes.hpp"
#include "songs.hpp"

namespace tarno::handlers {
namespace {

namespace fs = std::filesystem;

// Each put-back can bring out one more save made meanwhile; a musician does
// not save that fast, so this many rounds never run out in practice.
constexpr int kMaxSettleRounds = 8;
// Song names up to this many bytes show in the name of the new file beside.
constexpr std::size_t kNamedScratchLimit = 160;
// Names taken by files left from earlier runs are skipped, up to a bound.
constexpr int kMaxScratchAttempts = 1000;

thread_local std::function<void(detail::WriteStep, const fs::path&)> t_write_hook;

std::string_view step_name(detail::WriteStep at) {
  switch (at) {
    case detail::WriteStep::Committed: return "committed";
    case detail::WriteStep::Begin: return "begin";
    case detail::WriteStep::BeforeSwap: return "before-swap";
    case detail::WriteStep::AfterSwap: return "after-swap";
  }
  return {};
}

void step(detail::WriteStep at, const fs::path& song) {
  if (t_write_hook) t_write_hook(at, song);
  const char* stop_at = std::getenv(detail::kStopAtVariable);
  if (stop_at != nullptr && step_name(at) == stop_at) {
    spdlog::warn("Stopping at a write step as asked step={} path={}", stop_at, song.string());
    ::raise(SIGSTOP);
  }
}

// A new file beside the song holding `bytes`, synced: once swapped in, a crash
// leaves the old set or the new one, never half of one. Its name is hidden and
// ends in no ".als", so the watcher never takes it for a save, and it is never
// one that is there already (a file left by a crash may hold someone's work).
Result<fs::path> write_beside(const fs::path& song, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  // A long song name would make the new name too long for the folder.
  const std::string name = song.filename().string();
  const std::string shown = name.size() <= kNamedScratchLimit ? name : std::string("song");
  for (int attempt = 0;; ++attempt) {
    const fs::path scratch =
        song.parent_path() / fmt::format(".{}.tarno-write-{}-{}", shown, ::getpid(), counter++);
    platform::Fd fd(::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) {
      if (errno == EEXIST && attempt < kMaxScratchAttempts) continue;
      return posix_error(fmt::format("Cannot create '{}'", scratch.string()), errno);
    }
    auto written = platform::write_all(fd.get(), bytes);
    if (written && ::fsync(fd.get()) != 0) written = posix_error("fsync", errno);
    if (!written) {
      ::unlink(scratch.c_str());
      return std::move(written).error().context(fmt::format("Cannot write '{}'", scratch.string()));
    }
    return scratch;
  }
}

// So the swap itself survives a crash; some file systems cannot sync a folder.
void sync_folder(const fs::path& folder) {
  platform::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

bool path_taken(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Commits a save found in a song's place onto the song's branch, as the
// pipeline would have. A failure is logged only: the save is on disk again,
// and the watcher event of its put-back brings it to the pipeline once more.
std::optional<std::string> commit_found_save(DaemonState& state, const OpenProject& p,
                                             const fs::path& song, std::string_view bytes) {
  parsers::ableton::ReadBuffers buffers;
  auto branch = pipeline::record_save(state, p.config, p.repo, song, bytes, buffers);
  if (!branch) {
    spdlog::error("A save found under a daemon write could not be committed: {} path={}",
                  branch.error().message(), song.string());
    return std::nullopt;
  }
  spdlog::warn("A save made during a daemon write was kept and committed branch={} path={}",
               *branch, song.string());
  return std::move(*branch);
}

// A save made meanwhile keeps the song's place, and the commit the write
// carried comes off its branch before the save is committed there: the save
// then sits on what it was made from, and what the commit brought is offered
// again rather than hidden under the save.
void take_back(const OpenProject& p, const std::optional<CarriedCommit>& carried) {
  if (!carried) return;
  if (auto taken = git::take_back_tip(p.repo, carried->branch, carried->parent); !taken)
    spdlog::error("A commit a save gave way to stays on its branch: {} branch={}",
                  taken.error().message(), carried->branch);
}

// What a swap took out of `song`, now at `scratch`: the daemon's own bytes or
// bytes the history holds are dropped; a save the history lacks goes back in
// place and is committed, and what that brings out is settled the same way.
Result<SongWrite> settle(DaemonState& state, const OpenProject& p, const fs::path& song,
                         const fs::path& scratch, std::string_view written,
                         const std::optional<CarriedCommit>& carried) {
  SongWrite result;
  std::vector<digest::Sha256> put_back;
  for (int round = 0; round < kMaxSettleRounds; ++round) {
    auto out = platform::read_regular_file(scratch, platform::Links::Refuse);
    if (!out) {
      if (round > 0) {  // what a put-back brought out is no file: it stays beside
        spdlog::error("What a daemon write took out is left beside the song path={}",
                      scratch.string());
        return result;
      }
      // Not a file the daemon can look into: it goes back, and nothing is written.
      int err = 0;
      if (platform::swap_into_place(scratch, song, err) == platform::SwapOutcome::Swapped)
        ::unlink(scratch.c_str());
      return std::move(out).error().context(fmt::format(
          "Cannot check what was in place of '{}' — nothing was written", song.string()));
    }
    const std::string_view bytes = *out;
    if (bytes == written) {
      ::unlink(scratch.c_str());
      return result;
    }
    auto recorded = git::blob_recorded(p.repo, bytes);
    if (recorded && *recorded) {
      ::unlink(scratch.c_str());
      return result;
    }
    const digest::Sha256 id = digest::sha256(bytes);
    if (std::find(put_back.begin(), put_back.end(), id) != put_back.end()) {
      // Put back once, taken out again by a newer save, and still not in the
      // history: it stays beside the song rather than be dropped.
      spdlog::error("A save made during a daemon write is kept beside the song path={}",
                    scratch.string());
      return result;
    }
    put_back.push_back(id);
    int err = 0;
    const platform::SwapOutcome back = platform::swap_into_place(scratch, song, err);
    if (back == platform::SwapOutcome::Failed)
      return posix_error(fmt::format("Cannot put the save of '{}' made meanwhile back in place; "
                                     "it is at '{}'",
                                     song.string(), scratch.string()),
                         err);
    if (round == 0) take_back(p, carried);
    if (auto branch = commit_found_save(state, p, song, bytes))
      result.kept_on = *branch;
    else if (!result.kept_on)
      result.kept_on = std::string();
    if (back == platform::SwapOutcome::Placed) return result;
  }
  spdlog::error(
      "Saves kept arriving during a daemon write; the last one taken out is beside the "
      "song path={}",
      scratch.string());
  return result;
}

}  // namespace

namespace {

// The write itself, once noted: swapped in whole, and what came out settled.
Result<SongWrite> put_in_place(DaemonState& state, const OpenProject& p, std::string_view file,
                               std::string_view bytes, const std::optional<CarriedCommit>& carried) {
  const fs::path song = p.folder / file;
  TARNO_TRY_ASSIGN(scratch, write_beside(song, bytes));
  const ContentDigest written = digest::sha256(bytes);
  state.suppress_writes(song, written);
  step(detail::WriteStep::BeforeSwap, song);
  int err = 0;
  const platform::SwapOutcome swapped = platform::swap_into_place(scratch, song, err);
  if (swapped == platform::SwapOutcome::Failed) {
    ::unlink(scratch.c_str());
    state.withdraw_write(song, written);
    return posix_error(fmt::format("Failed to write {}", song.string()), err);
  }
  sync_folder(p.folder);
  step(detail::WriteStep::AfterSwap, song);
  SongWrite result;
  if (swapped == platform::SwapOutcome::Swapped) {
    TARNO_TRY_ASSIGN(settled, settle(state, p, song, scratch, bytes, carried));
    result = std::move(settled);
  }
  if (result.kept_on) {
    state.withdraw_write(song, written);  // the daemon's file is not on disk
    return result;
  }
  pipeline::invalidate_ast_cache(p.config.name, file);
  return result;
}

// The write of `bytes` as `note` describes it (its blob filled in here).
Result<SongWrite> write_noted(DaemonState& state, const OpenProject& p, std::string_view file,
                              std::string_view bytes, PendingWrite note) {
  TARNO_TRY(songs::check_song_file_name(file));
  const fs::path song = p.folder / file;
  step(detail::WriteStep::Begin, song);
  // A folder (or anything else that is no file) in the song's place stays.
  struct stat st {};
  if (::stat(song.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return Error(fmt::format("'{}' is not a file", song.string()));
  // Noted first: a crash from here on is finished at the next start.
  TARNO_TRY_ASSIGN(blob, git::blob_id(bytes));
  note.blob = blob;
  TARNO_TRY(note_pending_write(p.config.name, file, note).context("Cannot note the write"));
  auto result = put_in_place(state, p, file, bytes, note.carries);
  // The write of a commit that stays noted when it fails: the next start puts
  // the commit on disk, rather than take the older file for a save on top.
  const bool finish_later = !result && note.carries;
  if (!finish_later && (!result || result->kept_on || !note.variation))
    drop_pending_writes(p.config.name, {std::string(file)});
  return result;
}

Result<SongWrite> remove_carrying(DaemonState& state, const OpenProject& p, std::string_view file,
                                  Unrecorded unrecorded, const std::optional<CarriedCommit>& carried);

}  // namespace

Result<SongWrite> write_song(DaemonState& state, const OpenProject& p, std::string_view file,
                             std::string_view bytes, const std::optional<std::string>& variation) {
  return write_noted(state, p, file, bytes, PendingWrite{.blob = std::nullopt, .variation = variation, .whole_song = false, .carries = std::nullopt});
}

Result<SongWrite> commit_and_write(DaemonState& state, const OpenProject& p, std::string_view branch,
                                   std::string_view file,
                                   const std::optional<std::string_view>& bytes,
                                   const std::function<Result<git::Oid>()>& commit) {
  TARNO_TRY(songs::check_song_file_name(file));
  TARNO_TRY_ASSIGN(parent, git::find_branch(p.repo, branch));
  if (!parent) return Error(fmt::format("No variation '{}' to commit onto", branch));
  PendingWrite note{.blob = std::nullopt,
                    .variation = std::nullopt,
                    .whole_song = false,
                    .carries = CarriedCommit{.branch = std::string(branch), .parent = *parent}};
  if (bytes) {
    TARNO_TRY_ASSIGN(blob, git::blob_id(*bytes));
    note.blob = blob;
  }
  // Noted before the commit: a crash leaves the commit unmade, or made and
  // then put on disk at the next start, never on the branch under an older file.
  TARNO_TRY(note_pending_write(p.config.name, file, note).context("Cannot note the write"));
  auto committed = commit();
  if (!committed) {
    drop_pending_writes(p.config.name, {std::string(file)});
    return std::move(committed).error();
  }
  step(detail::WriteStep::Committed, p.folder / file);
  if (bytes) return write_noted(state, p, file, *bytes, std::move(note));
  auto removed = remove_carrying(state, p, file, Unrecorded::BringBack, note.carries);
  if (removed) drop_pending_writes(p.config.name, {std::string(file)});
  return removed;
}

Result<SongWrite> write_song_from_branch(DaemonState& state, const OpenProject& p,
                                         std::string_view branch, std::string_view file,
                                         const std::optional<std::string>& variation) {
  TARNO_TRY_ASSIGN(bytes, git::read_file_from_branch(p.repo, branch, file));
  return write_song(state, p, file, bytes, variation);
}

Result<SongWrite> remove_song(DaemonState& state, const OpenProject& p, std::string_view file,
                              Unrecorded unrecorded) {
  return remove_carrying(state, p, file, unrecorded, std::nullopt);
}

namespace {

Result<SongWrite> remove_carrying(DaemonState& state, const OpenProject& p, std::string_view file,
                                  Unrecorded unrecorded, const std::optional<CarriedCommit>& carried) {
  TARNO_TRY(songs::check_song_file_name(file));
  const fs::path song = p.folder / file;
  step(detail::WriteStep::Begin, song);
  if (!path_taken(song)) return SongWrite{};
  state.suppress_writes(song, std::nullopt);
  step(detail::WriteStep::BeforeSwap, song);
  // A rename takes the file whole, a save still being written into it included.
  auto trashed = tracks::move_to_trash(song);
  if (!trashed) {
    state.withdraw_write(song, std::nullopt);
    return std::move(trashed).error();
  }
  step(detail::WriteStep::AfterSwap, song);
  pipeline::invalidate_ast_cache(p.config.name, file);
  auto out = platform::read_regular_file(*trashed, platform::Links::Refuse);
  if (!out) return SongWrite{};  // no set: nothing the history could lack
  const std::string_view bytes = *out;
  if (auto recorded = git::blob_recorded(p.repo, bytes); recorded && *recorded) return SongWrite{};
  if (unrecorded == Unrecorded::LeaveInTrash) {
    spdlog::warn("The removed song held a save its history lacks; it is in the Trash path={}",
                 trashed->string());
    return SongWrite{};
  }

  // It comes back, unless a newer file is in place by now.
  state.withdraw_write(song, std::nullopt);
  int err = 0;
  if (platform::take_back(*trashed, song, err) == platform::RenameOutcome::Failed)
    spdlog::error("A save made during a removal stays in the Trash: {} path={}", std::strerror(err),
                  trashed->string());
  take_back(p, carried);
  SongWrite result;
  result.kept_on = commit_found_save(state, p, song, bytes).value_or(std::string());
  return result;
}

}  // namespace

Result<bool> record_unrecorded_save(DaemonState& state, const OpenProject& p,
                                    std::string_view file) {
  TARNO_TRY(songs::check_song_file_name(file));
  const fs::path song = p.folder / file;
  if (!path_taken(song)) return false;
  // Read in pieces, never whole: a song file may be of any size.
  TARNO_TRY_ASSIGN(opened, platform::open_regular_file(song, platform::Links::Refuse));
  TARNO_TRY_ASSIGN(id, git::file_blob_id(opened));
  TARNO_TRY_ASSIGN(recorded, git::blob_exists(p.repo, id));
  if (recorded) return false;
  parsers::ableton::ReadBuffers buffers;
  TARNO_TRY_ASSIGN(branch, pipeline::record_file_save(state, p.config, p.repo, song, opened, buffers));
  spdlog::info("Recorded a save not yet committed before rewriting the song branch={} path={}",
               branch, song.string());
  return true;
}

namespace {

constexpr std::string_view kScratchMark = ".tarno-write-";

// The song a file written beside it by write_beside belongs to: ".<song>.tarno-write-<pid>-<n>"
// gives <song>; none for any other name. A long song name was written as "song".
std::optional<std::string> scratch_song(std::string_view name) {
  const std::size_t mark = name.rfind(kScratchMark);
  if (!name.starts_with('.') || mark == std::string_view::npos || mark < 2) return std::nullopt;
  const std::string_view tail = name.substr(mark + kScratchMark.size());
  const std::size_t dash = tail.find('-');
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (dash == std::string_view::npos || !digits(tail.substr(0, dash)) || !digits(tail.substr(dash + 1)))
    return std::nullopt;
  return std::string(name.substr(1, mark - 1));
}

// Whether the bytes are ones the history holds.
bool recorded(git_repository& repo, std::string_view bytes) {
  auto found = git::blob_recorded(repo, bytes);
  return found && *found;
}

// A file a cut-short write left beside a song: the daemon's own bytes (whole,
// or cut short and no set) go; a save the history lacks goes back in the
// song's place, unless the song holds such a save too.
void settle_left_beside(const OpenProject& p, const fs::path& scratch, const std::string& song_name) {
  auto bytes = platform::read_regular_file(scratch, platform::Links::Refuse);
  if (!bytes) return;
  parsers::ableton::ReadBuffers buffers;
  if (recorded(p.repo, *bytes) || !parsers::ableton::parse_bytes(*bytes, buffers)) {
    ::unlink(scratch.c_str());
    spdlog::info("Removed what a write cut short left beside a song path={}", scratch.string());
    return;
  }
  const fs::path song = p.folder / song_name;
  if (!songs::check_song_file_name(song_name) || song_name == "song") {
    spdlog::error("A save a write cut short took out stays beside the songs path={}", scratch.string());
    return;
  }
  auto on_disk = platform::read_regular_file(song, platform::Links::Refuse);
  if (path_taken(song) && !(on_disk && recorded(p.repo, *on_disk))) {
    spdlog::error("A save a write cut short took out stays beside the song path={}", scratch.string());
    return;
  }
  int err = 0;
  if (platform::swap_into_place(scratch, song, err) == platform::SwapOutcome::Failed) {
    spdlog::error("A save a write cut short took out stays beside the song: {} path={}",
                  std::strerror(err), scratch.string());
    return;
  }
  ::unlink(scratch.c_str());  // what the swap took out is the history's, if anything
  spdlog::warn("A save a write cut short took out is back in place path={}", song.string());
}

// Whether the commit a noted write follows was made and is still its
// branch's tip: the tip moved on from the commit's parent and holds the song
// as the write was to leave it (no entry, for a removal).
bool carried_commit_stands(const OpenProject& p, const std::string& file, const PendingWrite& write) {
  auto tip = git::find_branch(p.repo, write.carries->branch);
  if (!tip || !*tip || **tip == write.carries->parent) return false;
  auto entry = git::find_entry_blob(p.repo, write.carries->branch, file);
  return entry && *entry == write.blob;
}

// A save the musician made while the daemon was down, after the commit a
// write carries and before its file was in place: the save keeps the song's
// place, and the commit comes off its branch, as when the save lands during
// the write, so the catch-up commits the save on what it was made from and
// what the commit brought is offered again. Always false: the write is not done.
bool give_way(const OpenProject& p, const std::string& file, const PendingWrite& write) {
  spdlog::warn("A save made while the daemon was down keeps its place; the commit it would have "
               "buried comes off branch={} file={}",
               write.carries->branch, file);
  take_back(p, write.carries);
  return false;
}

// One noted write: true when it is done, or was done now; false where the song
// holds a save the history lacks, which keeps its place.
bool finish_write(DaemonState& state, const OpenProject& p, const std::string& file,
                  const PendingWrite& write) {
  const fs::path song = p.folder / file;
  if (write.carries && !carried_commit_stands(p, file, write)) return true;  // nothing to carry
  if (write.carries && !write.blob) {  // the commit removed the song: a save the history lacks stays
    if (path_taken(song)) {
      auto bytes = platform::read_regular_file(song, platform::Links::Refuse);
      if (!bytes) return false;
      if (!recorded(p.repo, *bytes)) return give_way(p, file, write);
    }
    auto removed = remove_song(state, p, file, Unrecorded::BringBack);
    if (!removed)
      spdlog::error("A removal cut short cannot be finished: {} file={}", removed.error().message(), file);
    return removed && !removed->kept_on;
  }
  if (!write.blob) {  // the file was going: whatever it holds, the Trash keeps it
    auto removed = remove_song(state, p, file, Unrecorded::LeaveInTrash);
    if (!removed)
      spdlog::error("A removal cut short cannot be finished: {} file={}", removed.error().message(), file);
    return static_cast<bool>(removed);
  }
  if (path_taken(song)) {
    auto bytes = platform::read_regular_file(song, platform::Links::Refuse);
    if (!bytes) return false;
    if (auto id = git::blob_id(*bytes); id && *id == *write.blob) return true;
    if (!recorded(p.repo, *bytes)) return write.carries ? give_way(p, file, write) : false;
  }
  auto bytes = git::read_blob(p.repo, *write.blob);
  if (!bytes) {
    spdlog::error("A write cut short cannot be finished: {} file={}", bytes.error().message(), file);
    return false;
  }
  auto written = write_song(state, p, file, *bytes, write.variation);
  if (!written || written->kept_on) {
    if (!written)
      spdlog::error("A write cut short cannot be finished: {} file={}", written.error().message(), file);
    return false;
  }
  spdlog::warn("Finished a write a crash cut short file={}", file);
  return true;
}

}  // namespace

void finish_cut_short_writes(DaemonState& state, const config::RepoConfig& project) {
  auto lock = state.repo_lock(project.name);
  std::scoped_lock guard(*lock);
  auto folder = config::expand_tilde(project.path);
  if (!folder) return;
  auto repo = git::open_repo(*folder);
  if (!repo) return;
  const OpenProject p{project, *folder, **repo};

  std::error_code ec;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto song = scratch_song(it->path().filename().string()))
      settle_left_beside(p, it->path(), *song);
  }

  auto writes = load_pending_writes(project.name);
  if (!writes) {
    spdlog::error("Writes a crash cut short are not finished: {} repo={}", writes.error().message(),
                  project.name);
    return;
  }
  if (writes->empty()) return;
  auto scope = scopes::ScopeState::load(project.name);
  bool moved = false;
  for (const auto& [file, write] : *writes) {
    if (!songs::check_song_file_name(file)) continue;
    if (!finish_write(state, p, file, write) || !scope) continue;
    if (write.whole_song) {
      tracks::drop_song_history(p.repo, *scope, file);
      moved = true;
      continue;
    }
    if (!write.variation) continue;
    auto exists = git::branch_exists(p.repo, *write.variation);
    if (!exists || !*exists) continue;
    scope->set_file_branch(file, *write.variation);
    moved = true;
  }
  if (moved) {
    if (auto saved = scope->save(project.name); !saved) {
      spdlog::error("Songs a cut-short write moved stay where they were: {} repo={}",
                    saved.error().message(), project.name);
      return;  // the journal stays for the next start
    }
  }
  if (auto cleared = save_pending_writes(project.name, {}); !cleared)
    spdlog::warn("Write journal left as it was: {} repo={}", cleared.error().message(), project.name);
}

std::string kept_save_text(std::string_view file, std::string_view doing, const SongWrite& write) {
  const std::string variation = songs::short_variation(write.kept_on.value_or(std::string()));
  if (variation.empty())
    return fmt::format("'{}' was saved while {} — that save is kept on disk", file, doing);
  return fmt::format("'{}' was saved while {} — that save is kept on '{}'", file, doing, variation);
}

namespace detail {
void set_write_hook(std::function<void(WriteStep, const std::filesystem::path&)> hook) {
  t_write_hook = std::move(hook);
}
}  // namespace detail

}  // namespace tarno::handlers
