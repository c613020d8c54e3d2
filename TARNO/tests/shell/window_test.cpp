// The app's own panel window over a scripted daemon, at the size the running
// app gives it: the window follows the panel, every row can be scrolled to
// with any banner up, long names stay within the width, the screens
// cross-fade, fields take focus, and the screenshots a person looks at.

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextLayout>
#include <QtQuickTest>
#include <QtTest>

#include "Design/design_kit.hpp"
#include "Shell/panel_geometry.hpp"
#include "Controllers/shell_controllers.hpp"
#include "Texts/shell_texts.hpp"
#include "Controllers/song_page_controller.hpp"
#include "Shell/view_clock.hpp"
#include "fake_daemon.hpp"
#include "shell_test_support.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;

namespace {

// Timeout in milliseconds for every wait in these tests.
constexpr int kDeadline = 5000;
// init() hands this pattern to QTest::failOnWarning: any warning that names a QML file or qrc
// path, or reports a binding loop or a JavaScript TypeError or ReferenceError, fails the running
// test.
const QRegularExpression kQmlWarning(QStringLiteral("qrc:|\\.qml|QML|Binding loop|TypeError|ReferenceError"));

// JSON-encodes a string, quotes included: the text is wrapped in a one-element array, serialised
// compactly, and the brackets are cut off. Dub becomes "Dub", and an embedded quote comes out
// escaped, so names can be dropped straight into the JSON templates below.
QString quoted(const QString& text) {
  return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

// One file_states entry. last_version names "final mix" at commit abc, the same tag SongRig's
// song_version_list reply lists. last_saved is savedAgo seconds before now. variations must
// already be a JSON array, because it is inserted as is.
QByteArray song(const QString& file, const QByteArray& variations, qint64 savedAgo = 300) {
  return QStringLiteral(R"({"filename":%1,"branch":"song/x/main","is_modified":false,)"
                        R"("last_version":{"name":"final mix","commit":"abc"},"changed_since_version":true,)"
                        R"("last_saved":%2,"variations":%3})")
      .arg(quoted(file))
      .arg(QDateTime::currentSecsSinceEpoch() - savedAgo)
      .arg(QString::fromUtf8(variations))
      .toUtf8();
}

// One project whose path is /music/ followed by its name; tests expand and find cards by that
// path. songs must be a JSON array of entries from song().
QByteArray project(const QString& name, const QByteArray& songs = "[]") {
  return QStringLiteral(R"({"name":%1,"path":%2,"current_branch":"main","head_commit":"c","head_message":"m",)"
                        R"("is_dirty":false,"size_bytes":48300000,"file_states":%3})")
      .arg(quoted(name), quoted("/music/" + name), QString::fromUtf8(songs))
      .toUtf8();
}

// count projects, each with a single song. With i = 7 the project is "Set 07" with "Set 07.als",
// saved 480 seconds ago. The two-digit padding is a minimum width, so i = 100 gives "Set 100".
// windowFollowsThePanel rebuilds the last card's name with the same padding.
QByteArray projects(int count) {
  QByteArray list = "[";
  for (int i = 0; i < count; ++i) {
    if (i) list += ",";
    const QString name = QStringLiteral("Set %1").arg(i, 2, 10, QLatin1Char('0'));
    list += project(name, "[" + song(name + ".als", R"([{"name":"main","is_current":true}])", 60 * (i + 1)) + "]");
  }
  return list + "]";
}

// A variations array whose first name is the current one. names must not be empty, because first()
// is called on it.
QByteArray variations(const QStringList& names) {
  QJsonArray list;
  for (const QString& name : names) list.append(QJsonObject{{"name", name}, {"is_current", name == names.first()}});
  return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// A branches reply in the same order: the first name is current, and every head_commit is "a".
QByteArray branches(const QStringList& names) {
  QJsonArray list;
  for (const QString& name : names)
    list.append(QJsonObject{{"name", name}, {"is_current", name == names.first()}, {"head_commit", "a"}});
  return QJsonDocument(QJsonObject{{"type", "branches"}, {"branches", list}}).toJson(QJsonDocument::Compact);
}

// A single chain n0, n1, and so on, each save the parent of the next, with only the last marked as
// the tip. With saves = 300, the saves 30–39, 70–79, …, 270–279 fall on lane 1: seventy saves in
// seven runs. With 12 saves all of them are on main.
QByteArray graph(int saves) {
  QJsonArray nodes;
  for (int i = 0; i < saves; ++i) {
    const bool idea = i % 40 >= 30;  // every fortieth save starts ten on a variation
    QJsonArray parents;
    if (i) parents.append(QStringLiteral("n%1").arg(i - 1));
    nodes.append(QJsonObject{{"id", QStringLiteral("n%1").arg(i)}, {"short", "s"}, {"message", "m"},
                             {"timestamp", i}, {"parents", parents}, {"lane", idea ? 1 : 0},
                             {"variation", idea ? "idea" : "main"}, {"is_merge", false},
                             {"is_tip", i == saves - 1}});
  }
  return QJsonDocument(QJsonObject{{"type", "song_graph"}, {"lanes", QJsonArray{"main", "idea"}},
                                   {"current", "main"}, {"nodes", nodes}})
      .toJson(QJsonDocument::Compact);
}

// Eleven saves on main, then the first save of a new variation at the newest end.
QByteArray newVariationGraph(const QString& variation) {
  // Twelve saves in a chain. n10 and n11 are both tips, so main's last save and the new
  // variation's single save each end a lane.
  QJsonArray nodes;
  for (int i = 0; i < 12; ++i) {
    const bool fresh = i == 11;
    QJsonArray parents;
    if (i) parents.append(QStringLiteral("n%1").arg(i - 1));
    nodes.append(QJsonObject{{"id", QStringLiteral("n%1").arg(i)}, {"short", "s"}, {"message", "m"},
                             {"timestamp", i}, {"parents", parents}, {"lane", fresh ? 1 : 0},
                             {"variation", fresh ? variation : "main"}, {"is_merge", false},
                             {"is_tip", i >= 10}});
  }
  return QJsonDocument(QJsonObject{{"type", "song_graph"}, {"lanes", QJsonArray{"main", variation}},
                                   {"current", "main"}, {"nodes", nodes}})
      .toJson(QJsonDocument::Compact);
}

// The default variations. "main" comes first and so is current; "late night edit" is the last row
// that songPageRowsReachableWithBanners scrolls to.
const QStringList kSongVariations = {"main", "chorus idea", "bridge", "late night edit"};

// A project with one song whose page has versions, variations and a graph.
struct SongRig {
  // Declared before state and w, so it is destroyed after them: the window and the state never
  // outlive the daemon that feeds them.
  FakeDaemon daemon;
  std::unique_ptr<tarno::app::DaemonState> state;
  QmlWindow w;

  // Everything is scripted before connectedState() so the first requests find their replies. The
  // constructor then opens the song page and waits until its controller has a graph. A timeout
  // only logs a warning, so the test fails later at its own checks. The fit result is ignored
  // here; tests that depend on it check it themselves.
  explicit SongRig(const QString& file = QStringLiteral("Night Drive.als"),
                   const QStringList& names = kSongVariations, int saves = 12) {
    daemon.setStatus("[" + project("Night Drive", "[" + song(file, variations(names)) + "]") + "]");
    daemon.reply("song_version_list",
                 R"({"type":"tags","tags":[{"name":"final mix","commit":"abc"},{"name":"rough take","commit":"def"}]})");
    daemon.reply("diff_track",
                 R"({"type":"diff_result","deltas":[],"summaries":[{"kind":"change","text":"Tempo: 120 → 128 BPM"},)"
                 R"({"kind":"add","text":"Track 'Pad' added"},{"kind":"remove","text":"Clip 'Intro' removed"}]})");
    daemon.reply("song_graph", graph(saves));
    daemon.reply("variation_list", branches(names));
    daemon.reply("merge_pending", R"({"type":"merge_pending_state","conflicts":[]})");
    state = daemon.connectedState();
    w = showPanelWindow(state.get());
    nav()->openSongPage("Night Drive", file);
    if (!QTest::qWaitFor([&] { return page() && page()->hasGraph(); }, kDeadline)) qWarning("the page did not load");
    [[maybe_unused]] const bool fits = panelFitsWindow(w);
  }

  Navigation* nav() const { return w.root->property("navigation").value<Navigation*>(); }
  // Null while no songPage item exists, for example after going back to the list.
  SongPageController* page() const {
    QQuickItem* view = findByName(w.root, "songPage");
    return view ? view->property("controller").value<SongPageController*>() : nullptr;
  }
  QQuickItem* find(const QString& name) const { return findByName(w.root, name); }
};

// The item's own rectangle in scene coordinates, which in this window are window pixels from the
// top-left corner.
QRectF sceneRect(const QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// A ScrollView's contentItem is its Flickable; the tests read contentHeight from it and set
// contentY/contentX on it to scroll.
QQuickItem* flickableOf(QQuickItem* scrollView) { return scrollView->property("contentItem").value<QQuickItem*>(); }

// True when `item` lies wholly inside the visible content area, inside the window.
bool wholeOnScreen(const QmlWindow& w, QQuickItem* item, QString* why) {
  // Processes pending events first, so a scroll or layout the test has just asked for is applied
  // before anything is measured.
  QCoreApplication::processEvents();
  const QRectF area = sceneRect(findByName(w.root, QStringLiteral("contentArea")));
  const QRectF window(0, 0, w.window->width(), w.window->height());
  const QRectF at = sceneRect(item);
  *why = QStringLiteral("%1 at %2,%3 %4x%5; area %6..%7; window %8 tall")
             .arg(item->objectName())
             .arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())
             .arg(area.top()).arg(area.bottom()).arg(window.height());
  // Three conditions must all hold: the item is visible, it lies inside the content area, and the
  // content area lies inside the window. why is filled in either way, for the failure message.
  return item->isVisible() && area.contains(at) && window.contains(area);
}

// Where a layout of `text` in `font` at `width` starts each line after the first.
QList<int> lineStarts(const QString& text, const QFont& font, qreal width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QList<int> starts;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (line.textStart() > 0) starts << line.textStart();
  }
  layout.endLayout();
  return starts;
}

void typeInto(QWindow* window, const char* text) {
  // One key click per character; only ASCII text that maps directly to keys is passed in.
  for (const char* c = text; *c; ++c) QTest::keyClick(window, *c);
}

// Waits until the banners have grown to their height and the window has
// taken the panel's.
bool settled(const QmlWindow& w) {
  // All four names must exist: a missing one makes findByName return null, and the wait then
  // fails. A reveal counts as grown once its height has reached its implicit height, meaning its
  // animation is over.
  const QStringList reveals = {"relaunchStrip", "offlineBanner", "actionFailedBanner", "noticeBanner"};
  const bool grown = QTest::qWaitFor(
      [&] {
        return std::all_of(reveals.begin(), reveals.end(), [&](const QString& name) {
          QQuickItem* reveal = findByName(w.root, name);
          return reveal && reveal->height() == reveal->implicitHeight();
        });
      },
      kDeadline);
  // Only once the banners have stopped growing is the window's fit to the panel checked.
  return grown && panelFitsWindow(w);
}

// Banners add up. Level 1 shows the Ableton notice, level 2 adds the failure banner, level 3 adds
// the relaunch strip. The strip is only toggled when it is not already open, because toggling an
// open strip would close it.
void setBanners(tarno::app::DaemonState& state, Navigation& nav, int banners) {
  if (banners >= 1)
    state.setAbletonNotice(tarno::app::AbletonNotice{"Night Drive", "/music/Night Drive", QStringLiteral("Night Drive.als")});
  if (banners >= 2) state.setLastActionError(QStringLiteral("Switch error: the set is open in another program"));
  if (banners >= 3 && !nav.confirmingAbletonRelaunch()) nav.toggleRelaunchStrip();
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QTest::failOnWarning(kQmlWarning); }

  // Under the tray icon, or under the pointer, kept on the screen; above a
  // bottom tray; never taller than the screen's free area.
  void panelPlacement_data() {
    QTest::addColumn<QRect>("icon");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QSize>("panel");
    QTest::addColumn<QPoint>("at");
    const QRect noIcon;
    // On a 1024×768 screen, x 432 puts the panel's centre on the icon's centre at 612 (612 − 180),
    // and y 28 is the icon's bottom at 24 plus 4.
    QTest::newRow("under a top tray icon") << QRect(600, 0, 24, 24) << QPoint() << QSize(360, 500) << QPoint(432, 28);
    // The icon's centre, 1012, would put the panel's right edge at 1192. The expected 664 is 1024
    // − 360, flush with the screen's right edge.
    QTest::newRow("kept off the right edge") << QRect(1000, 0, 24, 24) << QPoint() << QSize(360, 500) << QPoint(664, 28);
    QTest::newRow("kept off the left edge") << QRect(10, 0, 24, 24) << QPoint() << QSize(360, 500) << QPoint(0, 28);
    // y 236 is the icon's top at 740, less the panel's 500, less 4.
    QTest::newRow("above a bottom tray icon") << QRect(600, 740, 24, 24) << QPoint() << QSize(360, 500) << QPoint(432, 236);
    QTest::newRow("under the pointer") << noIcon << QPoint(300, 20) << QSize(360, 500) << QPoint(120, 24);
    // A 900-tall panel on a 768-tall screen is expected at y 0.
    QTest::newRow("taller than the screen") << QRect(600, 740, 24, 24) << QPoint() << QSize(360, 900) << QPoint(432, 0);
  }
  void panelPlacement() {
    QFETCH(QRect, icon);
    QFETCH(QPoint, pointer);
    QFETCH(QSize, panel);
    QFETCH(QPoint, at);
    QCOMPARE(panelPosition(icon, pointer, panel, QRect(0, 0, 1024, 768)), at);
  }
  void panelMaximumHeightLeavesTheFrame() {
    // The maximum is the free area's height less 8 and less the given reserve. The second case
    // gives 744 − 30 − 8 = 706. In the third, 5 − 30 − 8 would be negative, and 0 is expected
    // instead.
    QCOMPARE(panelMaximumHeight(QRect(0, 0, 1024, 640), 0), 640 - 8);
    QCOMPARE(panelMaximumHeight(QRect(0, 24, 1024, 744), 30), 744 - 30 - 8);
    QCOMPARE(panelMaximumHeight(QRect(0, 0, 100, 5), 30), 0);
  }

  // A meta line breaks only between its parts, never inside "saved just now",
  // at every width that holds its widest part.
  void metaLinesBreakOnlyBetweenParts_data() {
    QTest::addColumn<QString>("line");
    QTest::newRow("card") << "2 songs \u00b7 48.3 MB \u00b7 saved just now";
    QTest::newRow("one song") << "1 song \u00b7 saved just now";
    QTest::newRow("song row") << "late night edit \u00b7 first take \u00b7 saved 59m ago";
    QTest::newRow("one part") << "saved 3d ago";
  }
  void metaLinesBreakOnlyBetweenParts() {
    QFETCH(QString, line);
    // keepPartsTogether must keep the length and differ only where spaces became U+00A0. Those
    // no-break spaces are what stop a wrap inside a part.
    const QString kept = keepPartsTogether(line);
    QCOMPARE(kept.size(), line.size());
    QCOMPARE(QString(kept).replace(QChar(0x00A0), QLatin1Char(' ')), line);
    const QStringList parts = line.split(QStringLiteral(" \u00b7 "));
    QList<int> partStarts;
    // Each part starts after the previous part and the three-character " · " separator. For "1
    // song · saved just now" the starts are 0 and 9.
    for (int at = 0, i = 0; i < parts.size(); at += parts[i].size() + 3, ++i) partStarts << at;
    tarno::design::DesignKit kit;
    for (const QFont& font : {kit.font("IBM Plex Mono", 10.5, QFont::Normal), kit.font("IBM Plex Mono", 9, QFont::Medium)}) {
      qreal widest = 0;
      // The separator stays at the end of a line, so the widest part is measured with " ·"
      // attached. Widths below that would have to break inside a part.
      for (const QString& part : parts) widest = qMax(widest, QFontMetricsF(font).horizontalAdvance(part + " \u00b7"));
      bool plainBreaksInside = false;
      // Every width from the widest part up to the panel's 360, in steps of 3. Each line break in
      // the kept text must land on a part's start.
      for (qreal width = qCeil(widest); width <= 360; width += 3) {
        for (int start : lineStarts(kept, font, width))
          QVERIFY2(partStarts.contains(start), qPrintable(QStringLiteral("width %1 breaks at %2").arg(width).arg(start)));
        // Records whether the unmodified line breaks inside a part at any of these widths.
        for (int start : lineStarts(line, font, width)) plainBreaksInside |= !partStarts.contains(start);
      }
      // The plain line would have broken inside a part somewhere.
      if (parts.size() > 1) QVERIFY(plainBreaksInside);
    }
  }

  // The window is as tall as header, content and footer: no cut footer, no
  // empty band under it; past one screen the list scrolls to its last card.
  void windowFollowsThePanel_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("0 projects") << 0;
    QTest::newRow("1 project") << 1;
    QTest::newRow("8 projects") << 8;
    QTest::newRow("50 projects") << 50;
  }
  void windowFollowsThePanel() {
    QFETCH(int, count);
    FakeDaemon daemon;
    daemon.setStatus(projects(count));
    auto state = daemon.connectedState();
    QTRY_COMPARE_WITH_TIMEOUT(int(state->repos().size()), count, kDeadline);
    auto w = showPanelWindow(state.get());
    // Waits for the window to settle at the panel's size before measuring.
    QVERIFY(panelFitsWindow(w));
    QQuickItem* list = findByName(w.root, "projects");
    QQuickItem* content = findByName(w.root, "contentArea");
    QQuickItem* footer = findByName(w.root, "statusFooter");
    QCOMPARE(w.window->width(), 360);
    // The footer must end exactly at the window's bottom: neither cut off nor followed by an empty
    // band.
    QCOMPARE(sceneRect(footer).bottom(), qreal(w.window->height()));
    const qreal listHeight = flickableOf(list)->property("contentHeight").toReal();
    // The content area is as tall as the list's content, up to 460. Past 460 the list scrolls
    // instead of the window growing.
    QCOMPARE(content->height(), qMin(460.0, listHeight));
    QCOMPARE(sceneRect(footer).top(), sceneRect(content).bottom());
    saveShot(w.grab(), QStringLiteral("window-%1-projects").arg(count));

    if (count > 0) {
      // Built with the same padding as projects(). With count 8 it is "repoCard:/music/Set 07".
      const QString last = QStringLiteral("repoCard:/music/Set %1").arg(count - 1, 2, 10, QLatin1Char('0'));
      // Scrolls to the end, waits for the last card to exist, then scrolls to the end again. The
      // card is then checked against the end as it stands once the card is there.
      QVERIFY(scrollToEnd(list));
      QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, last), kDeadline);
      QVERIFY(scrollToEnd(list));
      QString why;
      QVERIFY2(wholeOnScreen(w, findByName(w.root, last), &why), qPrintable(why));
      if (count > 8) saveShot(w.grab(), QStringLiteral("window-%1-projects-end").arg(count));
    }
  }

  // The song page with up to three banners and the relaunch strip: the last
  // variation and the song's delete can be scrolled to, inside the window.
  void songPageRowsReachableWithBanners_data() {
    QTest::addColumn<int>("banners");
    QTest::newRow("none") << 0;
    QTest::newRow("Ableton notice") << 1;
    QTest::newRow("failure and notice") << 2;
    QTest::newRow("failure, notice and relaunch strip") << 3;
  }
  void songPageRowsReachableWithBanners() {
    QFETCH(int, banners);
    SongRig rig;
    setBanners(*rig.state, *rig.nav(), banners);
    QVERIFY(settled(rig.w));
    QCOMPARE(sceneRect(rig.find("statusFooter")).bottom(), qreal(rig.w.window->height()));
    // The same 460 cap as the list: banners never make the content area taller than that.
    QVERIFY(rig.find("contentArea")->height() <= 460);
    if (banners <= 1) saveShot(rig.w.grab(), banners ? "window-song-page-notice" : "window-song-page");
    QVERIFY(scrollToEnd(rig.find("songPageScroll")));
    // The song's delete button and the last variation row are the rows furthest down the page;
    // both must fit wholly inside the content area.
    for (const QString& name : {QStringLiteral("songDeleteButton"), QStringLiteral("variationRow:late night edit")}) {
      QString why;
      QVERIFY2(wholeOnScreen(rig.w, rig.find(name), &why), qPrintable(why));
    }
    if (banners <= 1) saveShot(rig.w.grab(), banners ? "window-song-page-notice-end" : "window-song-page-end");
  }

  // Asked at the page's end, the song's delete confirmation shows whole: its
  // last line, Delete and Cancel, with the page scrolled on to its new end.
  void songDeleteConfirmationShowsWholeAtTheEnd_data() {
    QTest::addColumn<int>("banners");
    QTest::newRow("none") << 0;
    QTest::newRow("Ableton notice") << 1;
  }
  void songDeleteConfirmationShowsWholeAtTheEnd() {
    QFETCH(int, banners);
    SongRig rig;
    setBanners(*rig.state, *rig.nav(), banners);
    QVERIFY(settled(rig.w));
    QVERIFY(scrollToEnd(rig.find("songPageScroll")));
    QTest::mouseClick(rig.w.window.get(), Qt::LeftButton, {}, centreOf(rig.find("songDeleteButton")));
    // The click sets the controller's confirming state. The confirmation's text then has to wrap
    // to more than one line before the test goes on, so that the check covers its last line.
    QTRY_VERIFY_WITH_TIMEOUT(rig.page()->confirmingSongDelete(), kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(rig.find("songDeleteText")->property("lineCount").toInt() > 1, kDeadline);
    // Waits for pending polish, so that layout has run before positions are read.
    QVERIFY(QQuickTest::qWaitForPolish(rig.w.window.get(), kDeadline));
    for (const char* name : {"songDeleteText", "songDeleteButton", "songDeleteCancel"}) {
      QString why;
      // QTRY, because the page scrolls on to its new end after the confirmation appears.
      QTRY_VERIFY2_WITH_TIMEOUT(wholeOnScreen(rig.w, rig.find(name), &why), qPrintable(why), kDeadline);
    }
    saveShot(rig.w.grab(), banners ? "window-song-delete-confirm-notice" : "window-song-delete-confirm");
  }

  // On a short screen the content area gives way to the banners and still
  // scrolls to its end; the window never outgrows the screen.
  void shortScreenShrinksTheContentArea() {
    SongRig rig;
    setBanners(*rig.state, *rig.nav(), 2);
    // Caps the root at 420 pixels tall, standing for a short screen's free area.
    rig.w.root->setProperty("maximumHeight", 420);
    QVERIFY(settled(rig.w));
    QVERIFY2(rig.w.window->height() <= 420, qPrintable(QString::number(rig.w.window->height())));
    // The content area keeps at least 120 pixels even with two banners taking room.
    QVERIFY(rig.find("contentArea")->height() >= 120);
    // Grabbed before scrolling, to compare the area above the content later.
    const QImage top = rig.w.grab();
    QVERIFY(scrollToEnd(rig.find("songPageScroll")));
    QString why;
    QVERIFY2(wholeOnScreen(rig.w, rig.find("songDeleteButton"), &why), qPrintable(why));
    const QImage end = rig.w.grab();
    saveShot(end, "window-song-page-short-screen");
    // What scrolled up past the banners (the graph, the glyphs) stays under them.
    const QRect above(0, 0, 360, qFloor(sceneRect(rig.find("contentArea")).top()));
    QCOMPARE(end.copy(above), top.copy(above));
  }

  // A 130-character title wraps in two lines within the width; the page
  // never grows wider than the window, and its buttons stay inside.
  void longSongTitleStaysWithinTheWidth() {
    const QString title = QStringLiteral(
        "An extremely long working title for a song that somebody typed into the file name without ever stopping to "
        "breathe, not even once!");
    // Checked so that the title the test claims to cover really is 130 characters long.
    QCOMPARE(title.size(), 130);
    SongRig rig(title + QStringLiteral(".als"));
    QQuickItem* titleText = rig.find("songTitle");
    QVERIFY(titleText->property("lineCount").toInt() <= 2);
    // The title's right edge must stay at least 20 pixels short of the 14-pixel right inset.
    QVERIFY2(sceneRect(titleText).right() <= 360 - 14 - 20, qPrintable(QString::number(sceneRect(titleText).right())));
    // What sits at the right edge stays on the 14-pt inset.
    QCOMPARE(sceneRect(findByName(rig.find("versionsLabel"), "trailing")).right(), 360.0 - 14);
    QCOMPARE(sceneRect(rig.find("newVariationButton")).right(), 360.0 - 14);
    QVERIFY(sceneRect(rig.find("renameSongButton")).right() <= 360 - 14);
    QVERIFY(scrollToEnd(rig.find("songPageScroll")));
    QString why;
    QVERIFY2(wholeOnScreen(rig.w, rig.find("songDeleteButton"), &why), qPrintable(why));
    // Back to the top, so the screenshot shows the title.
    flickableOf(rig.find("songPageScroll"))->setProperty("contentY", 0);
    saveShot(rig.w.grab(), "window-song-page-long-title");
    // Cut at two lines, the title is shown whole while hovered.
    QVERIFY(titleText->property("truncated").toBool());
    QVERIFY(QQuickTest::qWaitForPolish(rig.w.window.get(), kDeadline));
    QTest::mouseMove(rig.w.window.get(), centreOf(titleText));
    QQuickItem* whole = findByName(titleText, "wholeMessage");
    // Read through the loader each time, because the tooltip item only exists once the hover opens
    // it.
    auto tip = [&] { return whole->property("item").value<QObject*>(); };
    QTRY_VERIFY_WITH_TIMEOUT(tip() && tip()->property("opened").toBool(), kDeadline);
    QCOMPARE(tip()->property("text").toString(), title);
    saveShot(rig.w.grab(), "window-song-page-long-title-whole");
  }

  // The rename pencil sits by the title, and stays put as the meta line under
  // a short title changes its width with the clock.
  void renamePencilStaysByTheTitle() {
    // A short title, so that the meta line under it is the wider of the two.
    SongRig rig(QStringLiteral("Dub.als"));
    auto* clock = qmlEngine(rig.w.root)->singletonInstance<ViewClock*>(qmlTypeId("TARNO", 1, 0, "ViewClock"));
    QVERIFY(clock);
    const double now = QDateTime::currentSecsSinceEpoch();
    QQuickItem* pencil = rig.find("renameSongButton");
    QQuickItem* title = rig.find("songTitle");
    QQuickItem* meta = rig.find("songMeta");
    QList<qreal> places;
    // Now, three days on and 400 days on (86400 seconds a day); each step changes the meta line's
    // wording and width.
    for (double later : {0.0, 3.0 * 86400, 400.0 * 86400}) {
      const QString before = meta->property("text").toString();
      clock->setNow(now + later);
      // The first step changes nothing, so it skips the wait for the text to change.
      QTRY_VERIFY_WITH_TIMEOUT(later == 0 || meta->property("text").toString() != before, kDeadline);
      QVERIFY(QQuickTest::qWaitForPolish(rig.w.window.get(), kDeadline));
      // Holds at every step, so every check covers the case where the meta line, not the title,
      // sets the wider width.
      QVERIFY2(meta->implicitWidth() > title->implicitWidth(), qPrintable(meta->property("text").toString()));
      // The pencil must sit 8 pixels after the title's right edge, and the three recorded places
      // must all be equal.
      QCOMPARE(sceneRect(pencil).left(), sceneRect(title).right() + 8);
      places << sceneRect(pencil).left();
    }
    QCOMPARE(places, QList<qreal>(3, places.first()));
    saveShot(rig.w.grab(), "window-song-page-short-title");
  }

  // A song name the daemon refuses: the field stays with what was typed and
  // the reason sits under it, inside the window's width.
  void aRefusedSongNameShowsUnderTheTitleField() {
    SongRig rig;
    // Replaces song_rename's reply with an error message for the rename started below.
    rig.daemon.reply("song_rename",
                     "{\"type\":\"error\",\"message\":\"Song names can't be empty or contain '/' or ':'\"}");
    SongPageController* page = rig.page();
    QVERIFY(page);
    page->startSongRename();
    page->setSongRenameText("Verse/Chorus");
    // The controller is driven directly: open the field, set the text, submit.
    page->performSongRename();
    QTRY_VERIFY_WITH_TIMEOUT(rig.find("songRenameRefusal") && rig.find("songRenameRefusal")->isVisible(), kDeadline);
    QVERIFY(QQuickTest::qWaitForPolish(rig.w.window.get(), kDeadline));
    QQuickItem* refusal = rig.find("songRenameRefusal");
    QQuickItem* field = rig.find("songRenameField");
    QVERIFY(field->isVisible());
    QCOMPARE(field->property("shownText").toString(), "Verse/Chorus");
    QVERIFY(sceneRect(refusal).top() >= sceneRect(field).bottom());
    QCOMPARE(sceneRect(refusal).left(), sceneRect(field).left());
    QVERIFY(sceneRect(refusal).right() <= 360 - 14);
    // The refusal appears under the field and not as the action-failed banner: the state's last
    // action error stays empty.
    QVERIFY(!rig.state->lastActionError());
    saveShot(rig.w.grab(), "window-song-rename-refused");
  }

  // A long project name and a long song title in the list wrap in two lines;
  // the change count and "Save" stay on the right inset.
  void longNamesInTheListStayWithinTheWidth() {
    const QString name = QStringLiteral("The Long Winter Sessions Recorded in the Cabin by the Lake With Everyone Who Came By, Volume Two");
    const QString title = QStringLiteral(
        "An extremely long working title for a song that somebody typed into the file name without ever stopping to "
        "breathe, not even once!");
    FakeDaemon daemon;
    // One project with one song, both with long names; song() escapes them through quoted().
    daemon.setStatus("[" + project(name, "[" + song(title + ".als", R"([{"name":"main","is_current":true}])") + "]") + "]");
    daemon.reply("version_list", R"({"type":"versions","versions":[]})");
    auto state = daemon.connectedState();
    QTRY_COMPARE_WITH_TIMEOUT(int(state->repos().size()), 1, kDeadline);
    auto w = showPanelWindow(state.get());
    // Expands the card by path, which project() builds as /music/ followed by the name.
    w.root->property("navigation").value<Navigation*>()->toggleExpanded("/music/" + name);
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "songSave"), kDeadline);
    QVERIFY(panelFitsWindow(w));
    QQuickItem* card = findByName(w.root, "repoCard:/music/" + name);
    QVERIFY(findByName(card, "cardName")->property("lineCount").toInt() <= 2);
    QCOMPARE(sceneRect(findByName(card, "changeIndicator")).right(), 360.0 - 14);
    QQuickItem* row = findByName(card, "songRow:" + title + ".als");
    QVERIFY(findByName(row, "songTitle")->property("lineCount").toInt() <= 2);
    QCOMPARE(sceneRect(findByName(row, "songSave")).right(), 360.0 - 14);
    saveShot(w.grab(), "window-long-names");
  }

  // A 140-character "from" variation, and the full branch name an open merge
  // brings back: the picker is cut short, "Merge" stays in the frame.
  void mergePanelKeepsMergeInside_data() {
    QTest::addColumn<bool>("openMerge");
    QTest::newRow("long variation") << false;
    QTest::newRow("open merge's branch") << true;
  }
  void mergePanelKeepsMergeInside() {
    QFETCH(bool, openMerge);
    const QString from = QStringLiteral(
        "the chorus idea from the late session with the borrowed synth and the second drummer, kept for the closing "
        "track of the album side (take 22)");
    // Two variations: main, which is current, and the 140-character one the merge picker offers as
    // "from".
    SongRig rig(QStringLiteral("Night Drive.als"), {"main", from});
    if (openMerge)
      rig.daemon.reply("merge_pending",
                       QJsonDocument(QJsonObject{{"type", "merge_pending_state"},
                                                 {"from", "song/night-drive/" + from},
                                                 {"into", "song/night-drive/main"},
                                                 {"conflicts", QJsonArray{QJsonObject{{"id", "Night Drive.als"}, {"track_id", "21"}}}}})
                           .toJson(QJsonDocument::Compact));
    rig.page()->toggleMerge();
    QQuickItem* host = rig.find("mergeHost");
    // Waits until the merge host's loader has created its item.
    QTRY_VERIFY_WITH_TIMEOUT(host->property("item").value<QQuickItem*>(), kDeadline);
    QQuickItem* frame = rig.find("mergeFrame");
    if (openMerge) {
      QTRY_VERIFY_WITH_TIMEOUT(rig.find("resultDone") && rig.find("resultDone")->isVisible(), kDeadline);
      // The frame grows to the result as it comes: Done settles inside it.
      QTRY_VERIFY2_WITH_TIMEOUT(sceneRect(frame).contains(sceneRect(rig.find("resultDone"))),
                                "Done is outside the frame", kDeadline);
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(rig.find("fromPicker") && rig.find("fromPicker")->isVisible(), kDeadline);
      QCOMPARE(from.size(), 140);
      QQuickItem* merge = findByName(frame, "mergeButton");
      QVERIFY(panelFitsWindow(rig.w));
      QVERIFY2(sceneRect(frame).contains(sceneRect(merge)), "Merge is outside the frame");
      QVERIFY2(sceneRect(frame).contains(sceneRect(rig.find("fromPicker"))), "the picker is outside the frame");
      // The picker shows the full name as its selected label; only the frame's width limits it.
      QCOMPARE(rig.find("fromPicker")->property("selectedLabel").toString(), from);
      // Scrolls so the frame sits 120 pixels below the view's top, for the screenshot.
      flickableOf(rig.find("songPageScroll"))->setProperty("contentY", sceneRect(frame).top() - 120);
      saveShot(rig.w.grab(), "window-merge-long-variation");
    }
  }

  // Three hundred saves: the graph opens at its newest end, in the window.
  void graphOfThreeHundredSaves() {
    SongRig rig(QStringLiteral("Night Drive.als"), kSongVariations, 300);
    QQuickItem* graphHost = rig.find("graphHost");
    QQuickItem* flick = flickableOf(rig.find("songPageScroll"));
    // Puts the graph's top 200 pixels below the top of the page's view.
    flick->setProperty("contentY", graphHost->mapToItem(flick->property("contentItem").value<QQuickItem*>(), {0, 0}).y() - 200);
    QString why;
    QVERIFY2(wholeOnScreen(rig.w, graphHost, &why), qPrintable(why));
    const QImage shown = rig.w.grab();
    saveShot(shown, "window-graph-300-saves");
    // Scrolled sideways to its oldest save, the graph draws that end.
    QQuickItem* graphScroller = rig.find("graphScroller");
    QQuickItem* canvas = rig.find("graphCanvas");
    // contentX 0 is the graph's oldest end.
    graphScroller->setProperty("contentX", 0);
    QVERIFY(panelFitsWindow(rig.w));
    const QImage start = rig.w.grab();
    // Maps a point on the canvas into the window and reads that pixel from the grab taken at the
    // oldest end.
    const auto at = [&](QPointF p) {
      const QPointF scene = canvas->mapToScene(p);
      return QColor(start.pixel(qFloor(scene.x()), qFloor(scene.y())));
    };
    QCOMPARE(at({16 - 3.5, 20}), QColor("#d6d0c2"));  // the oldest save's outline
    QCOMPARE(at({16, 20}), QColor("#100f0d"));        // and its hollow
    // Back to the newest end: the largest contentX, content width less view width.
    graphScroller->setProperty("contentX", graphScroller->property("contentWidth").toReal() - graphScroller->width());
    QVERIFY(panelFitsWindow(rig.w));
    // Scrolled half past the top, the graph stays out of the header.
    flick->setProperty("contentY", flick->property("contentY").toReal() + 200 + graphHost->height() / 2);
    QVERIFY(panelFitsWindow(rig.w));
    const QRect header(0, 0, 360, qCeil(rig.find("headerBar")->height()));
    QCOMPARE(rig.w.grab().copy(header), shown.copy(header));
  }

  // The "New variation" field opened below the fold scrolls into view and
  // takes the typing.
  void newVariationFieldScrollsIntoView() {
    // Twelve variations push the "+" button below the fold.
    SongRig rig(QStringLiteral("Night Drive.als"),
                {"main", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"});
    QQuickItem* plus = rig.find("newVariationButton");
    QQuickItem* flick = flickableOf(rig.find("songPageScroll"));
    QQuickItem* page = flick->property("contentItem").value<QQuickItem*>();
    // The button sits on the last line of the page's view.
    flick->setProperty("contentY", plus->mapToItem(page, {0, plus->height()}).y() - flick->height() + 2);
    QVERIFY(panelFitsWindow(rig.w));
    QString why;
    QVERIFY2(wholeOnScreen(rig.w, plus, &why), qPrintable(why));
    QTest::mouseClick(rig.w.window.get(), Qt::LeftButton, {}, centreOf(plus));
    // The click switches the active panel at once; the field appears later, hence the waits that
    // follow.
    QCOMPARE(rig.page()->activePanel(), SongPageController::ActivePanel::Branching);
    QTRY_VERIFY_WITH_TIMEOUT(findByName(rig.find("branchingRow"), "panelField"), kDeadline);
    QQuickItem* field = findByName(rig.find("branchingRow"), "panelField");
    QTRY_VERIFY2_WITH_TIMEOUT(wholeOnScreen(rig.w, field, &why), qPrintable(why), kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), kDeadline);
    typeInto(rig.w.window.get(), "bridge");
    // The typed text reaches the controller's name field text.
    QCOMPARE(rig.page()->nameFieldText(), "bridge");
    saveShot(rig.w.grab(), "window-new-variation-field");
  }

  // At the content's bottom edge the "+" takes clicks down to its lower
  // edge: nothing unseen lies over it there.
  void newVariationButtonAtTheBottomEdgeTakesClicksOnItsLowerHalf() {
    SongRig rig(QStringLiteral("Night Drive.als"),
                {"main", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"});
    QQuickItem* plus = rig.find("newVariationButton");
    QQuickItem* flick = flickableOf(rig.find("songPageScroll"));
    QQuickItem* page = flick->property("contentItem").value<QQuickItem*>();
    // With no margin, the button's bottom lands on the view's bottom edge; the check allows 1
    // pixel of rounding.
    flick->setProperty("contentY", plus->mapToItem(page, {0, plus->height()}).y() - flick->height());
    QVERIFY(panelFitsWindow(rig.w));
    const QRectF area = sceneRect(rig.find("contentArea"));
    const QRectF button = sceneRect(plus);
    QVERIFY2(qAbs(button.bottom() - area.bottom()) <= 1, qPrintable(QString("%1 %2").arg(button.bottom()).arg(area.bottom())));
    // Clicks 3 pixels above the button's lower edge; the active panel must change, so nothing over
    // it takes the click.
    QTest::mouseClick(rig.w.window.get(), Qt::LeftButton, {}, QPointF(button.center().x(), button.bottom() - 3).toPoint());
    QCOMPARE(rig.page()->activePanel(), SongPageController::ActivePanel::Branching);
  }

  // The album strip's name field takes the typing the moment it opens.
  void albumNameFieldTakesTheFocus() {
    FakeDaemon daemon;
    daemon.setStatus(projects(1));
    daemon.reply("version_list", R"({"type":"versions","versions":[]})");
    auto state = daemon.connectedState();
    QTRY_COMPARE_WITH_TIMEOUT(int(state->repos().size()), 1, kDeadline);
    auto w = showPanelWindow(state.get());
    // Set 00 is the only project projects(1) makes.
    w.root->property("navigation").value<Navigation*>()->toggleExpanded("/music/Set 00");
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "albumToggle"), kDeadline);
    QVERIFY(panelFitsWindow(w));
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(w.root, "albumToggle")));
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "albumSave")->isVisible(), kDeadline);
    QVERIFY(panelFitsWindow(w));
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(w.root, "albumSave")));
    QQuickItem* field = findByName(w.root, "albumNameField");
    QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), kDeadline);
    typeInto(w.window.get(), "mix 1");
    QCOMPARE(field->property("text").toString(), "mix 1");
  }

  // Tooltips in the panel's colours and type, wrapped inside the window.
  void tooltipsInThePanelsLook_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("header's settings") << "settingsButton";
    QTest::newRow("notice's relaunch, a long one") << "noticeRelaunch";
  }
  void tooltipsInThePanelsLook() {
    QFETCH(QString, button);
    FakeDaemon daemon;
    auto state = daemon.connectedState();
    // The Ableton notice is shown so that the notice's relaunch button exists.
    state->setAbletonNotice(tarno::app::AbletonNotice{"Night Drive", "/music/Night Drive", QStringLiteral("Night Drive.als")});
    auto w = showPanelWindow(state.get());
    QVERIFY(settled(w));
    QQuickItem* target = findByName(w.root, button);
    QVERIFY(target);
    QTest::mouseMove(w.window.get(), centreOf(target));
    QQuickItem* host = nullptr;  // the tooltip's loader
    // The tooltip lives in a Loader child of the button; if there are several, the last one found
    // is used.
    for (QQuickItem* child : target->childItems())
      if (child->inherits("QQuickLoader")) host = child;
    QVERIFY(host);
    QTRY_VERIFY_WITH_TIMEOUT(host->property("item").value<QObject*>() &&
                                 host->property("item").value<QObject*>()->property("opened").toBool(),
                             kDeadline);
    QObject* tip = host->property("item").value<QObject*>();
    auto* text = tip->property("contentItem").value<QQuickItem*>();
    auto* background = tip->property("background").value<QQuickItem*>();
    // The tooltip must use the panel's own text colour, font family and background colour, and its
    // background must stay within the window's width.
    QCOMPARE(text->property("color").value<QColor>(), QColor("#d6d0c2"));
    QCOMPARE(text->property("font").value<QFont>().family(), "IBM Plex Mono");
    QCOMPARE(background->property("color").value<QColor>(), QColor("#1a1815"));
    const QRectF at = sceneRect(background);
    QVERIFY2(at.left() >= 0 && at.right() <= w.window->width(), qPrintable(QString::number(at.right())));
    saveShot(w.grab(), "window-tooltip-" + button);
  }

  // The header's tooltips leave the buttons of the strip and banners below
  // them free: the pointer goes there next.
  void headerTooltipsLeaveTheBannersButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("relaunch") << "relaunchButton";
    QTest::newRow("settings") << "settingsButton";
    QTest::newRow("quit") << "quitButton";
  }
  void headerTooltipsLeaveTheBannersButtons() {
    QFETCH(QString, button);
    FakeDaemon daemon;
    auto state = daemon.connectedState();
    auto w = showPanelWindow(state.get());
    // All three banner levels, so every control listed below is on screen.
    setBanners(*state, *w.root->property("navigation").value<Navigation*>(), 3);
    QVERIFY(settled(w));
    QQuickItem* target = findByName(w.root, button);
    QTest::mouseMove(w.window.get(), centreOf(target));
    QQuickItem* host = nullptr;
    for (QQuickItem* child : target->childItems())
      if (child->inherits("QQuickLoader")) host = child;
    QVERIFY(host);
    auto tipOf = [&] { return host->property("item").value<QObject*>(); };
    QTRY_VERIFY_WITH_TIMEOUT(tipOf() && tipOf()->property("opened").toBool(), kDeadline);
    const QRectF tip = sceneRect(tipOf()->property("background").value<QQuickItem*>());
    // The whole tooltip must lie inside the window, and it must not overlap any of the strip's or
    // banners' buttons.
    QVERIFY2(QRectF(0, 0, w.window->width(), w.window->height()).contains(tip), qPrintable(button));
    QList<QQuickItem*> controls;
    for (const char* name : {"relaunchConfirm", "relaunchCancel", "noticeRelaunch", "noticeDismiss"})
      controls << findByName(w.root, name);
    controls << findByName(findByName(w.root, "actionFailedBanner"), "bannerAction");
    for (QQuickItem* control : controls) {
      QVERIFY(control && control->isVisible());
      QVERIFY2(!tip.intersects(sceneRect(control)), qPrintable(button + " over " + control->objectName()));
    }
    saveShot(w.grab(), "window-tooltip-header-" + button);
  }

  // The scroll bar's handle leaves the cards' 1-pt right border visible.
  void scrollBarLeavesTheCardsBorder() {
    FakeDaemon daemon;
    // Fifty projects, so the list scrolls and its vertical scroll bar shows.
    daemon.setStatus(projects(50));
    auto state = daemon.connectedState();
    QTRY_COMPARE_WITH_TIMEOUT(int(state->repos().size()), 50, kDeadline);
    auto w = showPanelWindow(state.get());
    QVERIFY(panelFitsWindow(w));
    QQuickItem* bar = nullptr;
    for (QQuickItem* child : findByName(w.root, "projects")->childItems())
      if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Vertical) bar = child;
    QVERIFY(bar);
    auto* handle = bar->property("contentItem").value<QQuickItem*>();
    // Waits until the handle is fully shown, so the grab below sees it.
    QTRY_VERIFY_WITH_TIMEOUT(handle->isVisible() && handle->opacity() == 1, kDeadline);
    const QRectF at = sceneRect(handle);
    // The window is 360 pixels wide, so its last column is x 359; the handle must end before it.
    QVERIFY2(at.right() < 359, qPrintable(QString::number(at.right())));
    const QImage image = w.grab();
    const QRectF card = sceneRect(findByName(w.root, "repoCard:/music/Set 01"));
    // The pixel in column 359, at the height of a card's centre, must be the card's border colour.
    QCOMPARE(QColor(image.pixel(359, int(card.center().y()))), QColor("#2c2823"));
    // A point 2 pixels inside the handle's top must differ from the panel's background colour: the
    // handle is drawn.
    QVERIFY(QColor(image.pixel(int(at.center().x()), int(at.top()) + 2)) != QColor("#100f0d"));
  }

  // Settings and the song page come and go with a cross-fade: the screen that
  // leaves is still drawn when the change is made, and gone once it has faded.
  void screensCrossFade() {
    SongRig rig;
    designKit(*qmlEngine(rig.w.root))->setProperty("animationsEnabled", true);
    Navigation* nav = rig.nav();
    QQuickItem* settings = rig.find("settingsScreen");
    QQuickItem* songSlot = rig.find("songPageSlot");
    QQuickItem* list = rig.find("projects");
    // A Loader counts as loaded once its item exists.
    auto loaded = [](QQuickItem* loader) { return loader->property("item").value<QObject*>() != nullptr; };
    QQuickItem* settingsLoader = nullptr;
    // The settings screen's loader, if it has one. With none, the check at the second toggle is
    // skipped.
    for (QQuickItem* item : settings->property("contentItem").value<QQuickItem*>()->childItems())
      if (item->inherits("QQuickLoader")) settingsLoader = item;

    nav->toggleSettings();  // the song page fades out, settings in
    // Right after the change, the leaving screen is still visible: the change fades rather than
    // cutting.
    QVERIFY(songSlot->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!songSlot->isVisible() && settings->opacity() == 1, kDeadline);

    nav->toggleSettings();  // settings fade out over the song page
    QVERIFY(settings->isVisible());
    // Settings keeps its loaded content while it fades out.
    QVERIFY(!settingsLoader || loaded(settingsLoader));
    QTRY_VERIFY_WITH_TIMEOUT(!settings->isVisible() && songSlot->opacity() == 1, kDeadline);

    nav->back();  // the song page fades out, still showing its song
    QVERIFY(songSlot->isVisible());
    // During the fade the song page still holds its song, rather than an empty page.
    QCOMPARE(rig.page()->filename(), "Night Drive.als");
    QTRY_VERIFY_WITH_TIMEOUT(!songSlot->isVisible() && list->opacity() == 1, kDeadline);
    // After the fade the song page item is removed altogether.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.find("songPage"), kDeadline);
  }

  // A new variation's first save at the newest end: its name ends inside the
  // graph's view, whole.
  void aNewVariationsNameStaysWhole_data() {
    QTest::addColumn<QString>("variation");
    QTest::newRow("stock-plugins") << "stock-plugins";
    QTest::newRow("hall-reverb") << "hall-reverb";
  }
  void aNewVariationsNameStaysWhole() {
    QFETCH(QString, variation);
    SongRig rig;
    // Replaces the graph reply, so the page's next graph load brings the new variation.
    rig.daemon.reply("song_graph", newVariationGraph(variation));
    rig.page()->merged();
    // Waits until lane 1's label reads the new name, which shows the new graph has loaded.
    QTRY_VERIFY_WITH_TIMEOUT(rig.find("laneLabel:1") && rig.find("laneLabel:1")->property("text") == variation,
                             kDeadline);
    QVERIFY(settled(rig.w));
    QQuickItem* label = rig.find("laneLabel:1");
    QQuickItem* view = rig.find("graphScroller");
    QVERIFY(!label->property("truncated").toBool());
    const qreal left = label->mapToScene(QPointF(0, 0)).x();
    // The label's right end is taken from its text's own width (contentWidth), not the item's
    // width. The test needs the drawn name to end inside the view.
    const qreal right = label->mapToScene(QPointF(label->property("contentWidth").toReal(), 0)).x();
    QVERIFY2(left >= sceneRect(view).left() && right <= sceneRect(view).right(),
             qPrintable(QStringLiteral("%1..%2 in %3..%4").arg(left).arg(right).arg(sceneRect(view).left()).arg(sceneRect(view).right())));
    // The graph in sight for the picture.
    auto* flick = rig.find("songPageScroll")->property("contentItem").value<QQuickItem*>();
    auto* content = flick ? flick->property("contentItem").value<QQuickItem*>() : nullptr;
    QVERIFY(content);
    // Brings the graph to 120 pixels below the view's top, but never scrolls above 0.
    flick->setProperty("contentY", std::max(0.0, view->mapToItem(content, QPointF(0, 0)).y() - 120));
    QTest::qWait(100);
    saveShot(rig.w.grab(), "window-song-page-new-variation-" + variation);
  }

  // The folder dialog opens in the home folder, in the panel's dark palette.
  void folderDialogOpensHomeInTheDarkPalette() {
    FakeDaemon daemon;
    auto state = daemon.connectedState();
    auto w = showPanelWindow(state.get());
    QVERIFY(panelFitsWindow(w));
    // With no projects scripted, the empty screen's action is the button that opens the folder
    // dialog.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(w.root, "emptyAction")));
    QTRY_VERIFY_WITH_TIMEOUT(w.root->property("folderDialogOpen").toBool(), kDeadline);
    QObject* dialog = w.root->findChild<QObject*>("folderDialog");
    QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));
    QTest::qWait(100);
    saveShot(w.grab(), "window-folder-dialog");
    // The dialog is a window of its own: it is dark too.
    auto* host = w.root->findChild<QQuickWindow*>("folderDialogWindow");
    QVERIFY(host && host->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(host));
    // Both the panel and the dialog's own window count as dark when fewer than one pixel in 20 has
    // an HSV value over 200. For 360×500 pixels that means fewer than 9000 light pixels.
    for (const QImage& image : {w.grab(), host->grabWindow()}) {
      qint64 light = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) light += QColor(image.pixel(x, y)).value() > 200;
      QVERIFY2(light * 20 < qint64(image.width()) * image.height(), qPrintable(QString::number(light)));
    }
    saveShot(host->grabWindow(), "folder-dialog");
    // Closes the dialog before the test ends.
    QMetaObject::invokeMethod(dialog, "reject");
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
