#include "Controllers/song_list_controller.hpp"

#include <QDateTime>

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
  emit namingChanged();
}

bool SongListController::canSubmit() const { return !trimmedName(versionNameText_).isEmpty(); }

void SongListController::startNaming(const QString& filename) {
  namingFile_ = filename;
  versionNameText_.clear();
  emit namingChanged();
}

void SongListController::cancelNaming() {
  namingFile_.reset();
  versionNameText_.clear();
  emit namingChanged();
}

bool SongListController::submitName(const QString& filename) {
  const QString name = trimmedName(versionNameText_);
  if (name.isEmpty()) return false;
  if (state_) {
    app::IPCCommand request{.cmd = QStringLiteral("song_version_create")};
    request.repo = repoName_, request.name = name, request.file = filename;
    // Runs to its end even when the list goes away; perform reports the outcome.
    app::runDetached(state_->perform(std::move(request), QStringLiteral("Name version"), true));
  }
  cancelNaming();
  return true;
}

void SongListController::open(const QString& filename) {
  if (navigation_) navigation_->openSongPage(repoName_, filename);
}

QString SongListController::title(const QString& filename) const { return songTitle(filename); }

QString SongListController::infoLine(const QVariantMap& song, const QVariant& now) const {
  return songInfoLine(app::fileStateFromViewMap(song), momentOr(now, now_.value_or(wallClockNow())));
}

}  // namespace tarno::shell
