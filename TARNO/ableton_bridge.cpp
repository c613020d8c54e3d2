#include "ableton_bridge.hpp"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace tarno::app::ableton_bridge {
namespace {

// The installed Live that ran (empty when none did), once it has quit.
QCoro::Task<Result<QString>> quitAndWait(LivePlatform& platform) {
  std::vector<LiveInstance> running = platform.runningLive();
  if (running.empty()) {
    if (platform.unverifiedLiveRunning()) co_return Failure{kUnverified};
    co_return QString();
  }
  const LiveInstance live = running.front();  // further instances are left alone
  if (auto asked = platform.askToQuit(live); !asked) co_return asked.error();
  const auto deadline = platform.now() + platform.quitTimeout();
  while (true) {
    if (platform.hasEnded(live)) co_return live.application;
    if (platform.now() > deadline) co_return Failure{kQuitTimedOut};
    auto pause = sleepFor(platform.pollInterval());
    co_await pause;
  }
}

}  // namespace

QCoro::Task<Result<void>> relaunch(LivePlatform& platform, QString file) {
  auto quitting = quitAndWait(platform);
  auto quit = co_await quitting;
  if (!quit) co_return quit.error();
  co_return platform.openSet(file, quit.value());
}

QCoro::Task<Result<void>> relaunchApp(LivePlatform& platform) {
  auto quitting = quitAndWait(platform);
  auto quit = co_await quitting;
  if (!quit) co_return quit.error();
  co_return platform.openLive(quit.value());
}

std::optional<QString> mostRecentALS(const QString& folder) {
  QDir dir(folder);
  // Unsorted: the file system's listing order decides ties.
  const QFileInfoList entries =
      dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
  std::optional<QFileInfo> best;
  for (const QFileInfo& entry : entries) {
    if (entry.isHidden() || entry.suffix().toLower() != u"als") continue;
    if (!entry.isFile()) continue;
    QDateTime modified = entry.lastModified();
    if (!best || (best->lastModified() < modified)) best = entry;
  }
  if (!best) return std::nullopt;
  return best->absoluteFilePath();
}

}  // namespace tarno::app::ableton_bridge
