#include "watcher.hpp"

#include <poll.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/fs_watch.hpp"
#include "platform/wakeup.hpp"
#include "threads/thread.hpp"

namespace tarno::watcher {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

struct LoopState {
  platform::FsWatch fs;
  std::shared_ptr<platform::Wakeup> wakeup;
  std::shared_ptr<SaveQueue> queue;
  Debouncer debouncer;
};

void run_loop(std::stop_token stop, LoopState& state) {
  while (!stop.stop_requested()) {
    int timeout_ms = -1;
    if (auto due = state.debouncer.next_due()) {
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(due.value() -
                                                               Debouncer::Clock::now());
      timeout_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
    }
    pollfd fds[2] = {{state.fs.fd(), POLLIN, 0}, {state.wakeup->fd(), POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
      spdlog::error("File watcher poll failed error={}", std::strerror(errno));
      return;
    }
    if (fds[1].revents) state.wakeup->drain();
    auto now = Debouncer::Clock::now();
    for (auto& event : state.fs.read_events()) {
      if (is_als_save(state.fs.root(event.root), event.path)) state.debouncer.note(event.path, now);
    }
    for (auto& path : state.debouncer.take_due(Debouncer::Clock::now())) {
      // Blocks while the pipeline is behind; a closed queue means shutdown.
      if (!state.queue->push(AlsSaveEvent{std::move(path)})) return;
    }
  }
}

}  // namespace

bool is_als_save(const std::filesystem::path& watched_folder, const std::filesystem::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || !equals_ignoring_ascii_case(name.substr(dot + 1), "als"))
    return false;
  std::filesystem::path below = path.lexically_relative(watched_folder);
  if (below.empty() || *below.begin() == "..") below = path;
  for (const auto& component : below.parent_path()) {
    std::string c = component.string();
    if (equals_ignoring_ascii_case(c, "backup") || c == ".git") return false;
  }
  return true;
}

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
    if (now - p.last < quiet_) return false;
    due.push_back(std::move(p.path));
    return true;
  });
  return due;
}

std::optional<Debouncer::Clock::time_point> Debouncer::next_due() const {
  std::optional<Clock::time_point> next;
  for (const auto& p : pending_) {
    auto at = p.last + quiet_;
    if (!next || at < *next) next = at;
  }
  return next;
}

Watcher::Watcher(std::jthread thread, std::shared_ptr<SaveQueue> queue,
                 std::shared_ptr<platform::Wakeup> wakeup)
    : thread_(std::move(thread)), queue_(std::move(queue)), wakeup_(std::move(wakeup)) {}

Watcher::~Watcher() {
  thread_.request_stop();
  queue_->close();  // releases a push blocked on a full queue
  wakeup_->signal();
  if (thread_.joinable()) thread_.join();
}

Result<Started> start(const std::vector<std::filesystem::path>& folders,
                      std::chrono::milliseconds debounce) {
  auto queue = std::make_shared<SaveQueue>(kSaveQueueCapacity);
  TARNO_TRY_ASSIGN(fs, platform::FsWatch::create());
  TARNO_TRY_ASSIGN(wakeup, platform::Wakeup::create());
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::status(folder, ec)) || ec) {
      spdlog::warn("Watch path does not exist — skipping path={}", folder.string());
      continue;
    }
    spdlog::info("Watching directory path={}", folder.string());
    TARNO_TRY(fs.add_tree(folder));
  }
  auto shared_wakeup = std::make_shared<platform::Wakeup>(std::move(wakeup));
  auto state = std::make_shared<LoopState>(
      LoopState{std::move(fs), shared_wakeup, queue, Debouncer(debounce)});
  auto thread = threads::start_thread(
      "watcher", [state](std::stop_token stop) { run_loop(stop, *state); });
  return Started{std::make_unique<Watcher>(std::move(thread), queue, shared_wakeup), queue};
}

}  // namespace tarno::watcher
