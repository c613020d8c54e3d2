// The design system: glyph and mark coordinates, symbol table, point sizes,
// colour tokens, fonts and the marks' fallback, and reference images of the
// text-free drawings.

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <QScreen>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

#include "Design/design_kit.hpp"
#include "Design/glyph_paths.hpp"
#include "Design/tray_icon.hpp"
#include "shell_test_support.hpp"

using namespace tarno::design;
using namespace tarno::shell::test;

namespace {

// Registered in init before every test function, so any warning whose text matches one of these
// fragments fails that test instead of only being printed.
const QRegularExpression kQmlWarning(QStringLiteral("qrc:|\\.qml|QML|Binding loop|TypeError|ReferenceError"));

// Scales the steps and returns the end point of the first one; the steps must not be empty, since
// front() on an empty result is undefined.
QPointF firstPoint(const PathSteps& steps, qreal scale) { return scaled(steps, scale).front().to; }

}  // namespace

class DesignTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs init before each test function and the warning filter holds only for the current
  // one, so it is set again here every time.
  void init() { QTest::failOnWarning(kQmlWarning); }

  // Each row pairs a name with the glyph it should find, or -1 when the lookup must fail; the
  // failing rows show that matching is exact, with no case folding and no trimming of spaces.
  void glyphNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("glyph");  // -1: none
    QTest::newRow("save") << "save" << int(Glyph::save);
    QTest::newRow("merge") << "merge" << int(Glyph::merge);
    QTest::newRow("conflict") << "conflict" << int(Glyph::conflict);
    QTest::newRow("capitalised") << "Merge" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("padded") << " save" << -1;
  }
  void glyphNames() {
    QFETCH(QString, name);
    QFETCH(int, glyph);
    const auto found = glyphFromName(name);
    // A failed lookup is mapped to -1 so found and not-found rows share one comparison.
    QCOMPARE(found ? int(*found) : -1, glyph);
    // A found glyph must give back the very name that found it, so the two lookups are inverses.
    if (found) QCOMPARE(glyphName(*found), name);
  }

  void glyphNamesRoundTripInOrder() {
    // The order must match kAllGlyphs; the glyphs row of referenceImages_data lists the same seven
    // names in the same order.
    const QStringList expected = {"save", "version", "variation", "merge", "restore", "watching", "conflict"};
    QStringList names;
    for (Glyph g : kAllGlyphs) names << glyphName(g);
    QCOMPARE(names, expected);
  }

  void coordinates_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // The paths are built here in the data function, so each row's string is fixed before the test
    // body runs.
    DesignKit kit;
    QTest::newRow("save at 16 is the grid") << kit.glyphPath("save", 16)
        << "M 8 2 L 8 9.6 M 4.6 6.4 L 8 9.8 L 11.4 6.4 M 3 13.4 L 13 13.4";
    // Each coordinate is the 16-grid value times 11 / 16 = 0.6875: 8 becomes 5.5, 2 becomes 1.375
    // and 9.6 becomes 6.6.
    QTest::newRow("save at 11 scales by 0.6875") << kit.glyphPath("save", 11)
        << "M 5.5 1.375 L 5.5 6.6 M 3.1625 4.4 L 5.5 6.7375 L 7.8375 4.4 M 2.0625 9.2125 L 8.9375 9.2125";
    QTest::newRow("version closes its flag") << kit.glyphPath("version", 16)
        << "M 4.4 2 L 4.4 14 M 4.4 3.2 L 12 5.8 L 4.4 8.4 Z";
    QTest::newRow("variation curves up") << kit.glyphPath("variation", 16)
        << "M 2 11 L 14 11 M 5.5 11 C 8 11 7.5 5 10 5 L 14 5";
    QTest::newRow("merge curves down") << kit.glyphPath("merge", 32)
        << "M 4 22 L 28 22 M 4 10 L 12 10 C 17 10 16 22 21 22";
    // Lookup is case-sensitive as in glyphFromName, so "Save" yields an empty path.
    QTest::newRow("unknown glyph draws nothing") << kit.glyphPath("Save", 16) << "";
    QTest::newRow("mark at 15x15") << kit.markPath(15, 15)
        << "M 7.5 1.75 L 13.25 7.5 L 7.5 13.25 L 1.75 7.5 Z M 3.625 9.375 L 7.5 5.625 L 7.5 9.375 L 11.375 5.625 L 11.375 9.375";
    // These rows compare two generated paths, showing that a non-square mark is drawn as the
    // square of its shorter side.
    QTest::newRow("mark wider than tall takes the height") << kit.markPath(40, 20) << kit.markPath(20, 20);
    QTest::newRow("mark taller than wide takes the width") << kit.markPath(12, 90) << kit.markPath(12, 12);
  }
  void coordinates() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(path, expected);
  }

  void markLiesInsideItsSquare() {
    // The mark is scaled to 20 pixels, where its bounding box must stay within the 20 by 20
    // square.
    const QRectF box = painterPath(markSteps(), 20.0 / kMarkGrid).boundingRect();
    QVERIFY(QRectF(0, 0, 20, 20).contains(box));
    // At scale 0.125 the first point matches the start of the 15 by 15 mark in coordinates_data,
    // 7.5, 1.75.
    QCOMPARE(firstPoint(markSteps(), 0.125), QPointF(7.5, 1.75));
  }

  void everySymbolHasADrawingInsideTheGrid() {
    for (const QString& name : kSymbolNames) {
      const auto d = symbolDrawing(name);
      QVERIFY2(d, qPrintable(name));
      // A drawing counts as empty only when both its stroked and its filled step lists are empty.
      QVERIFY2(!d->stroked.empty() || !d->filled.empty(), qPrintable(name));
      QPainterPath all = painterPath(d->stroked, 1);
      all.addPath(painterPath(d->filled, 1));
      // Both parts are measured together at scale 1, so the bound is in grid units, not pixels.
      QVERIFY2(QRectF(0, 0, kSymbolGrid, kSymbolGrid).contains(all.boundingRect()), qPrintable(name));
    }
    // A name outside kSymbolNames gets no drawing at all.
    QVERIFY(!symbolDrawing(u"square.and.arrow.up"));
  }

  void symbolStrokeFollowsWeight() {
    // At point size 11 a regular stroke is 1.1 wide; heavier weights give wider strokes, checked
    // at other sizes too.
    QCOMPARE(symbolStrokeWidth(11, u"regular"), 1.1);
    QVERIFY(symbolStrokeWidth(11, u"medium") > symbolStrokeWidth(11, u"regular"));
    QVERIFY(symbolStrokeWidth(9, u"semibold") > symbolStrokeWidth(9, u"medium"));
    // An unrecognised weight gives the same stroke as regular.
    QCOMPARE(symbolStrokeWidth(28, u"unknown"), symbolStrokeWidth(28, u"regular"));
  }

  void pointSizes_data() {
    QTest::addColumn<qreal>("pixels");
    QTest::addColumn<qreal>("dpi");
    QTest::addColumn<qreal>("points");
    // Every row fits points = pixels × 72 / dpi: 10.5 × 72 / 96 = 7.875, and at 72 dpi pixels and
    // points are equal.
    QTest::newRow("10.5 px at 96") << 10.5 << 96.0 << 7.875;
    QTest::newRow("12.5 px at 96") << 12.5 << 96.0 << 9.375;
    QTest::newRow("13.5 px at 72") << 13.5 << 72.0 << 13.5;
    QTest::newRow("13.5 px at 144") << 13.5 << 144.0 << 6.75;
  }
  void pointSizes() {
    QFETCH(qreal, pixels);
    QFETCH(qreal, dpi);
    QFETCH(qreal, points);
    QCOMPARE(pointSizeForPixels(pixels, dpi), points);
  }

  void textStylesRenderTheirPixelSize() {
    auto w = showQml(R"(
      import QtQuick
      import TARNO
      Item {
        width: 100; height: 100
        Text { objectName: "body"; text: "x"; font: DS.text.body }
        Text { objectName: "settings"; text: "x"; font: DS.text.settings }
        Text { objectName: "name"; text: "x"; font: DS.text.name }
        Text { objectName: "caption"; text: "x"; font: DS.text.caption }
      })");
    // The pixel size each text style should come out at.
    const std::pair<const char*, qreal> expected[] = {
        {"body", 10.5}, {"settings", 12.5}, {"name", 13.5}, {"caption", 9}};
    for (auto [name, px] : expected) {
      // The point size is turned back into pixels with the window's own screen DPI, so a 7.875 pt
      // body font at 96 dpi reads back as 10.5 px.
      const QFont font = w.find(name)->property("font").value<QFont>();
      // The size asked of the font engine; the FreeType engine here still
      // rasterises at whole pixels.
      QCOMPARE(font.pointSizeF() * w.window->screen()->logicalDotsPerInchY() / 72.0, px);
      // Only the settings and name styles use Inter; body and caption use IBM Plex Mono.
      QCOMPARE(font.family(), QString(name == std::string_view("settings") || name == std::string_view("name") ? "Inter" : "IBM Plex Mono"));
    }
  }

  void shippedFontsRegister() {
    // The registered family names go into the failure message, so a missing family shows what did
    // load.
    const QStringList families = registerShippedFonts();
    QVERIFY2(families.contains("IBM Plex Mono"), qPrintable(families.join(", ")));
    QVERIFY2(families.contains("Inter"), qPrintable(families.join(", ")));
    // Each face asks for a family and a QFont weight and expects the raw font to report the
    // numeric weight: Normal 400, Medium 500, DemiBold 600.
    const std::tuple<const char*, QFont::Weight, int> faces[] = {
        {"IBM Plex Mono", QFont::Normal, 400}, {"IBM Plex Mono", QFont::Medium, 500},
        {"IBM Plex Mono", QFont::DemiBold, 600}, {"Inter", QFont::Normal, 400},
        {"Inter", QFont::DemiBold, 600}};
    for (auto [family, weight, expected] : faces) {
      QFont font(family);
      font.setWeight(weight);
      // QRawFont::fromFont resolves the face the engine actually picks, so a substituted family or
      // weight shows up here.
      const QRawFont raw = QRawFont::fromFont(font);
      QCOMPARE(raw.familyName(), QString(family));
      QCOMPARE(int(raw.weight()), expected);
    }
  }

  // Every mark the views print is drawn by Plex Mono or its substitute.
  void marksResolveToARegisteredOrFallbackFont() {
    // The window itself is never read; only its creation before the layouts matters here.
    auto w = showQml("import QtQuick\nimport TARNO\nItem { width: 1; height: 1 }");
    QFont font(QStringLiteral("IBM Plex Mono"));
    font.setPixelSize(11);
    // Each character is laid out alone in an 11 px Plex Mono font; the first glyph run names the
    // face the engine really used, which may be the fallback.
    for (QChar mark : QStringLiteral("\u25c6\u25be\u25b8\u2610\u2611\u25ea\u26a0\u00b7\u2026\u2014\u2212")) {
      QTextLayout layout(QString(mark), font);
      layout.beginLayout();
      layout.createLine();
      layout.endLayout();
      const QList<QGlyphRun> runs = layout.glyphRuns();
      QVERIFY(!runs.isEmpty());
      const QRawFont raw = runs.front().rawFont();
      const QString family = raw.familyName();
      QVERIFY2(family == "IBM Plex Mono" || family == "DejaVu Sans Mono",
               qPrintable(QString(mark) + " drawn with " + family));
      // An allowed family is not enough; the face must also hold the character, so no
      // missing-glyph box is drawn.
      QVERIFY2(raw.supportsCharacter(mark), qPrintable(QString(mark) + " missing in " + family));
    }
  }

  void colourTokens() {
    auto w = showQml(R"(
      import QtQuick
      import TARNO
      Item {
        width: 1; height: 1
        property var c: DS.color
        property var names: ["paper", "paper2", "paper3", "ink", "ink2", "grey", "greyDim", "line", "danger", "tarn", "accent", "accentEdge"]
        property var values: names.map(n => String(c[n]))
      })");
    // values follows the order of names, so each expected string pairs with the name at the same
    // index; accent repeats ink's value and accentEdge repeats line's.
    const QStringList values = w.root->property("values").toStringList();
    const QStringList expected = {"#100f0d", "#1a1815", "#211e1a", "#ece7da", "#d6d0c2", "#8f897c",
                                  "#6b665d", "#2c2823", "#c4554d", "#ff4438", "#ece7da", "#2c2823"};
    QCOMPARE(values, expected);
  }

  void animationTokensFollowTheSwitch() {
    auto w = showQml(R"(
      import QtQuick
      import TARNO
      Item { width: 1; height: 1
        property int fast: DS.anim.fast
        property int panel: DS.anim.panel
        property var curve: DS.anim.curve })");
    // Durations read 0 until the kit's switch is turned on.
    QCOMPARE(w.root->property("fast").toInt(), 0);
    // Bindings on DS.anim re-evaluate on this property change, so fast reads 150 without reloading
    // the QML.
    designKit(*w.engine)->setProperty("animationsEnabled", true);
    QCOMPARE(w.root->property("fast").toInt(), 150);
    QCOMPARE(w.root->property("panel").toInt(), 200);
    QCOMPARE(w.root->property("curve").toList(), (QVariantList{0.42, 0.0, 0.58, 1.0, 1.0, 1.0}));
  }

  // A module of the same name on QML_IMPORT_PATH or in the working folder is
  // never picked up: the views come from the program alone.
  void qmlComesOnlyFromTheProgram() {
    // The fake module maps DSDivider to Evil.qml, a rectangle named evil, so loading it would show
    // up in the item tree.
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("TARNO");
    QFile qmldir(dir.filePath("TARNO/qmldir"));
    QVERIFY(qmldir.open(QIODevice::WriteOnly));
    qmldir.write("module TARNO\nDSDivider 1.0 Evil.qml\n");
    qmldir.close();
    QFile evil(dir.filePath("TARNO/Evil.qml"));
    QVERIFY(evil.open(QIODevice::WriteOnly));
    evil.write("import QtQuick\nRectangle { objectName: \"evil\"; width: 5; height: 5 }\n");
    evil.close();
    // Both variable names point at the folder and the working folder is moved there too, covering
    // each route by which the module could be found.
    qputenv("QML_IMPORT_PATH", dir.path().toUtf8());
    qputenv("QML2_IMPORT_PATH", dir.path().toUtf8());
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    auto w = showQml("import QtQuick\nimport TARNO\nItem { width: 10; height: 10; DSDivider { objectName: \"divider\" } }");
    // The folder and environment are restored before any check, so a failing QVERIFY cannot leave
    // them set for later tests.
    QDir::setCurrent(cwd);
    qunsetenv("QML_IMPORT_PATH");
    qunsetenv("QML2_IMPORT_PATH");
    QVERIFY(w.root);
    // The divider must exist but come from the program's own module, which is why no evil object
    // may be present.
    QVERIFY(w.root->findChild<QObject*>("divider"));
    QVERIFY(!w.root->findChild<QObject*>("evil"));
    // No import path of the engine may lie inside the temporary folder.
    for (const QString& path : w.engine->importPathList()) QVERIFY2(!path.startsWith(dir.path()), qPrintable(path));
  }

  void referenceImages_data() {
    QTest::addColumn<QByteArray>("qml");
    // The same seven names in the same order as glyphNamesRoundTripInOrder, drawn at 16.
    QTest::newRow("glyphs") << QByteArray(R"(
      Row { padding: 4; spacing: 6
        Repeater { model: ["save", "version", "variation", "merge", "restore", "watching", "conflict"]
          DSGlyph { required property string modelData; glyph: modelData; size: 16; lineWidth: 1.3; color: DS.color.ink2 } } })");
    // The same row at 11, the size whose coordinates coordinates_data checks.
    QTest::newRow("glyphs-small") << QByteArray(R"(
      Row { padding: 4; spacing: 6
        Repeater { model: ["save", "version", "variation", "merge", "restore", "watching", "conflict"]
          DSGlyph { required property string modelData; glyph: modelData; size: 11; lineWidth: 1.3; color: DS.color.greyDim } } })");
    QTest::newRow("symbols") << QByteArray(R"(
      Row { padding: 4; spacing: 6
        Repeater { model: ["checkmark", "xmark", "gear", "power", "waveform.slash", "exclamationmark.triangle",
                           "waveform.badge.exclamationmark", "pencil", "xmark.circle.fill", "chevron.left", "plus"]
          DSSymbol { required property string modelData; name: modelData; pointSize: 11; color: DS.color.ink2 } } })");
    QTest::newRow("symbol-empty-state") << QByteArray(R"(
      Row { padding: 4; DSSymbol { name: "waveform.slash"; pointSize: 28; color: DS.color.line } })");
    // The 40 by 20 mark should look like a 20 by 20 one, matching the coordinates_data row.
    QTest::newRow("mark") << QByteArray(R"(
      Row { padding: 4; spacing: 6
        TarnoMark { width: 15; height: 15; lineWidth: 1.5; color: DS.color.ink2 }
        TarnoMark { width: 40; height: 20; lineWidth: 1.5; color: DS.color.ink2 }
        TarnoMark { width: 64; height: 64; lineWidth: 3; color: DS.color.tarn } })");
    QTest::newRow("ableton-lines") << QByteArray(R"(
      Row { padding: 4; spacing: 6
        AbletonLinesGlyph { color: DS.color.greyDim }
        AbletonLinesGlyph { color: DS.color.line } })");
    QTest::newRow("state-squares") << QByteArray(R"(
      Row { padding: 4; spacing: 6
        DSStateSquare { mode: DSStateSquare.Tarno; size: 6 }
        DSStateSquare { mode: DSStateSquare.Idle; size: 6 }
        DSStateSquare { mode: DSStateSquare.Off; size: 6 }
        DSStateSquare { mode: DSStateSquare.Tarno; size: 12 } })");
    QTest::newRow("dashed-square") << QByteArray(R"(
      Row { padding: 4; DSDashedSquare { size: 26 } })");
  }
  void referenceImages() {
    QFETCH(QByteArray, qml);
    // Wraps the snippet in a paper-coloured rectangle sized by the row; replace gives that row the
    // id content, which works because each snippet holds exactly one "Row {".
    const QByteArray source = "import QtQuick\nimport TARNO\nRectangle { color: DS.color.paper; width: content.width; height: content.height\n" +
                              qml.replace("Row {", "Row { id: content;") + "\n}";
    auto w = showQml(source);
    QVERIFY(w.root);
    const QImage image = w.grab();
    // The shot is saved before comparing, so a mismatching image is still on disk to inspect.
    saveShot(image, QStringLiteral("drawing-") + QTest::currentDataTag());
    QString why;
    // matchesReference writes its reason into why, which becomes the failure message.
    QVERIFY2(matchesReference(image, QStringLiteral("drawing-") + QTest::currentDataTag(), &why), qPrintable(why));
  }

  // An emoji in a name draws in colour in both faces, not as a box.
  void emojiDrawInColour_data() {
    QTest::addColumn<QString>("style");
    QTest::newRow("names, Inter") << "name";
    QTest::newRow("body, IBM Plex Mono") << "body";
  }
  void emojiDrawInColour() {
    QFETCH(QString, style);
    // %1 picks the text style, so the same two emoji are drawn in the name and the body styles.
    auto w = showQml(QStringLiteral(R"(
      import QtQuick
      import TARNO
      Rectangle {
        width: 120; height: 40; color: DS.color.paper
        Text { x: 4; y: 4; text: "\u{1F3B9}\u{1F525}"; font: DS.text.%1; color: DS.color.ink }
      })").arg(style).toUtf8());
    QVERIFY(w.root);
    const QImage image = w.grab();
    saveShot(image, QStringLiteral("emoji-") + style);
    // The ink is a warm grey; a colour emoji brings saturated pixels.
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (QColor(image.pixel(x, y)).hsvSaturation() > 120 && QColor(image.pixel(x, y)).value() > 80) ++coloured;
    // More than 40 such pixels means a colour glyph was drawn rather than a monochrome outline or
    // box.
    QVERIFY2(coloured > 40, qPrintable(QString::number(coloured)));
  }

  // The tray icon while connected, clean and with unsaved changes; the tray tints its alpha.
  void trayIconReferences_data() {
    QTest::addColumn<bool>("dirty");
    QTest::newRow("tray-connected") << false;
    QTest::newRow("tray-connected-dirty") << true;
  }
  void trayIconReferences() {
    QFETCH(bool, dirty);
    // Renders the icon without a window; the data tag doubles as the reference name.
    const QImage icon = tarno::app::renderTrayIcon(tarno::app::DaemonState::ConnectionState::Connected, dirty);
    saveShot(icon, QTest::currentDataTag());
    QString why;
    QVERIFY2(matchesReference(icon, QTest::currentDataTag(), &why), qPrintable(why));
  }
};

QTEST_MAIN(DesignTest)
#include "design_test.moc"
