// The song page's two drawing panels on their own: the semantic diff with
// 1,000 lines (groups closed, then all open) and the commit graph
// with 200 saves on 6 lanes, each from showing to its first frame, software
// renderer. Prints only.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>

#include "Models/view_maps.hpp"
#include "Texts/diff_lines.hpp"
#include "shell_test_support.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;

namespace {

// Kinds cycle add, remove, change and categories cycle i % categories. The input passes through
// the same view map the page uses, so 1,000 lines in 12 groups give 84 lines in groups 0 to 3 and
// 83 in the rest.
QVariantMap diffState(int lines, int categories) {
  std::vector<tarno::app::DeltaSummary> out;
  const char* kinds[] = {"add", "remove", "change"};
  for (int i = 0; i < lines; ++i)
    out.push_back({kinds[i % 3], QStringLiteral("Category %1").arg(i % categories),
                   QStringLiteral("Track %1: clip renamed from Verse %1 to Chorus %1").arg(i)});
  return toViewMap(DiffPanelState::makeLoaded(std::move(out)));
}

// Saves go in runs of three per lane ((i / 3) % lanes), and each seventh (i % 7 == 6) goes to lane
// 0 as a merge. With 6 lanes, c0 to c2 are on lane 0 and c3 to c5 on lane 1; c6 goes to lane 0
// with parents c2 (that lane's tip) and c5.
QVariantMap graph(int saves, int lanes) {
  tarno::app::SongGraph g;
  for (int l = 0; l < lanes; ++l) g.lanes << (l ? QStringLiteral("idea %1").arg(l) : QStringLiteral("main"));
  g.current = QStringLiteral("main");
  // The newest save on each lane; a save takes it as its parent, or the save before it when its
  // lane is still empty.
  QStringList tipOf(lanes);
  for (int i = 0; i < saves; ++i) {
    tarno::app::SongGraphNode n;
    n.id = QStringLiteral("c%1").arg(i);
    n.lane = i % 7 == 6 ? 0 : (i / 3) % lanes;
    const QString& tip = tipOf[n.lane];
    if (!tip.isEmpty()) n.parents << tip;
    else if (i > 0) n.parents << QStringLiteral("c%1").arg(i - 1);
    if (i % 7 == 6 && n.lane == 0 && i > 1) {
      n.parents << QStringLiteral("c%1").arg(i - 1);
      n.isMerge = true;
    }
    if (i % 25 == 0) n.version = QStringLiteral("v%1").arg(i);
    tipOf[n.lane] = n.id;
    g.nodes.push_back(n);
  }
  return tarno::app::toViewMap(g);
}

// Makes the panel, hands it its input and shows it; milliseconds to the first frame.
double firstFrame(QQmlEngine& engine, const QByteArray& qml, const QVariantMap& inputs) {
  QElapsedTimer shown;
  shown.start();
  QQmlComponent component(&engine);
  component.setData(qml, QUrl(QStringLiteral("qrc:/bench/Panel.qml")));
  auto* root = qobject_cast<QQuickItem*>(component.create());
  if (!root) {
    qWarning().noquote() << component.errorString();
    return -1;
  }
  // Each input is set by its property name once the panel exists, before the window is shown.
  for (auto input = inputs.begin(); input != inputs.end(); ++input) root->setProperty(qPrintable(input.key()), input.value());
  const double ms = firstFrameMs(root, QSize(360, 700), shown);
  delete root;
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  auto engine = makeEngine();

  const QByteArray diffQml = "import QtQuick\nimport TARNO\nSemanticDiffPanel { width: 360; context: \"latest save\" }";
  const QByteArray graphQml = "import QtQuick\nimport TARNO\nCommitGraphPanel { width: 360 }";
  // The first run pays for compiling the types; the figure is the second.
  firstFrame(*engine, diffQml, {{"state", diffState(10, 3)}});
  firstFrame(*engine, graphQml, {{"graph", graph(10, 2)}});

  std::printf("song_panels_bench (offscreen, software renderer)\n");
  const double grouped = firstFrame(*engine, diffQml, {{"state", diffState(1000, 12)}});
  std::printf("  diff, 1,000 lines in 12 closed groups, first frame:          %8.1f ms\n", grouped);
  QStringList all;
  for (int c = 0; c < 12; ++c) all << QStringLiteral("Category %1").arg(c);
  // Listing all twelve category names in expandedGroups opens every group.
  const double opened = firstFrame(*engine, diffQml, {{"state", diffState(1000, 12)}, {"expandedGroups", all}});
  std::printf("  diff, 1,000 lines in 12 open groups (360 rows), first frame: %8.1f ms\n", opened);
  const double flat = firstFrame(*engine, diffQml, {{"state", diffState(6, 3)}});
  std::printf("  diff, 6 lines flat, first frame:                             %8.1f ms\n", flat);
  const double drawn = firstFrame(*engine, graphQml, {{"graph", graph(200, 6)}});
  std::printf("  graph, 200 saves on 6 lanes, first frame:                   %8.1f ms\n", drawn);
  return 0;
}
