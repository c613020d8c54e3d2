#pragma once
// Ableton Live on a Linux desktop (under Wine): found through its desktop
// entries, its processes by /proc (only those that run an entry's whole
// program, or a Wine loader showing Live's Windows program, however started;
// on this app's display) and followed by pidfd, asked to quit by
// WM_DELETE_WINDOW on its X11 windows so that Live asks about unsaved changes,
// started from the entry's Exec as an argument list (never a shell).

#include <QString>

#include <map>

#include "ableton_bridge.hpp"
#include "platform/desktop_entry.hpp"

namespace tarno::app::platform {

class LinuxLivePlatform : public LivePlatform {
 public:
  explicit LinuxLivePlatform(QString home);
  ~LinuxLivePlatform() override;

  std::vector<LiveInstance> runningLive() override;
  bool unverifiedLiveRunning() override;
  Result<void> askToQuit(const LiveInstance& live) override;
  bool hasEnded(const LiveInstance& live) override;
  Result<void> openSet(const QString& file) override;
  Result<void> openLive() override;
  std::chrono::nanoseconds now() override;

 private:
  struct Scan {
    std::vector<LiveInstance> verified;
    bool unverified = false;  // some process looks like Live but is not verified
  };
  struct LiveProgram {
    ExecProgram exec;
    QString resolved;  // the native program, links resolved; empty under Wine
  };
  struct LivePrograms {
    std::vector<LiveProgram> programs;
    QStringList launchers;  // scripts that Live's entries run
  };
  Scan scan();
  LivePrograms livePrograms() const;

  QString home_;
  // pid → pidfd of each Live seen; the fd keeps the pid from being taken by another process.
  std::map<int, int> pidfds_;
};

}  // namespace tarno::app::platform
