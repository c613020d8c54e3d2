// The song page with 1,000 diff lines and a 200-node graph on 6 lanes: time
// from making the page to its first frame, to each reply applied, and to the
// first frame after the last; the first page of the process and the median
// of more pages (100, or the first argument), then the memory they left
// behind. Prints only.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Controllers/shell_controllers.hpp"
#include "Controllers/song_page_controller.hpp"
#include "fake_daemon.hpp"
#include "shell_test_support.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;

namespace {

QByteArray status() {
  return R"([{"name":"Bench","path":"/music/bench","current_branch":"main","head_commit":"c","head_message":"m",)"
         R"("is_dirty":false,"size_bytes":1,"file_states":[{"filename":"Song.als","branch":"song/song/main",)"
         R"("is_modified":false,"last_version":null,"changed_since_version":true,"last_saved":1,"variations":[)"
         R"({"name":"main","is_current":true},{"name":"v1","is_current":false},{"name":"v2","is_current":false},)"
         R"({"name":"v3","is_current":false},{"name":"v4","is_current":false},{"name":"v5","is_current":false}]}]}])";
}

// Builds a diff_result reply with the given number of summaries; categories cycle through twelve
// (i % 12), and the comma is written before every entry but the first so the array stays valid,
// e.g. three lines give Category 0, 1 and 2.
QByteArray diff(int lines) {
  QByteArray out = R"({"type":"diff_result","deltas":[],"summaries":[)";
  for (int i = 0; i < lines; ++i)
    out += QStringLiteral(R"(%1{"kind":"change","category":"Category %2","text":"Track %3: volume 0.5 → 0.7"})")
               .arg(i ? "," : "").arg(i % 12).arg(i).toUtf8();
  return out + "]}";
}

// Node i sits on lane i % lanes and its parent is the node before it; every tenth node after the
// first has two parents (i - 1 and i - 2) and is a merge, and every 25th carries a version. With
// 200 nodes on 6 lanes, node 20 is on lane 2 with parents n19 and n18. The lane names are written
// as six whatever lanes is.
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

// One page made in the window, in milliseconds from its making.
struct Opening {
  double firstFrame = -1;
  double diffIn = -1;
  double versionsIn = -1;
  double graphIn = -1;
  double loadedFrame = -1;
  // True when the controller gives a URL for both drawing panels, which the printed title reports.
  bool panels = false;
};

// Makes one page inside the already shown window and stamps each controller signal on one clock.
// It waits for the graph, since that reply is taken as the last one, takes the first frame at or
// after it, and deletes the page so the next run starts from nothing.
Opening openPage(QQmlComponent& component, QQuickWindow& window) {
  Opening out;
  QElapsedTimer clock;
  FrameStamps frames(window, clock);
  clock.start();
  auto* root = qobject_cast<QQuickItem*>(component.create());
  root->setParentItem(window.contentItem());
  auto* page = root->property("controller").value<SongPageController*>();
  const auto now = [&] { return double(clock.nsecsElapsed()) / 1e6; };
  QObject::connect(page, &SongPageController::diffChanged, [&] {
    // A change into the loading case is skipped, so diffIn marks the diff's arrival and not the
    // placeholder.
    if (page->diffState().kind != DiffPanelState::Case::loading) out.diffIn = now();
  });
  QObject::connect(page, &SongPageController::versionsChanged, [&] { out.versionsIn = now(); });
  QObject::connect(page, &SongPageController::graphChanged, [&] { out.graphIn = now(); });
  out.firstFrame = frames.firstAtOrAfter(0);
  // If the graph never arrives, loadedFrame stays -1 and shows up as -1 in the figures.
  if (runUntil([&] { return out.graphIn >= 0; })) out.loadedFrame = frames.firstAtOrAfter(out.graphIn);
  out.panels = !page->panelUrl("SemanticDiffPanel").isEmpty() && !page->panelUrl("CommitGraphPanel").isEmpty();
  delete root;
  return out;
}

// Takes the values by copy, so sorting leaves the caller's vector as it was. For an even count it
// picks the upper middle: 100 values give index 50. Empty gives -1.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  // atoi gives 0 for text that is not a number; then no further pages run and each median prints
  // -1.
  const int pages = argc > 1 ? std::atoi(argv[1]) : 100;

  FakeDaemon daemon;
  daemon.setStatus(status());
  // The replies are registered before connecting, so each request the page makes has an answer
  // waiting.
  daemon.reply("diff_track", diff(1000));
  daemon.reply("song_graph", graph(200, 6));
  auto state = daemon.connectedState();
  if (!runUntil([&] { return state->repos().size() == 1; })) {
    qWarning("song_page_bench: the status did not arrive");
    return 1;
  }
  Navigation nav;
  nav.setDaemonState(state.get());
  nav.openSongPage("Bench", "Song.als");
  auto engine = makeEngine();
  engine->rootContext()->setContextProperty("appState", state.get());
  engine->rootContext()->setContextProperty("nav", &nav);
  QQmlComponent component(engine.get());
  component.setData("import QtQuick\nimport TARNO\nSongPageView { width: 360; height: 460; daemonState: appState;"
                    " navigation: nav; repoName: \"Bench\"; filename: \"Song.als\" }",
                    QUrl(QStringLiteral("qrc:/bench/SongPage.qml")));
  QQuickWindow window;
  window.resize(360, 460);
  {
    QElapsedTimer clock;
    FrameStamps frames(window, clock);
    clock.start();
    window.show();
    frames.firstAtOrAfter(0);
  }

  // The first page pays for compiling the types and is printed on its own; the medians come only
  // from the pages after it.
  const Opening first = openPage(component, window);
  runUntil([] { return false; }, 50);

  // Free heap goes back to the system before both readings, so the difference counts what the
  // pages kept and not what the allocator held on to.
  malloc_trim(0);
  const double startMiB = residentMiB();
  std::vector<double> firstFrames, dataIn, loadedFrames;
  for (int i = 0; i < pages; ++i) {
    const Opening again = openPage(component, window);
    firstFrames.push_back(again.firstFrame);
    // Only the graph time is kept for the later pages; the diff and versions times appear only for
    // the first one.
    dataIn.push_back(again.graphIn);
    loadedFrames.push_back(again.loadedFrame);
  }
  runUntil([] { return false; }, 100);
  malloc_trim(0);
  const double endMiB = residentMiB();

  std::printf("song_page_bench: 1,000 diff lines, 200 nodes on 6 lanes%s\n",
              first.panels ? "" : " (diff and graph panels not built in: page alone)");
  std::printf("  first page of the process, from made:\n");
  std::printf("    first frame:                   %8.1f ms\n", first.firstFrame);
  std::printf("    diff, versions, graph applied: %8.1f, %.1f, %.1f ms\n", first.diffIn, first.versionsIn,
              first.graphIn);
  std::printf("    first frame with the data:     %8.1f ms  (goal <= 150 ms)\n", first.loadedFrame);
  std::printf("  %d pages more, medians from made:\n", pages);
  std::printf("    first frame:                   %8.1f ms\n", median(firstFrames));
  std::printf("    graph applied:                 %8.1f ms\n", median(dataIn));
  std::printf("    first frame with the data:     %8.1f ms  (goal <= 150 ms)\n", median(loadedFrames));
  std::printf("  RSS before the %d pages %.1f MiB, after %.1f MiB: %+.1f MiB  (goal within 5 MB)\n", pages, startMiB,
              endMiB, endMiB - startMiB);
  return 0;
}
