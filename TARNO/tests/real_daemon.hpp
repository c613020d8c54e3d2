#pragma once
// Tests against the real tarno-daemon that the app state starts itself: HOME
// is a short temp folder, TARNO_DIR=$HOME/.tarno, one registered project
// "Proj"; timings are scaled down.

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "coro_support.hpp"
#include "daemon_state.hpp"

namespace tarno::app::testing {

using namespace std::chrono_literals;

inline constexpr int kDeadline = 15000;

inline QString daemonFolder() { return QFileInfo(QStringLiteral(TARNO_TEST_DAEMON_PROGRAM)).absolutePath(); }

// A home with a registered project "Proj" at $HOME/Proj.
struct Home {
  QTemporaryDir dir{QStringLiteral("/tmp/tst-XXXXXX")};
  QString home() const { return dir.path(); }
  QString project() const { return dir.path() + "/Proj"; }

  Home() {
    qputenv("HOME", home().toUtf8());
    qputenv("TARNO_DIR", (home() + "/.tarno").toUtf8());
    qputenv("TARNO_LOG", "warn");
    QProcess setup;
    setup.start(QStringLiteral(TARNO_TEST_DEMO_SETUP), {project(), QStringLiteral("Proj")});
    setup.waitForFinished(30000);
  }
};

inline DaemonStateOptions scaled(const Home& home, QString appDir = daemonFolder()) {
  return DaemonStateOptions{.retryAfterSpawn = 200ms,
                            .retryAfterFailure = 100ms,
                            .maxRetryDelay = 400ms,
                            .renameSettle = 300ms,
                            .home = home.home(),
                            .applicationDir = appDir,
                            .terminateApplication = [] {}};
}

// Starts the state on the daemon it starts itself and waits until it is
// connected, shows `projects` projects and listens for events (the event
// stream opens after the first refresh); false at the deadline.
inline bool startAndSettle(DaemonState& state, size_t projects = 1, int deadline = kDeadline) {
  state.start();
  return QTest::qWaitFor(
      [&] {
        return state.connectionState() == DaemonState::ConnectionState::Connected &&
               state.repos().size() == projects && state.client().hasEventStream();
      },
      deadline);
}

// Stops a daemon the test left running, by the socket, then waits for it.
inline void stopDaemon(DaemonState& state) {
  QPointer<platform::ChildProcess> process = state.daemonProcess();
  auto shutdown = startTask(state.client().send(IPCCommand{.cmd = "shutdown"}));
  (void)QTest::qWaitFor([&] { return shutdown->has_value(); }, 5000);
  if (process) (void)QTest::qWaitFor([&] { return !process || !process->running(); }, 5000);
}

}  // namespace tarno::app::testing
