/*
 * Runs one file watcher and one save-pipeline thread, both started by the first watch() that finds
 * a folder and given further folders by later calls, all under mu_. catch_up works on a detached
 * thread from the queue that watch() left, and the watch hook reaches the tracker through a weak
 * pointer.
 */
#include "tracking.hpp"

#include <utility>

#include "handlers/song_write.hpp"
#include "pipeline.hpp"
#include "threads/thread.hpp"

namespace tarno::tracking {

Tracker::Tracker(std::shared_ptr<handlers::DaemonState> state, std::chrono::milliseconds debounce)
    : state_(std::move(state)), debounce_(debounce) {}

Tracker::~Tracker() {
  // A joinable jthread would request stop and join when destroyed; detaching lets the destructor
  // return while the pipeline runs on.
  if (pipeline_.joinable()) pipeline_.detach();
  (void)watcher_.release();
}

Result<void> Tracker::watch(const std::vector<config::RepoConfig>& projects) {
  std::vector<std::filesystem::path> folders;
  for (const auto& project : projects)
    if (auto folder = config::expand_tilde(project.path)) folders.push_back(*folder);
  if (folders.empty()) return success();

  std::scoped_lock lock(mu_);
  if (watcher_) {
    // The first folder that fails returns its error; folders added before it stay watched.
    for (const auto& folder : folders) TARNO_TRY(watcher_->add(folder));
    return success();
  }
  TARNO_TRY_ASSIGN(started, watcher::start(folders, debounce_));
  watcher_ = std::move(started.handle);
  queue_ = std::move(started.queue);
  // The thread holds its own shared_ptr copies of queue and state, so both stay alive for it after
  // the Tracker is gone.
  pipeline_ = threads::start_thread("pipeline", [queue = queue_, state = state_](std::stop_token) {
    pipeline::run(*queue, *state);
  });
  return success();
}

void Tracker::catch_up(std::vector<config::RepoConfig> projects) {
  std::shared_ptr<watcher::SaveQueue> queue;
  {
    std::scoped_lock lock(mu_);
    queue = queue_;
  }
  // No queue means watch() has not started a watcher yet, so there is nothing to queue into.
  if (!queue || projects.empty()) return;
  threads::start_thread("catch-up", [queue, state = state_, projects = std::move(projects)](std::stop_token) {
    // What a crash cut short first, so the saves caught up build on it.
    for (const config::RepoConfig& project : projects) handlers::finish_cut_short_writes(*state, project);
    pipeline::queue_unrecorded_saves(projects, *queue);
  }).detach();
}

std::shared_ptr<Tracker> start_tracking(std::shared_ptr<handlers::DaemonState> state,
                                        std::chrono::milliseconds debounce) {
  auto tracker = std::make_shared<Tracker>(state, debounce);
  // Weak: a hook called after the tracker is gone finds it gone.
  state->set_watch_hook(
      [weak = std::weak_ptr<Tracker>(tracker)](const config::RepoConfig& project) -> Result<void> {
        auto alive = weak.lock();
        if (!alive) return Error("The daemon is stopping");
        TARNO_TRY(alive->watch({project}));
        alive->catch_up({project});
        return success();
      });
  return tracker;
}

}  // namespace tarno::tracking
