// The commit graph's pure parts: placement, canvas size, edges, lane labels,
// node squares, caption and the spoken description.

#include <QtTest>

#include "Models/view_maps.hpp"
#include "Painters/commit_graph.hpp"
#include "graph_nodes.hpp"

using namespace tarno::shell;
using tarno::app::SongGraph;
using tarno::app::SongGraphNode;

Q_DECLARE_METATYPE(SongGraph)

namespace {

const GraphMetrics kPage{};

using tarno::shell::test::graphNode;

// n saves in a row on lane 0, each made from the one before.
SongGraph line(int n, QStringList lanes = {"main"}) {
  SongGraph g;
  g.lanes = std::move(lanes);
  g.current = g.lanes.value(0);
  for (int i = 0; i < n; ++i)
    g.nodes.push_back(graphNode(qPrintable(QString::number(i)), 0, i ? QStringList{QString::number(i - 1)} : QStringList{}));
  return g;
}

// main: a, b, m (merge of b and c); idea: c from a.
SongGraph branchAndMerge() {
  SongGraph g;
  g.lanes = {"main", "idea"};
  g.current = "main";
  g.nodes = {graphNode("a", 0), graphNode("c", 1, {"a"}), graphNode("b", 0, {"a"}), graphNode("m", 0, {"b", "c"}, true)};
  return g;
}

}  // namespace

class CommitGraphTest : public QObject {
  Q_OBJECT

 private slots:
  void canvasSize_data() {
    QTest::addColumn<SongGraph>("graph");
    QTest::addColumn<QSizeF>("size");
    SongGraph twoLanes = line(10, {"main", "idea"});
    twoLanes.nodes.back().lane = 1;
    QTest::newRow("10 saves on 2 lanes") << twoLanes << QSizeF(248, 68);
    QTest::newRow("one save, one lane") << line(1) << QSizeF(32, 38);
    // Variations without a save of their own take no row.
    QTest::newRow("one save, three lanes") << line(1, {"a", "b", "c"}) << QSizeF(32, 38);
    SongGraph twoOfFourteen = branchAndMerge();
    twoOfFourteen.lanes = {"main", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m"};
    twoOfFourteen.nodes[1].lane = 7;
    QTest::newRow("saves on 2 of 14 lanes") << twoOfFourteen << QSizeF(104, 68);
    QTest::newRow("nothing") << SongGraph{} << QSizeF(32, 38);
  }
  void canvasSize() {
    QFETCH(SongGraph, graph);
    QFETCH(QSizeF, size);
    QCOMPARE(tarno::shell::canvasSize(graph, kPage), size);
  }

  void placementFollowsPositionAndLane() {
    SongGraph g = branchAndMerge();
    g.nodes[1].timestamp = 1;  // time never moves a node
    g.nodes[0].timestamp = 99;
    QCOMPARE(placedPoints(g, kPage),
             (std::vector<QPointF>{{16, 20}, {40, 50}, {64, 20}, {88, 20}}));
  }

  // Lanes without saves between and before the ones with saves take no row;
  // the top row's name sits above it.
  void lanesWithoutSavesTakeNoRow() {
    SongGraph g = branchAndMerge();
    g.lanes = {"fresh", "main", "untouched", "idea", "later"};
    g.current = "main";
    for (auto& node : g.nodes) node.lane = node.lane == 0 ? 1 : 3;
    QCOMPARE(placedPoints(g, kPage), (std::vector<QPointF>{{16, 20}, {40, 50}, {64, 20}, {88, 20}}));
    QCOMPARE(laneLabels(g, kPage), (std::vector<LaneLabel>{
                                       {1, "main", {16 + 78, 20 - 12}, true},
                                       {3, "idea", {40 + 78, 50 + 12}, false},
                                   }));
    // A lane past the list stays below the drawn rows, outside the canvas.
    g.nodes[1].lane = 6;
    QCOMPARE(placedPoints(g, kPage)[1], QPointF(40, 20 + 2 * 30));
    QCOMPARE(tarno::shell::canvasSize(g, kPage).height(), 38.0);
  }

  void currentLane_data() {
    QTest::addColumn<QStringList>("lanes");
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("index");
    QTest::newRow("named") << QStringList{"main", "idea"} << "idea" << 1;
    QTest::newRow("first of two equal") << QStringList{"x", "idea", "idea"} << "idea" << 1;
    QTest::newRow("unknown gives lane 0") << QStringList{"main", "idea"} << "gone" << 0;
    QTest::newRow("no lanes") << QStringList{} << "" << 0;
  }
  void currentLane() {
    QFETCH(QStringList, lanes);
    QFETCH(QString, current);
    QFETCH(int, index);
    SongGraph g;
    g.lanes = lanes;
    g.current = current;
    QCOMPARE(currentLaneIndex(g), index);
  }

  void edgesStraightOnALaneAndCurvedAcross() {
    const SongGraph g = branchAndMerge();
    // Into the current lane: a→b straight, b→m straight, c→m curved up.
    const std::vector<GraphEdge> current = graphEdges(g, kPage, true);
    QCOMPARE(current, (std::vector<GraphEdge>{
                          {{16, 20}, {64, 20}},
                          {{64, 20}, {88, 20}},
                          {{40, 50}, {88, 20}, true, {64, 50}, {64, 20}},
                      }));
    // Into the other lane: a→c leaves a and enters c horizontally.
    QCOMPARE(graphEdges(g, kPage, false),
             (std::vector<GraphEdge>{{{16, 20}, {40, 50}, true, {28, 20}, {28, 50}}}));
    QCOMPARE(svgPathData(graphEdges(g, kPage, false)), "M 16 20 C 28 20 28 50 40 50");
  }

  void edgesSkipMissingParentsAndUseTheFirstOfARepeatedId() {
    SongGraph g;
    g.lanes = {"main"};
    g.current = "main";
    g.nodes = {graphNode("p", 0), graphNode("p", 0), graphNode("c", 0, {"gone", "p"})};
    QCOMPARE(graphEdges(g, kPage, true), (std::vector<GraphEdge>{{{16, 20}, {64, 20}}}));
    QVERIFY(graphEdges(line(1), kPage, true).empty());
  }

  void laneLabelsBesideEachLanesFirstNode() {
    SongGraph g = branchAndMerge();
    g.lanes << "empty lane";
    g.current = "idea";
    QCOMPARE(laneLabels(g, kPage), (std::vector<LaneLabel>{
                                       {0, "main", {16 + 78, 20 - 12}, false},
                                       {1, "idea", {40 + 78, 50 + 12}, true},
                                   }));
  }

  // Opened at its newest end, a long graph still names the lane in sight,
  // at the view's leading edge; a lane wholly out of sight gets no name.
  void laneLabelsFollowTheView() {
    SongGraph g = line(100);
    g.lanes << "idea";
    g.nodes.push_back(graphNode("side", 1, {"3"}));
    std::swap(g.nodes[5], g.nodes.back());  // idea's one save early on
    const double width = tarno::shell::canvasSize(g, kPage).width();
    const GraphView newest{width - 300, 300};
    const auto fixed = [](const QString&) { return 30.0; };
    QCOMPARE(laneLabels(g, kPage, newest, fixed),
             (std::vector<LaneLabel>{{0, "main", {width - 300 + 4 + 80, 8}, true}}));
    // Scrolled back to where idea's save is seen, it is named beside it.
    const GraphView start{0, 300};
    QCOMPARE(laneLabels(g, kPage, start, fixed),
             (std::vector<LaneLabel>{{0, "main", {16 - 2 + 80, 8}, true}, {1, "idea", {16 + 5 * 24 - 2 + 80, 62}, false}}));
  }

  // A new variation whose first save lies near the newest end keeps its
  // whole name inside the view, moved left of that save as far as needed.
  void laneLabelsEndInsideTheView_data() {
    QTest::addColumn<int>("savesAfter");  // main's saves after idea's first
    QTest::addColumn<double>("left");     // where idea's name starts, from the view's right edge
    QTest::newRow("newest save") << 0 << -10.0 - 70;
    QTest::newRow("one before the newest") << 1 << -10.0 - 70;
    QTest::newRow("room to spare") << 4 << -(24 + 4 * 24 + 2.0);
  }
  void laneLabelsEndInsideTheView() {
    QFETCH(int, savesAfter);
    QFETCH(double, left);
    SongGraph g = line(30);
    g.lanes << "stock-plugins";
    g.nodes.insert(g.nodes.end() - savesAfter, graphNode("idea", 1, {"20"}));
    const double width = tarno::shell::canvasSize(g, kPage).width();
    // The panel's view: the canvas 8 in, the newest end in sight.
    const GraphView newest{width + 16 - 360 - 8, 360};
    const auto fixed = [](const QString& name) { return name == "stock-plugins" ? 70.0 : 30.0; };
    const std::vector<LaneLabel> labels = laneLabels(g, kPage, newest, fixed);
    QCOMPARE(labels.size(), size_t(2));
    QCOMPARE(labels[1].name, QString("stock-plugins"));
    const double right = newest.left + newest.width;
    QCOMPARE(labels[1].centre.x() - 80 - right, left);
  }

  // In the band below a middle row, a name moves right past the curve that
  // crosses there; with no room left along its lane it keeps its place on a
  // ground of its own.
  void laneLabelsStayClearOfCurves() {
    SongGraph g;
    g.lanes = {"main", "idea", "third"};
    g.current = "main";
    // a (main), b (idea), c (third, from b), d and e (idea).
    g.nodes = {graphNode("a", 0), graphNode("b", 1, {"a"}), graphNode("c", 2, {"b"}), graphNode("d", 1, {"b"}),
               graphNode("e", 1, {"d"})};
    const auto fixed = [](const QString&) { return 30.0; };
    const std::vector<LaneLabel> labels = laneLabels(g, kPage, {}, fixed);
    QCOMPARE(labels.size(), size_t(3));
    const LaneLabel idea = labels[1];
    QCOMPARE(idea.lane, 1);
    QVERIFY(!idea.backed);
    const double left = idea.centre.x() - 80;
    QVERIFY2(left > 40 + 12, qPrintable(QString::number(left)));  // past the curve b → c
    QVERIFY(left <= 112 - 2);                                      // still along idea's saves
    QCOMPARE(labels[2].centre, QPointF(64 - 2 + 80, 80 + 12));    // below the last row: nothing crosses

    g.nodes.resize(3);  // idea holds b alone: no room past the curve
    const LaneLabel crowded = laneLabels(g, kPage, {}, fixed)[1];
    QVERIFY(crowded.backed);
    QCOMPARE(crowded.centre, QPointF(40 - 2 + 80, 50 + 12));
  }

  void nodeSquaresByRule() {
    SongGraph g;
    g.lanes = {"main", "idea"};
    g.current = "main";
    g.nodes = {graphNode("m", 0, {}, true, "merged and named"), graphNode("v", 0, {}, false, "demo"),
               graphNode("w", 1, {}, false, "mix"), graphNode("p", 0), graphNode("q", 1), graphNode("far", 5)};
    QCOMPARE(nodeSquares(g, kPage), (std::vector<NodeSquare>{
                                        {{16, 20}, 9, NodeStyle::merge},
                                        {{40, 20}, 7, NodeStyle::versionCurrent},
                                        {{64, 50}, 7, NodeStyle::versionOther},
                                        {{88, 20}, 7, NodeStyle::plainCurrent},
                                        {{112, 50}, 7, NodeStyle::plainOther},
                                        // Beyond the lanes: below the canvas, out of sight.
                                        {{136, 170}, 7, NodeStyle::plainOther},
                                    }));
    QCOMPARE(svgSquaresData(nodeSquares(g, kPage), NodeStyle::merge), "M 11.5 15.5 h 9 v 9 h -9 Z");
  }

  // A variation just made from a save of another has no save of its own:
  // it holds the save it stands on and the line back from there, drawn as
  // current, and is named below that save.
  void aVariationWithoutSavesStandsOnItsHead() {
    SongGraph g = line(4, {"alt", "main"});  // main: 0 1 2 3; alt made from 2
    for (auto& node : g.nodes) node.lane = 1;
    g.current = "alt";
    const auto styles = [&](const CurrentHead& head) {
      std::vector<NodeStyle> out;
      for (const NodeSquare& square : nodeSquares(g, kPage, head)) out.push_back(square.style);
      return out;
    };
    const auto P = NodeStyle::plainCurrent, O = NodeStyle::plainOther;
    // Without the head nothing is current and alt has no name: as before.
    QCOMPARE(styles(std::nullopt), (std::vector<NodeStyle>{O, O, O, O}));
    QCOMPARE(laneLabels(g, kPage), (std::vector<LaneLabel>{{1, "main", {16 + 78, 20 - 12}, false}}));
    QCOMPARE(styles(QString("2")), (std::vector<NodeStyle>{P, P, P, O}));
    QCOMPARE(graphEdges(g, kPage, true, QString("2")),
             (std::vector<GraphEdge>{{{16, 20}, {40, 20}}, {{40, 20}, {64, 20}}}));
    QCOMPARE(graphEdges(g, kPage, false, QString("2")), (std::vector<GraphEdge>{{{64, 20}, {88, 20}}}));
    const auto fixed = [](const QString&) { return 30.0; };
    QCOMPARE(laneLabels(g, kPage, {}, fixed, QString("2")),
             (std::vector<LaneLabel>{{1, "main", {16 - 2 + 80, 20 - 12}, false},
                                     {0, "alt", {64 - 2 + 80, 20 + 12}, true}}));
    // On a lower row the row's own name is below too: alt's moves clear of it.
    SongGraph low = g;
    low.lanes = {"alt", "main", "idea"};
    low.nodes.insert(low.nodes.begin(), graphNode("i", 2));
    for (auto& node : low.nodes) node.lane = node.id == "i" ? 1 : 2;
    low.nodes.resize(2);  // idea: 0 alone, alt made from it
    const std::vector<LaneLabel> labels = laneLabels(low, kPage, {}, fixed, QString("0"));
    QCOMPARE(labels.size(), std::size_t(3));
    QCOMPARE(labels[2].name, "alt");
    QCOMPARE(labels[2].centre.y(), 50 + 12);
    QVERIFY(labels[2].centre.x() - 80 >= labels[1].centre.x() - 80 + 30);
    // A head that is not drawn (older than the graph) changes nothing.
    QCOMPARE(styles(QString("gone")), (std::vector<NodeStyle>{O, O, O, O}));
  }

  void caption_data() {
    QTest::addColumn<SongGraph>("graph");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("spoken");
    SongGraph versions = line(2, {"main", "idea"});
    versions.nodes[0].version = "demo";
    versions.nodes[1].version = "final mix";
    SongGraph twoMerges = branchAndMerge();
    twoMerges.nodes.push_back(graphNode("m2", 0, {"m"}, true));
    QTest::newRow("one save") << line(1) << "1 save" << "Commit graph. 1 save. Variations: main.";
    QTest::newRow("no saves") << SongGraph{} << "0 saves" << "Commit graph. 0 saves. Variations: .";
    QTest::newRow("three saves, one lane") << line(3) << "3 saves" << "Commit graph. 3 saves. Variations: main.";
    QTest::newRow("one merge") << branchAndMerge() << "4 saves \u00b7 2 variations \u00b7 1 merge"
                               << "Commit graph. 4 saves \u00b7 2 variations \u00b7 1 merge. Variations: main, idea.";
    QTest::newRow("two merges") << twoMerges << "5 saves \u00b7 2 variations \u00b7 2 merges"
                                << "Commit graph. 5 saves \u00b7 2 variations \u00b7 2 merges. Variations: main, idea.";
    SongGraph longHistory = line(3, {"main", "idea"});
    longHistory.total = 299;
    SongGraph whole = line(3);
    whole.total = 3;
    QTest::newRow("the true count of a long history")
        << longHistory << "299 saves \u00b7 2 variations"
        << "Commit graph. 299 saves \u00b7 2 variations. The newest 3 drawn. Variations: main, idea.";
    QTest::newRow("a total that holds nothing more") << whole << "3 saves" << "Commit graph. 3 saves. Variations: main.";
    // The registering commit of a set found in the folder is drawn, yet no save.
    SongGraph tracked = line(1);
    tracked.nodes[0].registration = true;
    tracked.total = 1;
    tracked.saves = 0;
    QTest::newRow("a song only tracked") << tracked << "0 saves" << "Commit graph. 0 saves. Variations: main.";
    SongGraph trackedThenSaved = line(3);
    trackedThenSaved.nodes[0].registration = true;
    trackedThenSaved.total = 3;
    trackedThenSaved.saves = 2;
    QTest::newRow("tracked, then saved twice") << trackedThenSaved << "2 saves" << "Commit graph. 2 saves. Variations: main.";
    SongGraph threeHundred = line(3);
    threeHundred.total = 301;
    threeHundred.saves = 300;
    QTest::newRow("300 saves after the registering one, the newest drawn")
        << threeHundred << "300 saves" << "Commit graph. 300 saves. The newest 3 drawn. Variations: main.";
    SongGraph olderDaemon = trackedThenSaved;
    olderDaemon.saves.reset();
    QTest::newRow("a daemon that does not count saves apart")
        << olderDaemon << "2 saves" << "Commit graph. 2 saves. Variations: main.";
    QTest::newRow("named versions") << versions << "2 saves \u00b7 2 variations"
                                    << "Commit graph. 2 saves \u00b7 2 variations. Variations: main, idea, "
                                       "named versions: demo, final mix.";
  }
  void caption() {
    QFETCH(SongGraph, graph);
    QFETCH(QString, caption);
    QFETCH(QString, spoken);
    QCOMPARE(graphCaption(graph), caption);
    QCOMPARE(graphAccessibilityDescription(graph), spoken);
  }

  // The newest part of a long history: room at the leading end for the mark,
  // a lead-in into each save whose parent was not sent, nothing otherwise.
  void earlierSavesAreMarkedAtTheLeadingEnd() {
    SongGraph g;
    g.lanes = {"main", "idea"};
    g.current = "main";
    g.nodes = {graphNode("a", 0, {"older"}), graphNode("c", 1, {"forked"}), graphNode("b", 0, {"a"})};
    g.total = 102;
    QCOMPARE(earlierSaves(g), 99);
    const double lead = kEarlierLead;
    QCOMPARE(placedPoints(g, kPage), (std::vector<QPointF>{{lead + 16, 20}, {lead + 40, 50}, {lead + 64, 20}}));
    QCOMPARE(tarno::shell::canvasSize(g, kPage), QSizeF(lead + 2 * 16 + 2 * 24, 68));
    QCOMPARE(earlierStubs(g, kPage), (std::vector<GraphEdge>{{{lead + 16 - 24, 20}, {lead + 16, 20}},
                                                             {{lead + 40 - 24, 50}, {lead + 40, 50}}}));
    QCOMPARE(earlierMark(g, kPage), (EarlierMark{"99 earlier saves", lead - 12, 20}));
    g.total = 4;
    QCOMPARE(earlierMark(g, kPage)->text, "1 earlier save");
    // The registering commit among the earlier ones is no earlier save.
    g.total = 5;
    g.saves = 4;
    QCOMPARE(earlierMark(g, kPage)->text, "1 earlier save");
    g.saves = 3;
    QVERIFY(!earlierMark(g, kPage));
    g.saves.reset();

    for (std::optional<qint64> total : {std::optional<qint64>(), std::optional<qint64>(3), std::optional<qint64>(1)}) {
      g.total = total;
      QCOMPARE(earlierSaves(g), 0);
      QVERIFY(earlierStubs(g, kPage).empty());
      QVERIFY(!earlierMark(g, kPage));
      QCOMPARE(placedPoints(g, kPage).front(), QPointF(16, 20));
    }
  }

  void layoutItemReadsTheViewMap() {
    CommitGraphLayout layout;
    SongGraph g = branchAndMerge();
    g.nodes[2].version = "demo";
    layout.setGraph(tarno::app::toViewMap(g));
    QCOMPARE(songGraphOfViewMap(layout.graph()), g);
    QCOMPARE(layout.canvasWidth(), 2 * 16.0 + 3 * 24);
    QCOMPARE(layout.canvasHeight(), 68.0);
    QCOMPARE(layout.caption(), graphCaption(g));
    QCOMPARE(layout.currentEdges(), svgPathData(graphEdges(g, kPage, true)));
    QVERIFY(layout.earlierMark().isEmpty());
    layout.setNodeSpacing(10);
    QCOMPARE(layout.canvasWidth(), 2 * 16.0 + 3 * 10);
    g.total = 40;
    layout.setGraph(tarno::app::toViewMap(g));
    QCOMPARE(songGraphOfViewMap(layout.graph()).total, std::optional<qint64>(40));
    QCOMPARE(layout.earlierMark().value("text").toString(), "36 earlier saves");
    QCOMPARE(layout.caption(), "40 saves \u00b7 2 variations \u00b7 1 merge");
  }
};

QTEST_GUILESS_MAIN(CommitGraphTest)
#include "commit_graph_test.moc"
