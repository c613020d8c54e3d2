// The notice that Live still holds a switched set, and its relaunch.

#include <QDir>

#include "ableton_bridge.hpp"
#include "daemon_state.hpp"

namespace tarno::app {
namespace {

// A song file name is one path component: no folder, no way out of it.
bool isPlainFileName(const QString& name) {
  return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
         !name.contains(QChar(u'\0'));
}

}  // namespace

void DaemonState::setAbletonNotice(std::optional<AbletonNotice> notice) {
  if (abletonNotice_ == notice) return;
  abletonNotice_ = std::move(notice);
  emit abletonNoticeChanged();
}

void DaemonState::setRelaunchInFlight(bool inFlight) {
  if (relaunchInFlight_ == inFlight) return;
  relaunchInFlight_ = inFlight;
  emit abletonRelaunchInFlightChanged();
}

void DaemonState::noteAbletonIfRunning(const QString& repo, const std::optional<QString>& file,
                                       bool actionSucceeded, AbletonAction action) {
  // The outcome of this action decides, not the error text that concurrent
  // actions share.
  if (!actionSucceeded) return;
  if (!options_.live) return;
  // A Live that cannot be verified still holds the set.
  if (options_.live->runningLive().empty() && !options_.live->unverifiedLiveRunning()) return;
  auto match = std::find_if(repos_.begin(), repos_.end(),
                            [&](const auto& model) { return model.name == repo; });
  if (match == repos_.end()) return;
  setAbletonNotice(AbletonNotice{.repoName = repo, .repoPath = match->path, .file = file, .action = action});
}

QCoro::Task<void> DaemonState::relaunchAbleton() {
  if (!abletonNotice_ || relaunchInFlight_) co_return;
  setRelaunchInFlight(true);
  const AbletonNotice notice = *abletonNotice_;
  // A configured "~/Music/x" names a folder in the home folder.
  QString folder = notice.repoPath;
  if (folder == u"~" || folder.startsWith(QStringLiteral("~/")))
    folder = options_.home + folder.mid(1);
  std::optional<QString> set;
  if (notice.file) {
    if (isPlainFileName(*notice.file)) set = QDir(folder).filePath(*notice.file);
  } else {
    set = ableton_bridge::mostRecentALS(folder);
  }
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
  auto relaunching = ableton_bridge::relaunch(*options_.live, *set);
  auto result = co_await relaunching;
  if (life.cancelled()) co_return;
  if (result) {
    setAbletonNotice(std::nullopt);
  } else {
    setLastActionError(QStringLiteral("Relaunch failed: ") + result.error().description);
  }
  setRelaunchInFlight(false);
}

QCoro::Task<void> DaemonState::relaunchAbletonApp() {
  if (relaunchInFlight_) co_return;
  if (!options_.live) {
    setLastActionError(QStringLiteral("Relaunch Ableton failed: ") + ableton_bridge::kNotInstalled);
    co_return;
  }
  setRelaunchInFlight(true);
  auto life = lifetime_;
  auto relaunching = ableton_bridge::relaunchApp(*options_.live);
  auto result = co_await relaunching;
  if (life.cancelled()) co_return;
  if (!result)
    setLastActionError(QStringLiteral("Relaunch Ableton failed: ") + result.error().description);
  setRelaunchInFlight(false);
}

}  // namespace tarno::app
