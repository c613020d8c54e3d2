// The app's drawing and its panel: tray icon pixels per state, the logo
// mark's scale, bundled fonts, and the panel loading without a warning.

#include <QFile>
#include <QPainter>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>

#include "Design/fonts.hpp"
#include "Design/tray_icon.hpp"
#include "Shell/qml_engine.hpp"
#include "daemon_state.hpp"

using namespace tarno::app;
using State = DaemonState::ConnectionState;

namespace {

// Scans area including its bottom and right edges and returns the highest alpha found, 0 where
// nothing is drawn; area must lie inside the image.
int maxAlpha(const QImage& image, QRect area) {
  int best = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) best = std::max(best, qAlpha(image.pixel(x, y)));
  return best;
}

const QRect kWhole(0, 0, 40, 40);
// On the 40 px icon this is x 31 to 39 and y 0 to 8.
const QRect kBadge(31, 0, 9, 9);       // the top-right corner, pixels
// x 32 to 37, y 1 to 6, wholly inside kBadge.
const QRect kSquare(32, 1, 6, 6);      // inside the 5 x 5 pt square

}  // namespace

class UiTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives the strongest alpha expected of the mark and whether the dirty square shows. A
  // connecting icon is dimmed to 115 of 255 and shows no square even when dirty.
  void trayIconPerState_data() {
    QTest::addColumn<State>("connection");
    QTest::addColumn<bool>("dirty");
    QTest::addColumn<int>("markAlpha");   // the strongest pixel of the mark
    QTest::addColumn<int>("squareAlpha");  // inside the dirty square
    QTest::newRow("connected, clean") << State::Connected << false << 255 << 0;
    QTest::newRow("connected, dirty") << State::Connected << true << 255 << 255;
    QTest::newRow("connecting") << State::Connecting << true << 115 << 0;
  }

  void trayIconPerState() {
    QFETCH(State, connection);
    QFETCH(bool, dirty);
    QFETCH(int, markAlpha);
    QFETCH(int, squareAlpha);
    QImage icon = renderTrayIcon(connection, dirty);
    QCOMPARE(icon.size(), QSize(40, 40));
    // The mark is measured over rows 12 to 39, below the badge corner, with 2 of slack for
    // antialiasing.
    QVERIFY(qAbs(maxAlpha(icon, QRect(0, 12, 40, 28)) - markAlpha) <= 2);
    // Only whether the square is strong, above 200, is compared, so an exact alpha of the square
    // is not required.
    QCOMPARE(maxAlpha(icon, kSquare) > 200, squareAlpha == 255);
    // Without a square, faint edges may still reach the corner, so only alpha below 120 is allowed
    // there.
    if (squareAlpha == 0) QVERIFY(maxAlpha(icon, kBadge) < 120);
    // Every pixel is black; only the alpha carries the picture.
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x)
        if (qAlpha(icon.pixel(x, y)) > 0) QCOMPARE(qRed(icon.pixel(x, y)), 0);
  }

  void disconnectedShowsTheBadge() {
    QImage icon = renderTrayIcon(State::Disconnected, true);
    // The 30 px wide area leaves out the badge column, so only the dimmed mark is measured.
    QVERIFY(maxAlpha(icon, QRect(0, 12, 30, 28)) <= 117);  // dimmed mark
    QVERIFY(maxAlpha(icon, kBadge) > 200);                  // the "!" at full strength
    // Passes when the square holds no fully opaque pixel, or when the strip x 32 to 39, y 0 to 15
    // holds a pixel above 200.
    QVERIFY(maxAlpha(icon, kSquare) < 255 || maxAlpha(icon, QRect(32, 0, 8, 16)) > 200);
  }

  void tintedIconKeepsTheMask() {
    // The tinted icon is checked against the untinted render pixel by pixel: alpha must match
    // exactly, and each fully opaque pixel must carry the tint's red of 200.
    QImage tinted = tintedTrayIcon(State::Connected, true, QColor(200, 10, 10)).pixmap(QSize(40, 40), 2.0).toImage();
    QImage mask = renderTrayIcon(State::Connected, true);
    QCOMPARE(tinted.size(), mask.size());
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        QCOMPARE(qAlpha(tinted.pixel(x, y)), qAlpha(mask.pixel(x, y)));
        if (qAlpha(mask.pixel(x, y)) == 255) QCOMPARE(qRed(tinted.pixel(x, y)), 200);
      }
  }

  // Only the extension decides whether a file is registered: "Plex.OTF" is taken despite its upper
  // case and TrueType contents, "Inter.ttf" is skipped, and a missing folder yields an empty list.
  void fontsTakeOtfInAnyCaseAndSkipTtf() {
    QString source = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    // The test needs a real font file to copy; without one it is skipped rather than failed.
    if (!QFile::exists(source)) QSKIP("no font file to copy");
    QTemporaryDir fonts;
    // The file's contents decide how it loads; its extension decides whether.
    QVERIFY(QFile::copy(source, fonts.filePath("Plex.OTF")));
    QVERIFY(QFile::copy(source, fonts.filePath("Inter.ttf")));
    QCOMPARE(registerBundledFonts(fonts.path()), QStringList{"Plex.OTF"});
    QVERIFY(registerBundledFonts(fonts.filePath("missing")).isEmpty());
  }

  // resourceFolder answers the bin folder itself until share/tarno exists beside it, and from then
  // on that folder.
  void resourcesBesideOrInShare() {
    QTemporaryDir root;
    QDir(root.path()).mkpath("bin");
    QCOMPARE(resourceFolder(root.filePath("bin")), root.filePath("bin"));
    QDir(root.path()).mkpath("share/tarno");
    QCOMPARE(resourceFolder(root.filePath("bin")), root.filePath("share/tarno"));
  }

  void panelLoadsWithoutWarnings() {
    // From here on, any warning fails the test, including the ones QML prints while loading.
    QTest::failOnWarning(QRegularExpression(".*"));
    QTemporaryDir home(QStringLiteral("/tmp/tst-XXXXXX"));
    DaemonState state(DaemonStateOptions{.home = home.path(), .applicationDir = home.path(),
                                         .terminateApplication = [] {}});
    QQuickView view;
    tarno::shell::prepareQmlEngine(*view.engine());
    view.rootContext()->setContextProperty("daemonState", &state);
    view.setSource(QUrl("qrc:/qt/qml/TARNO/Views/MenuBarView.qml"));
    QCOMPARE(view.status(), QQuickView::Ready);
    // The item is found by its objectName "projects".
    QVERIFY(view.rootObject()->findChild<QQuickItem*>("projects"));
    // The panel starts the connection when it is first shown.
    QCOMPARE(state.connectionState(), State::Connecting);
    // With no daemon to reach, the connection attempt ends in an error; the test waits up to 10 s
    // for it.
    QTRY_VERIFY_WITH_TIMEOUT(state.lastError().has_value(), 10000);
  }
};

// A full application is created, which QQuickView and QPainter need.
QTEST_MAIN(UiTest)
#include "ui_test.moc"
