#pragma once
// The app's only contact with Ableton Live: quit it politely, wait until it is
// gone, open it again with a set or with no document; and find a project's
// newest set. The system side sits behind LivePlatform so the algorithm runs
// the same over the real desktop and over a fake.

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

#include "async/tasks.hpp"
#include "result.hpp"

namespace tarno::app {

// One running Live, as the platform tracks it.
struct LiveInstance {
  int handle = -1;
  // Which installed Live runs it, in the platform's terms; empty when not known.
  QString application;
  bool operator==(const LiveInstance&) const = default;
};

class LivePlatform {
 public:
  virtual ~LivePlatform() = default;
  // This user's running Live instances.
  virtual std::vector<LiveInstance> runningLive() = 0;
  // No verified Live runs, yet a process looks like one (started in a way
  // that hides which process it is): it is never signalled.
  virtual bool unverifiedLiveRunning() { return false; }
  // Asks Live to quit the way the user's Quit does, so it can ask about
  // unsaved changes; forces nothing.
  virtual Result<void> askToQuit(const LiveInstance& live) = 0;
  virtual bool hasEnded(const LiveInstance& live) = 0;
  // Opens the set with the installed Live `application` (a LiveInstance's),
  // or, when empty, with the Live the desktop opens sets with.
  virtual Result<void> openSet(const QString& file, const QString& application) = 0;
  // Starts Live with no document, chosen as openSet chooses it; fails with
  // kNotInstalled when there is no Live.
  virtual Result<void> openLive(const QString& application) = 0;
  // A clock that keeps counting while the machine sleeps.
  virtual std::chrono::nanoseconds now() = 0;
  virtual std::chrono::milliseconds quitTimeout() { return std::chrono::seconds(30); }
  virtual std::chrono::milliseconds pollInterval() { return std::chrono::milliseconds(200); }
};

namespace ableton_bridge {

inline const QString kQuitTimedOut =
    QStringLiteral("Ableton didn't quit — it may be showing a save dialog. Answer it, then retry.");
inline const QString kNotInstalled = QStringLiteral("Ableton Live isn't installed");
inline const QString kUnverified = QStringLiteral(
    "Ableton Live seems to be running, but TARNO can't tell which process it is — quit it yourself, then retry.");

// Quits the first running Live and waits, then opens `file` in that same
// Live (several versions may be installed). A Live that
// runs but cannot be verified fails with kUnverified: a second one is never
// started beside it.
QCoro::Task<Result<void>> relaunch(LivePlatform& platform, QString file);
// Quits the first running Live and waits, then starts that Live again with
// no document.
QCoro::Task<Result<void>> relaunchApp(LivePlatform& platform);
// The newest regular .als file directly inside `folder` (hidden ones skipped;
// the first listed wins a tie), or nothing.
std::optional<QString> mostRecentALS(const QString& folder);

}  // namespace ableton_bridge
}  // namespace tarno::app
