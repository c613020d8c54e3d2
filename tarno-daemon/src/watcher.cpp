/*
 * Watches project folders for saved .als files and feeds their paths, debounced, into a bounded
 * queue. start creates the queue, the FsWatch and the Wakeup, registers each folder, and starts a
 * thread running run_loop on a WatchLoop shared with the returned Watcher. run_loop polls the
 * watch and wakeup descriptors, notes matching events in the Debouncer, and pushes paths that have
 * gone quiet. The destructor requests stop, closes the queue and signals the wakeup, so the thread
 * leaves both poll and a blocked push.
 */
#include "watcher.hpp"

#include <poll.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "platform/fs_watch.hpp"
#include "platform/wakeup.hpp"
#include "threads/thread.hpp"

namespace tarno::watcher {
namespace {

// The four-iterator std::equal also compares lengths; only ASCII letters are folded, so "ALS"
// matches "als" but other bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// A folder that does not exist is no failure: it may be created later, and
// the daemon's other projects are watched all the same.
Result<void> watch_tree(platform::FsWatch& fs, const std::filesystem::path& folder) {
  std::error_code ec;
  // A failure reading the folder's status is treated like a missing folder and skipped.
  if (!std::filesystem::exists(std::filesystem::status(folder, ec)) || ec) {
    spdlog::warn("Watch path does not exist — skipping path={}", folder.string());
    return success();
  }
  spdlog::info("Watching directory path={}", folder.string());
  // Unlike a missing folder, a failure to watch an existing one is returned to the caller.
  TARNO_TRY(fs.add_tree(folder));
  return success();
}

}  // namespace

// Shared by the Watcher and the thread's lambda, so it lives until both have let go.
struct WatchLoop {
  WatchLoop(platform::FsWatch f, platform::Wakeup w, std::shared_ptr<SaveQueue> q,
            std::chrono::milliseconds debounce)
      : fs(std::move(f)), wakeup(std::move(w)), queue(std::move(q)), debouncer(debounce) {}

  std::mutex mu;  // add() runs on other threads
  platform::FsWatch fs;  // guarded by mu
  platform::Wakeup wakeup;
  std::shared_ptr<SaveQueue> queue;
  Debouncer debouncer;  // the watcher thread's own
};

namespace {

void run_loop(std::stop_token stop, WatchLoop& state) {
  while (!stop.stop_requested()) {
    // -1 makes poll wait for an event; otherwise wait until the earliest due path, rounded up so
    // poll does not return just before it is due; a past due time gives 0.
    int timeout_ms = -1;
    if (auto due = state.debouncer.next_due()) {
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(due.value() -
                                                               Debouncer::Clock::now());
      timeout_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
    }
    // The descriptor never changes; only the watch table needs the mutex.
    pollfd fds[2] = {{state.fs.fd(), POLLIN, 0}, {state.wakeup.fd(), POLLIN, 0}};
    // EINTR only restarts the loop; any other poll error ends the thread.
    if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
      spdlog::error("File watcher poll failed error={}", std::strerror(errno));
      return;
    }
    // Draining keeps the wakeup descriptor from staying readable and making every later poll
    // return at once.
    if (fds[1].revents) state.wakeup.drain();
    auto now = Debouncer::Clock::now();
    {
      std::scoped_lock lock(state.mu);
      for (auto& event : state.fs.read_events()) {
        // Each event is judged against the folder it was reported under, so folders above that one
        // cannot exclude it.
        if (is_als_save(state.fs.root(event.root), event.path))
          state.debouncer.note(event.path, now);
      }
    }
    // Due paths are taken after this batch is noted, so a path written again just now is held
    // back.
    for (auto& path : state.debouncer.take_due(Debouncer::Clock::now())) {
      // Blocks while the pipeline is behind; a closed queue means shutdown.
      if (!state.queue->push(AlsSaveEvent{std::move(path)})) return;
    }
  }
}

}  // namespace

bool is_als_save(const std::filesystem::path& watched_folder, const std::filesystem::path& path) {
  std::string name = path.filename().string();
  // The last dot decides: "song.als.tmp" ends in "tmp" and is rejected, "Song.ALS" is accepted.
  auto dot = name.rfind('.');
  if (dot == std::string::npos || !equals_ignoring_ascii_case(name.substr(dot + 1), "als"))
    return false;
  std::filesystem::path below = path.lexically_relative(watched_folder);
  // A path not below the watched folder gives an empty result or one starting with "..", and is
  // then checked in full.
  if (below.empty() || *below.begin() == "..") below = path;
  // Only folders are checked, not the file name: watching /music/Backup, "/music/Backup/set/a.als"
  // passes as "set/a.als", while "/p/backup/a.als" under /p fails.
  for (const auto& component : below.parent_path()) {
    std::string c = component.string();
    if (equals_ignoring_ascii_case(c, "backup") || c == ".git") return false;
  }
  return true;
}

// A path noted again only moves its last time, keeping its place in first-noted order.
void Debouncer::note(const std::filesystem::path& path, Clock::time_point now) {
  for (auto& p : pending_) {
    if (p.path == path) {
      p.last = now;
      return;
    }
  }
  pending_.push_back(Pending{path, now});
}

std::vector<std::filesystem::path> Debouncer::take_due(Clock::time_point now) {
  std::vector<std::filesystem::path> due;
  std::erase_if(pending_, [&](Pending& p) {
    // A path is due once quiet_ has passed since its last note: with 500 ms, a path last noted at
    // t is held at t+499 ms and taken at t+500 ms.
    if (now - p.last < quiet_) return false;
    due.push_back(std::move(p.path));
    return true;
  });
  return due;
}

// Empty when nothing is pending, which makes run_loop's poll wait without a timeout.
std::optional<Debouncer::Clock::time_point> Debouncer::next_due() const {
  std::optional<Clock::time_point> next;
  for (const auto& p : pending_) {
    auto at = p.last + quiet_;
    if (!next || at < *next) next = at;
  }
  return next;
}

Watcher::Watcher(std::jthread thread, std::shared_ptr<WatchLoop> loop)
    : loop_(std::move(loop)), thread_(std::move(thread)) {}

Watcher::~Watcher() {
  // A stop request alone does not wake poll; the wakeup signal below does, after the queue is
  // closed.
  thread_.request_stop();
  loop_->queue->close();  // releases a push blocked on a full queue
  loop_->wakeup.signal();
  if (thread_.joinable()) thread_.join();
}

Result<void> Watcher::add(const std::filesystem::path& folder) {
  // Holds the mutex so the watch table is not changed while the loop reads events.
  std::scoped_lock lock(loop_->mu);
  return watch_tree(loop_->fs, folder);
}

Result<Started> start(const std::vector<std::filesystem::path>& folders,
                      std::chrono::milliseconds debounce) {
  auto queue = std::make_shared<SaveQueue>(kSaveQueueCapacity);
  TARNO_TRY_ASSIGN(fs, platform::FsWatch::create());
  TARNO_TRY_ASSIGN(wakeup, platform::Wakeup::create());
  // The first folder that cannot be watched fails start before any thread exists.
  for (const auto& folder : folders) TARNO_TRY(watch_tree(fs, folder));
  auto loop = std::make_shared<WatchLoop>(std::move(fs), std::move(wakeup), queue, debounce);
  auto thread = threads::start_thread(
      "watcher", [loop](std::stop_token stop) { run_loop(stop, *loop); });
  // The queue is shared by the watcher's loop and the pipeline, which pops from it.
  return Started{std::make_unique<Watcher>(std::move(thread), std::move(loop)), queue};
}

}  // namespace tarno::watcher
