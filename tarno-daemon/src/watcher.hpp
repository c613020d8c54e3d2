#pragma once
// The file watcher: notices every save of a song file below the registered
// project folders and hands it to the save pipeline through a bounded queue.
// start() is called by start-up (or for the first project init registers);
// the watcher runs on a thread of its own, and add() may be called from any.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "error.hpp"
#include "platform/wakeup.hpp"
#include "threads/bounded_queue.hpp"

namespace tarno::watcher {

struct AlsSaveEvent {
  std::filesystem::path path;
  bool operator==(const AlsSaveEvent&) const = default;
};

using SaveQueue = threads::BoundedQueue<AlsSaveEvent>;
inline constexpr std::size_t kSaveQueueCapacity = 64;

// Whether a written file below a watched folder is a song save: extension
// "als" in any letter case, and no folder below the watched one named "backup"
// (any case, where Live keeps its backups) or exactly ".git". Folders above
// the watched one do not count: a project may live under a folder named Backup.
bool is_als_save(const std::filesystem::path& watched_folder, const std::filesystem::path& path);

// Holds each path back until it has been quiet for the debounce time, so the
// writes of one save arrive as one event. Time is passed in, for tests.
class Debouncer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Debouncer(std::chrono::milliseconds quiet) : quiet_(quiet) {}

  void note(const std::filesystem::path& path, Clock::time_point now);
  // The paths quiet since `now - quiet`, in the order they were first noted.
  std::vector<std::filesystem::path> take_due(Clock::time_point now);
  // When the next path becomes due, if any is pending.
  std::optional<Clock::time_point> next_due() const;

 private:
  struct Pending {
    std::filesystem::path path;
    Clock::time_point last;
  };
  std::chrono::milliseconds quiet_;
  std::vector<Pending> pending_;
};

// What the watcher's thread works on (watcher.cpp), shared with the handle.
struct WatchLoop;

// The running watcher. Destroying it stops the thread and closes the queue.
class Watcher {
 public:
  Watcher(std::jthread thread, std::shared_ptr<WatchLoop> loop);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches one more folder tree from now on, as start() does each of its.
  Result<void> add(const std::filesystem::path& folder);

 private:
  std::shared_ptr<WatchLoop> loop_;
  std::jthread thread_;
};

struct Started {
  std::unique_ptr<Watcher> handle;
  std::shared_ptr<SaveQueue> queue;  // the save pipeline pops from it
};

// Watches every folder of the list recursively. A folder that does not exist
// is skipped with a warning; one that cannot be watched fails the start.
Result<Started> start(const std::vector<std::filesystem::path>& folders,
                      std::chrono::milliseconds debounce);

}  // namespace tarno::watcher
