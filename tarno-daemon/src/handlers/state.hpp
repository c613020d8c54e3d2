#pragma once
// The daemon's shared state: the registered projects (those of start-up, then
// each one init registers), the event broadcast to connected clients, the
// self-write list and one mutex per project. Created once by start-up and
// shared by the save pipeline, every connection thread and every handler; all
// operations are thread-safe.
//
// Lock order: the pipeline's save mutex (saving) before a project mutex; a
// project mutex (repo_lock) before a share of the save memory, the
// self-write mutex and the pending-merge mutex; the lock-map mutex is
// released before a project mutex is waited for. No code holds two project
// mutexes at once, and no save waits for memory while it holds a share.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config.hpp"
#include "merge/merge.hpp"
#include "digest/digest.hpp"
#include "git/git.hpp"
#include "models/event.hpp"
#include "models/response.hpp"
#include "threads/broadcast.hpp"
#include "threads/budget.hpp"

namespace tarno::handlers {

inline constexpr std::size_t kEventCapacity = 64;
inline constexpr std::chrono::seconds kSelfWriteLifetime{5};
// How long a stop waits for the save or command in progress.
inline constexpr std::chrono::seconds kStopWait{20};
// The memory the saves in progress hold together at most: room for the
// largest save, or for several ordinary ones beside a large one.
inline constexpr std::size_t kSaveMemory = std::size_t{1} << 30;
// How long a command waits for a save that holds its project before it
// refuses: well within the 15 s the app waits for an answer.
inline constexpr std::chrono::seconds kSaveWait{5};

// A project's mutex. A save that holds it says which song it is saving, so
// that a command that cannot wait for it can say why.
class ProjectMutex {
 public:
  void lock() { mu_.lock(); }
  bool try_lock() { return mu_.try_lock(); }
  void unlock() { mu_.unlock(); }
  template <class Clock, class Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    return mu_.try_lock_until(deadline);
  }
  // The song a save holding the mutex is saving; none while a command (or
  // nobody) holds it.
  std::optional<std::string> saving() const;

  // Set by a save while it holds the mutex, for as long as it lives.
  class Saving {
   public:
    Saving(ProjectMutex& mutex, std::string song);
    ~Saving();
    Saving(const Saving&) = delete;
    Saving& operator=(const Saving&) = delete;

   private:
    ProjectMutex& mutex_;
  };

 private:
  std::timed_mutex mu_;
  mutable std::mutex saving_mu_;
  std::optional<std::string> saving_;  // guarded by saving_mu_
};

// Takes the project's mutex for a command that changes the project: waits
// while a command holds it, and up to `wait` while a save does; then fails
// with "A save of '<song>' is being stored — try again in a moment", having
// done nothing.
Result<std::unique_lock<ProjectMutex>> lock_for_command(ProjectMutex& mutex,
                                                        std::chrono::milliseconds wait = kSaveWait);

// The open merge of each project (keyed by registered name), in memory only.
// A holder that fails with an exception leaves the map unusable for good, as
// its content may be half changed; every later use then reports that.
class PendingMerges {
 public:
  using Map = std::map<std::string, tarno::merge::PendingMerge>;
  // Runs `body` on the map under its mutex; false, without running it, when
  // the map is unusable.
  bool with(const std::function<void(Map&)>& body);

 private:
  std::mutex mu_;
  bool poisoned_ = false;  // guarded by mu_
  Map merges_;             // guarded by mu_
};

// One answer per name, kept under the key it was worked out from; a lookup
// under any other key finds nothing. Its mutex is held for a lookup or a
// store only.
template <class Name, class Value>
class Memo {
 public:
  std::optional<Value> find(const Name& name, const std::string& key) {
    std::scoped_lock guard(mu_);
    auto it = entries_.find(name);
    if (it == entries_.end() || it->second.key != key) return std::nullopt;
    return it->second.value;
  }
  // Replaces what the name held.
  void store(const Name& name, std::string key, Value value) {
    std::scoped_lock guard(mu_);
    entries_.insert_or_assign(name, Entry{.key = std::move(key), .value = std::move(value)});
  }
  // Drops every name not in `kept`: names that no longer exist.
  void keep_only(const std::set<Name>& kept) {
    std::scoped_lock guard(mu_);
    std::erase_if(entries_, [&](const auto& entry) { return !kept.contains(entry.first); });
  }
  std::vector<Name> names() {
    std::scoped_lock guard(mu_);
    std::vector<Name> out;
    for (const auto& [name, entry] : entries_) out.push_back(name);
    return out;
  }

 private:
  struct Entry {
    std::string key;
    Value value;
  };
  std::mutex mu_;
  std::map<Name, Entry> entries_;  // guarded by mu_
};

// The newest song version of each song (project, file) as status last worked
// it out, under what it came from: the variation's tip and the song's version
// tags with the ids they held. Objects never change under an id, so the same
// key gives the same answer without walking the history again.
using SongVersionMemo =
    Memo<std::pair<std::string, std::string>, std::optional<models::SongVersionRef>>;
// Each project's tag references and work-tree status, under a stamp of the
// files they were read from (platform/folder_stamp).
using TagListingMemo = Memo<std::string, std::vector<git::TagEntry>>;
using WorkTreeMemo = Memo<std::string, git::WorkTreeStatus>;

// What a file holds: the digest of its bytes, or none when there is no file.
using ContentDigest = std::optional<digest::Sha256>;

class DaemonState {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DaemonState(std::vector<config::RepoConfig> repos,
                       std::filesystem::path socket_path = {}, std::size_t save_memory = kSaveMemory,
                       std::size_t save_memory_kept = 0);

  // The registered projects: start-up's in configuration order, then those
  // added since. A copy, as init may add one meanwhile.
  std::vector<config::RepoConfig> repos() const;
  // Makes a project init registered known to every command and to the save
  // pipeline, then has its folder watched through the hook start-up set. A
  // project whose folder is known already changes nothing.
  Result<void> add_repo(config::RepoConfig repo);
  using WatchHook = std::function<Result<void>(const config::RepoConfig&)>;
  void set_watch_hook(WatchHook watch);
  // The control socket, removed when the daemon stops; empty when none.
  const std::filesystem::path socket_path;
  // Every connection subscribes; the pipeline and the merge engine send.
  threads::Broadcast<models::Event> events{kEventCapacity};
  // Taken only while the project's mutex may be held, never the reverse.
  PendingMerges merges;
  // What status worked out before, each under what it came from.
  SongVersionMemo song_versions;
  TagListingMemo tag_listings;
  WorkTreeMemo work_trees;
  // Held shared by the save pipeline from taking a save event to its end
  // (each project's saves run beside other projects'); stop() takes it
  // whole, so the saves in progress are finished and none starts after.
  std::shared_timed_mutex saving;
  // What the saves in progress may hold in memory together: each takes its
  // share before it reads its set (pipeline), while it holds its project.
  // Large saves leave `save_memory_kept` of it free for ordinary ones.
  threads::Budget save_memory;

  // The project's mutex, keyed by registered name (a registered folder as
  // written maps to its name; any other key gets a mutex of its own, kept
  // only while someone holds it, so names from requests never pile up). Lock
  // it for the whole of a change to the project.
  std::shared_ptr<ProjectMutex> repo_lock(std::string_view key);

  // Enters a file the daemon is about to write (or remove), with what the
  // write leaves there, so that the watcher event it causes is not committed.
  // Lives 5 s; hides one event, and only while the file still holds `written`:
  // a musician's save made meanwhile is never taken for the daemon's write.
  void suppress_writes(std::filesystem::path path, ContentDigest written,
                       Clock::time_point now = Clock::now());
  // Whether a live entry names `path`; nothing is used up. Lets a caller skip
  // reading the file when no entry could match.
  bool has_self_write(const std::filesystem::path& path, Clock::time_point now = Clock::now());
  // True when a live entry names `path` and expects `current` there; that
  // entry is used up.
  bool is_suppressed(const std::filesystem::path& path, const ContentDigest& current,
                     Clock::time_point now = Clock::now());
  // As is_suppressed, where no write is under way (under the project's
  // mutex, which every write holds): every entry naming `path` is used up
  // either way, since the file holds what the last of those writes or a
  // later save left. A save that puts back bytes an earlier write left is
  // then never taken for that write.
  bool settle_self_writes(const std::filesystem::path& path, const ContentDigest& current,
                          Clock::time_point now = Clock::now());
  // Drops the first live entry for `path` that expects `written`: a write that
  // did not happen (or was undone) hides nothing.
  void withdraw_write(const std::filesystem::path& path, const ContentDigest& written,
                      Clock::time_point now = Clock::now());

  // Ends the process: lets the save in progress and the command in progress
  // on every project finish (none starts after), logs "Shutting down",
  // removes the socket and exits with status 0. A second caller waits for
  // the first one's exit.
  [[noreturn]] void stop();

 private:
  struct SelfWrite {
    std::filesystem::path path;
    ContentDigest written;
    Clock::time_point deadline;
  };
  // The first live entry naming `path`; expired entries are dropped first.
  std::vector<SelfWrite>::iterator find_self_write(const std::filesystem::path& path,
                                                   const ContentDigest* written,
                                                   Clock::time_point now);
  mutable std::mutex repos_mu_;
  std::vector<config::RepoConfig> repos_;  // guarded by repos_mu_
  WatchHook watch_;                        // guarded by repos_mu_
  std::mutex locks_mu_;
  std::unordered_map<std::string, std::shared_ptr<ProjectMutex>> locks_;  // guarded by locks_mu_
  std::mutex stop_mu_;  // held by the stopping thread until the exit
  std::mutex suppressed_mu_;
  std::vector<SelfWrite> suppressed_;  // guarded by suppressed_mu_, insertion order
};

// Takes every lock that comes free before the deadline and keeps it, so no
// commit starts after the check. try_lock never blocks, so holding several at
// once cannot deadlock.
std::vector<std::unique_lock<ProjectMutex>> quiesce(
    const std::vector<std::shared_ptr<ProjectMutex>>& locks,
    std::chrono::steady_clock::time_point deadline);

// Whether `path` is `folder` itself or lies below it, component by component.
bool is_at_or_under(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tarno::handlers
