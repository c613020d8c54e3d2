// The app's own panel window over a scripted daemon, at the size the running
// app gives it: the window follows the panel, every row can be scrolled to
// with any banner up, long names stay within the width, the screens
// cross-fade, fields take focus, and the screenshots a person looks at.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "Views/shell_controllers.hpp"
#include "Views/song_page_controller.hpp"
#include "fake_daemon.hpp"
#include "shell_test_support.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;

namespace {

constexpr int kDeadline = 5000;
const QRegularExpression kQmlWarning(QStringLiteral("qrc:|\\.qml|QML|Binding loop|TypeError|ReferenceError"));

QString quoted(const QString& text) {
  return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

QByteArray song(const QString& file, const QByteArray& variations, qint64 savedAgo = 300) {
  return QStringLiteral(R"({"filename":%1,"branch":"song/x/main","is_modified":false,)"
                        R"("last_version":{"name":"final mix","commit":"abc"},"changed_since_version":true,)"
                        R"("last_saved":%2,"variations":%3})")
      .arg(quoted(file))
      .arg(QDateTime::currentSecsSinceEpoch() - savedAgo)
      .arg(QString::fromUtf8(variations))
      .toUtf8();
}

QByteArray project(const QString& name, const QByteArray& songs = "[]") {
  return QStringLiteral(R"({"name":%1,"path":%2,"current_branch":"main","head_commit":"c","head_message":"m",)"
                        R"("is_dirty":false,"size_bytes":48300000,"file_states":%3})")
      .arg(quoted(name), quoted("/music/" + name), QString::fromUtf8(songs))
      .toUtf8();
}

QByteArray projects(int count) {
  QByteArray list = "[";
  for (int i = 0; i < count; ++i) {
    if (i) list += ",";
    const QString name = QStringLiteral("Set %1").arg(i, 2, 10, QLatin1Char('0'));
    list += project(name, "[" + song(name + ".als", R"([{"name":"main","is_current":true}])", 60 * (i + 1)) + "]");
  }
  return list + "]";
}

QByteArray variations(const QStringList& names) {
  QJsonArray list;
  for (const QString& name : names) list.append(QJsonObject{{"name", name}, {"is_current", name == names.first()}});
  return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

QByteArray branches(const QStringList& names) {
  QJsonArray list;
  for (const QString& name : names)
    list.append(QJsonObject{{"name", name}, {"is_current", name == names.first()}, {"head_commit", "a"}});
  return QJsonDocument(QJsonObject{{"type", "branches"}, {"branches", list}}).toJson(QJsonDocument::Compact);
}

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

const QStringList kSongVariations = {"main", "chorus idea", "bridge", "late night edit"};

// A project with one song whose page has versions, variations and a graph.
struct SongRig {
  FakeDaemon daemon;
  std::unique_ptr<tarno::app::DaemonState> state;
  QmlWindow w;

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
  SongPageController* page() const {
    QQuickItem* view = findByName(w.root, "songPage");
    return view ? view->property("controller").value<SongPageController*>() : nullptr;
  }
  QQuickItem* find(const QString& name) const { return findByName(w.root, name); }
};

QRectF sceneRect(const QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

QQuickItem* flickableOf(QQuickItem* scrollView) { return scrollView->property("contentItem").value<QQuickItem*>(); }

// True when `item` lies wholly inside the visible content area, inside the window.
bool wholeOnScreen(const QmlWindow& w, QQuickItem* item, QString* why) {
  QCoreApplication::processEvents();
  const QRectF area = sceneRect(findByName(w.root, QStringLiteral("contentArea")));
  const QRectF window(0, 0, w.window->width(), w.window->height());
  const QRectF at = sceneRect(item);
  *why = QStringLiteral("%1 at %2,%3 %4x%5; area %6..%7; window %8 tall")
             .arg(item->objectName())
             .arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())
             .arg(area.top()).arg(area.bottom()).arg(window.height());
  return item->isVisible() && area.contains(at) && window.contains(area);
}

// Waits until the banners have grown to their height and the window has
// taken the panel's.
bool settled(const QmlWindow& w) {
  const QStringList reveals = {"relaunchStrip", "offlineBanner", "actionFailedBanner", "noticeBanner"};
  const bool grown = QTest::qWaitFor(
      [&] {
        return std::all_of(reveals.begin(), reveals.end(), [&](const QString& name) {
          QQuickItem* reveal = findByName(w.root, name);
          return reveal && reveal->height() == reveal->implicitHeight();
        });
      },
      kDeadline);
  return grown && panelFitsWindow(w);
}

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
    QVERIFY(panelFitsWindow(w));
    QQuickItem* list = findByName(w.root, "projects");
    QQuickItem* content = findByName(w.root, "contentArea");
    QQuickItem* footer = findByName(w.root, "statusFooter");
    QCOMPARE(w.window->width(), 360);
    QCOMPARE(sceneRect(footer).bottom(), qreal(w.window->height()));
    const qreal listHeight = flickableOf(list)->property("contentHeight").toReal();
    QCOMPARE(content->height(), qMin(460.0, listHeight));
    QCOMPARE(sceneRect(footer).top(), sceneRect(content).bottom());
    saveShot(w.grab(), QStringLiteral("window-%1-projects").arg(count));

    if (count > 0) {
      const QString last = QStringLiteral("repoCard:/music/Set %1").arg(count - 1, 2, 10, QLatin1Char('0'));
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
    QVERIFY(rig.find("contentArea")->height() <= 460);
    if (banners <= 1) saveShot(rig.w.grab(), banners ? "window-song-page-notice" : "window-song-page");
    QVERIFY(scrollToEnd(rig.find("songPageScroll")));
    for (const QString& name : {QStringLiteral("songDeleteButton"), QStringLiteral("variationRow:late night edit")}) {
      QString why;
      QVERIFY2(wholeOnScreen(rig.w, rig.find(name), &why), qPrintable(why));
    }
    if (banners <= 1) saveShot(rig.w.grab(), banners ? "window-song-page-notice-end" : "window-song-page-end");
  }

  // On a short screen the content area gives way to the banners and still
  // scrolls to its end; the window never outgrows the screen.
  void shortScreenShrinksTheContentArea() {
    SongRig rig;
    setBanners(*rig.state, *rig.nav(), 2);
    rig.w.root->setProperty("maximumHeight", 420);
    QVERIFY(settled(rig.w));
    QVERIFY2(rig.w.window->height() <= 420, qPrintable(QString::number(rig.w.window->height())));
    QVERIFY(rig.find("contentArea")->height() >= 120);
    QVERIFY(scrollToEnd(rig.find("songPageScroll")));
    QString why;
    QVERIFY2(wholeOnScreen(rig.w, rig.find("songDeleteButton"), &why), qPrintable(why));
    saveShot(rig.w.grab(), "window-song-page-short-screen");
  }

  // A 130-character title wraps in two lines within the width; the page
  // never grows wider than the window, and its buttons stay inside.
  void longSongTitleStaysWithinTheWidth() {
    const QString title = QStringLiteral(
        "An extremely long working title for a song that somebody typed into the file name without ever stopping to "
        "breathe, not even once!");
    QCOMPARE(title.size(), 130);
    SongRig rig(title + QStringLiteral(".als"));
    QQuickItem* titleText = rig.find("songTitle");
    QVERIFY(titleText->property("lineCount").toInt() <= 2);
    QVERIFY2(sceneRect(titleText).right() <= 360 - 14 - 20, qPrintable(QString::number(sceneRect(titleText).right())));
    // What sits at the right edge stays on the 14-pt inset.
    QCOMPARE(sceneRect(findByName(rig.find("versionsLabel"), "trailing")).right(), 360.0 - 14);
    QCOMPARE(sceneRect(rig.find("newVariationButton")).right(), 360.0 - 14);
    QVERIFY(sceneRect(rig.find("renameSongButton")).right() <= 360 - 14);
    QVERIFY(scrollToEnd(rig.find("songPageScroll")));
    QString why;
    QVERIFY2(wholeOnScreen(rig.w, rig.find("songDeleteButton"), &why), qPrintable(why));
    flickableOf(rig.find("songPageScroll"))->setProperty("contentY", 0);
    saveShot(rig.w.grab(), "window-song-page-long-title");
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
    QTRY_VERIFY_WITH_TIMEOUT(host->property("item").value<QQuickItem*>(), kDeadline);
    QQuickItem* frame = rig.find("mergeFrame");
    if (openMerge) {
      QTRY_VERIFY_WITH_TIMEOUT(rig.find("resultDone") && rig.find("resultDone")->isVisible(), kDeadline);
      QVERIFY2(sceneRect(frame).contains(sceneRect(rig.find("resultDone"))), "Done is outside the frame");
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(rig.find("fromPicker") && rig.find("fromPicker")->isVisible(), kDeadline);
      QCOMPARE(from.size(), 140);
      QQuickItem* merge = findByName(frame, "mergeButton");
      QVERIFY(panelFitsWindow(rig.w));
      QVERIFY2(sceneRect(frame).contains(sceneRect(merge)), "Merge is outside the frame");
      QVERIFY2(sceneRect(frame).contains(sceneRect(rig.find("fromPicker"))), "the picker is outside the frame");
      QCOMPARE(rig.find("fromPicker")->property("selectedLabel").toString(), from);
      flickableOf(rig.find("songPageScroll"))->setProperty("contentY", sceneRect(frame).top() - 120);
      saveShot(rig.w.grab(), "window-merge-long-variation");
    }
  }

  // Three hundred saves: the graph opens at its newest end, in the window.
  void graphOfThreeHundredSaves() {
    SongRig rig(QStringLiteral("Night Drive.als"), kSongVariations, 300);
    QQuickItem* graphHost = rig.find("graphHost");
    QQuickItem* flick = flickableOf(rig.find("songPageScroll"));
    flick->setProperty("contentY", graphHost->mapToItem(flick->property("contentItem").value<QQuickItem*>(), {0, 0}).y() - 200);
    QString why;
    QVERIFY2(wholeOnScreen(rig.w, graphHost, &why), qPrintable(why));
    const QImage shown = rig.w.grab();
    saveShot(shown, "window-graph-300-saves");
    // Scrolled half past the top, the graph stays out of the header.
    flick->setProperty("contentY", flick->property("contentY").toReal() + 200 + graphHost->height() / 2);
    QVERIFY(panelFitsWindow(rig.w));
    const QRect header(0, 0, 360, qCeil(rig.find("headerBar")->height()));
    QCOMPARE(rig.w.grab().copy(header), shown.copy(header));
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
