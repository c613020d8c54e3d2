#include "Controllers/song_page_controller.hpp"

#include <QDateTime>
#include <QFile>
#include <QMetaObject>

#include <algorithm>
#include <utility>

#include "Models/view_maps.hpp"
#include "Texts/shell_texts.hpp"
#include "Texts/song_texts.hpp"
#include "Shell/view_clock.hpp"

namespace tarno::shell {

using app::runDetached;
using Page = QPointer<SongPageController>;
using State = QPointer<app::DaemonState>;

// The page's coroutines take the page by weak pointer: they outlive it when
// it goes away, and every write after an await checks it is still there.
struct SongPageTasks {
  // `quiet`: the lines on screen stay until the new ones replace them.
  // `savedTip`: a save of the current variation, newer than the status may be.
  static QCoro::Task<void> refresh(Page page, bool quiet = false, std::optional<QString> savedTip = std::nullopt) {
    if (!page || !page->state_) co_return;
    const std::optional<app::FileState> song = page->fileState();
    if (!song) co_return;
    const SongPageController::Key key = page->key();
    State state = page->state_;

    const DiffRange range = diffRangeOf(*song, savedTip);
    if (!quiet) {
      page->diffContext_ = range.context;  // the header names the new range while it loads
      page->setDiff(DiffPanelState::makeLoading());
    }
    // All three go out at once; the daemon answers a connection's requests in
    // order, so they still land diff, versions, graph.
    auto diffing = state->fetchTrackDiff(key.repoName, key.filename, range.base, range.head);
    auto listing = state->fetchSongVersions(key.repoName, key.filename);
    auto drawing = state->fetchSongGraph(key.repoName, key.filename);

    std::vector<app::DeltaSummary> lines = foldRepeatedLines(co_await diffing);
    if (!page || !page->holds(key) || !state) co_return;
    page->diffContext_ = range.context;
    page->diffSummaries_ = lines;
    page->setDiff(lines.empty() ? DiffPanelState::makeEmpty(QStringLiteral("no changes yet"))
                                : DiffPanelState::makeLoaded(std::move(lines)));

    std::vector<app::TagInfo> versions = co_await listing;
    if (!page || !page->holds(key)) co_return;
    page->setVersions(std::move(versions));

    app::SongGraph graph = co_await drawing;
    if (!page || !page->holds(key)) co_return;
    page->setGraph(std::move(graph));
  }

  static QCoro::Task<void> reloadAfterSave(Page page, QString commit) {
    if (!page || !page->state_) co_return;
    const SongPageController::Key key = page->key();
    State state = page->state_;
    // The event names the project and the commit, not the song: the song's
    // variations tell whether the commit is one of its saves.
    auto listing = state->fetchVariations(key.repoName, key.filename);
    const std::vector<app::BranchInfo> variations = co_await listing;
    if (!page || !page->holds(key)) co_return;
    auto saved = std::find_if(variations.begin(), variations.end(),
                              [&](const app::BranchInfo& v) { return v.headCommit == commit; });
    if (saved == variations.end()) co_return;
    auto refreshing = refresh(page, true, saved->isCurrent ? std::optional<QString>(commit) : std::nullopt);
    co_await refreshing;
  }

  // One command, then the page's follow-up: everything, only the versions
  // and the graph, or nothing.
  enum class FollowUp { Page, Versions, Nothing };

  static QCoro::Task<void> perform(Page page, State state, app::IPCCommand command, QString label,
                                   FollowUp followUp) {
    if (!state) co_return;
    const SongPageController::Key key = page ? page->key() : SongPageController::Key{};
    const QString cmd = command.cmd;
    if (page) page->expectOwnChange(cmd);
    auto performing = state->perform(std::move(command), label, true);
    const bool accepted = co_await performing;
    // A refused command changed nothing: no event comes for it.
    if (page && !accepted) page->forgetOwnChange(cmd);
    if (!page) co_return;
    // A page moved to another song meanwhile already loads that one.
    if (followUp == FollowUp::Page && page->holds(key)) {
      auto refreshing = page->refreshPageData();
      co_await refreshing;
    } else if (followUp == FollowUp::Versions && state && page->holds(key)) {
      // The graph marks each version's save: a deleted one is no longer filled.
      auto listing = state->fetchSongVersions(key.repoName, key.filename);
      auto drawing = state->fetchSongGraph(key.repoName, key.filename);
      std::vector<app::TagInfo> versions = co_await listing;
      if (!page || !page->holds(key)) co_return;
      page->setVersions(std::move(versions));
      app::SongGraph graph = co_await drawing;
      if (page && page->holds(key)) page->setGraph(std::move(graph));
    }
  }

  // A name typed in a field: the field stays open until the daemon answers,
  // and shows its refusal; the page then loads as after any command.
  static QCoro::Task<void> sendName(Page page, State state, app::IPCCommand command, QString label,
                                    SongPageController::NameField field) {
    if (!state || !page) co_return;
    const SongPageController::Key key = page->key();
    const QString cmd = command.cmd;
    page->expectOwnChange(cmd);
    auto performing = state->performShowingRefusal(std::move(command), label, true);
    const app::DaemonState::Performed done = co_await performing;
    if (!page) {
      if (done.refusal && state) state->setLastActionError(label + QStringLiteral(" error: ") + *done.refusal);
      co_return;
    }
    if (!done.accepted) page->forgetOwnChange(cmd);
    page->nameAnswered(field, label, done);
    if (page->holds(key)) {
      auto refreshing = page->refreshPageData();
      co_await refreshing;
    }
  }

  static QCoro::Task<void> switchTo(Page page, State state, app::IPCCommand command) {
    if (!state) co_return;
    const SongPageController::Key key = page ? page->key() : SongPageController::Key{};
    const QString repo = *command.repo;
    const QString file = *command.file;
    if (page) page->expectOwnChange(command.cmd);
    auto performing = state->perform(std::move(command), QStringLiteral("Switch"), true);
    const bool switched = co_await performing;
    if (page && !switched) page->forgetOwnChange(QStringLiteral("checkout_track"));
    if (!state) co_return;
    // A failed switch changed nothing on disk: Live has nothing to reopen.
    state->noteAbletonIfRunning(repo, file, switched);
    if (!page || !page->holds(key)) co_return;
    auto refreshing = page->refreshPageData();
    co_await refreshing;
  }

  static QCoro::Task<void> restore(Page page, State state, QString repo, QString file, QString name) {
    if (!state) co_return;
    const SongPageController::Key key = page ? page->key() : SongPageController::Key{};
    auto restoring = state->restoreSongVersion(repo, file, name);
    co_await restoring;
    if (!page || !page->holds(key)) co_return;
    auto refreshing = page->refreshPageData();
    co_await refreshing;
  }

  // Ends on the new name even when the page already left because the old
  // name dropped out of the status.
  // The field stays open until the daemon answers, and shows its refusal.
  static QCoro::Task<void> renameSong(Page page, State state, QPointer<Navigation> navigation, QString repo,
                                      QString file, QString to, QString typed) {
    if (!state) co_return;
    auto renaming = state->renameSongShowingRefusal(repo, file, to);
    const app::DaemonState::SongRename done = co_await renaming;
    if (page)
      page->songRenameAnswered(typed, done);
    else if (done.refusal && state)
      state->setLastActionError(QStringLiteral("Rename song error: ") + *done.refusal);
    const std::optional<QString> renamed = done.to;
    if (!renamed) co_return;
    if (navigation)
      navigation->songRenamed(repo, *renamed);
    else if (page)
      page->setRoute(repo, *renamed);
  }
};

SongPageController::SongPageController(QObject* parent) : QObject(parent) {}

void SongPageController::setDaemonState(app::DaemonState* state) {
  if (state_ == state) return;
  if (state_) disconnect(state_, nullptr, this, nullptr);
  state_ = state;
  if (state_) {
    connect(state_, &app::DaemonState::reposChanged, this, &SongPageController::updateSong);
    connect(state_, &app::DaemonState::saveDetected, this, &SongPageController::saveDetected);
    connect(state_, &app::DaemonState::connectionStateChanged, this, &SongPageController::connectionChanged);
    connect(state_, &app::DaemonState::refreshed, this, &SongPageController::statusRefreshed);
    connect(state_, &app::DaemonState::projectChanged, this, &SongPageController::projectChanged);
  }
  emit daemonStateChanged();
  routeDidChange();
}

void SongPageController::setNavigation(Navigation* navigation) {
  if (navigation_ == navigation) return;
  navigation_ = navigation;
  emit navigationChanged();
}

void SongPageController::saveDetected(const QString& repo, const QString& commit) {
  if (repo != repoName_ || filename_.isEmpty() || commit.isEmpty()) return;
  runDetached(reloadAfterSave(commit));
}

// A change made by a command (another client's switch among them) may have
// moved the song's variations, versions and graph.
void SongPageController::expectOwnChange(const QString& cmd) { ++ownChanges_[cmd]; }

void SongPageController::forgetOwnChange(const QString& cmd) {
  if (auto own = ownChanges_.find(cmd); own != ownChanges_.end() && --own->second <= 0) ownChanges_.erase(own);
}

void SongPageController::projectChanged(const QString& repo, const QString& file, const QString& change) {
  if (repo != repoName_ || filename_.isEmpty() || (!file.isEmpty() && file != filename_)) return;
  // The page's own command follows up by itself, as much as it needs.
  if (ownChanges_.contains(change)) {
    forgetOwnChange(change);
    return;
  }
  if (!song_ || loadScheduled_) return;
  runDetached(SongPageTasks::refresh(Page(this), true));
}

// Saves the daemon committed while the app was not connected (a daemon
// started anew takes up the saves made while none ran) sent it no event: the
// first status of a new connection reloads the page.
void SongPageController::connectionChanged() {
  if (state_ && state_->connectionState() == app::DaemonState::ConnectionState::Connected)
    reloadOnRefresh_ = true;
}

void SongPageController::statusRefreshed() {
  if (!std::exchange(reloadOnRefresh_, false)) return;
  if (!song_ || loadScheduled_) return;
  runDetached(SongPageTasks::refresh(Page(this), true));
}

void SongPageController::setRepoName(const QString& name) {
  if (repoName_ == name) return;
  repoName_ = name;
  routeDidChange();
}

void SongPageController::setFilename(const QString& name) {
  if (filename_ == name) return;
  filename_ = name;
  routeDidChange();
}

void SongPageController::setRoute(const QString& repoName, const QString& filename) {
  if (repoName_ == repoName && filename_ == filename) return;
  repoName_ = repoName;
  filename_ = filename;
  routeDidChange();
}

void SongPageController::routeDidChange() {
  ++generation_;  // drops what a load for the old key still brings
  leftForMissingSong_ = false;
  if (std::exchange(loaded_, false)) emit loadedChanged();
  emit routeChanged();
  scheduleLoad();
}

// QML sets the route's parts one by one: load once they are all in.
void SongPageController::scheduleLoad() {
  if (loadScheduled_) return;
  loadScheduled_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        loadScheduled_ = false;
        if (!state_ || repoName_.isEmpty() || filename_.isEmpty()) return;
        updateSong();
        runDetached(refreshPageData());
      },
      Qt::QueuedConnection);
}

std::optional<app::FileState> SongPageController::fileState() const { return listedSong(filename_); }

std::optional<app::FileState> SongPageController::listedSong(const QString& filename) const {
  if (!state_) return std::nullopt;
  for (const app::RepoViewModel& repo : state_->repos()) {
    if (repo.name != repoName_) continue;
    for (const app::FileState& song : repo.fileStates)
      if (song.filename == filename) return song;
    return std::nullopt;
  }
  return std::nullopt;
}

bool SongPageController::followRename() {
  if (!state_ || repoName_.isEmpty() || filename_.isEmpty()) return false;
  const std::optional<QString> now = state_->renamedSong(repoName_, filename_);
  if (!now || !listedSong(*now)) return false;
  const QString repo = repoName_;
  setRoute(repo, *now);
  if (navigation_) navigation_->songRenamed(repo, *now);
  return true;
}

void SongPageController::updateSong() {
  std::optional<app::FileState> song = fileState();
  // Renamed here or by another client: the page stays on the song.
  if (!song && followRename()) return;
  if (song != song_) {
    const bool hadCurrent = hasCurrentVariation();
    song_ = std::move(song);
    emit songChanged();
    emit metaLineChanged();
    if (hadCurrent != hasCurrentVariation()) emit panelChanged();
  }
  // The song left the status (deleted, renamed, project gone): leave once.
  if (!song_ && state_ && !repoName_.isEmpty() && !filename_.isEmpty() && !leftForMissingSong_) {
    leftForMissingSong_ = true;
    if (navigation_) navigation_->songWentMissing();
  }
}

QString SongPageController::title() const { return songTitle(filename_); }

QString SongPageController::metaLine() const {
  if (!song_) return {};
  return songMetaLine(*song_, now()).value_or(QString());
}

double SongPageController::now() const { return now_.value_or(wallClockNow()); }

void SongPageController::setNow(double nowUnix) {
  if (now_ == nowUnix) return;
  now_ = nowUnix;
  emit metaLineChanged();
}

QVariantList SongPageController::variationRows() const {
  QVariantList rows;
  if (!song_) return rows;
  for (const app::VariationInfo& v : song_->variations)
    rows.append(QVariantMap{{"name", v.name}, {"isCurrent", v.isCurrent},
                            {"deletable", variationDeletable(*song_, v)}});
  return rows;
}

QString SongPageController::currentVariation() const {
  return song_ ? currentVariationName(*song_).value_or(QString()) : QString();
}

bool SongPageController::hasCurrentVariation() const {
  return song_ && currentVariationName(*song_).has_value();
}

// With no current variation there is nothing to merge into; the daemon would
// take an empty "into" for main.
bool SongPageController::canMerge() const { return !mergeApplyInFlight_ && hasCurrentVariation(); }

void SongPageController::setActivePanel(ActivePanel panel) {
  if (activePanel_ == panel) return;
  activePanel_ = panel;
  nameRefusal_.clear();
  emit panelChanged();
}

void SongPageController::setNameFieldText(const QString& text) {
  if (nameFieldText_ == text) return;
  nameFieldText_ = text;
  nameRefusal_.clear();  // the musician is correcting it
  emit panelChanged();
}

void SongPageController::setRenameText(const QString& text) {
  if (renameText_ == text) return;
  renameText_ = text;
  nameRefusal_.clear();
  emit panelChanged();
}

void SongPageController::setNameRefusal(const QString& text) {
  if (nameRefusal_ == text) return;
  nameRefusal_ = text;
  emit panelChanged();
}

void SongPageController::setSongRenameText(const QString& text) {
  if (songRenameText_ == text) return;
  songRenameText_ = text;
  songRenameRefusal_.clear();
  emit panelChanged();
}

void SongPageController::setMergeApplyInFlight(bool inFlight) {
  if (mergeApplyInFlight_ == inFlight) return;
  mergeApplyInFlight_ = inFlight;
  emit panelChanged();
}

void SongPageController::setDiff(DiffPanelState state) {
  diffState_ = std::move(state);
  emit diffChanged();
}

void SongPageController::setVersions(std::vector<app::TagInfo> versions) {
  versions_ = std::move(versions);
  emit versionsChanged();
}

void SongPageController::setGraph(app::SongGraph graph) {
  graph_ = std::move(graph);
  emit graphChanged();
  if (!std::exchange(loaded_, true)) emit loadedChanged();
}

QCoro::Task<void> SongPageController::refreshPageData() { return SongPageTasks::refresh(Page(this)); }

QCoro::Task<void> SongPageController::reloadAfterSave(QString commit) {
  return SongPageTasks::reloadAfterSave(Page(this), std::move(commit));
}

app::IPCCommand SongPageController::songCommand(const QString& cmd) const {
  return app::IPCCommand{.cmd = cmd, .repo = repoName_, .file = filename_};
}

void SongPageController::startNaming() {
  setNameRefusal({});
  setActivePanel(ActivePanel::Naming);
  setNameFieldText({});
  closeDeleteConfirms();
}

void SongPageController::startBranching() {
  setNameRefusal({});
  setActivePanel(ActivePanel::Branching);
  setNameFieldText({});
  closeDeleteConfirms();
}

void SongPageController::toggleMerge() {
  if (!canMerge()) return;
  setActivePanel(activePanel_ == ActivePanel::Merging ? ActivePanel::None : ActivePanel::Merging);
  closeDeleteConfirms();
}

void SongPageController::cancelPanel() {
  setActivePanel(ActivePanel::None);
  setNameFieldText({});
}

void SongPageController::closeDeleteConfirms() {
  if (renamingVariation_) nameRefusal_.clear();
  confirmingVariationDelete_.reset();
  confirmingSongDelete_ = false;
  confirmingVersionDelete_.reset();
  renamingVariation_.reset();
  renameText_.clear();
  emit panelChanged();
}

void SongPageController::startNameSubmission(const QString& cmd, const QString& label) {
  const QString name = trimmedName(nameFieldText_);
  if (name.isEmpty()) return;
  app::IPCCommand command = songCommand(cmd);
  command.name = name;
  sendName(std::move(command), label, NameField{.panel = activePanel_, .typed = nameFieldText_});
}

bool SongPageController::showsField(const NameField& field) const {
  if (field.renaming) return renamingVariation_ == field.renaming && renameText_ == field.typed;
  return activePanel_ == field.panel && nameFieldText_ == field.typed;
}

QString SongPageController::fieldKey(const NameField& field) {
  return field.renaming ? QStringLiteral("rename:") + *field.renaming
                        : QStringLiteral("panel:") + QString::number(static_cast<int>(field.panel));
}

void SongPageController::sendName(app::IPCCommand command, const QString& label, NameField field) {
  if (!namesInFlight_.insert(fieldKey(field)).second) return;
  setNameRefusal({});
  runDetached(SongPageTasks::sendName(Page(this), state_, std::move(command), label, std::move(field)));
}

// A refusal shows under the field while it still holds the name sent; a
// field closed or changed meanwhile leaves it to the banner.
void SongPageController::nameAnswered(const NameField& field, const QString& label,
                                      const app::DaemonState::Performed& done) {
  namesInFlight_.erase(fieldKey(field));
  const bool shown = showsField(field);
  if (done.refusal) {
    if (shown)
      setNameRefusal(*done.refusal);
    else if (state_)
      state_->setLastActionError(label + QStringLiteral(" error: ") + *done.refusal);
    return;
  }
  if (!done.accepted || !shown) return;
  if (field.renaming) {
    closeDeleteConfirms();
  } else {
    setActivePanel(ActivePanel::None);
    setNameFieldText({});
  }
}

void SongPageController::submitName() {
  startNameSubmission(QStringLiteral("song_version_create"), QStringLiteral("Name version"));
}

void SongPageController::submitBranch() {
  startNameSubmission(QStringLiteral("branch_track"), QStringLiteral("New variation"));
}

void SongPageController::startSongRename() {
  setSongRenameText(title());
  songRenameRefusal_.clear();
  renamingSong_ = true;
  emit panelChanged();
}

void SongPageController::performSongRename() {
  const QString to = trimmedName(songRenameText_);
  if (to.isEmpty() || std::exchange(songRenameInFlight_, true)) return;
  songRenameRefusal_.clear();
  emit panelChanged();
  runDetached(
      SongPageTasks::renameSong(Page(this), state_, navigation_, repoName_, filename_, to, songRenameText_));
}

// A refusal shows under the field while it still holds the name sent; a
// field closed or changed meanwhile leaves it to the banner.
void SongPageController::songRenameAnswered(const QString& typed, const app::DaemonState::SongRename& done) {
  songRenameInFlight_ = false;
  const bool shown = renamingSong_ && songRenameText_ == typed;
  if (done.refusal && !shown) {
    if (state_) state_->setLastActionError(QStringLiteral("Rename song error: ") + *done.refusal);
    return;
  }
  if (done.refusal) {
    songRenameRefusal_ = *done.refusal;
  } else if (done.to && shown) {
    renamingSong_ = false;
  }
  emit panelChanged();
}

void SongPageController::cancelSongRename() {
  renamingSong_ = false;
  songRenameRefusal_.clear();
  emit panelChanged();
}

void SongPageController::startVariationRename(const QString& name) {
  activePanel_ = ActivePanel::None;
  confirmingVariationDelete_.reset();
  confirmingSongDelete_ = false;
  renamingVariation_ = name;
  renameText_ = name;
  nameRefusal_.clear();
  emit panelChanged();
}

void SongPageController::performRename(const QString& oldName) {
  const QString to = trimmedName(renameText_);
  if (to.isEmpty() || to == oldName) {
    closeDeleteConfirms();
    return;
  }
  app::IPCCommand command = songCommand(QStringLiteral("variation_rename"));
  command.from = oldName;
  command.to = to;
  sendName(std::move(command), QStringLiteral("Rename variation"),
           NameField{.renaming = oldName, .typed = renameText_});
}

void SongPageController::switchVariation(const QString& name) {
  closeDeleteConfirms();
  app::IPCCommand command = songCommand(QStringLiteral("checkout_track"));
  command.branch = name;
  runDetached(SongPageTasks::switchTo(Page(this), state_, std::move(command)));
}

void SongPageController::askDeleteVariation(const QString& name) {
  activePanel_ = ActivePanel::None;
  confirmingVariationDelete_ = name;
  confirmingSongDelete_ = false;
  emit panelChanged();
}

void SongPageController::askDeleteVersion(const QString& name) {
  confirmingVariationDelete_.reset();
  confirmingSongDelete_ = false;
  confirmingVersionDelete_ = name;
  emit panelChanged();
}

void SongPageController::askDeleteSong() {
  activePanel_ = ActivePanel::None;
  confirmingVariationDelete_.reset();
  confirmingSongDelete_ = true;
  emit panelChanged();
}

void SongPageController::performConfirmed(const QString& cmd, const QString& name, const QString& label,
                                          bool onlyVersions) {
  closeDeleteConfirms();
  app::IPCCommand command = songCommand(cmd);
  command.name = name;
  runDetached(SongPageTasks::perform(Page(this), state_, std::move(command), label,
                                     onlyVersions ? SongPageTasks::FollowUp::Versions
                                                  : SongPageTasks::FollowUp::Page));
}

void SongPageController::performVariationDelete(const QString& name) {
  performConfirmed(QStringLiteral("variation_delete"), name, QStringLiteral("Delete variation"), false);
}

void SongPageController::performVersionDelete(const QString& name) {
  performConfirmed(QStringLiteral("song_version_delete"), name, QStringLiteral("Delete version"), true);
}

// Restores commit anew and lose nothing, so they ask for no confirmation.
void SongPageController::restore(const QString& name) {
  closeDeleteConfirms();
  runDetached(SongPageTasks::restore(Page(this), state_, repoName_, filename_, name));
}

// When the refresh no longer lists the song, the page leaves by itself.
void SongPageController::performSongDelete() {
  closeDeleteConfirms();
  runDetached(SongPageTasks::perform(Page(this), state_, songCommand(QStringLiteral("song_delete")),
                                     QStringLiteral("Delete song"), SongPageTasks::FollowUp::Nothing));
}

void SongPageController::merged() { runDetached(refreshPageData()); }

void SongPageController::back() {
  if (navigation_) navigation_->back();
}

QUrl SongPageController::panelUrl(const QString& name) const {
  const QString path = QStringLiteral(":/qt/qml/TARNO/Views/") + name + QStringLiteral(".qml");
  if (!QFile::exists(path)) return {};
  return QUrl(QStringLiteral("qrc") + path);
}

QVariantMap SongPageController::diffStateForViews() const { return toViewMap(diffState_); }

QVariantList SongPageController::diffSummariesForViews() const {
  QVariantList lines;
  for (const app::DeltaSummary& line : diffSummaries_) lines.append(app::toViewMap(line));
  return lines;
}

QVariantList SongPageController::versionsForViews() const {
  QVariantList list;
  for (const app::TagInfo& tag : versions_) list.append(app::toViewMap(tag));
  return list;
}

QVariantMap SongPageController::graphForViews() const { return app::toViewMap(graph_); }

QString SongPageController::currentHead() const {
  return song_ && song_->headCommit ? *song_->headCommit : QString();
}

}  // namespace tarno::shell
