/*
 * Keeps a project's album versions in step with the daemon and feeds them to the strip. Changing
 * the state or the repo name rewires signals and calls reload, which fetches in a detached
 * coroutine and applies the reply only while its generation is still the newest. Create and
 * restore go through refetchAfterAction, which waits for the action, refetches, and bumps the
 * generation so an older reload's reply is dropped. The current label is worked out on each read
 * from the state's repos and the fetched versions.
 */
#include "Controllers/versions_strip_controller.hpp"

#include <algorithm>

#include "Texts/shell_texts.hpp"
#include "Texts/strip_texts.hpp"

namespace tarno::shell {
void VersionsStripController::setDaemonState(app::DaemonState* state) {
  if (state_ == state) return;
  // Drops every connection from the old state to this object, the projectChanged lambda included,
  // since it uses this as its context.
  if (state_) disconnect(state_, nullptr, this, nullptr);
  state_ = state;
  if (state_) {
    connect(state_, &app::DaemonState::reposChanged, this, &VersionsStripController::currentChanged);
    // Album versions made or restored by another client.
    connect(state_, &app::DaemonState::projectChanged, this, [this](const QString& repo, const QString&,
                                                                    const QString& change) {
      // Only version_* changes to this strip's own repo start a fetch; other repos and other kinds
      // of change are ignored.
      if (repo == repoName_ && change.startsWith(QStringLiteral("version_"))) reload();
    });
  }
  emit daemonStateChanged();
  emit currentChanged();
  // Does nothing until repoName_ is set, because reload returns early on an empty name.
  reload();
}

void VersionsStripController::setRepoName(const QString& name) {
  if (repoName_ == name) return;
  repoName_ = name;
  emit repoNameChanged();
  emit currentChanged();
  reload();
}

CurrentLabel VersionsStripController::current() const {
  // With no state there is no repo to match against, so the label rests on the fetched versions
  // alone.
  if (!state_) return shell::currentLabel(versions_, nullptr);
  const auto& repos = state_->repos();
  auto repo = std::find_if(repos.begin(), repos.end(), [&](const auto& r) { return r.name == repoName_; });
  return shell::currentLabel(versions_, repo == repos.end() ? nullptr : &*repo);
}

void VersionsStripController::setOpen(bool open) {
  if (isOpen_ == open) return;
  isOpen_ = open;
  emit viewChanged();
}

void VersionsStripController::setShowSafetySnapshots(bool show) {
  if (showSafetySnapshots_ == show) return;
  showSafetySnapshots_ = show;
  emit viewChanged();
}

void VersionsStripController::setNewVersionName(const QString& text) {
  if (newVersionName_ == text) return;
  newVersionName_ = text;
  emit viewChanged();
}

void VersionsStripController::setNewVersionNote(const QString& text) {
  if (newVersionNote_ == text) return;
  newVersionNote_ = text;
  emit viewChanged();
}

bool VersionsStripController::canSubmit() const { return !trimmedName(newVersionName_).isEmpty(); }

void VersionsStripController::startNaming() {
  if (isNaming_) return;
  isNaming_ = true;
  emit viewChanged();
}

void VersionsStripController::cancelNaming() {
  isNaming_ = false;
  newVersionName_.clear();
  newVersionNote_.clear();
  emit viewChanged();
}

bool VersionsStripController::submitName() {
  const QString name = trimmedName(newVersionName_);
  // A blank name returns before the form is cleared, so the typed note survives. With no state,
  // the form still closes and true is returned.
  if (name.isEmpty()) return false;
  if (state_) {
    // The note loses its surrounding blanks; a blank one is no note.
    app::IPCCommand request = app::versionCreateCommand(repoName_, name, newVersionNote_);
    // The lambda captures nothing and takes its values as parameters, so they live in the
    // coroutine frame after the temporary lambda is gone.
    refetchAfterAction([](QPointer<app::DaemonState> state, app::IPCCommand command) -> QCoro::Task<void> {
      auto action = state->perform(std::move(command), QStringLiteral("Name album version"), true);
      co_await action;
    }(state_, std::move(request)));
  }
  cancelNaming();
  return true;
}

void VersionsStripController::restore(const QString& name) {
  if (!state_) return;
  refetchAfterAction([](QPointer<app::DaemonState> state, QString repo, QString version) -> QCoro::Task<void> {
    app::IPCCommand request{.cmd = QStringLiteral("version_restore")};
    request.repo = repo, request.name = version;
    auto action = state->perform(std::move(request), QStringLiteral("Restore version"), false);
    const bool restored = co_await action;
    // The state may be destroyed while the restore is awaited, so the QPointer is checked before
    // use.
    if (!state) co_return;
    // Live still holds the sets as they were before the restore.
    state->noteAbletonIfRunning(repo, std::nullopt, restored, app::AbletonAction::Restore);
    auto refreshing = state->refreshAll();
    co_await refreshing;
  }(state_, repoName_, name));
}

void VersionsStripController::refetchAfterAction(QCoro::Task<void>&& action) {
  app::runDetached([](QPointer<VersionsStripController> self, QPointer<app::DaemonState> state, QString repo,
            QCoro::Task<void> running) -> QCoro::Task<void> {
    // Waiting for the action first means the refetch sees the version it created or restored.
    co_await running;
    if (!state) co_return;
    auto fetching = state->fetchAlbumVersions(repo);
    auto versions = co_await fetching;
    // Last write wins; an older load still on its way is dropped.
    if (!self || self->repoName_ != repo) co_return;
    // Example: a reload starts with generation 3, then this refetch lands and sets 4. When the
    // reload's reply arrives, 3 no longer matches 4 and it is dropped.
    ++self->generation_;
    self->setVersions(std::move(versions));
  }(this, state_, repoName_, std::move(action)));
}

void VersionsStripController::reload() {
  if (!state_ || repoName_.isEmpty()) return;
  // Each call takes a fresh generation, so of several overlapping reloads only the newest reply is
  // applied.
  app::runDetached([](QPointer<VersionsStripController> self, QPointer<app::DaemonState> state, QString repo,
            quint64 generation) -> QCoro::Task<void> {
    auto fetching = state->fetchAlbumVersions(repo);
    auto versions = co_await fetching;
    if (!self || self->generation_ != generation) co_return;
    self->setVersions(std::move(versions));
  }(this, state_, repoName_, ++generation_));
}

void VersionsStripController::setVersions(std::vector<app::AlbumVersion> versions) {
  // An unchanged list emits nothing, so the strip and its current label are not rebuilt.
  if (versions_ == versions) return;
  versions_ = std::move(versions);
  emit versionsChanged();
  emit currentChanged();
}

QVariantList VersionsStripController::rows(bool safety) const {
  QVariantList list;
  for (const app::AlbumVersion& version : versions_) {
    // The same list feeds both properties: false gives named versions, true gives the folded
    // safety snapshots.
    if (isSafetySnapshot(version) != safety) continue;
    list.append(QVariantMap{{"name", version.name},
                            {"created", version.created},
                            {"formattedCreated", formattedCreated(version.created)}});
  }
  return list;
}

}  // namespace tarno::shell
