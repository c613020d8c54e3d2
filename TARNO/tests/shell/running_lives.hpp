#pragma once
// Lives that run and whose windows tell nothing, so each may hold any song:
// for the views and flows that raise the notice or relaunch. Each counts as
// ended as soon as it is asked to quit; what was asked and opened is kept.

#include <QStringList>

#include <chrono>
#include <vector>

#include "ableton_bridge.hpp"

namespace tarno::shell::test {

class RunningLives : public app::LivePlatform {
 public:
  explicit RunningLives(int count = 1) {
    for (int i = 1; i <= count; ++i)
      lives.push_back({.handle = i, .application = QStringLiteral("live-%1").arg(10 + i),
                       .name = QStringLiteral("Ableton Live %1 Suite").arg(10 + i), .titles = {}, .startedWith = {}, .openFiles = {}, .folder = {}});
  }

  std::vector<app::LiveInstance> lives;
  QList<int> asked;
  QStringList opened;

  std::vector<app::LiveInstance> runningLive() override { return lives; }
  app::Result<void> askToQuit(const app::LiveInstance& live) override {
    asked.append(live.handle);
    return {};
  }
  bool hasEnded(const app::LiveInstance&) override { return true; }
  app::Result<void> openSet(const QString& file, const QString&) override {
    opened.append(file);
    return {};
  }
  app::Result<void> openLive(const QString&) override { return {}; }
  std::chrono::nanoseconds now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
};

}  // namespace tarno::shell::test
