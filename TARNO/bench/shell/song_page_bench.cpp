// The song page with 1,000 diff lines and a 200-node graph on 6 lanes: time
// from making the page to its first frame and to the first frame that shows
// the loaded diff and graph; then the memory left after opening and closing
// 100 pages. Prints only.

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <malloc.h>
#include <unistd.h>

#include "Views/shell_controllers.hpp"
#include "Views/song_page_controller.hpp"
#include "fake_daemon.hpp"
#include "shell_test_support.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;

namespace {

double rssMiB() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

QByteArray status() {
  return R"([{"name":"Bench","path":"/music/bench","current_branch":"main","head_commit":"c","head_message":"m",)"
         R"("is_dirty":false,"size_bytes":1,"file_states":[{"filename":"Song.als","branch":"song/song/main",)"
         R"("is_modified":false,"last_version":null,"changed_since_version":true,"last_saved":1,"variations":[)"
         R"({"name":"main","is_current":true},{"name":"v1","is_current":false},{"name":"v2","is_current":false},)"
         R"({"name":"v3","is_current":false},{"name":"v4","is_current":false},{"name":"v5","is_current":false}]}]}])";
}

QByteArray diff(int lines) {
  QByteArray out = R"({"type":"diff_result","deltas":[],"summaries":[)";
  for (int i = 0; i < lines; ++i)
    out += QStringLiteral(R"(%1{"kind":"change","category":"Category %2","text":"Track %3: volume 0.5 → 0.7"})")
               .arg(i ? "," : "").arg(i % 12).arg(i).toUtf8();
  return out + "]}";
}

QByteArray graph(int nodes, int lanes) {
  QByteArray out = R"({"type":"song_graph","lanes":["main","v1","v2","v3","v4","v5"],"current":"main","nodes":[)";
  for (int i = 0; i < nodes; ++i) {
    const int lane = i % lanes;
    const QString parents = i == 0 ? "" : i % 10 == 0 ? QStringLiteral("\"n%1\",\"n%2\"").arg(i - 1).arg(i - 2)
                                                       : QStringLiteral("\"n%1\"").arg(i - 1);
    out += QStringLiteral(R"(%1{"id":"n%2","short":"n%2","message":"m","timestamp":%2,"parents":[%3],"lane":%4,)"
                          R"("variation":"v","is_merge":%5,"is_tip":false%6})")
               .arg(i ? "," : "").arg(i).arg(parents).arg(lane)
               .arg(i % 10 == 0 && i ? "true" : "false", i % 25 == 0 ? ",\"version\":\"v\"" : "")
               .toUtf8();
  }
  return out + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);

  FakeDaemon daemon;
  daemon.setStatus(status());
  daemon.reply("diff_track", diff(1000));
  daemon.reply("song_graph", graph(200, 6));
  auto state = daemon.connectedState();
  if (!QTest::qWaitFor([&] { return state->repos().size() == 1; }, 10000)) {
    qWarning("song_page_bench: the status did not arrive");
    return 1;
  }
  Navigation nav;
  nav.setDaemonState(state.get());
  auto engine = makeEngine();
  engine->rootContext()->setContextProperty("appState", state.get());
  engine->rootContext()->setContextProperty("nav", &nav);
  QQmlComponent component(engine.get());
  component.setData("import QtQuick\nimport TARNO\nSongPageView { width: 360; height: 460; daemonState: appState;"
                    " navigation: nav; repoName: \"Bench\"; filename: \"Song.als\" }",
                    QUrl(QStringLiteral("qrc:/bench/SongPage.qml")));
  QQuickWindow window;
  window.resize(360, 460);
  bool framed = false;
  QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { framed = true; });
  window.show();
  QTest::qWaitFor([&] { return framed; }, 10000);

  // One page: first frame, then the first frame with the diff and graph in.
  nav.openSongPage("Bench", "Song.als");
  framed = false;
  QElapsedTimer opened;
  opened.start();
  auto* root = qobject_cast<QQuickItem*>(component.create());
  root->setParentItem(window.contentItem());
  QTest::qWaitFor([&] { return framed; }, 10000);
  const double firstFrameMs = opened.nsecsElapsed() / 1e6;
  auto* page = root->property("controller").value<SongPageController*>();
  QTest::qWaitFor([&] { return page->hasGraph(); }, 10000);
  const double dataInMs = opened.nsecsElapsed() / 1e6;
  framed = false;
  QTest::qWaitFor([&] { return framed; }, 10000);
  const double loadedFrameMs = opened.nsecsElapsed() / 1e6;
  const bool panels = !page->panelUrl("SemanticDiffPanel").isEmpty() && !page->panelUrl("CommitGraphPanel").isEmpty();
  delete root;
  QTest::qWait(50);

  // Many pages opened and closed: what stays.
  malloc_trim(0);
  const double startMiB = rssMiB();
  for (int i = 0; i < 100; ++i) {
    auto* again = qobject_cast<QQuickItem*>(component.create());
    again->setParentItem(window.contentItem());
    auto* controller = again->property("controller").value<SongPageController*>();
    QTest::qWaitFor([&] { return controller->hasGraph(); }, 10000);
    framed = false;
    QTest::qWaitFor([&] { return framed; }, 10000);
    delete again;
  }
  QTest::qWait(100);
  malloc_trim(0);
  const double endMiB = rssMiB();

  std::printf("song_page_bench: 1,000 diff lines, 200 nodes on 6 lanes%s\n",
              panels ? "" : " (diff and graph panels not built in: page alone)");
  std::printf("  made, first frame:               %8.1f ms\n", firstFrameMs);
  std::printf("  made, data in (three replies):   %8.1f ms\n", dataInMs);
  std::printf("  made, first frame with the data: %8.1f ms  (goal <= 150 ms)\n", loadedFrameMs);
  std::printf("  RSS before 100 pages %.1f MiB, after %.1f MiB: %+.1f MiB  (goal within 5 MB)\n", startMiB, endMiB,
              endMiB - startMiB);
  return 0;
}
