/*
 * Keeps a project song list's one version-name field and sends its trimmed name to the daemon as a
 * song_version_create command. startNaming moves the field to a row and setVersionNameText edits
 * it. submitName sends from a detached coroutine that, once answered, checks whether the field
 * still shows the same file and text. A refusal then lands under the field or in the banner; an
 * acceptance closes the field only while it is still shown.
 */
#include "Controllers/song_list_controller.hpp"

#include <QDateTime>

#include <utility>

#include "Models/view_maps.hpp"
#include "Texts/shell_texts.hpp"
#include "Texts/song_texts.hpp"
#include "Texts/strip_texts.hpp"
#include "Shell/view_clock.hpp"

namespace tarno::shell {

void SongListController::setDaemonState(app::DaemonState* state) {
  if (state_ == state) return;
  state_ = state;
  emit daemonStateChanged();
}

void SongListController::setNavigation(Navigation* navigation) {
  if (navigation_ == navigation) return;
  navigation_ = navigation;
  emit navigationChanged();
}

void SongListController::setRepoName(const QString& name) {
  if (repoName_ == name) return;
  repoName_ = name;
  emit repoNameChanged();
}

void SongListController::setVersionNameText(const QString& text) {
  if (versionNameText_ == text) return;
  versionNameText_ = text;
  versionNameRefusal_.clear();  // the musician is correcting it
  emit namingChanged();
}

bool SongListController::canSubmit() const { return !trimmedName(versionNameText_).isEmpty(); }

void SongListController::startNaming(const QString& filename) {
  namingFile_ = filename;
  versionNameText_.clear();
  versionNameRefusal_.clear();
  emit namingChanged();
}

void SongListController::cancelNaming() {
  namingFile_.reset();
  versionNameText_.clear();
  versionNameRefusal_.clear();
  emit namingChanged();
}

bool SongListController::submitName(const QString& filename) {
  const QString name = trimmedName(versionNameText_);
  if (name.isEmpty()) return false;
  // With no daemon state nothing can be sent: the field closes, and true is still returned since
  // the name was not blank.
  if (!state_) {
    cancelNaming();
    return true;
  }
  // The insert fails for a file already in flight, such as a second Return before the answer; that
  // returns true and sends nothing.
  if (!namesInFlight_.insert(filename).second) return true;
  app::IPCCommand request{.cmd = QStringLiteral("song_version_create")};
  request.repo = repoName_, request.name = name, request.file = filename;
  // Runs to its end even when the list goes away: a refusal then goes to the
  // banner, as one for a field closed or changed meanwhile does.
  app::runDetached([](QPointer<SongListController> self, QPointer<app::DaemonState> state,
                      app::IPCCommand command, QString filename, QString typed) -> QCoro::Task<void> {
    const QString label = QStringLiteral("Name version");
    auto performing = state->performShowingRefusal(std::move(command), label, true);
    const app::DaemonState::Performed done = co_await performing;
    // Compares the field now with the file and text captured at the send: typing "Mix2" after
    // sending "Mix" makes shown false.
    const bool shown = self && self->namingFile_ == filename && self->versionNameText_ == typed;
    // The file leaves namesInFlight_ before the outcome is handled, so after a refusal the field
    // can send again.
    if (self) self->namesInFlight_.erase(filename);
    if (done.refusal && !shown) {
      if (state) state->setLastActionError(label + QStringLiteral(" error: ") + *done.refusal);
    } else if (done.refusal) {
      // Only reached when shown is true, which requires self to still exist.
      self->versionNameRefusal_ = *done.refusal;
      emit self->namingChanged();
    } else if (done.accepted && shown) {
      self->cancelNaming();
    }
  }(this, state_, std::move(request), filename, versionNameText_));
  return true;
}

void SongListController::open(const QString& filename) {
  if (navigation_) navigation_->openSongPage(repoName_, filename);
}

QString SongListController::title(const QString& filename) const { return songTitle(filename); }

QString SongListController::infoLine(const QVariantMap& song, const QVariant& now) const {
  // The fallback passed to momentOr is the time pinned by setNow, or else the wall clock.
  return songInfoLine(app::fileStateFromViewMap(song), momentOr(now, now_.value_or(wallClockNow())));
}

}  // namespace tarno::shell
