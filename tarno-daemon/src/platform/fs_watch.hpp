#pragma once
// Recursive watching of folder trees, in the watcher's terms: a file was
// written and closed, or renamed into place. Folders created or moved in later
// are watched too. Not thread-safe: the watcher guards it with a mutex.

#include <cstddef>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "platform/fd.hpp"

namespace tarno::platform {

struct FsEvent {
  std::filesystem::path path;  // absolute: the watched root joined with the file's path below it
  std::size_t root = 0;        // index of the root, in the order of add_tree
};

class FsWatch {
 public:
  static Result<FsWatch> create();

  // Watches `root` and every folder below it, present and future. Returns the
  // root's index.
  Result<std::size_t> add_tree(const std::filesystem::path& root);

  // Readable when events are waiting.
  int fd() const { return fd_.get(); }

  const std::filesystem::path& root(std::size_t index) const { return roots_[index]; }

  // Everything waiting now (never blocks): files that were closed after
  // writing or renamed into place. Queue overflows and vanished folders are
  // dropped quietly.
  std::vector<FsEvent> read_events();

 private:
  explicit FsWatch(Fd fd) : fd_(std::move(fd)) {}
  Result<void> watch_folder_tree(const std::filesystem::path& folder, std::size_t root);

  struct Watched {
    std::filesystem::path folder;
    std::size_t root;
  };
  Fd fd_;
  std::vector<std::filesystem::path> roots_;
  std::unordered_map<int, Watched> watches_;
};

}  // namespace tarno::platform
