#pragma once
// The app's only contact with Ableton Live: quit it politely, wait until it is
// gone, open it again with a set or with no document; and find a project's
// newest set. The system side sits behind LivePlatform so the algorithm runs
// the same over the real desktop and over a fake.

#include <QString>
#include <QStringList>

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
  // That Live's name for the musician ("Ableton Live 12 Suite"); empty when not known.
  QString name;
  // The titles of its windows: the main one names the set it holds.
  QStringList titles;
  // The set files its command line names, as absolute paths: what it was
  // started with.
  QStringList startedWith;
  // The files it holds open and the folder it works in, as absolute paths.
  QStringList openFiles;
  QString folder;
  bool operator==(const LiveInstance&) const = default;
};

class LivePlatform {
 public:
  virtual ~LivePlatform() = default;
  // This user's running Live instances.
  virtual std::vector<LiveInstance> runningLive() = 0;
  // A process looks like Live (started in a way that hides which process it
  // is), alone or beside verified ones: it is never signalled, and it may
  // hold any set.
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

// The set a Live's main window title names: "Song* [Song Project] - Ableton
// Live 12 Suite" names Song of the project folder "Song Project" (the star
// marks unsaved changes); "Untitled - Ableton Live 12 Suite" names a set never
// saved. Nothing for any other window.
struct TitledSet {
  QString set;      // the set's name: its file name without ".als"
  QString project;  // its project folder's name; empty when the title has none
  bool operator==(const TitledSet&) const = default;
};
std::optional<TitledSet> titledSet(const QString& title);

// Whether a running Live holds one of a song's set files (absolute paths),
// all in one project folder. Its window title names a set and the project
// folder's name, which a copy of the project shares: where the title fits,
// the set it was started with, the files it holds open and the folder it
// works in tell the song's folder (`song`) from a copy's (`copy`: it may
// have opened the song since), else it is `titled`. While it shows no title
// of a set, these alone tell (`song`, `other`); `unknown` when nothing does.
enum class Holding { song, titled, copy, other, unknown };
Holding holding(const LiveInstance& live, const QStringList& sets);

// The running Lives a relaunch asks to quit: those known to hold the song;
// else the one whose title names it, or the one Live that may (the others
// hold other sets), or the one whose title names it though it was seen with
// a copy; several alike: the musician chooses among them (`choose`). Neither
// when every Live holds another set: none is quit.
struct QuitPlan {
  std::vector<LiveInstance> quit;
  std::vector<LiveInstance> choose;
  bool operator==(const QuitPlan&) const = default;
};
QuitPlan quitPlan(const std::vector<LiveInstance>& running, const QStringList& sets);

// Whether a running Live may hold one of `sets` (one whose title names it
// does, and one that cannot be verified, beside others or alone): the notice
// that Live has the old version is worth raising.
bool mayHold(LivePlatform& platform, const QStringList& sets);

// The Live the musician chose among several (its handle); none at first.
using ChosenLive = std::optional<int>;

// A relaunch that could not tell which Live to quit quits and opens nothing:
// the musician chooses among `choose`, and the relaunch runs again with that one.
struct Relaunched {
  std::vector<LiveInstance> choose;
};

// Quits the Live that holds one of `sets` (the song's file; the project's sets
// for a project) and waits, then opens `file` in that same Live (several
// versions may be installed); a Live that holds another set is never asked
// to quit. With no Live running, opens `file` in the Live the desktop opens
// sets with. While a Live that cannot be verified runs, beside others or
// alone, it fails with kUnverified and quits nothing: that Live may hold the
// set, and a second one is never started beside it.
QCoro::Task<Result<Relaunched>> relaunch(LivePlatform& platform, QString file, QStringList sets = {},
                                         ChosenLive chosen = std::nullopt);
// Quits the running Live (the chosen one when several run) and waits, then
// starts that Live again with no document.
QCoro::Task<Result<Relaunched>> relaunchApp(LivePlatform& platform, ChosenLive chosen = std::nullopt);
// The newest regular .als file directly inside `folder` (hidden ones skipped;
// the first listed wins a tie), or nothing.
std::optional<QString> mostRecentALS(const QString& folder);
// Every regular .als file directly inside `folder`, hidden ones skipped.
QStringList setFiles(const QString& folder);

}  // namespace ableton_bridge
}  // namespace tarno::app
