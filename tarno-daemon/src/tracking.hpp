#pragma once
// Keeps the registered projects' saves committed while the daemon runs: the
// file watcher over their folders and the save pipeline thread behind it.
// Start-up makes the tracker for the projects it loaded; each project that
// init registers later reaches it through DaemonState's watch hook, from a
// connection thread.

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config.hpp"
#include "error.hpp"
#include "handlers/state.hpp"
#include "watcher.hpp"

namespace tarno::tracking {

class Tracker {
 public:
  Tracker(std::shared_ptr<handlers::DaemonState> state, std::chrono::milliseconds debounce);
  // Only on the daemon's way out with an error: the threads are left behind
  // rather than waited for.
  ~Tracker();
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Watches the projects' folders; the first folder starts the watcher and
  // the save pipeline. Fails when the watcher cannot start or a folder
  // cannot be watched.
  Result<void> watch(const std::vector<config::RepoConfig>& projects);
  // On a thread of its own: finishes the writes a crash cut short in these
  // projects, then queues their saves that are not on their branches yet
  // (made while nothing watched them). After watch().
  void catch_up(std::vector<config::RepoConfig> projects);

 private:
  const std::shared_ptr<handlers::DaemonState> state_;
  const std::chrono::milliseconds debounce_;
  std::mutex mu_;
  std::unique_ptr<watcher::Watcher> watcher_;  // guarded by mu_
  std::shared_ptr<watcher::SaveQueue> queue_;  // guarded by mu_
  std::jthread pipeline_;                      // guarded by mu_
};

// A tracker for `state` whose watch hook it is: every project init registers
// is watched and caught up at once.
std::shared_ptr<Tracker> start_tracking(std::shared_ptr<handlers::DaemonState> state,
                                        std::chrono::milliseconds debounce);

}  // namespace tarno::tracking
