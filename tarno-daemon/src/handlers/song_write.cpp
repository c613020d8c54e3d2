#include "handlers/song_write.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "config.hpp"
#include "digest/digest.hpp"
#include "git/git.hpp"
#include "handlers/song_files.hpp"
#include "parsers/ableton.hpp"
#include "pipeline.hpp"
#include "platform/fd.hpp"
#include "platform/regular_file.hpp"
#include "platform/rename.hpp"
#include "platform/trash.hpp"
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

void step(detail::WriteStep at, const fs::path& song) {
  if (t_write_hook) t_write_hook(at, song);
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix_error("write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return success();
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
    auto written = write_all(fd.get(), bytes);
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

// What a swap took out of `song`, now at `scratch`: the daemon's own bytes or
// bytes the history holds are dropped; a save the history lacks goes back in
// place and is committed, and what that brings out is settled the same way.
Result<SongWrite> settle(DaemonState& state, const OpenProject& p, const fs::path& song,
                         const fs::path& scratch, std::string_view written) {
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

Result<SongWrite> write_song(DaemonState& state, const OpenProject& p, std::string_view file,
                             std::string_view bytes) {
  TARNO_TRY(songs::check_song_file_name(file));
  const fs::path song = p.folder / file;
  step(detail::WriteStep::Begin, song);
  // A folder (or anything else that is no file) in the song's place stays.
  struct stat st {};
  if (::stat(song.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return Error(fmt::format("'{}' is not a file", song.string()));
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
    TARNO_TRY_ASSIGN(settled, settle(state, p, song, scratch, bytes));
    result = std::move(settled);
  }
  if (result.kept_on) {
    state.withdraw_write(song, written);  // the daemon's file is not on disk
    return result;
  }
  pipeline::invalidate_ast_cache(p.config.name, file);
  return result;
}

Result<SongWrite> write_song_from_branch(DaemonState& state, const OpenProject& p,
                                         std::string_view branch, std::string_view file) {
  TARNO_TRY_ASSIGN(bytes, git::read_file_from_branch(p.repo, branch, file));
  return write_song(state, p, file, bytes);
}

Result<SongWrite> remove_song(DaemonState& state, const OpenProject& p, std::string_view file,
                              Unrecorded unrecorded) {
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
  SongWrite result;
  result.kept_on = commit_found_save(state, p, song, bytes).value_or(std::string());
  return result;
}

Result<bool> record_unrecorded_save(DaemonState& state, const OpenProject& p,
                                    std::string_view file) {
  TARNO_TRY(songs::check_song_file_name(file));
  const fs::path song = p.folder / file;
  if (!path_taken(song)) return false;
  TARNO_TRY_ASSIGN(bytes, platform::read_regular_file(song, platform::Links::Refuse));
  TARNO_TRY_ASSIGN(recorded, git::blob_recorded(p.repo, bytes));
  if (recorded) return false;
  parsers::ableton::ReadBuffers buffers;
  TARNO_TRY_ASSIGN(branch, pipeline::record_save(state, p.config, p.repo, song, bytes, buffers));
  spdlog::info("Recorded a save not yet committed before rewriting the song branch={} path={}",
               branch, song.string());
  return true;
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
