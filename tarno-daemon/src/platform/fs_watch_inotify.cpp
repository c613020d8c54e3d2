#include "platform/fs_watch.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/inotify.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tarno::platform {
namespace {

constexpr std::uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR;

}  // namespace

Result<FsWatch> FsWatch::create() {
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return posix_error("Failed to create an inotify instance", errno);
  return FsWatch(Fd(fd));
}

Result<std::size_t> FsWatch::add_tree(const std::filesystem::path& root) {
  // A root added again (its folder made anew) keeps its index; its folders
  // are watched afresh.
  auto known = std::find(roots_.begin(), roots_.end(), root);
  std::size_t index = static_cast<std::size_t>(known - roots_.begin());
  if (known == roots_.end()) roots_.push_back(root);
  TARNO_TRY(watch_folder_tree(root, index));
  return index;
}

// Walks with an explicit stack: trees can be deep, and symlinked folders are
// not followed (a project is watched where it lies).
Result<void> FsWatch::watch_folder_tree(const std::filesystem::path& folder, std::size_t root) {
  std::vector<std::filesystem::path> pending{folder};
  bool first = true;
  while (!pending.empty()) {
    std::filesystem::path current = std::move(pending.back());
    pending.pop_back();
    int wd = ::inotify_add_watch(fd_.get(), current.c_str(), kFolderMask);
    if (wd < 0) {
      int err = errno;
      // The root must be watchable; a subfolder may vanish or be unreadable.
      if (first) return posix_error(fmt::format("Failed to watch '{}'", current.string()), err);
      spdlog::debug("Subfolder not watched path={} error={}", current.string(), std::strerror(err));
      continue;
    }
    first = false;
    watches_[wd] = Watched{current, root};
    std::error_code ec;
    for (std::filesystem::directory_iterator it(current, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) pending.push_back(it->path());
    }
  }
  return success();
}

std::vector<FsEvent> FsWatch::read_events() {
  std::vector<FsEvent> events;
  alignas(inotify_event) std::array<char, 64 * 1024> buffer;
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n <= 0) break;  // EAGAIN: nothing more waiting
    for (ssize_t offset = 0; offset < n;) {
      auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        spdlog::warn("File watcher queue overflowed — some saves may be missed");
        continue;
      }
      if (event->mask & IN_IGNORED) {
        watches_.erase(event->wd);
        continue;
      }
      auto found = watches_.find(event->wd);
      if (found == watches_.end() || event->len == 0) continue;
      std::filesystem::path path = found->second.folder / event->name;
      std::size_t root = found->second.root;
      if (event->mask & IN_ISDIR) {
        // A folder created or moved in: watch it (re-adding a known folder
        // returns its old descriptor, which then gets its new path).
        if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
          if (auto r = watch_folder_tree(path, root); !r)
            spdlog::debug("New folder not watched path={} error={}", path.string(),
                          r.error().message());
        }
        continue;
      }
      if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) events.push_back(FsEvent{path, root});
    }
  }
  return events;
}

}  // namespace tarno::platform
