#include "platform/rename.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tarno::platform {

RenameOutcome rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                                int& err) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return RenameOutcome::Moved;
  err = errno;
  if (err == EEXIST) return RenameOutcome::Taken;
  if (err != EINVAL && err != ENOSYS) return RenameOutcome::Failed;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return RenameOutcome::Taken;
  if (::rename(from.c_str(), to.c_str()) == 0) return RenameOutcome::Moved;
  err = errno;
  return RenameOutcome::Failed;
}

namespace {

// A second name beside `path` for the link-and-rename road.
std::filesystem::path aside_of(const std::filesystem::path& path) {
  std::filesystem::path aside = path;
  aside += ".aside";
  return aside;
}

SwapOutcome swap_by_link(const std::filesystem::path& incoming, const std::filesystem::path& target,
                         int& err) {
  const std::filesystem::path aside = aside_of(incoming);
  if (::link(target.c_str(), aside.c_str()) != 0) {
    err = errno;
    return SwapOutcome::Failed;
  }
  if (::rename(incoming.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(aside.c_str());  // a second name of the file still in place
    return SwapOutcome::Failed;
  }
  if (::rename(aside.c_str(), incoming.c_str()) != 0) {
    // The old file is kept under the aside name; that is where it stays.
    err = errno;
    return SwapOutcome::Failed;
  }
  return SwapOutcome::Swapped;
}

}  // namespace

SwapOutcome swap_into_place(const std::filesystem::path& incoming,
                            const std::filesystem::path& target, int& err) {
  // A file can come and go at `target` between the tries; a few rounds settle it.
  for (int round = 0; round < 8; ++round) {
    if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
      return SwapOutcome::Swapped;
    err = errno;
    if (err == EINVAL || err == ENOSYS) {
      struct stat st {};
      if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) {
          err = errno;
          return SwapOutcome::Failed;
        }
        switch (rename_no_replace(incoming, target, err)) {
          case RenameOutcome::Moved: return SwapOutcome::Placed;
          case RenameOutcome::Taken: continue;
          case RenameOutcome::Failed: return SwapOutcome::Failed;
        }
      }
      return swap_by_link(incoming, target, err);
    }
    if (err != ENOENT) return SwapOutcome::Failed;
    // Nothing at target (or incoming is gone: then the rename fails as well).
    switch (rename_no_replace(incoming, target, err)) {
      case RenameOutcome::Moved: return SwapOutcome::Placed;
      case RenameOutcome::Taken: continue;
      case RenameOutcome::Failed: return SwapOutcome::Failed;
    }
  }
  err = EAGAIN;
  return SwapOutcome::Failed;
}

}  // namespace tarno::platform
