// The notice that Live still holds a switched set, and its relaunch.

#include <QDir>

#include "ableton_bridge.hpp"
#include "daemon_state.hpp"

namespace tarno::app {
namespace {

// A song file name is one path component: no folder, no way out of it.
bool isPlainFileName(const QString& name) {
  // Rejects the empty name, "." and "..", any name with a slash and any with a NUL, so
  // QDir::filePath joins it as one entry inside the project folder: "Song.als" passes,
  // "../Song.als" fails on the slash.
  return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
         !name.contains(QChar(u'\0'));
}

}  // namespace

// Setting an equal notice does nothing and emits nothing. Any real change drops a pending Live
// choice raised for the notice, since that choice answered a relaunch of the old one.
void DaemonState::setAbletonNotice(std::optional<AbletonNotice> notice) {
  if (abletonNotice_ == notice) return;
  abletonNotice_ = std::move(notice);
  if (liveChoice_ && liveChoice_->forNotice) setLiveChoice(std::nullopt);
  emit abletonNoticeChanged();
}

// Guards relaunchAbleton and relaunchAbletonApp against overlapping; the signal fires only on a
// change.
void DaemonState::setRelaunchInFlight(bool inFlight) {
  if (relaunchInFlight_ == inFlight) return;
  relaunchInFlight_ = inFlight;
  emit abletonRelaunchInFlightChanged();
}

void DaemonState::setLiveChoice(std::optional<LiveChoice> choice) {
  if (liveChoice_ == choice) return;
  liveChoice_ = std::move(choice);
  emit liveChoiceChanged();
}

QString DaemonState::projectFolder(const QString& repoPath) const {
  // Only a leading tilde is expanded against options_.home: "~" becomes the home folder and
  // "~/Music/Album" becomes home + "/Music/Album", while "~other" and every other path come back
  // unchanged.
  if (repoPath == u"~" || repoPath.startsWith(QStringLiteral("~/"))) return options_.home + repoPath.mid(1);
  return repoPath;
}

// No path when the repo is unknown or the file is not a plain name; otherwise the file is joined
// to the repo's expanded folder.
std::optional<QString> DaemonState::songFile(const QString& repo, const QString& file) const {
  const std::optional<QString> path = repoPath(repo);
  if (!path || !isPlainFileName(file)) return std::nullopt;
  return QDir(projectFolder(*path)).filePath(file);
}

// The notice is raised only after a successful action, with a Live install configured and the repo
// known. Without a file every set in the folder counts; a file that is not a plain name leaves the
// list empty for mayHold.
void DaemonState::noteAbletonIfRunning(const QString& repo, const std::optional<QString>& file,
                                       bool actionSucceeded, AbletonAction action) {
  // The outcome of this action decides, not the error text that concurrent
  // actions share.
  if (!actionSucceeded) return;
  if (!options_.live) return;
  auto match = std::find_if(repos_.begin(), repos_.end(),
                            [&](const auto& model) { return model.name == repo; });
  if (match == repos_.end()) return;
  const QString folder = projectFolder(match->path);
  QStringList sets;
  if (!file) sets = ableton_bridge::setFiles(folder);
  else if (isPlainFileName(*file)) sets = QStringList{QDir(folder).filePath(*file)};
  // A Live that cannot be verified, or cannot be told, may still hold the set.
  if (!ableton_bridge::mayHold(*options_.live, sets)) return;
  // The notice keeps the unexpanded repo path; the relaunch expands it again.
  setAbletonNotice(AbletonNotice{.repoName = repo, .repoPath = match->path, .file = file, .action = action});
}

QCoro::Task<void> DaemonState::relaunchAbleton(ableton_bridge::ChosenLive chosen) {
  // The flag goes up before any await, so a second call while one runs returns at this guard.
  if (!abletonNotice_ || relaunchInFlight_) co_return;
  setRelaunchInFlight(true);
  setLiveChoice(std::nullopt);
  // A copy, so after the await the code can tell whether the notice was replaced or cleared
  // meanwhile.
  const AbletonNotice notice = *abletonNotice_;
  const QString folder = projectFolder(notice.repoPath);
  std::optional<QString> set;
  QStringList sets;
  // With a file only that set is opened; a file that is not a plain name leaves set empty and ends
  // in the "no .als file" error. Without a file the most recent set is opened and every set in the
  // folder is passed along.
  if (notice.file) {
    if (isPlainFileName(*notice.file)) set = QDir(folder).filePath(*notice.file);
    if (set) sets = QStringList{*set};
  } else {
    set = ableton_bridge::mostRecentALS(folder);
    sets = ableton_bridge::setFiles(folder);
  }
  // Each early exit lowers the flag, or every later relaunch would stop at the guard.
  if (!options_.live) {
    setLastActionError(QStringLiteral("Relaunch failed: ") + ableton_bridge::kNotInstalled);
    setRelaunchInFlight(false);
    co_return;
  }
  if (!set) {
    setLastActionError(QStringLiteral("Relaunch failed: no .als file found in ") + notice.repoPath +
                       QStringLiteral("."));
    setRelaunchInFlight(false);
    co_return;
  }
  auto life = lifetime_;
  auto relaunching = ableton_bridge::relaunch(*options_.live, *set, sets, chosen);
  auto result = co_await relaunching;
  // After the await the state may be gone, so nothing of it is touched.
  if (life.cancelled()) co_return;
  // Three outcomes: an error banner, a list of Lives to choose from tied to this notice, or
  // success, which clears the notice only if it is still the one relaunched.
  if (!result) {
    setLastActionError(QStringLiteral("Relaunch failed: ") + result.error().description);
  } else if (!result.value().choose.empty()) {
    // Only while the notice it was asked for still stands.
    if (abletonNotice_ == notice) setLiveChoice(LiveChoice{.forNotice = true, .lives = result.value().choose});
  } else if (abletonNotice_ == notice) {
    setAbletonNotice(std::nullopt);
  }
  setRelaunchInFlight(false);
}

// Needs no notice. The install is checked before the flag is raised, so that exit has no flag to
// lower.
QCoro::Task<void> DaemonState::relaunchAbletonApp(ableton_bridge::ChosenLive chosen) {
  if (relaunchInFlight_) co_return;
  if (!options_.live) {
    setLastActionError(QStringLiteral("Relaunch Ableton failed: ") + ableton_bridge::kNotInstalled);
    co_return;
  }
  setRelaunchInFlight(true);
  setLiveChoice(std::nullopt);
  auto life = lifetime_;
  auto relaunching = ableton_bridge::relaunchApp(*options_.live, chosen);
  auto result = co_await relaunching;
  if (life.cancelled()) co_return;
  if (!result)
    setLastActionError(QStringLiteral("Relaunch Ableton failed: ") + result.error().description);
  else if (!result.value().choose.empty())
    setLiveChoice(LiveChoice{.forNotice = false, .lives = result.value().choose});
  setRelaunchInFlight(false);
}

// The choice is cleared first, then the handle goes to the relaunch that raised it, told apart by
// forNotice.
void DaemonState::chooseLive(int handle) {
  if (!liveChoice_) return;
  const bool forNotice = liveChoice_->forNotice;
  setLiveChoice(std::nullopt);
  if (forNotice) runDetached(relaunchAbleton(handle));
  else runDetached(relaunchAbletonApp(handle));
}

void DaemonState::cancelLiveChoice() { setLiveChoice(std::nullopt); }

}  // namespace tarno::app
