/*
 * Moves a file into a freedesktop-style Trash, or into a plain folder, without replacing anything
 * and without copying. For the Trash, each numbered name is claimed by creating
 * info/<name>.trashinfo exclusively; the record is written and synced, and only then is the file
 * renamed to files/<name> with rename_no_replace. A clash at either step drops that record and
 * tries the next number, and a failed move also drops it. take_back reverses either move and
 * removes the matching record when the file sat in a folder named "files".
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config.hpp"
#include "platform/fd.hpp"
#include "platform/rename.hpp"
#include "platform/trash.hpp"

namespace tarno::platform {
namespace fs = std::filesystem;
namespace {

// Enough for any real clash; a bound keeps a broken folder from looping forever.
constexpr int kMaxNameAttempts = 10000;

// "Song.als", then "Song 2.als", "Song 3.als", ...
std::string candidate_name(const fs::path& name, int attempt) {
  // Attempt 1 is the name as it is; later attempts put a space and the number between stem and
  // extension, so "Song.als" at attempt 3 gives "Song 3.als", and "Notes" at attempt 2 gives
  // "Notes 2".
  if (attempt == 1) return name.string();
  const std::string stem = name.stem().string();
  const std::string ext = name.extension().string();
  return fmt::format("{} {}{}", stem, attempt, ext);
}

// Percent-encodes a path for the Path= key; "/" and unreserved bytes stay.
std::string percent_encode(std::string_view path) {
  std::string out;
  // Works byte by byte, so a multi-byte UTF-8 character becomes several groups, and a space (0x20)
  // becomes "%20".
  for (unsigned char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (keep)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string local_date_time(std::chrono::system_clock::time_point now) {
  // DeletionDate is local time with no zone, as YYYY-MM-DDThh:mm:ss: 19 characters, well inside
  // the 32-byte buffer.
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  struct tm local {};
  ::localtime_r(&t, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return std::string(text, n);
}

Error rename_error(const fs::path& file, const fs::path& to, int err) {
  // A move across file systems gets its own message naming the destination folder, since nothing
  // is ever copied.
  if (err == EXDEV)
    return posix_error(fmt::format("Cannot move '{}' to '{}' (not on the same file system; "
                                   "nothing was copied)",
                                   file.string(), to.parent_path().string()),
                       err);
  return posix_error(fmt::format("Cannot move '{}' to '{}'", file.string(), to.string()), err);
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A short write returns the count written; that many bytes are dropped and the rest is written
    // again.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix_error("write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return success();
}

Result<fs::path> absolute_existing(const fs::path& file) {
  struct stat st {};
  // lstat, so a symbolic link, even a dangling one, counts as existing, and the link itself is
  // what gets moved.
  if (::lstat(file.c_str(), &st) != 0)
    return posix_error(fmt::format("Cannot read '{}'", file.string()), errno);
  std::error_code ec;
  // A relative path gets the working directory in front, so Path= records a full location.
  fs::path absolute = fs::absolute(file, ec);
  if (ec) return Error(ec.message()).context(fmt::format("Cannot resolve '{}'", file.string()));
  return absolute;  // not normalised: ".." after a symbolic link is not the folder above
}

}  // namespace

Result<fs::path> user_trash_dir() {
  // The base-directory rules ignore a relative XDG_DATA_HOME.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
    return fs::path(data) / "Trash";
  // Without an absolute XDG_DATA_HOME the home folder decides, and its error is returned as it is.
  TARNO_TRY_ASSIGN(home, config::home_dir());
  return home / ".local" / "share" / "Trash";
}

Result<fs::path> move_to_trash(const fs::path& file, const fs::path& trash_dir,
                               std::chrono::system_clock::time_point now) {
  TARNO_TRY_ASSIGN(source, absolute_existing(file));
  const fs::path files_dir = trash_dir / "files";
  const fs::path info_dir = trash_dir / "info";
  for (const auto& dir : {files_dir, info_dir}) {
    if (auto made = config::create_private_dirs(dir); !made)
      return std::move(made).error().context(fmt::format("Cannot create '{}'", dir.string()));
  }
  // Built once: the record's text is the same for every numbered name tried.
  const std::string info_text = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                                            percent_encode(source.native()), local_date_time(now));

  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    const std::string name = candidate_name(source.filename(), attempt);
    const fs::path info = info_dir / (name + ".trashinfo");
    // The info file claims the name: O_EXCL makes two deleters never share one.
    Fd fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return posix_error(fmt::format("Cannot create '{}'", info.string()), errno);
    }
    auto written = write_all(fd.get(), info_text);
    // Synced before the move, so the record is on disk before the file shows up in files/.
    if (written && ::fsync(fd.get()) != 0) written = posix_error("fsync", errno);
    fd.reset();
    // A failed write or sync removes the partial record, freeing the name again.
    if (!written) {
      ::unlink(info.c_str());
      return std::move(written).error().context(fmt::format("Cannot write '{}'", info.string()));
    }

    const fs::path target = files_dir / name;
    int err = 0;
    // The info name being free does not mean files/<name> is: a file there with no record is
    // refused here.
    switch (rename_no_replace(source, target, err)) {
      case RenameOutcome::Moved:
        return target;
      case RenameOutcome::Taken:
        ::unlink(info.c_str());  // a stray file without info holds this name
        continue;
      case RenameOutcome::Failed:
        ::unlink(info.c_str());
        return rename_error(source, target, err);
    }
  }
  // Reached only after all 10000 names were taken.
  return Error(
      fmt::format("No free name for '{}' in '{}'", source.filename().string(), files_dir.string()));
}

Result<fs::path> move_to_user_trash(const fs::path& file) {
  TARNO_TRY_ASSIGN(trash, user_trash_dir());
  return move_to_trash(file, trash);
}

// The same numbered names as the Trash, but with no record; a missing folder makes the first
// rename fail.
Result<fs::path> move_into_folder(const fs::path& file, const fs::path& folder) {
  TARNO_TRY_ASSIGN(source, absolute_existing(file));
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    const fs::path target = folder / candidate_name(source.filename(), attempt);
    int err = 0;
    switch (rename_no_replace(source, target, err)) {
      case RenameOutcome::Moved:
        return target;
      case RenameOutcome::Taken:
        continue;
      case RenameOutcome::Failed:
        return rename_error(source, target, err);
    }
  }
  return Error(
      fmt::format("No free name for '{}' in '{}'", source.filename().string(), folder.string()));
}

// Taken or Failed leaves the file where it was moved and its record in place.
RenameOutcome take_back(const fs::path& moved, const fs::path& original, int& err) {
  const RenameOutcome outcome = rename_no_replace(moved, original, err);
  if (outcome != RenameOutcome::Moved) return outcome;
  // <trash>/files/<name> has its record at <trash>/info/<name>.trashinfo.
  const fs::path folder = moved.parent_path();
  // The unlink's result is not checked; Moved is returned either way.
  if (folder.filename() == "files") {
    fs::path info = folder.parent_path() / "info" / moved.filename();
    info += ".trashinfo";
    ::unlink(info.c_str());
  }
  return outcome;
}

}  // namespace tarno::platform
