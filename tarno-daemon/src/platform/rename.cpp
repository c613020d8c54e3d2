#include "platform/rename.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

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

}  // namespace tarno::platform
