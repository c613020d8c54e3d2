#pragma once
// Ableton Live on a Linux desktop (under Wine): found through its desktop
// entries, its processes by /proc (only those that run an entry's whole
// program: a native executable, or a Wine loader showing the Windows program
// the entry runs, directly, through its shortcut or through a launcher script;
// on this app's display; a process running a program that a launcher script
// it cannot read to its end may run is one it cannot verify), the set each holds told
// by its window title, its command line, its open files and folder, and
// followed by pidfd, asked to quit by
// WM_DELETE_WINDOW on its X11 windows so that Live asks about unsaved changes,
// started from the entry's Exec as an argument list (never a shell): the entry
// of the Live that ran, else the one the desktop opens sets with.

#include <QString>

#include <map>
#include <memory>

#include "ableton_bridge.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/process_table.hpp"

namespace tarno::app::platform {

class LinuxLivePlatform : public LivePlatform {
 public:
  // Looks at the processes `processes` lists (default: all of this user's);
  // the table must outlive the platform.
  explicit LinuxLivePlatform(QString home, ProcessTable* processes = nullptr);
  ~LinuxLivePlatform() override;

  std::vector<LiveInstance> runningLive() override;
  bool unverifiedLiveRunning() override;
  Result<void> askToQuit(const LiveInstance& live) override;
  bool hasEnded(const LiveInstance& live) override;
  Result<void> openSet(const QString& file, const QString& application) override;
  Result<void> openLive(const QString& application) override;
  std::chrono::nanoseconds now() override;

 private:
  struct Scan {
    std::vector<LiveInstance> verified;
    // Some process looks like Live but is not verified, and is not the
    // launcher of a verified one.
    bool unverified = false;
  };
  struct LiveProgram {
    ExecProgram exec;
    QString resolved;  // the native program, links resolved; empty under Wine
    QString entryId;   // the desktop entry that runs it
    QString entryName; // that entry's Name
  };
  struct LivePrograms {
    std::vector<LiveProgram> programs;
    QStringList launchers;  // scripts that Live's entries run
    QStringList relativePrograms;  // what such a script runs from a folder it does not tell
    QStringList reachable;  // what launchers not read to their end may run, links resolved
    // Some entry's program cannot be told (a shortcut or a launcher not read
    // to its end): a Wine program of Live's name may be that Live.
    bool untold = false;
  };
  Scan scan();
  LivePrograms livePrograms() const;
  std::optional<DesktopEntry> entryToStart(const QString& application) const;

  QString home_;
  std::unique_ptr<ProcessTable> ownTable_;
  ProcessTable* processes_;
  // pid → pidfd of each Live seen; the fd keeps the pid from being taken by another process.
  std::map<int, int> pidfds_;
};

}  // namespace tarno::app::platform
