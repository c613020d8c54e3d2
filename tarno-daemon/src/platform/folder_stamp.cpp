/*
 * Builds a stamp from binary records of stat fields, hashed per file or per folder, and keeps the
 * newest modification or change time for settled. stamp_folder walks with a stack of (path, inode)
 * pairs, so the order of the folders and of the readdir entries both shape the digest. Each folder
 * record starts with that folder's inode. The same walk sums the sizes of non-folders and notes
 * any `.git` found below the top.
 */
#include "platform/folder_stamp.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::platform {
namespace {

namespace fs = std::filesystem;

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Appends the value's in-memory bytes, so records depend on the host's type sizes and byte order.
template <class T>
void append_value(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// One entry's identity: its name, then what lstat or stat said of it.
void append_entry(std::string& out, Stamp& stamp, std::string_view name, const struct stat& info) {
  out.append(name).push_back('\0');
  append_value(out, info.st_dev);
  append_value(out, info.st_ino);
  append_value(out, info.st_mode);
  append_value(out, info.st_size);
  const std::int64_t modified = nanoseconds(info.st_mtim);
  const std::int64_t changed = nanoseconds(info.st_ctim);
  append_value(out, modified);
  append_value(out, changed);
  stamp.newest_ns = std::max({stamp.newest_ns, modified, changed});
}

// Records a failure as the name, a NUL, '!' and the errno, so ENOENT and EACCES hash differently
// from each other and from a file that exists.
void append_failure(std::string& out, std::string_view name, int error) {
  out.append(name).push_back('\0');
  out.append("!");
  append_value(out, error);
}

struct CloseDir {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

}  // namespace

void stamp_file(Stamp& stamp, const fs::path& path) {
  std::string record;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0)
    append_entry(record, stamp, path.native(), info);
  else
    append_failure(record, path.native(), errno);
  stamp.hasher.update(record);
}

FolderWalk stamp_folder(Stamp& stamp, const fs::path& root) {
  FolderWalk walk;
  stamp_file(stamp, root);
  // Each folder's entries follow its inode, which places them in the tree.
  std::vector<std::pair<fs::path, ino_t>> pending;
  struct stat top {};
  if (::stat(root.c_str(), &top) == 0 && S_ISDIR(top.st_mode)) pending.emplace_back(root, top.st_ino);
  std::string record;
  while (!pending.empty()) {
    auto [folder, inode] = std::move(pending.back());
    pending.pop_back();
    record.clear();
    append_value(record, inode);
    const int nofollow = folder == root ? 0 : O_NOFOLLOW;  // the top may be a link
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
    std::unique_ptr<DIR, CloseDir> dir(fd >= 0 ? ::fdopendir(fd) : nullptr);
    // A folder that cannot be opened, for example one removed or replaced after it was listed, is
    // hashed as its inode plus an empty-named failure record.
    if (!dir) {
      const int failure = errno;  // close may overwrite it
      if (fd >= 0) ::close(fd);
      append_failure(record, "", failure);
      stamp.hasher.update(record);
      continue;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name == ".git") {
        // Once set, this stays true. The root's own `.git` is skipped without setting it.
        walk.nested_repo = walk.nested_repo || folder != root;
        continue;
      }
      struct stat info {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        append_failure(record, name, errno);
        continue;
      }
      append_entry(record, stamp, name, info);
      // Entries come from lstat, so a link adds its own size and is never pushed. Subfolders go
      // onto the stack instead of being recursed into.
      if (S_ISDIR(info.st_mode))
        pending.emplace_back(folder / name, info.st_ino);
      else if (info.st_size > 0)
        walk.size_bytes += static_cast<std::uint64_t>(info.st_size);
    }
    stamp.hasher.update(record);
  }
  return walk;
}

bool settled(const Stamp& stamp, std::chrono::system_clock::time_point now) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  // With now at 100 s and kSettleTime at 3 s, a newest time of 97 s is settled and 97.5 s is not.
  return stamp.newest_ns <= since_epoch.count() - std::chrono::nanoseconds(kSettleTime).count();
}

}  // namespace tarno::platform
