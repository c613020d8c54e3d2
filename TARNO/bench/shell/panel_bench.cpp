// The panel with 50 projects of 20 songs: time from showing it to its first
// frame, the re-layout after a refresh that changes one project (and whether
// any card was made anew), and the memory the open panel takes. Prints only.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include "Shell/qml_engine.hpp"
#include "fake_daemon.hpp"
#include "shell_test_support.hpp"

// Under `valgrind --tool=callgrind --instr-atstart=no` only the making and
// showing of the panel is counted, an instruction figure a loaded machine
// does not blur.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

using namespace tarno::shell;
using namespace tarno::shell::test;

namespace {

QByteArray status(int changedProject) {
  QByteArray repos = "[";
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  for (int p = 0; p < 50; ++p) {
    QByteArray files = "[";
    for (int s = 0; s < 20; ++s) {
      files += QStringLiteral(R"({"filename":"Song %1.als","branch":"song/song-%1/main","changed_since_version":%2,"last_saved":%3})")
                   .arg(s).arg(p == changedProject && s == 0 ? "true" : "false").arg(now - 60 * (p + s))
                   .toUtf8();
      if (s < 19) files += ",";
    }
    files += "]";
    repos += QStringLiteral(R"({"name":"Project %1","path":"/music/project-%1","current_branch":"main","head_commit":"c","head_message":"m","is_dirty":false,"size_bytes":%2,"file_states":)")
                 .arg(p).arg(1'000'000 * (p + 1)).toUtf8() + files + "}";
    if (p < 49) repos += ",";
  }
  return repos + "]";
}

QList<QQuickItem*> cards(QQuickItem* root) {
  QList<QQuickItem*> out;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    if (item->objectName().startsWith(QLatin1String("repoCard:"))) out << item;
    for (QQuickItem* child : item->childItems()) walk(child);
  };
  walk(root);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);

  FakeDaemon daemon;
  daemon.setStatus(status(-1));
  auto state = daemon.connectedState();
  if (!QTest::qWaitFor([&] { return state->repos().size() == 50; }, 10000)) {
    qWarning("panel_bench: the status did not arrive");
    return 1;
  }
  auto engine = makeEngine();
  engine->rootContext()->setContextProperty("daemonState", state.get());
  const double closedMiB = residentMiB();

  // Every figure is stamped when its frame is swapped, not when a wait notices it.
  QElapsedTimer clock;
  clock.start();
  qint64 swappedNs = 0;
  CALLGRIND_START_INSTRUMENTATION;
  const qint64 shownNs = clock.nsecsElapsed();
  QQmlComponent component(engine.get());
  component.setData("import QtQuick\nimport TARNO\nMenuBarView {}",
                    QUrl(QStringLiteral("qrc:/bench/Panel.qml")));
  auto* root = qobject_cast<QQuickItem*>(component.create());
  const double madeMs = (clock.nsecsElapsed() - shownNs) / 1e6;
  QQuickWindow window;
  // As the app's window does, the window takes the panel's height.
  auto follow = [&window](QQuickItem* panel) {
    auto fit = [&window, panel] { window.resize(360, qMax(1, qCeil(panel->implicitHeight()))); };
    QObject::connect(panel, &QQuickItem::implicitHeightChanged, &window, fit);
    fit();
  };
  root->setParentItem(window.contentItem());
  follow(root);
  bool framed = false;
  QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
    if (!framed) swappedNs = clock.nsecsElapsed();
    framed = true;
  });
  window.show();
  if (!runUntil([&] { return framed; })) {
    qWarning("panel_bench: the panel drew no frame");
    return 1;
  }
  const double firstFrameMs = (swappedNs - shownNs) / 1e6;
  CALLGRIND_STOP_INSTRUMENTATION;
  QTest::qWait(200);
  const double openMiB = residentMiB();

  // The panel is made once and shown from the tray many times: the warm case.
  window.hide();
  QTest::qWait(50);
  framed = false;
  const qint64 reshownNs = clock.nsecsElapsed();
  window.show();
  if (!runUntil([&] { return framed; })) {
    qWarning("panel_bench: the panel drew no frame");
    return 1;
  }
  const double warmFrameMs = (swappedNs - reshownNs) / 1e6;

  const QList<QQuickItem*> before = cards(root);
  daemon.setStatus(status(3));  // a project on the first screen
  framed = false;
  qint64 relayoutNs = -1;
  QObject::connect(state.get(), &tarno::app::DaemonState::reposChanged, [&] {
    relayoutNs = clock.nsecsElapsed();
    framed = false;
  });
  [](tarno::app::DaemonState* s) -> QCoro::Task<void> { co_await s->refreshAll(); }(state.get());
  if (!runUntil([&] { return relayoutNs >= 0 && framed; })) {
    qWarning("panel_bench: the refresh drew no frame");
    return 1;
  }
  const double relayoutMs = (swappedNs - relayoutNs) / 1e6;
  const QList<QQuickItem*> after = cards(root);
  int recreated = 0;
  for (QQuickItem* card : after)
    if (!before.contains(card)) ++recreated;

  // Made again in the same engine: Qt's control and layout modules are loaded
  // and every type compiled, so this is the panel's own cost.
  window.hide();
  delete root;
  QTest::qWait(50);
  framed = false;
  const qint64 remadeNs = clock.nsecsElapsed();
  root = qobject_cast<QQuickItem*>(component.create());
  root->setParentItem(window.contentItem());
  follow(root);
  window.show();
  if (!runUntil([&] { return framed; })) {
    qWarning("panel_bench: the panel drew no frame");
    return 1;
  }
  const double remadeMs = (swappedNs - remadeNs) / 1e6;

  std::printf("panel_bench: 50 projects x 20 songs\n");
  std::printf("  made and shown, first frame: %8.1f ms  (goal <= 150 ms), of which made %.1f ms\n", firstFrameMs,
              madeMs);
  std::printf("  shown again, first frame:    %8.1f ms  (goal <= 150 ms)\n", warmFrameMs);
  std::printf("  made again, types loaded:    %8.1f ms to the first frame\n", remadeMs);
  std::printf("  refresh of one project:      %8.1f ms to the next frame (goal <= 16 ms), %d of %d cards made anew (goal 0)\n",
              relayoutMs, recreated, int(after.size()));
  std::printf("  RSS closed %.1f MiB, open %.1f MiB: +%.1f MiB  (goal <= 40 MB)\n", closedMiB, openMiB,
              openMiB - closedMiB);
  delete root;
  return 0;
}
