#include "handlers/state.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <system_error>

namespace tarno::handlers {
namespace {

std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

}  // namespace

bool PendingMerges::with(const std::function<void(Map&)>& body) {
  std::scoped_lock lock(mu_);
  if (poisoned_) return false;
  try {
    body(merges_);
  } catch (...) {
    poisoned_ = true;
    throw;
  }
  return true;
}

DaemonState::DaemonState(std::vector<config::RepoConfig> registered, std::filesystem::path socket,
                         std::size_t save_memory_bytes, std::size_t save_memory_kept)
    : socket_path(std::move(socket)),
      save_memory(save_memory_bytes, save_memory_kept),
      repos_(std::move(registered)) {}

std::vector<config::RepoConfig> DaemonState::repos() const {
  std::scoped_lock lock(repos_mu_);
  return repos_;
}

Result<void> DaemonState::add_repo(config::RepoConfig repo) {
  WatchHook watch;
  {
    std::scoped_lock lock(repos_mu_);
    const auto known = std::find_if(repos_.begin(), repos_.end(), [&](const config::RepoConfig& r) {
      return config::same_path(r.path, repo.path);
    });
    // Known already: watched again all the same, as its folder may have been
    // removed and made anew, which ends the watch on the old one.
    if (known != repos_.end()) repo = *known;
    else repos_.push_back(repo);
    watch = watch_;
  }
  // Known before watched: a save seen once the folder is watched finds it.
  if (!watch) return success();
  return watch(repo);
}

void DaemonState::set_watch_hook(WatchHook watch) {
  std::scoped_lock lock(repos_mu_);
  watch_ = std::move(watch);
}

std::optional<std::string> ProjectMutex::saving() const {
  std::scoped_lock guard(saving_mu_);
  return saving_;
}

ProjectMutex::Saving::Saving(ProjectMutex& mutex, std::string song) : mutex_(mutex) {
  std::scoped_lock guard(mutex_.saving_mu_);
  mutex_.saving_ = std::move(song);
}

ProjectMutex::Saving::~Saving() {
  std::scoped_lock guard(mutex_.saving_mu_);
  mutex_.saving_.reset();
}

Result<std::unique_lock<ProjectMutex>> lock_for_command(ProjectMutex& mutex, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  // Checked in steps: a save may take the mutex after the command began to wait.
  constexpr std::chrono::milliseconds kStep{50};
  const auto deadline = Clock::now() + wait;
  for (;;) {
    const auto now = Clock::now();
    if (mutex.try_lock_until(std::min(deadline, now + kStep))) return std::unique_lock(mutex, std::adopt_lock);
    if (Clock::now() < deadline) continue;
    // A command holding the project finishes; a save of a huge file may not
    // for longer than the app waits.
    if (auto song = mutex.saving())
      return Error(fmt::format("A save of '{}' is being stored — try again in a moment", *song));
    if (mutex.try_lock_until(Clock::now() + kStep)) return std::unique_lock(mutex, std::adopt_lock);
  }
}

std::shared_ptr<ProjectMutex> DaemonState::repo_lock(std::string_view key) {
  std::string lock_key(key);
  const std::vector<config::RepoConfig> projects = repos();
  for (const auto& repo : projects) {
    if (repo.name == key || config::same_path(repo.path, std::filesystem::path(key))) {
      lock_key = repo.name;
      break;
    }
  }
  const auto registered = [&](const std::string& name) {
    return std::any_of(projects.begin(), projects.end(),
                       [&](const config::RepoConfig& r) { return r.name == name; });
  };
  std::scoped_lock lock(locks_mu_);
  // A mutex of a name no project has that nobody holds guards nothing.
  std::erase_if(locks_, [&](const auto& entry) {
    return entry.second.use_count() == 1 && !registered(entry.first);
  });
  auto& slot = locks_[lock_key];
  if (!slot) slot = std::make_shared<ProjectMutex>();
  return slot;
}

void DaemonState::suppress_writes(std::filesystem::path path, ContentDigest written,
                                  Clock::time_point now) {
  std::scoped_lock lock(suppressed_mu_);
  suppressed_.push_back(SelfWrite{std::move(path), written, now + kSelfWriteLifetime});
}

std::vector<DaemonState::SelfWrite>::iterator DaemonState::find_self_write(
    const std::filesystem::path& path, const ContentDigest* written, Clock::time_point now) {
  std::erase_if(suppressed_, [&](const SelfWrite& w) { return w.deadline <= now; });
  auto query = canonical_or_same(path);
  return std::find_if(suppressed_.begin(), suppressed_.end(), [&](const SelfWrite& w) {
    if (written != nullptr && w.written != *written) return false;
    return config::same_path(query, canonical_or_same(w.path)) || config::same_path(path, w.path);
  });
}

bool DaemonState::has_self_write(const std::filesystem::path& path, Clock::time_point now) {
  std::scoped_lock lock(suppressed_mu_);
  auto match = find_self_write(path, nullptr, now);  // drops expired entries: end() only after
  return match != suppressed_.end();
}

bool DaemonState::is_suppressed(const std::filesystem::path& path, const ContentDigest& current,
                                Clock::time_point now) {
  std::scoped_lock lock(suppressed_mu_);
  auto match = find_self_write(path, &current, now);
  if (match == suppressed_.end()) return false;
  suppressed_.erase(match);
  return true;
}

bool DaemonState::settle_self_writes(const std::filesystem::path& path, const ContentDigest& current,
                                     Clock::time_point now) {
  std::scoped_lock lock(suppressed_mu_);
  bool suppressed = false;
  for (auto match = find_self_write(path, nullptr, now); match != suppressed_.end();
       match = find_self_write(path, nullptr, now)) {
    suppressed = suppressed || match->written == current;
    suppressed_.erase(match);
  }
  return suppressed;
}

void DaemonState::withdraw_write(const std::filesystem::path& path, const ContentDigest& written,
                                 Clock::time_point now) {
  std::scoped_lock lock(suppressed_mu_);
  auto match = find_self_write(path, &written, now);
  if (match != suppressed_.end()) suppressed_.erase(match);
}

void DaemonState::stop() {
  stop_mu_.lock();  // never released: the process ends here
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  // Never released either: the pipeline takes no save after this one.
  if (!saving.try_lock_until(deadline)) spdlog::warn("Save still running at exit");
  // Every registered project's mutex, made now if need be, so no command
  // starts on it after; and every other one made so far, so an init of a
  // folder not registered yet is waited for too.
  for (const config::RepoConfig& project : repos()) (void)repo_lock(project.name);
  std::vector<std::shared_ptr<ProjectMutex>> locks;
  {
    std::scoped_lock lock(locks_mu_);
    for (const auto& [key, mu] : locks_) locks.push_back(mu);
  }
  auto held = quiesce(locks, deadline);
  spdlog::info("Shutting down");
  if (!socket_path.empty()) ::unlink(socket_path.c_str());
  spdlog::default_logger()->flush();
  ::_exit(0);
}

std::vector<std::unique_lock<ProjectMutex>> quiesce(
    const std::vector<std::shared_ptr<ProjectMutex>>& locks,
    std::chrono::steady_clock::time_point deadline) {
  std::vector<std::unique_lock<ProjectMutex>> held;
  std::vector<std::shared_ptr<ProjectMutex>> waiting = locks;
  for (;;) {
    std::erase_if(waiting, [&](const std::shared_ptr<ProjectMutex>& mu) {
      std::unique_lock<ProjectMutex> guard(*mu, std::try_to_lock);
      if (!guard.owns_lock()) return false;
      held.push_back(std::move(guard));
      return true;
    });
    if (waiting.empty() || std::chrono::steady_clock::now() >= deadline) break;
    // Several mutexes at once: short steps keep the delay small.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!waiting.empty()) spdlog::warn("Project work still running at exit count={}", waiting.size());
  return held;
}

bool is_at_or_under(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto normal = [](const std::filesystem::path& p) {
    std::vector<std::filesystem::path> parts;
    for (const auto& c : p)
      if (!c.empty()) parts.push_back(c);  // a trailing separator adds an empty component
    return parts;
  };
  auto p = normal(path);
  auto f = normal(folder);
  return f.size() <= p.size() && std::equal(f.begin(), f.end(), p.begin());
}

}  // namespace tarno::handlers
