// The semantic diff panel and the commit graph panel on their own, fed the
// way the song page feeds them: each body of the diff, opening and closing
// groups across reloads, the graph's canvas, colours, labels and scrolling.

#include <QQmlContext>
#include <QQmlProperty>
#include <QtTest>

#include "Models/view_maps.hpp"
#include "Painters/commit_graph.hpp"
#include "graph_nodes.hpp"
#include "Texts/diff_lines.hpp"
#include "shell_test_support.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;
using tarno::app::DeltaSummary;
using tarno::app::SongGraph;
using tarno::app::SongGraphNode;

namespace {

// Set in init before each test, so a QML warning matching any fragment fails that test.
const QRegularExpression kQmlWarning(QStringLiteral("qrc:|\\.qml|QML|Binding loop|TypeError|ReferenceError"));

// The root's height is bound to the panel's, so shot can size the window to the whole panel; the
// context string becomes the title's trailing part.
const QByteArray kDiffFixture = R"(
  import QtQuick
  import TARNO
  Rectangle {
    width: 360; height: panel.height
    color: DS.color.paper
    SemanticDiffPanel { id: panel; objectName: "panel"; width: 360; context: "latest save" }
  })";

// The same frame for the graph panel, which takes its data through its graph property.
const QByteArray kGraphFixture = R"(
  import QtQuick
  import TARNO
  Rectangle {
    width: 360; height: panel.height
    color: DS.color.paper
    CommitGraphPanel { id: panel; objectName: "panel"; width: 360 }
  })";

// Builds a summary as kind, category, text; with no other arguments it is an uncategorised add.
DeltaSummary delta(const QString& text, std::optional<QString> category = std::nullopt, const char* kind = "add") {
  return {QString::fromUtf8(kind), std::move(category), text};
}

// Yields n lines of one category and kind, texted "Clips 1" to "Clips n", so later checks can read
// how far a group shows by the last number.
std::vector<DeltaSummary> deltas(int n, const QString& category, const char* kind = "add") {
  std::vector<DeltaSummary> out;
  for (int i = 0; i < n; ++i) out.push_back(delta(QStringLiteral("%1 %2").arg(category).arg(i + 1), category, kind));
  return out;
}

// The panel takes the state and its lines through two properties; the lines go separately as view
// maps, in the same order.
void setState(QQuickItem* panel, const DiffPanelState& state) {
  panel->setProperty("state", toViewMap(state));
  QVariantList summaries;
  for (const DeltaSummary& line : state.lines) summaries << tarno::app::toViewMap(line);
  panel->setProperty("summaries", summaries);
}

// The window follows the panel's height, so a shot shows all of it.
QImage shot(const QmlWindow& w) {
  // The first grab lays the panel out, so the root has its final size before the window is
  // resized.
  w.grab();  // lays the panel out
  // The height is at least 1, so a panel that has not grown yet still gives the window a valid
  // size.
  const QSize size(qCeil(w.root->width()), qMax(1, qCeil(w.root->height())));
  w.window->resize(size);
  // If the window does not take the size within two seconds the grab goes ahead anyway; the wait's
  // result is not checked.
  [[maybe_unused]] const bool resized = QTest::qWaitFor([&] { return w.window->size() == size; }, 2000);
  return w.grab();
}

// The pixel that holds the point (no rounding to the nearest corner).
QColor pixel(const QImage& image, QPointF at) {
  // Flooring maps 13.9 to pixel 13 where rounding would give 14, so a point on the canvas lands in
  // the pixel that contains it.
  return QColor(image.pixel(int(std::floor(at.x())), int(std::floor(at.y()))));
}

QList<QQuickItem*> visibleNamed(QQuickItem* root, const QString& prefix) {
  QList<QQuickItem*> out;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    // A hidden item is left out with all its children, since none of them can be on screen.
    if (!item->isVisible()) return;
    // The walk is depth first in child order, so the list follows the panel's item order.
    if (item->objectName().startsWith(prefix)) out << item;
    for (QQuickItem* child : item->childItems()) walk(child);
  };
  walk(root);
  return out;
}

// A missing item gives a marker text, so a comparison fails with a readable value instead of
// dereferencing null.
QString textOf(QQuickItem* item) { return item ? item->property("text").toString() : QStringLiteral("<missing>"); }

void click(const QmlWindow& w, QQuickItem* item) {
  QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(item));
  // Processes the events the click queued, so bindings settle before the next check.
  QCoreApplication::processEvents();
}

using tarno::shell::test::graphNode;

// Ten saves on two lanes: main 1–3, "chorus idea" branches off at 3 and
// is merged back at 9; a song version on 5 and on 8.
SongGraph twoLanesWithAMerge() {
  SongGraph g;
  g.lanes = {"main", "chorus idea"};
  g.current = "main";
  g.nodes = {graphNode("1", 0, {}),          graphNode("2", 0, {"1"}),      graphNode("3", 0, {"2"}),
             graphNode("4", 1, {"3"}),       graphNode("5", 1, {"4"}, false, "demo"),
             graphNode("6", 0, {"3"}),       graphNode("7", 1, {"5"}),      graphNode("8", 0, {"6"}, false, "rough"),
             graphNode("9", 0, {"8", "7"}, true), graphNode("10", 0, {"9"})};
  return g;
}

}  // namespace

class DiffGraphPanelsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QTest::failOnWarning(kQmlWarning); }

  void diffLoadingAndEmpty() {
    auto w = showQml(kDiffFixture);
    QQuickItem* panel = findByName(w.root, "panel");
    // The title joins a fixed heading and the context with a middle dot.
    QCOMPARE(textOf(findByName(panel, "diffTitle")), "CHANGES \u00b7 latest save");
    // Before any state arrives the panel shows its loading item and hides the count.
    QVERIFY(findByName(panel, "diffLoading"));
    QVERIFY(!findByName(panel, "diffCount")->isVisible());
    QTest::qWait(250);  // the spinner's own delay
    saveShot(shot(w), "diff-loading");

    panel->setProperty("context", "since <b>demo</b>");
    setState(panel, DiffPanelState::makeEmpty("no changes yet"));
    QCOMPARE(textOf(findByName(panel, "diffEmpty")), "no changes yet");
    QCOMPARE(textOf(findByName(panel, "diffTitle")), "CHANGES \u00b7 since <b>demo</b>");
    // The title is plain text, so the <b> in the context shows as typed, not as bold.
    QCOMPARE(findByName(panel, "diffTitle")->property("textFormat").toInt(), int(Qt::PlainText));
    // The loading item goes away, not only out of sight, once a state arrives; QTRY waits for
    // that.
    QTRY_VERIFY(!findByName(panel, "diffLoading"));
    QVERIFY(!findByName(panel, "diffCount")->isVisible());
    saveShot(shot(w), "diff-empty");

    // A long range wraps inside the frame.
    panel->setProperty("context", "since a song version with a name far too long for one line of the panel");
    shot(w);
    QQuickItem* title = findByName(panel, "diffTitle");
    QVERIFY(title->property("lineCount").toInt() > 1);
    // The title's right edge stays at 338 or less, 360 − 14 − 8.
    QVERIFY(title->mapToItem(panel, {title->width(), 0}).x() <= 360 - 14 - 8);
  }

  void diffFlatUpToSixLines() {
    auto w = showQml(kDiffFixture);
    QQuickItem* panel = findByName(w.root, "panel");
    const QString markup = QStringLiteral("<b>Bass</b> &amp; <i>keys</i>");
    const QString longText = QStringLiteral(
        "Track renamed from a name long enough to run off the edge of the panel, and on past the second "
        "and the third line of it, as no name in Live would");
    // A device's line: device, rack and track before the values.
    const QString deviceLine =
        QStringLiteral("Device param: \"EQ Eight\" in \"Audio Effect Rack\" on \"1-MIDI\" — Scale 1.00 → 0.50");
    // Six lines, the most shown flat; the kinds are add, change, remove, rename, the default add
    // and a capitalised Add.
    setState(panel, DiffPanelState::makeLoaded({delta("Track added: Pads", "Tracks added"), delta(markup, {}, "change"),
                                               delta("Clip removed: Intro", "Clips", "remove"),
                                               delta(longText, "Tracks", "rename"), delta(deviceLine),
                                               delta("Device added: Echo", "Devices", "Add")}));
    QList<QQuickItem*> lines = visibleNamed(panel, "deltaLine:");
    QCOMPARE(lines.size(), 6);
    QVERIFY(!findByName(panel, "diffCount")->isVisible());
    QVERIFY(!findByName(panel, "diffGrouped"));
    QStringList marks;
    for (QQuickItem* line : lines) marks << textOf(findByName(line, "mark"));
    // The marks are + for add, a minus sign for remove and ~ for change and rename; "Add" also
    // gets ~, so kinds match case-sensitively and anything else falls to ~.
    QCOMPARE(marks, (QStringList{"+", "~", "\u2212", "~", "+", "~"}));
    QQuickItem* shownMarkup = findByName(lines[1], "text");
    // Markup in a line's text is shown as typed, in plain text.
    QCOMPARE(textOf(shownMarkup), markup);
    QCOMPARE(shownMarkup->property("textFormat").toInt(), int(Qt::PlainText));
    // Each kind's mark has its own colour; by colourTokens these are greyDim for remove, ink for
    // add and grey for rename.
    QCOMPARE(findByName(lines[2], "mark")->property("color").value<QColor>(), QColor("#6b665d"));
    QCOMPARE(findByName(lines[0], "mark")->property("color").value<QColor>(), QColor("#ece7da"));
    QCOMPARE(findByName(lines[3], "mark")->property("color").value<QColor>(), QColor("#8f897c"));
    const QImage image = shot(w);
    saveShot(image, "diff-flat");
    QQuickItem* cut = findByName(lines[3], "text");
    // The long rename stops at shownLines lines and is flagged as truncated.
    QVERIFY(cut->property("truncated").toBool());
    QCOMPARE(cut->property("lineCount").toInt(), DiffLines().shownLines());
    QQuickItem* device = findByName(lines[4], "text");
    // The device line needs two lines, within the limit, so it stays whole.
    QVERIFY(!device->property("truncated").toBool());
    QCOMPARE(device->property("lineCount").toInt(), 2);
    // Rows are separated by dividers, none above the first.
    QCOMPARE(lines[1]->mapToItem(panel, {0, 0}).y() - (lines[0]->mapToItem(panel, {0, 0}).y() + lines[0]->height()), 1.0);
    // Framed box: inset 14 at the sides, border in the line colour, paper2 inside.
    QCOMPARE(pixel(image, {14, 10}), QColor("#2c2823"));
    // By colourTokens, x 13 is paper outside the frame, 14 the line-coloured border and 16 paper2
    // inside.
    QCOMPARE(pixel(image, {13, 10}), QColor("#100f0d"));
    QCOMPARE(pixel(image, {16, 10}), QColor("#1a1815"));
    // The right border is at 345, 360 − 14 − 1, the last pixel inside the inset.
    QCOMPARE(pixel(image, {345, 10}), QColor("#2c2823"));
    // The panel adds 6 to the frame's height.
    QCOMPARE(panel->height(), findByName(panel, "diffFrame")->height() + 6);
  }

  // A line cut at its last shown line shows whole when clicked (and in its
  // tooltip); one that fits takes no click. The choice outlives a reload.
  void aCutLineShowsWholeWhenClicked() {
    auto w = showQml(kDiffFixture);
    QQuickItem* panel = findByName(w.root, "panel");
    const QString track = QStringLiteral("\"1-divineboy vocal chops, take three, the one kept from the long night "
                                         "session before the second mix went out\"");
    const QString first = QStringLiteral("Clip edited: Verse lead on ") + track + QStringLiteral(" — bar 17.1.1");
    const QString second = QStringLiteral("Clip edited: Verse lead on ") + track + QStringLiteral(" — bar 33.1.1");
    // Each reload gives the same three texts, so state kept by text can carry over.
    const auto load = [&] {
      setState(panel, DiffPanelState::makeLoaded({delta(first, {}, "change"), delta(second, {}, "change"),
                                                 delta("Tempo 120 → 124", {}, "change")}));
    };
    load();
    shot(w);
    QList<QQuickItem*> lines = visibleNamed(panel, "deltaLine:");
    QCOMPARE(lines.size(), 3);
    // The first two lines are long enough to be cut; the tempo line fits.
    QQuickItem* cut = findByName(lines[0], "text");
    QVERIFY(cut->property("truncated").toBool());
    // The pointer on a cut line shows its whole text in the tooltip; on a line that fits, none.
    auto* tip = panel->findChild<QObject*>("lineTip");
    QVERIFY(tip);
    QTest::mouseMove(w.window.get(), centreOf(lines[1]));
    QTRY_VERIFY_WITH_TIMEOUT(tip->property("visible").toBool(), 3000);
    QCOMPARE(tip->property("text").toString(), second);
    QTest::mouseMove(w.window.get(), centreOf(lines[2]));
    // Moving onto a line that fits hides the tooltip again.
    QTRY_VERIFY_WITH_TIMEOUT(!tip->property("visible").toBool(), 3000);
    // The height of a cut line, kept to compare after expanding and cutting it again.
    const double oneLine = lines[0]->height();

    click(w, lines[0]);
    // A click shows the line whole, past shownLines lines, and the row grows with it.
    QVERIFY(!cut->property("truncated").toBool());
    QVERIFY(cut->property("lineCount").toInt() > DiffLines().shownLines());
    QVERIFY(lines[0]->height() > oneLine);
    QVERIFY(findByName(lines[1], "text")->property("truncated").toBool());  // the other stays cut
    saveShot(shot(w), "diff-line-shown-whole");

    // A line that fits takes no click.
    click(w, lines[2]);
    // The expanded set holds texts, and clicking the fitting tempo line adds nothing, so only the
    // first text is in it.
    QCOMPARE(panel->property("expandedLines").toStringList(), QStringList{first});

    // After a reload with the same texts the first line is still whole; a second click cuts it
    // back to its earlier height.
    load();
    lines = visibleNamed(panel, "deltaLine:");
    QVERIFY(!findByName(lines[0], "text")->property("truncated").toBool());
    click(w, lines[0]);
    QVERIFY(findByName(lines[0], "text")->property("truncated").toBool());
    QCOMPARE(lines[0]->height(), oneLine);
  }

  void diffGroupsFromSevenLinesAndCapsOpenGroups() {
    auto w = showQml(kDiffFixture);
    QQuickItem* panel = findByName(w.root, "panel");
    // 45 track lines, the tempo change at index 1 with no category, and 3 clip removals: 49 lines,
    // more than six, so the panel groups them.
    std::vector<DeltaSummary> lines = deltas(45, "Tracks added");
    lines.insert(lines.begin() + 1, delta("Tempo 120 → 124", {}, "change"));
    for (const DeltaSummary& clip : deltas(3, "Clips", "remove")) lines.push_back(clip);
    setState(panel, DiffPanelState::makeLoaded(lines));

    // The count shows only when the lines are grouped.
    QCOMPARE(textOf(findByName(panel, "diffCount")), "\u00b7 49 changes");
    QVERIFY(findByName(panel, "diffCount")->isVisible());
    QVERIFY(visibleNamed(panel, "deltaLine:").isEmpty());
    QStringList headers;
    for (QQuickItem* header : visibleNamed(panel, "groupHeader:"))
      headers << textOf(findByName(header, "disclosure")) + textOf(findByName(header, "groupTitle")) + " " +
                     textOf(findByName(header, "groupCount"));
    // Groups follow the order of their first line; the uncategorised tempo line forms "Other
    // changes", second because it sits at index 1.
    QCOMPARE(headers, (QStringList{"\u25b8Tracks added \u00b7 45", "\u25b8Other changes \u00b7 1", "\u25b8Clips \u00b7 3"}));
    // Every group starts closed.
    QVERIFY(visibleNamed(panel, "groupLine:").isEmpty());
    saveShot(shot(w), "diff-grouped-closed");
    QQuickItem* clipsHeader = findByName(panel, "groupHeader:Clips");
    // Each header is exposed to accessibility as a button.
    QCOMPARE(QQmlProperty(clipsHeader, "Accessible.role", qmlContext(clipsHeader)).read().toInt(), int(QAccessible::Button));

    QQuickItem* tracks = findByName(panel, "groupHeader:Tracks added");
    // The whole row takes the click, not only its texts.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {},
                      tracks->mapToScene({tracks->width() - 20, tracks->height() / 2}).toPoint());
    QCoreApplication::processEvents();
    QCOMPARE(textOf(findByName(tracks, "disclosure")), "\u25be");
    QList<QQuickItem*> rows = visibleNamed(panel, "groupLine:");
    // An open group shows at most 30 lines: of 45, the first 30, ending at "Tracks added 30", and
    // one more line counts the 15 left.
    QCOMPARE(rows.size(), 30);
    QCOMPARE(textOf(findByName(rows.last(), "text")), "Tracks added 30");
    // Group lines are indented 11 past the frame's inset of 14.
    QCOMPARE(rows[0]->mapToItem(panel, {0, 0}).x(), 14.0 + 11);
    QQuickItem* more = visibleNamed(panel, "groupMore").value(0);
    QCOMPARE(textOf(more), "\u2026 and 15 more");
    // The "more" text starts under the texts of the lines above it.
    QCOMPARE(more->mapToItem(panel, {0, 0}).x(), findByName(rows[0], "text")->mapToItem(panel, {0, 0}).x());
    saveShot(shot(w), "diff-grouped-open");

    click(w, findByName(panel, "groupHeader:Clips"));
    // Opening Clips adds its 3 lines to the 30, and with nothing left over its more line stays
    // hidden.
    QCOMPARE(visibleNamed(panel, "groupLine:").size(), 33);
    QVERIFY(!findByName(findByName(panel, "groupRows:Clips"), "groupMore")->isVisible());

    click(w, tracks);
    QCOMPARE(textOf(findByName(findByName(panel, "groupHeader:Tracks added"), "disclosure")), "\u25b8");
    // Closing Tracks leaves only the 3 clip lines.
    QCOMPARE(visibleNamed(panel, "groupLine:").size(), 3);
  }

  void openGroupsOutliveReloads() {
    auto w = showQml(kDiffFixture);
    QQuickItem* panel = findByName(w.root, "panel");
    // Eight lines, four Clips and four Devices, enough to be grouped.
    std::vector<DeltaSummary> first = deltas(4, "Clips");
    for (const DeltaSummary& d : deltas(4, "Devices")) first.push_back(d);
    setState(panel, DiffPanelState::makeLoaded(first));
    click(w, findByName(panel, "groupHeader:Clips"));
    QCOMPARE(visibleNamed(panel, "groupLine:").size(), 4);

    // A group counts as open when its header exists and shows the down disclosure.
    const auto isOpen = [&](const char* id) {
      QQuickItem* header = findByName(panel, QStringLiteral("groupHeader:") + id);
      return header && textOf(findByName(header, "disclosure")) == "\u25be";
    };
    // A loading state in between must not forget which groups were open.
    setState(panel, DiffPanelState::makeLoading());
    std::vector<DeltaSummary> second = deltas(8, "Clips");
    setState(panel, DiffPanelState::makeLoaded(second));
    QVERIFY(isOpen("Clips"));
    QCOMPARE(visibleNamed(panel, "groupLine:").size(), 8);

    // A load without Clips drops its header, yet reloading the first set opens Clips again, so the
    // open set is kept by group title even while the group is absent.
    setState(panel, DiffPanelState::makeLoaded(deltas(7, "Devices")));
    QVERIFY(!isOpen("Devices"));
    QVERIFY(!findByName(panel, "groupHeader:Clips"));
    setState(panel, DiffPanelState::makeLoaded(first));
    QVERIFY(isOpen("Clips"));
    QVERIFY(!isOpen("Devices"));
  }

  void graphTwoLanesWithAMerge() {
    auto w = showQml(kGraphFixture);
    QQuickItem* panel = findByName(w.root, "panel");
    panel->setProperty("graph", tarno::app::toViewMap(twoLanesWithAMerge()));
    // The caption counts the nodes, the lanes and the merges.
    QCOMPARE(panel->property("caption").toString(), "10 saves \u00b7 2 variations \u00b7 1 merge");
    QCOMPARE(textOf(findByName(findByName(panel, "graphLabel"), "trailing")), "10 saves \u00b7 2 variations \u00b7 1 merge");
    QQuickItem* canvas = findByName(panel, "graphCanvas");
    // The width is 16 at each end plus 24 per step between ten nodes, 32 + 9 × 24 = 248; the two
    // lanes sit at y 20 and 50.
    QCOMPARE(QSizeF(canvas->width(), canvas->height()), QSizeF(248, 68));
    QQuickItem* scroller = findByName(panel, "graphScroller");
    QCOMPARE(scroller->height(), 68.0);
    // The canvas sits 8 in from the scroller's left edge.
    QCOMPARE(canvas->mapToItem(scroller, {0, 0}), QPointF(8, 0));
    // The scroll area is read as one element; what it holds is hidden.
    QCOMPARE(QQmlProperty(scroller, "Accessible.name", qmlContext(scroller)).read().toString(),
             "Commit graph. 10 saves \u00b7 2 variations \u00b7 1 merge. Variations: main, chorus idea, "
             "named versions: demo, rough.");
    // The canvas is hidden from accessibility, so only the scroller's summary is read.
    QVERIFY(QQmlProperty(canvas, "Accessible.ignored", qmlContext(canvas)).read().toBool());

    QQuickItem* main = findByName(panel, "laneLabel:0");
    QQuickItem* idea = findByName(panel, "laneLabel:1");
    QCOMPARE(textOf(idea), "chorus idea");
    // The main label starts 2 before the first column and sits 12 above lane 0, at 14, 8.
    QCOMPARE(main->mapToItem(canvas, {0, main->height() / 2}), QPointF(16 - 2, 20 - 12));
    // The chorus idea label starts 2 before column 3, where node "4" is its first save, and 12
    // below lane 1: 16 + 72 − 2 = 86, and 62.
    QCOMPARE(idea->mapToItem(canvas, {0, idea->height() / 2}), QPointF(16 + 3 * 24 - 2, 50 + 12));
    // The current lane's label is grey, the other lane's greyDim.
    QCOMPARE(main->property("color").value<QColor>(), QColor("#8f897c"));
    QCOMPARE(idea->property("color").value<QColor>(), QColor("#6b665d"));

    const QImage image = shot(w);
    saveShot(image, "graph-two-lanes-merge");
    // Maps canvas coordinates into the image; the node at index i has x = 16 + 24 × i.
    const auto at = [&](double x, double y) { return pixel(image, canvas->mapToScene({x, y})); };
    QCOMPARE(at(16 + 8 * 24, 20), QColor("#ff4438"));        // the merge
    QCOMPARE(at(16 + 8 * 24 + 3.5, 20 + 3.5), QColor("#ff4438")); // wider than a save
    QCOMPARE(at(16 + 7 * 24, 20), QColor("#d6d0c2"));        // "rough" on the current lane: filled
    QCOMPARE(at(16 + 4 * 24, 50), QColor("#8f897c"));        // "demo" off it
    QCOMPARE(at(16 + 9 * 24, 20), QColor("#100f0d"));        // a plain save: hollow,
    QCOMPARE(at(16 + 9 * 24 - 3.5, 20), QColor("#d6d0c2"));  // outlined on the current lane
    QCOMPARE(at(16 + 3 * 24 - 3.5, 50), QColor("#6b665d"));  // and dimmer off it
    QVERIFY(at(16 + 24 + 12, 20) != QColor("#100f0d"));      // an edge
    // Ten pixels below lane 0 at the same x there is only paper, so the edge runs along the lane.
    QVERIFY(at(16 + 24 + 12, 30) == QColor("#100f0d"));
  }

  void graphOpensAtItsNewestEnd() {
    auto w = showQml(kGraphFixture);
    QQuickItem* panel = findByName(w.root, "panel");
    SongGraph g;
    g.lanes = {"main"};
    g.current = "main";
    // Forty saves on one lane, each the parent of the next.
    for (int i = 0; i < 40; ++i)
      g.nodes.push_back(graphNode(qPrintable(QString::number(i)), 0, i ? QStringList{QString::number(i - 1)} : QStringList{}));
    panel->setProperty("graph", tarno::app::toViewMap(g));
    QQuickItem* scroller = findByName(panel, "graphScroller");
    // 8 of scroller padding on each side of a canvas 32 + 39 × 24 = 968 wide: 984 in all.
    const double contentWidth = 8 + (2 * 16 + 39 * 24) + 8;
    QCOMPARE(scroller->property("contentWidth").toDouble(), contentWidth);
    // The scroller opens at its right end: 984 − 360 = 624.
    QCOMPARE(scroller->property("contentX").toDouble(), contentWidth - 360);
    saveShot(shot(w), "graph-newest-end");
  }

  // The newest 200 of 299 saves: the caption counts all of them, the
  // leading end says how many are not drawn, and lead-ins show where the
  // drawn history continues.
  void graphOfALongHistoryMarksItsEarlierSaves() {
    auto w = showQml(kGraphFixture);
    QQuickItem* panel = findByName(w.root, "panel");
    SongGraph g;
    g.lanes = {"main", "alt"};
    g.current = "main";
    // The total exceeds the 200 drawn nodes, 99 to 298, so 99 saves are not drawn.
    g.total = 299;
    // Nodes from 290 on sit on lane 1; node 290's parent is 150 and node 99's is 98, neither of
    // them drawn.
    for (int i = 99; i < 299; ++i)
      g.nodes.push_back(graphNode(qPrintable(QString::number(i)), i >= 290 ? 1 : 0,
                                  {QString::number(i >= 290 && i < 291 ? 150 : i - 1)}));
    panel->setProperty("graph", tarno::app::toViewMap(g));
    QCOMPARE(panel->property("caption").toString(), "299 saves \u00b7 2 variations");
    QQuickItem* mark = findByName(panel, "earlierMark");
    QVERIFY(mark->isVisible());
    QCOMPARE(textOf(mark), "99 earlier saves");
    QQuickItem* canvas = findByName(panel, "graphCanvas");
    // The canvas widens by kEarlierLead to hold the leading mark.
    QCOMPARE(canvas->width(), kEarlierLead + 2 * 16 + 199 * 24);
    QVERIFY(mark->width() > 40);
    // The mark's right edge ends 12 before the lead's end.
    QCOMPARE(mark->mapToItem(canvas, {mark->width(), 0}).x(), kEarlierLead - 12);
    QQuickItem* scroller = findByName(panel, "graphScroller");
    saveShot(shot(w), "graph-long-history-newest");
    // Scrolling to the start brings the lead-in into view.
    scroller->setProperty("contentX", 0.0);
    const QImage image = shot(w);
    saveShot(image, "graph-long-history-earliest");
    // A dashed lead-in ends at the oldest drawn save.
    int inked = 0;
    // Scans lane 0 from 8 before to 10 past kEarlierLead; six or more non-paper pixels count as
    // the dashed lead-in.
    for (double x = kEarlierLead - 8; x < kEarlierLead + 11; x += 1)
      inked += pixel(image, canvas->mapToScene({x, 20})) != QColor("#100f0d");
    QVERIFY2(inked >= 6, qPrintable(QString::number(inked)));
    // Midway between the lanes the lead leaves paper.
    QCOMPARE(pixel(image, canvas->mapToScene({kEarlierLead + 4, 35})), QColor("#100f0d"));

    // With the total equal to the nodes drawn, the mark hides and the lead drops out of the width.
    g.total = 200;
    panel->setProperty("graph", tarno::app::toViewMap(g));
    QVERIFY(!findByName(panel, "earlierMark")->isVisible());
    QCOMPARE(canvas->width(), 2 * 16 + 199 * 24);
  }

  void graphOnOneLaneCaptionAndSize() {
    auto w = showQml(kGraphFixture);
    QQuickItem* panel = findByName(w.root, "panel");
    SongGraph g;
    g.lanes = {"main"};
    g.current = "gone";
    g.nodes = {graphNode("a", 0, {})};
    panel->setProperty("graph", tarno::app::toViewMap(g));
    // With a single lane the caption leaves out the variation count.
    QCOMPARE(panel->property("caption").toString(), "1 save");
    QQuickItem* canvas = findByName(panel, "graphCanvas");
    // One node gives 32 wide, only the two margins; one lane gives 38 high, 30 less than two
    // lanes.
    QCOMPARE(QSizeF(canvas->width(), canvas->height()), QSizeF(32, 38));
    // The content fits, so the scroller stays at its start.
    QCOMPARE(findByName(panel, "graphScroller")->property("contentX").toDouble(), 0.0);
    // An unknown current variation makes lane 0 the current lane.
    QCOMPARE(findByName(panel, "laneLabel:0")->property("color").value<QColor>(), QColor("#8f897c"));
    saveShot(shot(w), "graph-one-save");
  }
};

QTEST_MAIN(DiffGraphPanelsTest)
#include "diff_graph_panels_test.moc"
