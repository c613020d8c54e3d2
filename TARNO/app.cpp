// TARNO: the tray app. Registers the bundled fonts, builds the one state
// object and the scene, then connects to the daemon (starting it when none
// answers).

#include <QApplication>
#include <qcoro/qcoroqml.h>
#include <QDir>

#include <cstdio>

#include "Design/fonts.hpp"
#include "daemon_state.hpp"
#include "Shell/menu_bar_scene.hpp"
#include "platform/live_linux.hpp"
#include "platform/quit_signals.hpp"

int main(int argc, char** argv) {
  using namespace tarno::app;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("TARNO"));
  QApplication::setApplicationVersion(QStringLiteral(TARNO_VERSION));
  QApplication::setQuitOnLastWindowClosed(false);
  QCoro::Qml::registerTypes();  // lets QML continue the state's tasks with .then()
  registerBundledFonts(resourceFolder(QApplication::applicationDirPath()) + QStringLiteral("/Fonts"));

  platform::LinuxLivePlatform live(QDir::homePath());
  DaemonState state(DaemonStateOptions{.live = &live});
  MenuBarScene scene(state);
  bool announced = false;
  QObject::connect(&state, &DaemonState::connectionStateChanged, [&] {
    // Scripts wait for this line before they look at the screen.
    if (announced || state.connectionState() != DaemonState::ConnectionState::Connected) return;
    announced = true;
    std::printf("TARNO connected to tarno-daemon\n");
    std::fflush(stdout);
  });
  platform::onQuitSignals([&state](int signalNumber) {
    std::printf("TARNO quitting on signal %d\n", signalNumber);
    std::fflush(stdout);
    state.requestQuit();
  });

  QMetaObject::invokeMethod(
      &state,
      [&state] {
        state.start();
        state.fetchWatchPaths();
      },
      Qt::QueuedConnection);
  return app.exec();
}
