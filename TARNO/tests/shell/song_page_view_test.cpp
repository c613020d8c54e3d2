// The song page as a tree over a scripted daemon: texts, which controls show
// and are enabled, names shown as plain text, rows that keep their identity
// across a refresh, clicks on the rows' buttons, and the screenshots of the
// page and of each confirmation for a person to look at.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QtTest>

#include "Controllers/song_page_controller.hpp"
#include "fake_daemon.hpp"
#include "shell_test_support.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;

namespace {

// Timeout in milliseconds for every wait in this file.
constexpr int kDeadline = 5000;
// Matched against each warning by init(): any message that looks like it comes from QML fails the
// running test.
const QRegularExpression kQmlWarning(QStringLiteral("qrc:|\\.qml|QML|Binding loop|TypeError|ReferenceError"));

// last_saved is five minutes back, which the meta text reads as "saved 5m ago", and the last
// version is "final mix"; variations are spliced in raw.
QByteArray status(const QByteArray& variations) {
  const qint64 saved = QDateTime::currentSecsSinceEpoch() - 300;
  return R"([{"name":"Night Drive","path":"/music/Night Drive","current_branch":"main","head_commit":"c",)"
         R"("head_message":"m","is_dirty":false,"size_bytes":1,"file_states":[{"filename":"Night Drive.als",)"
         R"("branch":"song/night-drive/main","is_modified":false,"last_version":{"name":"final mix","commit":"abc"},)"
         R"("changed_since_version":true,"last_saved":)" + QByteArray::number(saved) + R"(,"variations":)" +
         variations + "}]}]";
}

// One name carries markup to check it is shown as plain text; the last is long enough to need
// eliding.
const QByteArray kVariations =
    R"([{"name":"main","is_current":true},{"name":"<b>chorus</b> idea","is_current":false},)"
    R"({"name":"a very long variation name that keeps going well past the edge of two lines of the page","is_current":false}])";

// The same variations as the merge panel asks for them.
QByteArray branches(const QByteArray& variations) {
  // Reshapes the variations into a "branches" reply; every entry gets head_commit "a", the commit
  // the save event later uses.
  QJsonArray list;
  for (const QJsonValue& v : QJsonDocument::fromJson(variations).array())
    list.append(QJsonObject{{"name", v["name"]}, {"is_current", v["is_current"]}, {"head_commit", "a"}});
  return QJsonDocument(QJsonObject{{"type", "branches"}, {"branches", list}}).toJson(QJsonDocument::Compact);
}

// "final mix" was made 90 seconds ago and shows as "1m ago"; the second tag has no "created", so
// its age is hidden.
QByteArray versions() {
  const qint64 created = QDateTime::currentSecsSinceEpoch() - 90;
  return R"({"type":"tags","tags":[{"name":"final mix","commit":"abc","created":)" + QByteArray::number(created) +
         R"(},{"name":"<i>rough</i> take","commit":"def"}]})";
}

// Kinds cycle add, remove, change by i mod 3 and categories alternate by parity: for i = 4 the
// line is a remove under "Devices". Texts carry markup.
QByteArray diff(int lines) {
  QByteArray summaries;
  for (int i = 0; i < lines; ++i) {
    if (i) summaries += ",";
    summaries += QStringLiteral(R"({"kind":"%1","category":"%2","text":"Track %3 <b>changed</b>"})")
                     .arg(i % 3 == 0 ? "add" : i % 3 == 1 ? "remove" : "change", i % 2 ? "Tracks added" : "Devices")
                     .arg(i)
                     .toUtf8();
  }
  return R"({"type":"diff_result","deltas":[],"summaries":[)" + summaries + "]}";
}

// Four nodes: b branches from a onto the chorus lane, c carries version "final mix", and d merges
// c and b; the reload test counts these four.
const QByteArray kGraph =
    R"({"type":"song_graph","lanes":["main","chorus"],"current":"main","nodes":[)"
    R"({"id":"a","short":"a","message":"m","timestamp":1,"parents":[],"lane":0,"variation":"main","is_merge":false,"is_tip":false},)"
    R"({"id":"b","short":"b","message":"m","timestamp":2,"parents":["a"],"lane":1,"variation":"chorus","is_merge":false,"is_tip":true},)"
    R"({"id":"c","short":"c","message":"m","timestamp":3,"parents":["a"],"lane":0,"variation":"main","is_merge":false,"is_tip":false,"version":"final mix"},)"
    R"({"id":"d","short":"d","message":"m","timestamp":4,"parents":["c","b"],"lane":0,"variation":"main","is_merge":true,"is_tip":true}]})";

// A SongPageView in a 360-wide window over a fake daemon with every load scripted, opened through
// navigation, and exposing the state and navigation to QML as context properties.
struct Rig {
  FakeDaemon daemon;
  std::unique_ptr<tarno::app::DaemonState> state;
  std::unique_ptr<Navigation> nav = std::make_unique<Navigation>();
  QmlWindow w;

  // Replies are scripted before the state connects, so the page's first loads find them.
  explicit Rig(const QByteArray& variations = kVariations, int diffLines = 3) {
    daemon.setStatus(status(variations));
    daemon.reply("song_version_list", versions());
    daemon.reply("diff_track", diff(diffLines));
    daemon.reply("song_graph", kGraph);
    daemon.reply("variation_list", branches(variations));
    daemon.reply("merge_pending", R"({"type":"merge_pending_state","conflicts":[]})");
    state = daemon.connectedState();
    nav->setDaemonState(state.get());
    nav->openSongPage("Night Drive", "Night Drive.als");
    auto engine = makeEngine();
    engine->rootContext()->setContextProperty("appState", state.get());
    engine->rootContext()->setContextProperty("daemonState", state.get());
    engine->rootContext()->setContextProperty("nav", nav.get());
    w = showQml("import QtQuick\nimport TARNO\nSongPageView { width: 360; height: 1000; daemonState: appState;"
                " navigation: nav; repoName: nav.openSongRepo; filename: nav.openSongFile }",
                std::move(engine));
    // On a timeout this only warns, leaving the test's own checks to report what is missing.
    if (!QTest::qWaitFor([&] { return page()->hasGraph(); }, kDeadline)) qWarning("the page did not load");
    fit();
  }

  SongPageController* page() const { return w.root->property("controller").value<SongPageController*>(); }
  QQuickItem* find(const QString& name) const { return findByName(w.root, name); }
  // A missing item yields a "<missing …>" marker, so a comparison names the item instead of
  // dereferencing null.
  QString text(const QString& name) const {
    QQuickItem* item = find(name);
    return item ? item->property("text").toString() : "<missing " + name + ">";
  }
  // Sizes root and window to the page's implicit height so every row is laid out and clickable;
  // the waits let layout settle before and after.
  void fit() {
    QTest::qWait(30);
    const int height = qCeil(w.root->implicitHeight());
    w.root->setHeight(height);
    w.window->resize(360, height);
    QTest::qWait(50);
  }
  // The page as the panel's content area shows it, at most 460 tall, scrolled
  // so that `show` (when named) is in view; then fitted again for clicks.
  void shot(const QString& name, const QString& show = {}) {
    fit();
    const int height = qMin(460, qCeil(w.root->implicitHeight()));
    w.root->setHeight(height);
    w.window->resize(360, height);
    // songPageScroll's contentItem is the Flickable; its own contentItem is the space that the
    // item's position is mapped into.
    QQuickItem* flick = find("songPageScroll")->property("contentItem").value<QQuickItem*>();
    if (QQuickItem* item = show.isEmpty() ? nullptr : find(show)) {
      const qreal bottom = item->mapToItem(flick->property("contentItem").value<QQuickItem*>(), {0, item->height()}).y();
      flick->setProperty("contentY", qMax(0.0, bottom + 8 - height));
    }
    QTest::qWait(50);
    saveShot(w.grab(), name);
    flick->setProperty("contentY", 0);
    fit();
  }
};

}  // namespace

class SongPageViewTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test, so the check covers every test below.
  void init() { QTest::failOnWarning(kQmlWarning); }

  void pageTextsAndRows() {
    Rig rig;
    QCOMPARE(rig.text("songTitle"), "Night Drive");
    // Built from the last version's name and the last save 300 seconds ago.
    QVERIFY(rig.text("songMeta").startsWith("final mix · saved 5m ago"));
    // The label's trailing text is the current variation.
    QCOMPARE(findByName(rig.find("versionsLabel"), "trailing")->property("text").toString(), "main");
    QVERIFY(!rig.find("noVersions")->isVisible());
    QVERIFY(rig.find("mergeButton")->isEnabled());

    // Names from the user or the daemon are shown as they are, never as markup.
    QQuickItem* chorus = rig.find("variationRow:<b>chorus</b> idea");
    QVERIFY(chorus);
    QQuickItem* name = findByName(chorus, "variationName");
    QCOMPARE(name->property("textFormat").toInt(), int(Qt::PlainText));
    QCOMPARE(name->property("text").toString(), "<b>chorus</b> idea");
    QQuickItem* rough = rig.find("versionRow:<i>rough</i> take");
    QCOMPARE(findByName(rough, "versionName")->property("textFormat").toInt(), int(Qt::PlainText));
    QVERIFY(!findByName(rough, "versionAge")->isVisible());
    QCOMPARE(findByName(rig.find("versionRow:final mix"), "versionAge")->property("text").toString(), "1m ago");

    // The current variation: no switch, no delete; another: rename, switch, delete.
    QQuickItem* main = rig.find("variationRow:main");
    QVERIFY(findByName(main, "renameButton")->isVisible());
    QVERIFY(!findByName(main, "switchButton")->isVisible());
    QVERIFY(!findByName(main, "deleteButton")->isVisible());
    QVERIFY(findByName(chorus, "switchButton")->isVisible());
    QVERIFY(findByName(chorus, "deleteButton")->isVisible());
    // Buttons go left to right as rename, switch, delete.
    QVERIFY(findByName(chorus, "renameButton")->x() < findByName(chorus, "switchButton")->x());
    QVERIFY(findByName(chorus, "switchButton")->x() < findByName(chorus, "deleteButton")->x());

    // A long name loses its middle after two lines.
    QQuickItem* longRow = rig.find(
        "variationRow:a very long variation name that keeps going well past the edge of two lines of the page");
    const QString shown = findByName(longRow, "variationName")->property("text").toString();
    // The start and the end of the name are kept and an ellipsis replaces the middle.
    QVERIFY2(shown.startsWith("a very long") && shown.endsWith("of the page") && shown.contains(QChar(0x2026)),
             qPrintable(shown));
    QVERIFY(findByName(longRow, "variationName")->property("lineCount").toInt() <= 2);
    rig.shot("song-page");
  }

  // A save of this song by Live reloads the page in place: the old lines stay
  // until the new ones are in, and the page stays where it was scrolled to.
  // A commit that is not one of the song's variation tips changes nothing.
  void aSaveOfTheSongReloadsThePageInPlace() {
    Rig rig;
    // Shorter than the page, so the flickable can scroll and its contentY of 100 can be checked
    // after the reload.
    rig.w.root->setHeight(400);  // shorter than the page: it scrolls
    rig.w.window->resize(360, 400);
    auto* flick = rig.find("songPageScroll")->property("contentItem").value<QQuickItem*>();
    QVERIFY(flick && flick->property("contentHeight").toDouble() > 500);
    flick->setProperty("contentY", 100.0);
    QTest::qWait(30);
    QStringList diffStates;
    // Records the diff case at every change; ending with only "loaded" means the panel never went
    // back to loading, so old lines stayed until the new ones came in.
    connect(rig.page(), &SongPageController::diffChanged,
            [&] { diffStates << rig.page()->property("diffState").toMap().value("case").toString(); });
    // Builds a save_detected broadcast for this repo with the given commit.
    const auto event = [](const char* commit) {
      return QJsonDocument(QJsonObject{{"event", "save_detected"},
                                       {"repo", "Night Drive"},
                                       {"path", "/music/Night Drive"},
                                       {"commit", commit},
                                       {"delta_count", 1}})
          .toJson(QJsonDocument::Compact);
    };

    // The new diff is scripted before the events, so a reload picks it up.
    rig.daemon.reply("diff_track", R"({"type":"diff_result","summaries":[{"kind":"change","text":"Tempo: 120 → 140 BPM"}]})");
    rig.daemon.clear();
    // This commit is no variation's head; the test waits for variation_list as a sign the event
    // was handled, then makes sure no diff was asked for.
    rig.daemon.broadcast(event("not-this-song"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.daemon.commands(false).contains("variation_list"), kDeadline);
    QTest::qWait(100);
    QVERIFY2(!rig.daemon.commands(false).contains("diff_track"), qPrintable(rig.daemon.commands(false).join(",")));

    // "a" is the head_commit of every variation in the branches reply.
    rig.daemon.broadcast(event("a"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.page()->diffSummaries().size(), size_t(1), kDeadline);
    QCOMPARE(rig.page()->diffSummaries().front().text, "Tempo: 120 → 140 BPM");
    QTRY_VERIFY_WITH_TIMEOUT(rig.daemon.commands(false).contains("song_graph"), kDeadline);
    QCOMPARE(diffStates, QStringList{"loaded"});
    QTest::qWait(50);
    // The reload kept the scroll position.
    QCOMPARE(flick->property("contentY").toDouble(), 100.0);
  }

  // A song of 299 saves in the window's real width and height: the newest
  // 200 drawn, the caption counting all of them.
  void longHistoryInTheWindow() {
    QJsonArray nodes;
    // Nodes 99 to 298, two hundred in all; 292 starts the chorus lane from parent 200, every other
    // node follows i - 1, and 291 and 298 are tips.
    for (int i = 99; i < 299; ++i)
      nodes.append(QJsonObject{{"id", QString::number(i)}, {"short", QString::number(i)}, {"message", "save"},
                               {"timestamp", i}, {"parents", QJsonArray{QString::number(i >= 292 && i < 293 ? 200 : i - 1)}},
                               {"lane", i >= 292 ? 1 : 0}, {"variation", i >= 292 ? "chorus" : "main"},
                               {"is_merge", false}, {"is_tip", i == 291 || i == 298}});
    // total is 299 while only 200 nodes are sent; the caption counts the total.
    const QByteArray graph = QJsonDocument(QJsonObject{{"type", "song_graph"}, {"lanes", QJsonArray{"main", "chorus"}},
                                                       {"current", "main"}, {"nodes", nodes}, {"total", 299}})
                                 .toJson(QJsonDocument::Compact);
    Rig rig;
    rig.daemon.reply("song_graph", graph);
    rig.page()->merged();
    QTRY_COMPARE_WITH_TIMEOUT(rig.page()->graph().nodes.size(), size_t(200), kDeadline);
    QCOMPARE(rig.page()->graph().total, std::optional<qint64>(299));
    QCOMPARE(rig.page()->graph().nodes.front().id, "99");
    QQuickItem* panel = rig.find("graphHost")->property("item").value<QQuickItem*>();
    // The caption counts 299 saves, not the 200 nodes drawn.
    QTRY_COMPARE_WITH_TIMEOUT(panel->property("caption").toString(), "299 saves \u00b7 2 variations", kDeadline);
    QCOMPARE(rig.page()->property("graph").toMap().value("nodes").toList().size(), 200);
    // The diff goes on a connection of its own: the graph's is the last on the page's one.
    QJsonObject asked;
    // Keeps the last song_graph request, which must ask for 200 nodes.
    for (const QJsonObject& request : rig.daemon.requests())
      if (request.value("cmd").toString() == "song_graph") asked = request;
    QCOMPARE(asked.value("cmd").toString(), "song_graph");
    QCOMPARE(asked.value("n").toInt(), 200);

    rig.w.root->setHeight(480);
    rig.w.window->resize(360, 480);
    auto* flick = rig.find("songPageScroll")->property("contentItem").value<QQuickItem*>();
    // Scrolls so the graph panel's top sits 120 px below the view's top, clamped at zero.
    flick->setProperty("contentY", std::max(0.0, panel->mapToItem(flick->childItems().value(0), {0, 0}).y() - 120));
    QTest::qWait(50);
    saveShot(rig.w.grab(), "song-page-300-saves");
    // Scrolling the graph to its start shows the earliest drawn saves for the second shot.
    findByName(panel, "graphScroller")->setProperty("contentX", 0.0);
    QTest::qWait(50);
    saveShot(rig.w.grab(), "song-page-300-saves-earliest");
  }

  // Nine clips pasted at once: the panel writes the line once with its
  // count, as the commit message does.
  void aLineRepeatedWordForWordIsShownOnceWithItsCount() {
    Rig rig;
    QByteArray summaries;
    // Nine identical lines plus one different line; the panel shows two lines, the repeated one
    // once with "(×9)", in their original order.
    for (int i = 0; i < 9; ++i) summaries += R"({"kind":"add","category":"Clips","text":"Clip 'Hit' added on 'Drums'"},)";
    rig.daemon.reply("diff_track", R"({"type":"diff_result","summaries":[)" + summaries +
                                       R"({"kind":"change","text":"Tempo: 120 → 140 BPM"}]})");
    rig.daemon.broadcast(QJsonDocument(QJsonObject{{"event", "save_detected"}, {"repo", "Night Drive"},
                                                   {"path", "/music/Night Drive"}, {"commit", "a"},
                                                   {"delta_count", 10}})
                             .toJson(QJsonDocument::Compact));
    QTRY_COMPARE_WITH_TIMEOUT(rig.page()->diffState().lines.size(), size_t(2), kDeadline);
    QCOMPARE(rig.page()->diffState().lines.front().text, QString::fromUtf8("Clip 'Hit' added on 'Drums' (\u00d79)"));
    rig.fit();
    QStringList shown;
    // Collects the texts of visible delta lines in tree order, skipping hidden subtrees.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (!item->isVisible()) return;
      if (item->objectName().startsWith("deltaLine:")) shown << findByName(item, "text")->property("text").toString();
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(rig.find("diffContent"));
    QCOMPARE(shown, (QStringList{QString::fromUtf8("Clip 'Hit' added on 'Drums' (\u00d79)"), "Tempo: 120 → 140 BPM"}));
  }

  // From seven lines on the diff panel groups its lines by category.
  void groupedDiff() {
    // Twelve lines is past the seven at which the panel groups by category.
    Rig rig(kVariations, 12);
    QCOMPARE(rig.page()->diffState().lines.size(), size_t(12));
    QVERIFY(rig.find("diffHost")->height() > 0);
    rig.shot("song-page-grouped-diff");
  }

  // Opening the page makes the diff panel once, and the graph panel once its nodes are in.
  void openingMakesEachPanelOnce() {
    // Built by hand with beginCreate, so the spies attach to the hosts before completeCreate and
    // catch any load made during creation.
    FakeDaemon daemon;
    daemon.setStatus(status(kVariations));
    daemon.reply("song_graph", kGraph);
    auto state = daemon.connectedState();
    auto engine = makeEngine();
    engine->rootContext()->setContextProperty("appState", state.get());
    QQmlComponent component(engine.get());
    component.setData("import QtQuick\nimport TARNO\nSongPageView { width: 360; height: 600; daemonState: appState;"
                      " repoName: \"Night Drive\"; filename: \"Night Drive.als\" }",
                      QUrl(QStringLiteral("qrc:/fixture/Once.qml")));
    std::unique_ptr<QObject> root(component.beginCreate(engine->rootContext()));
    QVERIFY2(root, qPrintable(component.errorString()));
    auto* item = qobject_cast<QQuickItem*>(root.get());
    // String-based connections, since loaded is a QML signal on the host items.
    QSignalSpy diffLoads(findByName(item, "diffHost"), SIGNAL(loaded()));
    QSignalSpy graphLoads(findByName(item, "graphHost"), SIGNAL(loaded()));
    component.completeCreate();
    auto* page = root->property("controller").value<SongPageController*>();
    QTRY_VERIFY_WITH_TIMEOUT(page->hasGraph(), kDeadline);
    QCOMPARE(diffLoads.size(), 1);
    QCOMPARE(graphLoads.size(), 1);
  }

  // A reload hands its data to the panels already there; none is made anew.
  void aReloadReachesThePanelsItHas() {
    Rig rig;
    // Reads the panel item each host currently holds, so comparing it before and after shows
    // whether a panel was made anew.
    auto itemOf = [&](const char* host) { return rig.find(host)->property("item").value<QQuickItem*>(); };
    QQuickItem* diffPanel = itemOf("diffHost");
    QQuickItem* graphPanel = itemOf("graphHost");
    QVERIFY(diffPanel && graphPanel);
    QCOMPARE(diffPanel->property("lines").toList().size(), 3);
    QCOMPARE(graphPanel->property("graph").toMap().value("nodes").toList().size(), 4);
    rig.daemon.reply("diff_track", diff(12));
    QSignalSpy reloaded(rig.page(), &SongPageController::graphChanged);
    rig.page()->merged();
    QTRY_COMPARE_WITH_TIMEOUT(reloaded.size(), 1, kDeadline);
    QCOMPARE(itemOf("diffHost"), diffPanel);
    QCOMPARE(itemOf("graphHost"), graphPanel);
    // The same diff panel now has all twelve lines and groups them.
    QCOMPARE(diffPanel->property("lines").toList().size(), 12);
    QVERIFY(diffPanel->property("grouped").toBool());
    QCOMPARE(diffPanel->property("summaries").toList().size(), 12);
    QCOMPARE(graphPanel->property("nodeSpacing").toDouble(), 24.0);
  }

  // "Merge" opens the merge panel under the action area, tied to the page.
  void mergeOpensThePanel() {
    Rig rig;
    // Clicking "Merge" toggles the panel: the first click opens Merging and the second closes it.
    QTest::mouseClick(rig.w.window.get(), Qt::LeftButton, {}, centreOf(rig.find("mergeButton")));
    QCOMPARE(rig.page()->activePanel(), SongPageController::ActivePanel::Merging);
    auto* host = rig.find("mergeHost");
    QTRY_VERIFY_WITH_TIMEOUT(host->property("item").value<QQuickItem*>(), kDeadline);
    auto* panel = host->property("item").value<QQuickItem*>();
    QCOMPARE(panel->property("songPage").value<QObject*>(), rig.page());
    QCOMPARE(panel->property("song").toString(), "Night Drive.als");
    auto* flow = panel->property("controller").value<QObject*>();
    // The merge flow's source starts at the non-current "<b>chorus</b> idea" row.
    QTRY_COMPARE_WITH_TIMEOUT(flow->property("selectedFrom").toString(), "<b>chorus</b> idea", kDeadline);
    rig.shot("song-page-merging", "mergeHost");
    QTest::mouseClick(rig.w.window.get(), Qt::LeftButton, {}, centreOf(rig.find("mergeButton")));
    QCOMPARE(rig.page()->activePanel(), SongPageController::ActivePanel::None);
  }

  void noCurrentVariationDisablesMerge() {
    // With no current variation, Merge is disabled and the label has no trailing name; a click on
    // it leaves no panel open.
    Rig rig(R"([{"name":"main","is_current":false},{"name":"alt","is_current":false}])");
    QVERIFY(!rig.find("mergeButton")->isEnabled());
    QVERIFY(!findByName(rig.find("versionsLabel"), "trailing")->isVisible());
    QTest::mouseClick(rig.w.window.get(), Qt::LeftButton, {}, centreOf(rig.find("mergeButton")));
    QCOMPARE(rig.page()->activePanel(), SongPageController::ActivePanel::None);
  }

  void rowsKeepTheirIdentityAcrossARefresh() {
    Rig rig;
    QQuickItem* chorus = rig.find("variationRow:<b>chorus</b> idea");
    // Clicking delete opens the row's confirmation, keyed by the raw name.
    QTest::mouseClick(rig.w.window.get(), Qt::LeftButton, {}, centreOf(findByName(chorus, "deleteButton")));
    QCOMPARE(rig.page()->confirmingVariationDelete(), "<b>chorus</b> idea");
    QVERIFY(findByName(chorus, "confirmText")->isVisible());
    QCOMPARE(findByName(chorus, "confirmText")->property("text").toString(),
             "Delete <b>chorus</b> idea? Unmerged work is lost.");

    // A save elsewhere: the status changes, the row and its confirmation stay.
    rig.daemon.setStatus(status(R"([{"name":"main","is_current":true},{"name":"<b>chorus</b> idea","is_current":false}])"));
    auto refreshed = std::make_shared<bool>(false);
    // Parameters are taken by value so they live in the coroutine's frame; the shared flag tells
    // the wait below when refreshAll has finished.
    [](tarno::app::DaemonState* s, std::shared_ptr<bool> done) -> QCoro::Task<void> {
      co_await s->refreshAll();
      *done = true;
    }(rig.state.get(), refreshed);
    QTRY_VERIFY_WITH_TIMEOUT(*refreshed, kDeadline);
    QTest::qWait(50);
    // The same item pointer means the row was kept, not rebuilt, and its confirmation stays open.
    QCOMPARE(rig.find("variationRow:<b>chorus</b> idea"), chorus);
    QVERIFY(findByName(chorus, "confirmText")->isVisible());
    QVERIFY(!rig.find("variationRow:a very long variation name that keeps going well past the edge of two lines of the page"));
    rig.shot("song-page-confirm-variation", "variationRow:<b>chorus</b> idea");

    // Cancel clears the confirmation.
    QTest::mouseClick(rig.w.window.get(), Qt::LeftButton, {}, centreOf(findByName(chorus, "cancelDelete")));
    QCOMPARE(rig.page()->confirmingVariationDelete(), "");
  }

  void eachConfirmationAndField() {
    Rig rig;
    SongPageController* page = rig.page();
    page->askDeleteVersion("final mix");
    // Lets the QML bindings react before the row is read.
    QCoreApplication::processEvents();
    QQuickItem* version = rig.find("versionRow:final mix");
    QCOMPARE(findByName(version, "confirmText")->property("text").toString(),
             "Delete final mix? Its saves stay in history.");
    rig.shot("song-page-confirm-version", "versionRow:final mix");

    page->askDeleteSong();
    QCoreApplication::processEvents();
    QCOMPARE(rig.text("songDeleteText"), "Moves Night Drive.als to the Trash and removes its history from TARNO.");
    QVERIFY(rig.find("songDeleteCancel")->isVisible());
    rig.shot("song-page-confirm-song", "songDeleteArea");
    page->closeDeleteConfirms();

    page->startVariationRename("main");
    QCoreApplication::processEvents();
    // The variation rename field starts with the variation's name.
    QCOMPARE(findByName(rig.find("variationRow:main"), "renameField")->property("text").toString(), "main");
    page->startNaming();
    QCoreApplication::processEvents();
    QVERIFY(!rig.find("actionRow")->isVisible());
    // OK stays disabled while the name is empty or blank, and enables once there is text.
    QVERIFY(!findByName(rig.find("namingRow"), "panelOk")->isEnabled());
    page->setNameFieldText("  ");
    QVERIFY(!findByName(rig.find("namingRow"), "panelOk")->isEnabled());
    page->setNameFieldText("mix 2");
    QVERIFY(findByName(rig.find("namingRow"), "panelOk")->isEnabled());
    rig.shot("song-page-naming");

    page->startSongRename();
    QCoreApplication::processEvents();
    // The song rename field starts with the file name without ".als".
    QCOMPARE(rig.text("songRenameField"), "Night Drive");
    rig.shot("song-page-renaming");
  }

  void backLeavesThePage() {
    Rig rig;
    QTest::mouseClick(rig.w.window.get(), Qt::LeftButton, {}, centreOf(rig.find("backButton")));
    // Back clears the open song in navigation.
    QVERIFY(!rig.nav->hasOpenSong());
  }
};

// Runs the slots in declaration order, with init before each.
QTEST_MAIN(SongPageViewTest)
#include "song_page_view_test.moc"
