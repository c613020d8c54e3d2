/*
 * Navigation tracks which screen shows (settings, a song page or the project list), the expanded
 * repo, the relaunch confirmation and the Live-instance question, and passes the user's actions to
 * the DaemonState it is given. ShellActions runs the settings page's daemon calls. Navigation
 * watches every application input event to number click bursts, so that a press belonging to the
 * clicks that raised the Live question is not taken as the answer in chooseLive. Daemon work runs
 * detached as coroutines that hold a QPointer to the state. CancelTokens let disappeared and
 * cancelLoad drop pending follow-up fetches.
 */
#include "Controllers/shell_controllers.hpp"

#include <QGuiApplication>
#include <QInputEvent>
#include <QStyleHints>

#include "Texts/shell_texts.hpp"

namespace tarno::shell {
namespace {

using app::runDetached;

// The path defaults to none, for commands that take no path.
app::IPCCommand command(const QString& name, std::optional<QString> path = {}) {
  app::IPCCommand c;
  c.cmd = name;
  c.path = std::move(path);
  return c;
}

}  // namespace

Navigation::Navigation(QObject* parent) : QObject(parent) {
  // Installed on the application, so input from every object passes through. If no application
  // exists yet, nothing is tracked.
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

bool Navigation::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // A double click counts as a press too.
  const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
                     type == QEvent::TouchBegin;
  const auto pointerAt = [&] {
    // The cast holds because only mouse and touch event types reach this lambda.
    auto* pointer = static_cast<QPointerEvent*>(event);
    return pointer->pointCount() > 0 ? pointer->point(0).globalPosition() : QPointF();
  };
  if (press || type == QEvent::MouseButtonRelease || type == QEvent::TouchEnd) {
    const quint64 timestamp = static_cast<QInputEvent*>(event)->timestamp();
    // One event reaches the window and then its items: it counts once.
    if (timestamp != lastInput_.timestamp || type != lastInput_.type) {
      // A press within a double-click's time of the one before goes on the
      // same clicks (a double or a triple click).
      const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
      // clicks numbers bursts, not presses within one. Example with a 400 ms interval: presses at
      // 1000 and 1300 both get burst 1, a press at 1500 still gets 1, and a press at 2000 gets 2.
      // Releases carry the last press's number.
      const bool goesOn = lastPress_.order > 0 && timestamp >= lastPress_.timestamp &&
                          timestamp - lastPress_.timestamp < quint64(interval);
      lastInput_ = Input{.timestamp = timestamp,
                         .order = lastInput_.order + 1,
                         .type = type,
                         .clicks = !press || goesOn ? lastPress_.clicks : lastPress_.clicks + 1,
                         .position = pointerAt()};
      // Only presses move lastPress_, so a release does not shift the origin of the interval.
      if (press) lastPress_ = lastInput_;
    }
  } else if ((type == QEvent::MouseMove || type == QEvent::TouchUpdate) && asking_ && askedAfter_ &&
             !pointerMoved_) {
    const QPointF moved = pointerAt() - askedAfter_->position;
    // Measured from the input just before the question. It is set once per question and not reset
    // here.
    if (moved.manhattanLength() > QGuiApplication::styleHints()->startDragDistance()) {
      pointerMoved_ = true;
      emit pointerMovedChanged();
    }
  }
  return QObject::eventFilter(watched, event);
}

void Navigation::questionChanged() {
  const bool asking = state_ && state_->liveChoice();
  if (asking && !asking_) {
    // The last input before the question appeared, or none when nothing has been pressed yet.
    askedAfter_ = lastInput_.order > 0 ? std::optional(lastInput_) : std::nullopt;
    // Without a prior input there is nothing to guard, so the pointer counts as already moved.
    pointerMoved_ = !askedAfter_;
    emit pointerMovedChanged();
  }
  // Updated on every call, so a question that ends and a new one that starts captures a fresh
  // input.
  asking_ = asking;
  emit liveChoiceChanged();
}

void Navigation::setDaemonState(app::DaemonState* state) {
  if (state_ == state) return;
  // Drops every connection from the old state to this object, the rename lambda included.
  if (state_) disconnect(state_, nullptr, this, nullptr);
  state_ = state;
  if (state_) {
    connect(state_, &app::DaemonState::abletonNoticeChanged, this, &Navigation::noticeChanged);
    connect(state_, &app::DaemonState::liveChoiceChanged, this, &Navigation::questionChanged);
    connect(state_, &app::DaemonState::songRenamed, this,
            [this](const QString& repo, const QString& from, const QString& to) {
              // Follows a rename only while no page is open and the renamed song is the one that
              // went missing.
              if (openSong_ || missingSong_ != app::SongRoute{repo, from}) return;
              songRenamed(repo, to);
            });
  }
  emit daemonStateChanged();
  emit noticeChanged();
  // Called directly, so asking_ catches up with the new state at once.
  questionChanged();
}

void Navigation::setShowingFolderPicker(bool showing) {
  if (showingFolderPicker_ == showing) return;
  showingFolderPicker_ = showing;
  emit changed();
}

Navigation::Screen Navigation::screen() const {
  // Settings wins over an open song page.
  if (showSettings_) return Screen::Settings;
  if (openSong_) return Screen::SongPage;
  return Screen::ProjectList;
}

void Navigation::toggleSettings() {
  missingSong_.reset();
  showSettings_ = !showSettings_;
  emit changed();
}

void Navigation::toggleRelaunchStrip() {
  confirmingRelaunch_ = !confirmingRelaunch_;
  emit changed();
}

void Navigation::quit() {
  if (state_) runDetached(state_->quit());
}

void Navigation::confirmRelaunch() {
  confirmingRelaunch_ = false;
  emit changed();
  if (state_) runDetached(state_->relaunchAbletonApp());
}

void Navigation::cancelRelaunch() {
  if (!confirmingRelaunch_) return;
  confirmingRelaunch_ = false;
  emit changed();
}

void Navigation::toggleExpanded(const QString& repoId) {
  // Only one repo is expanded at a time; toggling the expanded one collapses it.
  if (expandedRepo_ == repoId)
    expandedRepo_.reset();
  else
    expandedRepo_ = repoId;
  emit changed();
}

bool Navigation::isExpanded(const QString& repoId) const { return expandedRepo_ == repoId; }

void Navigation::openSongPage(const QString& repoName, const QString& filename) {
  openSong_ = app::SongRoute{repoName, filename};
  missingSong_.reset();
  emit changed();
}

void Navigation::back() {
  // The missing song is forgotten even when no page is open; changed is emitted only when a page
  // actually closes.
  missingSong_.reset();
  if (!openSong_) return;
  openSong_.reset();
  emit changed();
}

void Navigation::songWentMissing() {
  // Saved before back() clears both fields, and set afterwards so a rename of that song can reopen
  // its page.
  const std::optional<app::SongRoute> missing = openSong_;
  back();
  missingSong_ = missing;
}

void Navigation::songRenamed(const QString& repoName, const QString& newFilename) {
  // Also when the page already went back because the old name left the status.
  openSong_ = app::SongRoute{repoName, newFilename};
  missingSong_.reset();
  emit changed();
}

void Navigation::retry() {
  if (state_) state_->retry();
}

void Navigation::dismissActionError() {
  if (state_) state_->setLastActionError(std::nullopt);
}

void Navigation::relaunchForNotice() {
  if (state_) runDetached(state_->relaunchAbleton());
}

void Navigation::dismissNotice() {
  if (state_) state_->setAbletonNotice(std::nullopt);
}

QVariantList Navigation::liveChoices() const {
  QVariantList choices;
  if (!choosingLive()) return choices;
  const std::vector<app::LiveInstance>& lives = state_->liveChoice()->lives;
  const QStringList labels = liveChoiceLabels(lives);
  // labels is indexed in step with lives.
  for (size_t i = 0; i < lives.size(); ++i)
    choices.append(QVariantMap{{QStringLiteral("handle"), lives[i].handle}, {QStringLiteral("label"), labels[qsizetype(i)]}});
  return choices;
}

QString Navigation::liveChoiceMessage() const {
  if (!choosingLive()) return {};
  const app::LiveChoice& choice = *state_->liveChoice();
  // The notice text is passed only when the question was raised for the notice.
  return liveChoiceText(choice.forNotice ? state_->abletonNotice() : std::nullopt);
}

void Navigation::chooseLive(int handle) {
  if (!state_) return;
  // Guards only presses that came after the question. Example with a 400 ms interval: the input at
  // 1000 raised it, and a press at 1250 is ignored.
  if (askedAfter_ && lastPress_.order > askedAfter_->order) {
    const qint64 since = qint64(lastPress_.timestamp) - qint64(askedAfter_->timestamp);
    if (since >= 0 && since < QGuiApplication::styleHints()->mouseDoubleClickInterval()) return;
    // The third click of a triple click, where the pointer rests: still the
    // clicks that raised the question.
    if (!pointerMoved_ && lastPress_.clicks == askedAfter_->clicks) return;
  }
  state_->chooseLive(handle);
}

void Navigation::cancelLiveChoice() {
  if (state_) state_->cancelLiveChoice();
}

void Navigation::presentFolderPicker() { setShowingFolderPicker(true); }

void Navigation::appeared() {
  if (!state_) return;
  // Cancels any earlier appearance's pending fetch before starting with a fresh token.
  appearance_.cancel();
  appearance_ = app::CancelToken{};
  state_->start();
  runDetached([](QPointer<app::DaemonState> state, app::CancelToken token) -> QCoro::Task<void> {
    // The cancel check only gates the start of the fetch.
    if (!token.cancelled() && state) co_await state->fetchWatchPaths();
  }(state_, appearance_));
}

void Navigation::disappeared() { appearance_.cancel(); }

void ShellActions::setDaemonState(app::DaemonState* state) {
  if (state_ == state) return;
  if (state_) disconnect(state_, nullptr, this, nullptr);
  state_ = state;
  if (state_)
    connect(state_, &app::DaemonState::connectionStateChanged, this, &ShellActions::connectionChanged);
  emit daemonStateChanged();
}

// A page shown while the daemon was away loaded nothing: the switch would
// read "off" for an installed agent until the page is opened again. The
// state fetches the watch folders itself on connecting.
void ShellActions::connectionChanged() {
  // Refetches only while the settings page is shown and the connection is Connected.
  if (!settingsShown_ || !state_ || state_->connectionState() != app::DaemonState::ConnectionState::Connected)
    return;
  runDetached(state_->fetchLaunchdStatus());
}

void ShellActions::loadSettings() {
  if (!state_) return;
  settingsShown_ = true;
  load_.cancel();
  load_ = app::CancelToken{};
  runDetached([](QPointer<app::DaemonState> state, app::CancelToken token) -> QCoro::Task<void> {
    co_await state->fetchWatchPaths();
    // Checked between the two fetches; the first runs with the state checked at the start of
    // loadSettings.
    if (token.cancelled() || !state) co_return;
    co_await state->fetchLaunchdStatus();
  }(state_, load_));
}

void ShellActions::cancelLoad() {
  settingsShown_ = false;
  load_.cancel();
}

void ShellActions::removeWatchPath(const QString& path) {
  if (!state_) return;
  runDetached([](QPointer<app::DaemonState> state, QString p) -> QCoro::Task<void> {
    co_await state->perform(command(QStringLiteral("watch_path_remove"), p),
                            QStringLiteral("Remove watch path"), false);
    // Refreshes the list only if the state still exists after the command.
    if (state) co_await state->fetchWatchPaths();
  }(state_, path));
}

void ShellActions::addChosenFolder(const QUrl& folder) {
  // Non-local URLs and empty local paths are ignored.
  if (!state_ || !folder.isLocalFile()) return;
  const QString path = folder.toLocalFile();
  if (path.isEmpty()) return;
  runDetached([](QPointer<app::DaemonState> state, QString p) -> QCoro::Task<void> {
    co_await state->perform(command(QStringLiteral("watch_path_add"), p),
                            QStringLiteral("Add watch path"), false);
    if (!state) co_return;
    co_await state->fetchWatchPaths();
    if (!state) co_return;
    // After the watch paths, everything is refreshed so the new folder's contents show.
    co_await state->refreshAll();
  }(state_, path));
}

void ShellActions::rescan() {
  if (state_) runDetached(state_->rescan());
}

void ShellActions::setStartAtLogin(bool installed) {
  if (!state_) return;
  // The local flag is set before the daemon answers, so the switch follows the user at once.
  state_->setLaunchdInstalled(installed);
  runDetached(state_->setLaunchd(installed));
}

bool ShellActions::renameProject(const QString& currentName, const QString& typed) {
  const QString to = trimmedName(typed);
  // A name that trimmedName leaves empty, or a missing state, sends nothing and returns false.
  if (!state_ || to.isEmpty()) return false;
  runDetached(state_->renameProject(currentName, to));
  return true;
}

void ShellActions::initProject(const QString& path) {
  if (state_)
    runDetached(state_->perform(command(QStringLiteral("init"), path), QStringLiteral("Init"), true));
}

}  // namespace tarno::shell
