#pragma once
// Ableton Live on a Linux desktop (under Wine): found through its desktop
// entry, its processes by /proc (only those that run the entry's whole
// program: under Wine, the Windows program) and followed by pidfd, asked to quit by
// WM_DELETE_WINDOW on its X11 windows so that Live asks about unsaved changes,
// started from the entry's Exec as an argument list (never a shell).

#include <QString>

#include <map>

#include "ableton_bridge.hpp"

namespace tarno::app::platform {

class LinuxLivePlatform : public LivePlatform {
 public:
  explicit LinuxLivePlatform(QString home);
  ~LinuxLivePlatform() override;

  std::vector<LiveInstance> runningLive() override;
  Result<void> askToQuit(const LiveInstance& live) override;
  bool hasEnded(const LiveInstance& live) override;
  Result<void> openSet(const QString& file) override;
  Result<void> openLive() override;
  std::chrono::nanoseconds now() override;

 private:
  QString home_;
  // pid → pidfd of each Live seen; the fd keeps the pid from being taken by another process.
  std::map<int, int> pidfds_;
};

}  // namespace tarno::app::platform
