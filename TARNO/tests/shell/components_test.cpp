// The design components and small views on their own: section label, state
// square, delayed spinner, hover highlight over disabled content, the menu
// picker's edges, the discovered card's hover, the empty state and footer.

#include <QtTest>

#include "shell_test_support.hpp"

using namespace tarno::shell::test;

namespace {

// Matches any message that names a qrc URL or a .qml file, says QML, or reports a binding loop,
// TypeError or ReferenceError. init turns each such warning into a failure of the running test
// slot.
const QRegularExpression kQmlWarning(QStringLiteral("qrc:|\\.qml|QML|Binding loop|TypeError|ReferenceError"));


// Grabs the whole window into an image on every call and reads the one pixel at the point rounded
// to integers, so a test can compare what was actually rendered.
QColor pixel(const QmlWindow& w, QPointF at) { return QColor(w.grab().pixel(at.toPoint())); }

}  // namespace

// Each slot builds a small QML scene with showQml, finds items by objectName and checks geometry,
// properties or rendered pixels.
class ComponentsTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs init before every slot, so failOnWarning is set again for each one and no slot can
  // pass while its QML logs a matching warning.
  void init() { QTest::failOnWarning(kQmlWarning); }

  // The label upper-cases its title and keeps a 14 px inset on both sides. A glyph pushes the
  // title right, and an absent trailing text hides the trailing item.
  void sectionLabel() {
    auto w = showQml(R"(
      import QtQuick
      import TARNO
      Column {
        width: 360
        DSSectionLabel { objectName: "plain"; width: 360; title: "Tracked Projects"; trailing: "v2.Mix" }
        DSSectionLabel { objectName: "glyphed"; width: 360; title: "Versions"; glyph: "version" }
      })");
    QQuickItem* plain = findByName(w.root, "plain");
    QQuickItem* title = findByName(plain, "title");
    QCOMPARE(title->property("text").toString(), "TRACKED PROJECTS");
    // Title left edge at x = 14; the trailing text's right edge sits at 360 - 14 = 346 in a 360 px
    // wide label.
    QCOMPARE(title->mapToScene({0, 0}).x(), 14.0);
    QQuickItem* trailing = findByName(plain, "trailing");
    QCOMPARE(trailing->property("text").toString(), "v2.Mix");
    QCOMPARE(trailing->mapToScene({trailing->width(), 0}).x(), 360.0 - 14);
    // With a glyph the title starts at least 14 + 11 + 6 = 31 px from the left edge.
    QVERIFY(findByName(findByName(w.root, "glyphed"), "title")->mapToScene({0, 0}).x() >= 14 + 11 + 6);
    QVERIFY(!findByName(findByName(w.root, "glyphed"), "trailing")->isVisible());
  }

  // Off mode leaves the square with a fully transparent fill, and Tarno mode fills it with a fixed
  // red. The accessibility text comes back only when it was set.
  void stateSquareAnnouncesOnlyWithText() {
    auto w = showQml(R"(
      import QtQuick
      import TARNO
      Row {
        DSStateSquare { objectName: "off"; mode: DSStateSquare.Off; size: 6 }
        DSStateSquare { objectName: "live"; mode: DSStateSquare.Tarno; size: 6; accessibility: "current variation" }
      })");
    QQuickItem* off = findByName(w.root, "off");
    QQuickItem* live = findByName(w.root, "live");
    QCOMPARE(off->property("color").value<QColor>().alpha(), 0);
    QCOMPARE(live->property("color").value<QColor>(), QColor("#ff4438"));
    // For size 6 the baseline offset comes out at 5.
    QCOMPARE(off->baselineOffset(), 5.0);
    QCOMPARE(live->property("accessibility").toString(), "current variation");
    // An unset accessibility property reads back as an empty (null) QString.
    QCOMPARE(off->property("accessibility").toString(), QString());
  }

  // The spinner reports a 16 × 16 implicit size while hidden, so it holds its place in a layout
  // before it appears.
  void spinnerKeepsItsBoxAndShowsLate() {
    auto w = showQml("import QtQuick\nimport TARNO\nItem { width: 40; height: 40; DSDelayedSpinner { objectName: \"spinner\" } }");
    QQuickItem* spinner = findByName(w.root, "spinner");
    QCOMPARE(spinner->implicitWidth(), 16.0);
    QCOMPARE(spinner->implicitHeight(), 16.0);
    QVERIFY(!spinner->property("show").toBool());
    // Still hidden 60 ms after creation. The QTRY below then polls for up to 2000 ms until show
    // turns true.
    QTest::qWait(60);
    QVERIFY(!spinner->property("show").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(spinner->property("show").toBool(), 2000);
  }

  // The highlight sits under an item with enabled: false, which still has to pass hover to it.
  // Pixels at one probe point go from the unhovered colour to the hovered colour and back.
  void highlightShowsOverDisabledContent() {
    auto w = showQml(R"(
      import QtQuick
      import TARNO
      Rectangle {
        width: 200; height: 40; color: DS.color.paper
        Item {
          width: 100; height: 40
          DSHoverHighlight { objectName: "highlight" }
          Item { anchors.fill: parent; enabled: false; Text { text: "x"; color: DS.color.ink } }
        }
      })");
    // (80, 20) lies inside the left 100 px item that holds the highlight and away from the "x"
    // text at its top-left.
    const QPointF probe(80, 20);
    // Start at (150, 20), outside the highlighted item, so the later move to the probe is a real
    // enter.
    QTest::mouseMove(w.window.get(), QPoint(150, 20));  // the pointer starts at the origin
    QTRY_COMPARE(pixel(w, probe), QColor("#100f0d"));
    QTest::mouseMove(w.window.get(), probe.toPoint());
    // The first colour is the paper background without hover and the second is the highlighted
    // one. The wait allows up to 2000 ms for any fade.
    QTRY_COMPARE_WITH_TIMEOUT(pixel(w, probe), QColor("#1a1815"), 2000);
    QTest::mouseMove(w.window.get(), QPoint(150, 20));
    QTRY_COMPARE_WITH_TIMEOUT(pixel(w, probe), QColor("#100f0d"), 2000);
  }

  // The picker shows its selection as written even when no option carries that tag, including when
  // there are no options. The one option it has is then not marked current.
  void pickerEdges() {
    auto w = showQml(R"(
      import QtQuick
      import TARNO
      Column {
        DSMenuPicker { objectName: "empty"; options: []; selection: "main" }
        DSMenuPicker { objectName: "stray"; options: [{ tag: "a", label: "A" }]; selection: "gone" }
      })");
    QCOMPARE(findByName(findByName(w.root, "empty"), "selectedLabel")->property("text").toString(), "main");
    QCOMPARE(findByName(findByName(w.root, "stray"), "selectedLabel")->property("text").toString(), "gone");
    // findChild searches the whole scene tree, so the option is found by its "option:a" name
    // wherever the picker puts it.
    QObject* item = w.root->findChild<QObject*>("option:a");
    QVERIFY(item);
    QVERIFY(!item->property("current").toBool());
  }

  // Hovering the card's name must not light the plus button. Hovering the button lights only the
  // button's own 26 px box.
  void discoveredCardHighlightsOnlyThePlus() {
    auto w = showQml(R"(
      import QtQuick
      import TARNO
      DiscoveredProjectCard { width: 360; project: ({ path: "/m/F", name: "Found", alsFiles: ["a.als"] }) })");
    QQuickItem* plus = findByName(w.root, "initButton");
    QCOMPARE(plus->width(), 26.0);
    // One .als file gives the singular "1 SET".
    QCOMPARE(findByName(w.root, "discoveredMeta")->property("text").toString(), "UNTRACKED · 1 SET");
    const QPointF name = findByName(w.root, "discoveredName")->mapToScene({4, 4});
    QTest::mouseMove(w.window.get(), name.toPoint());
    // A fixed 50 ms wait, instead of a QTRY, because the expected colour is the unchanged one; it
    // gives any wrongly triggered highlight time to render.
    QTest::qWait(50);
    QCOMPARE(pixel(w, plus->mapToScene({3, 13})), QColor("#100f0d"));
    QTest::mouseMove(w.window.get(), plus->mapToScene({13, 13}).toPoint());
    QTRY_COMPARE_WITH_TIMEOUT(pixel(w, plus->mapToScene({3, 13})), QColor("#1a1815"), 2000);
    // x = 30 lies past the 26 px button, so the card area beside it stays at the unhovered colour.
    QCOMPARE(pixel(w, plus->mapToScene({30, 13})), QColor("#100f0d"));
  }

  // Inside a 360 px wide empty state, the message is capped to a width of at most 230 px and so
  // wraps to two lines or more. Both the message and the action button are centred on x = 180,
  // half of 360.
  void emptyStateWrapsItsMessageNarrow() {
    auto w = showQml(R"(
      import QtQuick
      import TARNO
      EmptyState {
        width: 360
        title: "No projects tracked yet"
        message: "Open an Ableton set in a watched folder and TARNO starts versioning every save."
        ctaTitle: "choose folder"
      })");
    QQuickItem* message = findByName(w.root, "emptyMessage");
    QVERIFY(message->width() <= 230);
    QVERIFY(message->property("lineCount").toInt() >= 2);
    QCOMPARE(qRound(message->mapToScene({message->width() / 2, 0}).x()), 180);
    QQuickItem* button = findByName(w.root, "emptyAction");
    QCOMPARE(qRound(button->mapToScene({button->width() / 2, 0}).x()), 180);
  }

  // While connecting, the footer says so and draws the square hollow: transparent fill, coloured
  // border. The version text is the application version with a "v" in front.
  void footerFollowsTheConnection() {
    auto w = showQml(R"(
      import QtQuick
      import TARNO
      StatusFooter { width: 360; connectionState: DaemonState.Connecting; projectCount: 4 })");
    QCOMPARE(findByName(w.root, "footerDetail")->property("text").toString(), "daemon · connecting…");
    QQuickItem* square = findByName(w.root, "footerSquare");
    QCOMPARE(square->property("color").value<QColor>().alpha(), 0);
    QCOMPARE(square->property("border").value<QObject*>()->property("color").value<QColor>(), QColor("#8f897c"));
    // A non-empty version keeps the comparison below from passing on "v" alone.
    QVERIFY(!QCoreApplication::applicationVersion().isEmpty());
    QCOMPARE(findByName(w.root, "footerVersion")->property("text").toString(),
             "v" + QCoreApplication::applicationVersion());
  }
};

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is defined in
// this .cpp.
QTEST_MAIN(ComponentsTest)
#include "components_test.moc"
