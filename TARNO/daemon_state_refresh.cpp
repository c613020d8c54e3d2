// Keeps the projects fresh: coalesced status refreshes, the event loop, the
// watch folders.

#include <algorithm>
#include <cstdio>

#include "daemon_state.hpp"

namespace tarno::app {
namespace {

void logLine(const QString& text) {
  std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stdout);
}

}  // namespace

std::optional<QString> DaemonState::repoPath(const QString& name) const {
  for (const auto& repo : repos_)
    if (repo.name == name) return repo.path;
  return std::nullopt;
}

bool DaemonState::anyDirty() const {
  return std::any_of(repos_.begin(), repos_.end(), [](const auto& repo) { return repo.isDirty; });
}

QCoro::Task<void> DaemonState::refreshAll() {
  auto life = lifetime_;
  if (refreshPass_) {
    // Joiners return when the running pass ends; one more pass follows it.
    refreshQueued_ = true;
    Done running = *refreshPass_;
    co_await running.wait();
    co_return;
  }
  Done pass;
  refreshPass_ = pass;
  auto refresh = doRefreshAll();
  co_await refresh;
  if (life.cancelled()) co_return;
  refreshPass_.reset();
  pass.complete({});
  if (refreshQueued_) {
    refreshQueued_ = false;
    auto again = refreshAll();
    co_await again;
  }
}

QCoro::Task<void> DaemonState::doRefreshAll() {
  if (connectionState_ != ConnectionState::Connected || restartAwaited_) co_return;
  auto life = lifetime_;
  auto request = client_->send(IPCCommand{.cmd = QStringLiteral("status")});
  auto reply = co_await request;
  if (life.cancelled()) co_return;
  if (!reply) {
    logLine(QStringLiteral("Failed to refresh: ") + reply.error().description);
    co_return;
  }
  auto* status = std::get_if<replies::Status>(&reply.value());
  if (!status) co_return;
  if (discovered_ != status->discovered) {
    discovered_ = std::move(status->discovered);
    discoveredView_.reset();
    emit discoveredProjectsChanged();
  }
  applyStatus(std::move(status->repos));
  if (!reposKnown_) {
    reposKnown_ = true;
    emit reposKnownChanged();
  }
  emit refreshed();
}

void DaemonState::applyStatus(std::vector<RepoStatus> statuses) {
  std::vector<RepoViewModel> next;
  next.reserve(statuses.size());
  for (RepoStatus& status : statuses) {
    RepoViewModel model{.id = status.path};
    auto known = std::find_if(repos_.begin(), repos_.end(),
                              [&](const auto& repo) { return repo.path == status.path; });
    if (known != repos_.end()) {
      model.id = known->id;
      model.lastDeltaCount = known->lastDeltaCount;
    }
    // The name comes from the reply too: a renamed project shows its new name.
    model.name = std::move(status.name);
    model.path = std::move(status.path);
    model.currentBranch = std::move(status.currentBranch);
    model.headCommit = std::move(status.headCommit);
    model.headMessage = std::move(status.headMessage);
    model.isDirty = status.isDirty;
    model.fileStates = std::move(status.fileStates);
    model.sizeBytes = status.sizeBytes;
    model.createdAt = status.createdAt;
    next.push_back(std::move(model));
  }
  // An old name the status lists again is a song of its own now.
  std::erase_if(songRenames_, [&](const auto& rename) {
    return std::any_of(next.begin(), next.end(), [&](const RepoViewModel& repo) {
      return repo.name == rename.first.first &&
             std::any_of(repo.fileStates.begin(), repo.fileStates.end(),
                         [&](const FileState& song) { return song.filename == rename.first.second; });
    });
  });
  // Views hear of a refresh only when it changed something.
  if (next == repos_) return;
  repos_ = std::move(next);
  reposUpdated();
}

void DaemonState::reposUpdated() {
  reposView_.reset();
  emit reposChanged();
}

void DaemonState::noteSongRename(const QString& repo, const QString& from, const QString& to) {
  if (from == to) return;
  songRenames_.erase({repo, to});  // a name taken back is a song's own again
  songRenames_[{repo, from}] = to;
  emit songRenamed(repo, from, to);
}

std::optional<QString> DaemonState::renamedSong(const QString& repo, const QString& file) const {
  std::optional<QString> now;
  QString name = file;
  // Renamed again since: follow each step; the bound only guards a loop.
  for (size_t step = 0; step <= songRenames_.size(); ++step) {
    auto next = songRenames_.find({repo, name});
    if (next == songRenames_.end()) break;
    name = next->second;
    now = name;
  }
  return now;
}

void DaemonState::startEventLoop() {
  eventLoop_.cancel();
  eventLoop_ = CancelToken{};
  eventLoop(client_->eventStream(), eventLoop_);
}

QCoro::Task<void> DaemonState::eventLoop(Channel<DaemonEvent> events, CancelToken token) {
  auto life = lifetime_;
  while (true) {
    auto next = events.next();
    std::optional<DaemonEvent> event = co_await next;
    if (!event || token.cancelled() || life.cancelled()) co_return;
    handleEvent(*event);
  }
}

void DaemonState::handleEvent(const DaemonEvent& event) {
  if (const auto* save = std::get_if<events::SaveDetected>(&event)) {
    auto match = repos_.end();
    if (save->path)
      match = std::find_if(repos_.begin(), repos_.end(),
                           [&](const auto& repo) { return repo.path == *save->path; });
    if (match == repos_.end())
      match = std::find_if(repos_.begin(), repos_.end(),
                           [&](const auto& repo) { return repo.name == save->repo; });
    if (match != repos_.end()) {
      match->lastDeltaCount = save->deltaCount;
      reposUpdated();
    }
    emit saveDetected(match != repos_.end() ? match->name : save->repo, save->commit);
    refreshAll();
  } else if (const auto* error = std::get_if<events::Error>(&event)) {
    setLastActionError(error->message);
  } else if (std::holds_alternative<events::DiscoveryChanged>(event)) {
    refreshAll();
  } else if (const auto* change = std::get_if<events::ProjectChanged>(&event)) {
    // A page showing the song follows the rename when the status drops the old name.
    if (change->file && change->to) noteSongRename(change->repo, *change->file, *change->to);
    // Pages hear of it once the status shows the change.
    runDetached([](QPointer<DaemonState> self, events::ProjectChanged changed) -> QCoro::Task<void> {
      auto refreshing = self->refreshAll();
      co_await refreshing;
      if (self) emit self->projectChanged(changed.repo, changed.file.value_or(QString()), changed.change);
    }(this, *change));
  }
}

QCoro::Task<void> DaemonState::fetchWatchPaths() {
  // Asked before the daemon answers (at launch, a page shown meanwhile):
  // the state fetches them itself once it connects.
  if (!client_->isConnected()) co_return;
  auto life = lifetime_;
  auto request = client_->send(IPCCommand{.cmd = QStringLiteral("watch_path_list")});
  auto reply = co_await request;
  if (life.cancelled()) co_return;
  if (!reply) {
    logLine(QStringLiteral("Failed to fetch watch paths: ") + reply.error().description);
    co_return;
  }
  if (auto* paths = std::get_if<replies::WatchPaths>(&reply.value())) {
    if (watchPaths_ == paths->paths) co_return;
    watchPaths_ = paths->paths;
    emit watchPathsChanged();
  }
}

}  // namespace tarno::app
