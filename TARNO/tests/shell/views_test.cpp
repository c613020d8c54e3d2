// The views as a tree: texts, visibility, enablement, colours and geometry of
// the panel and its parts, clicks at item centres and frame corners, outside
// text shown as text, and the screenshots for a person to look at.

#include <QDir>
#include <QQmlContext>
#include <QQmlProperty>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "Controllers/shell_controllers.hpp"
#include "Design/design_kit.hpp"
#include "Shell/view_clock.hpp"
#include "fake_daemon.hpp"
#include "running_lives.hpp"
#include "shell_test_support.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;

namespace {

// Timeout in milliseconds for every QTest::qWaitFor and QTRY_*_WITH_TIMEOUT wait below, so a view
// that never reaches the expected state fails after five seconds instead of hanging.
constexpr int kDeadline = 5000;
// Matched as a substring search, so any warning that mentions a qrc: URL, a .qml file, QML, a
// binding loop, a TypeError or a ReferenceError fails the running test. The doubled backslash
// leaves a regex \. so only a literal dot before qml counts.
const QRegularExpression kQmlWarning(QStringLiteral("qrc:|\\.qml|QML|Binding loop|TypeError|ReferenceError"));

// Escapes name and path by putting each in a one-element QJsonArray, serialising compactly and
// cutting the brackets: `Night "A"` becomes `["Night \"A\""]`, then `"Night \"A\""` with its
// quotes, which is why %1 and %2 sit unquoted in the template. The two-argument arg fills %1 and
// %2, leaving %3 as the lowest marker for arg(size). files is appended raw and must already be a
// JSON array.
QByteArray repoJson(const QString& name, const QString& path, const QByteArray& files = "[]", qint64 size = 0) {
  return QStringLiteral(R"({"name":%1,"path":%2,"current_branch":"main","head_commit":"c","head_message":"m","is_dirty":false,"size_bytes":%3,"file_states":)")
             .arg(QString::fromUtf8(QJsonDocument(QJsonArray{name}).toJson(QJsonDocument::Compact).mid(1).chopped(1)),
                  QString::fromUtf8(QJsonDocument(QJsonArray{path}).toJson(QJsonDocument::Compact).mid(1).chopped(1)))
             .arg(size)
             .toUtf8() + files + "}";
}

// last_saved is the current epoch second minus savedAgo, so savedAgo 120 gives a save two minutes
// old at build time. name goes in unescaped between quotes, so callers pass plain file names; the
// key order and the absence of spaces are relied on by the text replacement in cardsAndDiscovered.
QByteArray fileJson(const char* name, bool changed, qint64 savedAgo) {
  const qint64 saved = QDateTime::currentSecsSinceEpoch() - savedAgo;
  return QStringLiteral(R"({"filename":"%1","branch":"song/x/main","changed_since_version":%2,"last_saved":%3})")
      .arg(QString::fromUtf8(name), changed ? "true" : "false").arg(saved).toUtf8();
}

// Night Drive holds two changed sets, saved 120 s and 4000 s before the call, and 48,300,000
// bytes, which the cards show as "48.3 MB". The long-named project holds one unchanged set saved
// 90,000 s before. Beats holds no sets and zero bytes.
QByteArray threeRepos() {
  return "[" + repoJson("Night Drive", "/music/Night Drive",
                        "[" + fileJson("Night Drive.als", true, 120) + "," + fileJson("Dawn.als", true, 4000) + "]", 48'300'000) +
         "," + repoJson("Field Recordings for the Long Winter Album, Second Attempt", "/music/Field",
                        "[" + fileJson("Snow.als", false, 90000) + "]", 1'250'000) +
         "," + repoJson("Beats", "/music/Beats", "[]", 0) + "]";
}

// One untracked folder holding two .als names, which the discovered card counts as "2 SETS".
QByteArray oneDiscovered() {
  return R"([{"path":"/music/Found Sets","name":"Found Sets","als_files":["a.als","b.als"]}])";
}

// The app's own window: its size is the one a user sees.
QmlWindow showPanel(tarno::app::DaemonState* state) { return showPanelWindow(state); }


// A name that is not found gives a "<missing name>" marker instead of a null dereference, so a
// failing QCOMPARE prints which item was absent.
QString textOf(QQuickItem* root, const QString& name) {
  QQuickItem* item = findByName(root, name);
  return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
}

// Each call grabs the whole window anew, and the scene point is rounded to whole pixels by
// toPoint.
QColor pixelAt(const QmlWindow& w, QPointF scenePoint) {
  return QColor(w.grab().pixel(scenePoint.toPoint()));
}

// A failed QVERIFY marks the test failed but returns only from settle, so the caller goes on. The
// 50 ms wait spins the event loop so pending layout and binding updates land before the next
// check.
void settle(QmlWindow& w) {
  QVERIFY(panelFitsWindow(w));
  QTest::qWait(50);
}

// The attached Accessible.name is resolved through the item's own QML context. An item that sets
// no name reads as an empty string.
QString accessibleName(QQuickItem* item) {
  return QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read().toString();
}

// Every shown button, field and clickable area under the window's root
// (popups included) that has no accessible name; a click area may take it
// from the row it covers.
QStringList unnamedInteractiveItems(QQuickWindow* window) {
  // Collected as slash-separated paths of object names, or class names where an item has none, so
  // a failure message points at the unnamed item.
  QStringList unnamed;
  // Held in a std::function so the lambda can call itself for each child.
  std::function<void(QQuickItem*, QString)> walk = [&](QQuickItem* item, QString path) {
    // A hidden item ends the walk for its whole subtree, since none of its children can be shown.
    if (!item->isVisible()) return;
    path += QLatin1Char('/') + (item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                            : item->objectName());
    // A MouseArea counts as clickable only if its acceptedButtons is not Qt.NoButton.
    const bool clickArea = item->inherits("QQuickMouseArea") &&
                           item->property("acceptedButtons").toInt() != Qt::NoButton;
    const bool interactive = item->inherits("QQuickAbstractButton") || item->inherits("QQuickTextInput") ||
                             item->inherits("QQuickTextEdit") || clickArea;
    // A click area passes on its direct parent's name, and only the immediate parent is checked.
    // Buttons and text fields always need a name of their own.
    if (interactive && accessibleName(item).isEmpty() &&
        !(clickArea && item->parentItem() && !accessibleName(item->parentItem()).isEmpty()))
      unnamed << path;
    // Each child receives a copy of the path as it stands at this item, so sibling paths never run
    // together.
    for (QQuickItem* child : item->childItems()) walk(child, path);
  };
  // When the content item has a parent, the walk starts there, which also reaches items placed
  // beside the content, such as popups. Otherwise it starts at the content item.
  QQuickItem* top = window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem();
  walk(top, {});
  return unnamed;
}

// The app's panel over a project "Night Drive" holding the set `file`, with
// the notice raised for it while `lives` run.
struct PanelWithNotice {
  // Members are built in declaration order, so the project folder exists before the daemon is told
  // of it. They are destroyed in reverse, so the window goes before the state it shows.
  QTemporaryDir project;
  FakeDaemon daemon;
  std::unique_ptr<tarno::app::DaemonState> state;
  QmlWindow w;

  // Each early return leaves state or w.root unset rather than failing here, and ready() then
  // reports the failure to the test.
  PanelWithNotice(RunningLives& lives, const QString& file) {
    // An empty file with the set's name is created in the project folder, so the set exists on
    // disk when it is reopened.
    QFile song(project.filePath(file));
    if (!song.open(QIODevice::WriteOnly)) return;
    song.close();
    daemon.setStatus("[" + repoJson("Night Drive", project.path()) + "]");
    state = daemon.connectedState(&lives);
    // The panel is shown only once the state lists the one project, so the notice refers to a
    // project that has a card.
    if (!QTest::qWaitFor([&] { return state->repos().size() == 1; }, kDeadline)) return;
    w = showPanel(state.get());
    state->noteAbletonIfRunning("Night Drive", file, true);
  }
  // True only when the state exists, the window came up and a notice is raised. Tests check this
  // before unpacking the members.
  bool ready() const { return state && w.root && state->abletonNotice(); }
};

}  // namespace

class ViewsTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls init before each test function and each data row, so the warning filter is set
  // again for every run.
  void init() { QTest::failOnWarning(kQmlWarning); }

  void emptyPanel() {
    FakeDaemon daemon;
    auto state = daemon.connectedState();
    auto w = showPanel(state.get());
    settle(w);
    // The panel is 360 wide. The 14-pt insets checked below and in later tests are measured
    // against that width.
    QCOMPARE(w.root->width(), 360.0);
    QCOMPARE(textOf(w.root, "title"), "TRACKED PROJECTS");
    QVERIFY(!findByName(w.root, "trailing")->isVisible());
    QVERIFY(findByName(w.root, "emptyState")->isVisible());
    QCOMPARE(textOf(w.root, "emptyTitle"), "No projects tracked yet");
    QCOMPARE(findByName(findByName(w.root, "emptyAction"), "label")->property("text").toString(), "CHOOSE FOLDER");
    QVERIFY(!findByName(w.root, "discoveredLabel")->isVisible());
    QCOMPARE(textOf(w.root, "footerDetail"), "daemon · watching 0 projects");
    QCOMPARE(findByName(w.root, "footerSquare")->property("color").value<QColor>(), QColor("#ff4438"));
    // Insets: the heading's title and the header's mark share the 14-pt edge.
    QCOMPARE(findByName(w.root, "title")->mapToScene({0, 0}).x(), 14.0);
    QCOMPARE(findByName(w.root, "headerMark")->mapToScene({0, 0}).x(), 14.0);
    // The content area is capped at 460. Later tests expect the longer lists to scroll inside it.
    QVERIFY(findByName(w.root, "contentArea")->height() <= 460);
    // Screenshots are saved for a person to compare by eye. No assertion depends on them.
    saveShot(w.grab(), "panel-empty");
  }

  // Until the daemon has answered its first status the panel tells nothing of
  // what is tracked: no empty state, no folder button, however long that takes.
  void theEmptyStateWaitsForTheDaemonsAnswer_data() {
    // Each row gives the status to answer with once released, and whether the empty state should
    // show after that.
    QTest::addColumn<QByteArray>("repos");
    QTest::addColumn<bool>("empty");  // once answered
    QTest::newRow("projects") << threeRepos() << false;
    QTest::newRow("none") << QByteArray("[]") << true;
  }
  void theEmptyStateWaitsForTheDaemonsAnswer() {
    QFETCH(QByteArray, repos);
    QFETCH(bool, empty);
    FakeDaemon daemon;
    daemon.setStatus(repos);
    // The status answer is held back until release() below, which opens a window where the daemon
    // is connected but has said nothing about projects.
    daemon.hold("status");
    // The state is not started yet, so the empty state is checked hidden even before any
    // connection exists.
    auto state = daemon.idleState();
    auto w = showPanel(state.get());
    QQuickItem* emptyState = findByName(w.root, "emptyState");
    QVERIFY(!emptyState->isVisible());
    state->start();
    // Waiting for the status command to arrive proves the request was sent. The extra 100 ms gives
    // the view time to react wrongly before the checks.
    QVERIFY(QTest::qWaitFor([&] { return daemon.commands().contains("status"); }, kDeadline));
    QTest::qWait(100);  // connected, the answer held
    QCOMPARE(state->connectionState(), tarno::app::DaemonState::ConnectionState::Connected);
    QVERIFY(!emptyState->isVisible());
    QVERIFY(!findByName(w.root, "emptyAction")->isVisible());
    // Nor does the footer count what it has not been told.
    QCOMPARE(textOf(w.root, "footerDetail"), "daemon · connected");
    daemon.release();
    // reposKnown turns true only after the held answer is delivered, and only then may the footer
    // count projects or the empty state show.
    QVERIFY(QTest::qWaitFor([&] { return state->reposKnown(); }, kDeadline));
    QTest::qWait(50);
    QCOMPARE(textOf(w.root, "footerDetail"), empty ? "daemon · watching 0 projects" : "daemon · watching 3 projects");
    QCOMPARE(emptyState->isVisible(), empty);
    // Cards and empty state are exclusive once answered: three projects show cards, an empty list
    // shows the empty state.
    QCOMPARE(findByName(w.root, "repoCards")->isVisible(), !empty);
  }

  // An error of a megabyte with no space to break at: the banner lays out a
  // capped line in a few lines, the rest of it in a tooltip that is capped too.
  void aHugeErrorEventGetsAFewLinesOfItsBanner() {
    FakeDaemon daemon;
    daemon.setStatus(threeRepos());
    auto state = daemon.connectedState();
    auto w = showPanel(state.get());
    settle(w);
    // 1 << 20 is 1,048,576 'x' characters with no space, so no word wrapping can shorten the text.
    daemon.broadcast(R"({"event":"error","message":")" + QByteArray(1 << 20, 'x') + R"("})");
    QVERIFY(QTest::qWaitFor([&] { return state->lastActionError().has_value(); }, kDeadline));
    // The stored error is capped at 500 characters: 499 of the message plus the ellipsis U+2026.
    QCOMPARE(*state->lastActionError(), QString(499, 'x') + QChar(0x2026));
    settle(w);
    QQuickItem* banner = findByName(w.root, "actionFailedBanner");
    QQuickItem* message = findByName(banner, "bannerMessage");
    QVERIFY(message->isVisible());
    // The shown message is elided to at most six lines. Its whole-message tooltip carries the
    // capped 500 characters rather than the full megabyte.
    QVERIFY(message->property("lineCount").toInt() <= 6);
    QVERIFY(message->property("truncated").toBool());
    QCOMPARE(findByName(message, "wholeMessage")->property("text").toString(), *state->lastActionError());
    QVERIFY(banner->height() < 200);
    saveShot(w.grab(), "window-huge-error");
  }

  // One clock for every relative time on screen: a tick moves the card, its
  // song rows, the song page's meta line and its song versions together.
  void relativeTimesMoveTogetherWithTheClock() {
    FakeDaemon daemon;
    daemon.setStatus(threeRepos());
    // t0 is read after threeRepos built its save times, so each save is at least its savedAgo old
    // at t0: 120 s or more reads as "2m ago".
    const qint64 t0 = QDateTime::currentSecsSinceEpoch();  // the saves are at least 2 minutes old by it
    // The version tag is created 30 s before t0. At t0 + 3600 it is 3630 s old and reads "1h ago".
    daemon.reply("song_version_list",
                 QStringLiteral(R"({"type":"tags","tags":[{"name":"v1","commit":"c1","created":%1}]})")
                     .arg(t0 - 30)
                     .toUtf8());
    auto state = daemon.connectedState();
    QTRY_COMPARE_WITH_TIMEOUT(state->repos().size(), size_t(3), kDeadline);
    auto w = showPanel(state.get());
    // The ViewClock singleton is fetched through the engine by its registered type id. setNow then
    // replaces the real time for every binding that reads it.
    auto* clock = qmlEngine(w.root)->singletonInstance<ViewClock*>(qmlTypeId("TARNO", 1, 0, "ViewClock"));
    QVERIFY(clock);
    clock->setNow(double(t0));
    auto* nav = w.root->property("navigation").value<Navigation*>();
    // Expanding before settle lets the song rows be created in the same layout pass.
    nav->toggleExpanded("/music/Night Drive");
    settle(w);
    QQuickItem* night = findByName(w.root, "repoCard:/music/Night Drive");
    QTRY_VERIFY_WITH_TIMEOUT(findByName(night, "songRow:Night Drive.als"), kDeadline);
    auto texts = [&] {
      return QStringList{textOf(night, "cardMeta"), textOf(findByName(night, "songRow:Night Drive.als"), "songInfo"),
                         textOf(findByName(night, "songRow:Dawn.als"), "songInfo")};
    };
    // At t0 the newer set is about 120 s old and reads "2m", and Dawn is 4000 s old, 66 minutes,
    // which reads "1h". The card's meta carries the newest save.
    QCOMPARE(texts(), (QStringList{"2 songs · 48.3 MB · saved 2m ago", "saved 2m ago", "saved 1h ago"}));

    // 300 s later the newer set is 420 s old, "7m", while Dawn at 4300 s stays "1h". All three
    // texts change on setNow alone, with no wait between.
    clock->setNow(double(t0 + 300));
    QCOMPARE(texts(), (QStringList{"2 songs · 48.3 MB · saved 7m ago", "saved 7m ago", "saved 1h ago"}));
    // After 3600 s the newer set is 3720 s old, "1h", and Dawn is 7600 s old, "2h".
    clock->setNow(double(t0 + 3600));
    QCOMPARE(texts(), (QStringList{"2 songs · 48.3 MB · saved 1h ago", "saved 1h ago", "saved 2h ago"}));

    nav->openSongPage("Night Drive", "Night Drive.als");
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "versionRow:v1"), kDeadline);
    QCOMPARE(textOf(w.root, "songMeta"), "saved 1h ago");
    QCOMPARE(textOf(findByName(w.root, "versionRow:v1"), "versionAge"), "1h ago");
    // Two days on, the song page meta and the version age both move to "2d ago" from the same
    // clock.
    clock->setNow(double(t0 + 2 * 86400));
    QCOMPARE(textOf(w.root, "songMeta"), "saved 2d ago");
    QCOMPARE(textOf(findByName(w.root, "versionRow:v1"), "versionAge"), "2d ago");
  }

  void cardsAndDiscovered() {
    FakeDaemon daemon;
    daemon.setStatus(threeRepos(), oneDiscovered());
    auto state = daemon.connectedState();
    QTRY_COMPARE_WITH_TIMEOUT(state->repos().size(), size_t(3), kDeadline);
    auto w = showPanel(state.get());
    settle(w);
    // The header's trailing text counts the tracked projects, not the discovered ones.
    QCOMPARE(textOf(w.root, "trailing"), "3");
    QQuickItem* night = findByName(w.root, "repoCard:/music/Night Drive");
    QVERIFY(night);
    QCOMPARE(textOf(night, "changedText"), "2 changed");
    QVERIFY(textOf(night, "cardMeta").startsWith("2 songs · 48.3 MB · saved 2m ago"));
    QQuickItem* beats = findByName(w.root, "repoCard:/music/Beats");
    // Beats has no changed sets, so its change indicator is hidden and its meta stops at the song
    // count, with no size or save time.
    QVERIFY(!findByName(beats, "changeIndicator")->isVisible());
    QCOMPARE(textOf(beats, "cardMeta"), "0 songs");
    QQuickItem* found = findByName(w.root, "discoveredCard:/music/Found Sets");
    QCOMPARE(textOf(found, "discoveredMeta"), "UNTRACKED · 2 SETS");
    QVERIFY(findByName(w.root, "discoveredLabel")->isVisible());

    // The head toggles the card; the pencil opens the rename field instead.
    auto* nav = w.root->property("navigation").value<Navigation*>();
    // Clicking the badge in the card head expands that card, which navigation records by path.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(night, "cardBadge")));
    QCOMPARE(nav->expandedRepo(), "/music/Night Drive");
    QQuickItem* field = findByName(w.root, "repoCard:/music/Field");
    // The point 18 to the right of the pencil's origin still lies inside the 14-pt right inset of
    // the 360-wide panel, even with the longest project name.
    QVERIFY(findByName(field, "renamePencil")->mapToScene({18, 0}).x() <= 360 - 14);
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(field, "renamePencil")));
    // The pencil click leaves Night Drive expanded: it opens the rename row without toggling any
    // card.
    QCOMPARE(nav->expandedRepo(), "/music/Night Drive");
    QVERIFY(findByName(field, "renameRow")->isVisible());
    QCOMPARE(findByName(field, "renameField")->property("text").toString(),
             "Field Recordings for the Long Winter Album, Second Attempt");
    settle(w);
    saveShot(w.grab(), "panel-cards-renaming");

    // A refresh that changes a project keeps its card and the open field.
    QQuickItem* before = field;
    // The replaced text matches fileJson's exact compact output for Snow.als and flips only its
    // changed flag. That gives the Field project one changed set after the refresh.
    daemon.setStatus(threeRepos().replace("\"Snow.als\",\"branch\":\"song/x/main\",\"changed_since_version\":false",
                                          "\"Snow.als\",\"branch\":\"song/x/main\",\"changed_since_version\":true"),
                     oneDiscovered());
    auto refreshed = std::make_shared<bool>(false);
    // An immediately invoked coroutine lambda. It captures nothing and takes its arguments by
    // value, so the state pointer and the flag live in the coroutine frame after this statement
    // ends. The shared_ptr keeps the flag valid for as long as the task runs.
    [](tarno::app::DaemonState* s, std::shared_ptr<bool> done) -> QCoro::Task<void> {
      co_await s->refreshAll();
      *done = true;
    }(state.get(), refreshed);
    QTRY_VERIFY_WITH_TIMEOUT(*refreshed, kDeadline);
    QTRY_COMPARE_WITH_TIMEOUT(textOf(findByName(w.root, "repoCard:/music/Field"), "changedText"), "1 changed", kDeadline);
    // The same QQuickItem pointer shows the card was updated in place rather than recreated, which
    // is why the open rename row survives.
    QCOMPARE(findByName(w.root, "repoCard:/music/Field"), before);
    QVERIFY(findByName(before, "renameRow")->isVisible());

    // Cancel brings back the head row with the old name.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(before, "renameCancel")));
    QVERIFY(findByName(before, "cardHead")->isVisible());
    // A second click on the badge collapses the card, leaving no expanded path.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(night, "cardBadge")));
    QCOMPARE(nav->expandedRepo(), QString());
    settle(w);
    saveShot(w.grab(), "panel-cards");
  }

  void cardsPastTheFirstScreenAreMadeAsTheyScrollIn() {
    FakeDaemon daemon;
    QByteArray repos = "[";
    // Thirty projects named "Set 0" to "Set 29", each at /music/<i>, none with sets.
    for (int i = 0; i < 30; ++i) repos += (i ? "," : "") + repoJson(QStringLiteral("Set %1").arg(i), QStringLiteral("/music/%1").arg(i));
    daemon.setStatus(repos + "]");
    auto state = daemon.connectedState();
    QTRY_COMPARE_WITH_TIMEOUT(state->repos().size(), size_t(30), kDeadline);
    auto w = showPanel(state.get());
    settle(w);
    QQuickItem* first = findByName(w.root, "repoCard:/music/0");
    QVERIFY(first);
    // Only cards near the visible area are created: the last one does not exist until the list is
    // scrolled.
    QVERIFY(!findByName(w.root, "repoCard:/music/29"));
    auto* flick = findByName(w.root, "projects")->property("contentItem").value<QQuickItem*>();
    // Setting contentY to contentHeight minus the view height scrolls the underlying Flickable to
    // its end.
    flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "repoCard:/music/29"), kDeadline);
    settle(w);
    // Scrolled to the end once more after the new cards exist, so the end reflects the content
    // height with them in it.
    flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
    settle(w);
    // Every card lies inside the content area once scrolled to the end, and
    // the cards made first are kept.
    QQuickItem* last = findByName(w.root, "repoCard:/music/29");
    const qreal bottom = last->mapToItem(findByName(w.root, "contentArea"), {0, last->height()}).y();
    QVERIFY2(bottom > 0 && bottom <= 460, qPrintable(QString::number(bottom)));
    // The pointer of the first card is unchanged, so scrolling did not recreate cards already
    // made.
    QCOMPARE(findByName(w.root, "repoCard:/music/0"), first);
    QCOMPARE(textOf(last, "cardName"), "Set 29");
  }

  void everyInteractiveItemHasAnAccessibleName() {
    FakeDaemon daemon;
    daemon.setStatus(threeRepos(), oneDiscovered());
    daemon.reply("watch_path_list", R"({"type":"watch_paths","paths":["/music/a","/music/b"]})");
    auto state = daemon.connectedState();
    QTRY_COMPARE_WITH_TIMEOUT(state->repos().size(), size_t(3), kDeadline);
    // An action error, a notice, the relaunch strip, an expanded card and an open rename field are
    // all raised, so their controls are on screen when the walk runs.
    state->setLastActionError(QStringLiteral("Init error"));
    state->setAbletonNotice(tarno::app::AbletonNotice{"Night Drive", "/music/Night Drive", QStringLiteral("Night Drive.als")});
    auto w = showPanel(state.get());
    auto* nav = w.root->property("navigation").value<Navigation*>();
    nav->toggleRelaunchStrip();
    nav->toggleExpanded(QStringLiteral("/music/Night Drive"));
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "songList"), kDeadline);
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {},
                      centreOf(findByName(findByName(w.root, "repoCard:/music/Field"), "renamePencil")));
    QVERIFY(findByName(w.root, "renameField"));
    settle(w);
    QStringList unnamed = unnamedInteractiveItems(w.window.get());
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join('\n')));

    nav->toggleSettings();
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "watchPath:/music/b"), kDeadline);
    settle(w);
    unnamed = unnamedInteractiveItems(w.window.get());
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join('\n')));

    // The picker is checked on its own in a small scene, so the walk can include its open menu.
    auto picker = showQml(R"(
      import QtQuick
      import TARNO
      Rectangle {
        width: 240; height: 160
        DSMenuPicker { objectName: "picker"; options: [{ tag: "main", label: "main" }]; selection: "main" }
      })");
    // The closed picker takes its accessible name from the selected label, here "main".
    QCOMPARE(accessibleName(findByName(picker.root, "picker")), "main");
    QTest::mouseClick(picker.window.get(), Qt::LeftButton, {}, centreOf(findByName(picker.root, "picker")));
    // The menu must be open before walking, so its options are under the window root and get
    // checked.
    QTRY_VERIFY_WITH_TIMEOUT(findByName(picker.root, "picker")->property("menuOpen").toBool(), kDeadline);
    QTest::qWait(50);
    unnamed = unnamedInteractiveItems(picker.window.get());
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join('\n')));
  }

  void hoveredHeadShowsPaper2() {
    FakeDaemon daemon;
    daemon.setStatus("[" + repoJson("Beats", "/music/Beats") + "]");
    auto state = daemon.connectedState();
    QTRY_COMPARE_WITH_TIMEOUT(state->repos().size(), size_t(1), kDeadline);
    auto w = showPanel(state.get());
    settle(w);
    QQuickItem* head = findByName(findByName(w.root, "repoCard:/music/Beats"), "cardHead");
    // The probe sits 30 pt in from the head's right edge at half its height, a spot inside the
    // head's background.
    const QPointF probe = head->mapToScene({head->width() - 30, head->height() / 2});
    QCOMPARE(pixelAt(w, probe), QColor("#100f0d"));
    QTest::mouseMove(w.window.get(), probe.toPoint());
    // The mouse move alone changes the colour at the probe, and the wait allows for any colour
    // transition.
    QTRY_COMPARE_WITH_TIMEOUT(pixelAt(w, probe), QColor("#1a1815"), kDeadline);
  }

  // Two Lives that cannot be told apart: the notice's relaunch quits
  // neither and asks which one, one button per Live named as the musician
  // knows it; the one clicked is quit and the song reopens in it.
  void twoLivesAskWhichOneOnTheBanner() {
    RunningLives lives(2);  // Live 11 and Live 12, neither with a window that names its set
    PanelWithNotice panel(lives, "Night Drive.als");
    QVERIFY(panel.ready());
    // Structured bindings to the struct's public members, as references into panel, so all four
    // stay owned by it.
    auto& [project, daemon, state, w] = panel;
    settle(w);
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(w.root, "noticeRelaunch")));
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "liveChoiceBanner")->isVisible(), kDeadline);
    settle(w);
    // The first click quits nothing: asked stays empty until a choice is made.
    QVERIFY(lives.asked.isEmpty());
    QCOMPARE(textOf(w.root, "liveChoiceTitle"), "WHICH ABLETON LIVE?");
    QCOMPARE(textOf(w.root, "liveChoiceMessage"),
             "Several Lives are running and TARNO can't tell which has Night Drive.als \u2014 choose the one to quit "
             "and reopen it in.");
    QCOMPARE(findByName(findByName(w.root, "liveChoice0"), "label")->property("text").toString(), "LIVE 11 SUITE");
    QCOMPARE(findByName(findByName(w.root, "liveChoice1"), "label")->property("text").toString(), "LIVE 12 SUITE");
    QVERIFY(findByName(w.root, "noticeBanner")->isVisible());
    saveShot(w.grab(), "panel-which-live");

    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(w.root, "liveChoice1")));
    QTRY_VERIFY_WITH_TIMEOUT(!state->abletonNotice(), kDeadline);
    // The second choice quits only the Live with id 2, and the set is then opened once, by its
    // full path in the project folder.
    QCOMPARE(lives.asked, QList<int>{2});
    QCOMPARE(lives.opened, QStringList{project.filePath("Night Drive.als")});
    settle(w);
    QVERIFY(!findByName(w.root, "liveChoiceBanner")->isVisible());
  }

  // A double-click on the notice's RELAUNCH: its first click asks which Live,
  // and its second lands on the choices where RELAUNCH was. That second click
  // is no answer: no Live is quit, the question stays. A click a moment later
  // answers it. Two Lives of one version whose windows tell nothing read
  // apart by their process ids.
  void aDoubleClickOnRelaunchAnswersNothing() {
    RunningLives lives(2);
    // Both Lives get the same name and application, so their labels can differ only by process id.
    for (tarno::app::LiveInstance& live : lives.lives) {
      live.name = QStringLiteral("Ableton Live 12 Suite");
      live.application = QStringLiteral("live-12");
    }
    PanelWithNotice panel(lives, "Night Drive.als");
    QVERIFY(panel.ready());
    auto& [project, daemon, state, w] = panel;
    settle(w);
    // RELAUNCH's centre is kept, since the choices that replace it may come up under that point.
    const QPoint relaunch = centreOf(findByName(w.root, "noticeRelaunch"));
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, relaunch);
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "liveChoiceBanner")->isVisible(), kDeadline);
    settle(w);
    QCOMPARE(findByName(findByName(w.root, "liveChoice0"), "label")->property("text").toString(),
             "LIVE 12 SUITE \u00b7 PID 1");
    QCOMPARE(findByName(findByName(w.root, "liveChoice1"), "label")->property("text").toString(),
             "LIVE 12 SUITE \u00b7 PID 2");
    saveShot(w.grab(), "panel-which-live-alike");

    // Where RELAUNCH was, else on the first choice: a tenth of a second after
    // the first click, as a double-click's second comes.
    QPoint second = centreOf(findByName(w.root, "liveChoice0"));
    for (const char* name : {"liveChoice0", "liveChoice1"}) {
      QQuickItem* choice = findByName(w.root, name);
      if (choice->contains(choice->mapFromScene(relaunch))) second = relaunch;
    }
    // QTest stamps the next mouse event relative to lastMouseTimestamp. Pulling it back by the
    // double-click interval less 100 ms stamps the next press about 100 ms after the first click,
    // within one double-click.
    QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval - 100;
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, second);
    settle(w);
    // That second click quits and opens nothing, and the pending choice and its banner remain.
    QVERIFY(lives.asked.isEmpty());
    QVERIFY(lives.opened.isEmpty());
    QVERIFY(state->liveChoice().has_value());
    QVERIFY(findByName(w.root, "liveChoiceBanner")->isVisible());

    // A later click, stamped normally, answers: the second choice quits Live 2 and reopens the
    // set.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(w.root, "liveChoice1")));
    QTRY_VERIFY_WITH_TIMEOUT(!state->abletonNotice(), kDeadline);
    QCOMPARE(lives.asked, QList<int>{2});
    QCOMPARE(lives.opened, QStringList{project.filePath("Night Drive.als")});
  }

  // A triple click on the notice's RELAUNCH, its clicks 200 to 300 ms
  // apart: the first asks which Live, and the others land where RELAUNCH
  // was, on the first choice. They answer nothing, and while the pointer
  // rests there the choice shows no tooltip over the question. A click after
  // a clear pause, or once the pointer has moved, answers.
  void aTripleClickOnRelaunchAnswersNothing_data() {
    // gap is the milliseconds between clicks. moveFirst picks whether the answering click follows
    // a pointer move or a 1.5 s pause.
    QTest::addColumn<int>("gap");
    QTest::addColumn<bool>("moveFirst");
    QTest::newRow("200 ms apart, then a pause") << 200 << false;
    QTest::newRow("250 ms apart, then a move") << 250 << true;
    QTest::newRow("300 ms apart, then a pause") << 300 << false;
  }
  void aTripleClickOnRelaunchAnswersNothing() {
    QFETCH(int, gap);
    QFETCH(bool, moveFirst);
    RunningLives lives(2);
    PanelWithNotice panel(lives, "Night Drive.als");
    QVERIFY(panel.ready());
    auto& [project, daemon, state, w] = panel;
    settle(w);
    const QPoint rest = centreOf(findByName(w.root, "noticeRelaunch"));
    // Each event at the time given, as the window system stamps it.
    int time = QTest::lastMouseTimestamp + 1000;
    // at() records the time and sets QTest's last stamp one below it, so the next mouse event is
    // stamped at exactly that time.
    const auto at = [&](int when) {
      time = when;
      QTest::lastMouseTimestamp = when - 1;
    };
    at(time);
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, rest);
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "liveChoiceBanner")->isVisible(), kDeadline);
    settle(w);
    QQuickItem* first = findByName(w.root, "liveChoice0");
    // The first choice must come up under the pointer, or the later clicks would land somewhere
    // other than a choice.
    QVERIFY2(first->contains(first->mapFromScene(rest)), "the first choice came up under the pointer");
    // The question stays readable: no tooltip of the choice under the pointer.
    QQuickItem* tipHost = nullptr;
    // The last QQuickLoader among the choice's children is taken as its tooltip holder, whose
    // active flag tells whether a tooltip is loaded.
    for (QQuickItem* child : first->childItems())
      if (child->inherits("QQuickLoader")) tipHost = child;
    QVERIFY(tipHost);
    // 800 ms with the pointer resting on the choice, and still no tooltip may be loaded over the
    // question.
    QTest::qWait(800);
    QVERIFY(!tipHost->property("active").toBool());
    saveShot(w.grab(), QString("panel-which-live-triple-click-%1").arg(gap));
    // Because at() moves time forward each pass, clicks two and three are gap and 2 × gap after
    // the first. With gap 200 that is 200 ms and 400 ms.
    for (int click = 2; click <= 3; ++click) {
      at(time + gap);
      QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, rest);
    }
    settle(w);
    QVERIFY(lives.asked.isEmpty());
    QVERIFY(lives.opened.isEmpty());
    QVERIFY(state->liveChoice().has_value());
    QVERIFY(!tipHost->property("active").toBool());

    // The move comes gap/2 after the third click and the answering click gap/2 after that. For gap
    // 250 that is 625 ms and then 750 ms from the first click.
    if (moveFirst) {
      at(time + gap / 2);
      QTest::mouseMove(w.window.get(), rest + QPoint(15, 0));
      // The moved point stays inside the first choice, so the tooltip and the answer come from the
      // same choice.
      QVERIFY(first->contains(first->mapFromScene(rest + QPoint(15, 0))));
      QTRY_VERIFY_WITH_TIMEOUT(tipHost->property("active").toBool(), kDeadline);
      at(time + gap / 2);
      QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, rest + QPoint(15, 0));
    } else {
      // Without a move, the answering click lands on the same spot 1500 ms after the third click.
      at(time + 1500);
      QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, rest);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!state->abletonNotice(), kDeadline);
    // The answer goes to the first choice, the one under the pointer, so the Live with id 1 is
    // quit.
    QCOMPARE(lives.asked, QList<int>{1});
    QCOMPARE(lives.opened, QStringList{project.filePath("Night Drive.als")});
  }

  // Two Lives whose windows show one long title (copies of a project): each
  // choice ends with the process id that tells them apart, and stays inside
  // the panel, its label cut in the middle rather than past the edge.
  void longChoicesStayInsideThePanel() {
    const QString set = "The Long Night Drive Session Across The Border";
    RunningLives lives(2);
    for (tarno::app::LiveInstance& live : lives.lives) {
      live.name = QStringLiteral("Ableton Live 12 Suite");
      // Both Lives show the same window title, so neither the name nor the title can tell them
      // apart.
      live.titles = {set + " - Ableton Live 12 Suite"};
    }
    PanelWithNotice panel(lives, set + ".als");
    QVERIFY(panel.ready());
    auto& w = panel.w;
    settle(w);
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(w.root, "noticeRelaunch")));
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "liveChoiceBanner")->isVisible(), kDeadline);
    settle(w);
    saveShot(w.grab(), "panel-which-live-long");
    for (int i = 0; i < 2; ++i) {
      QQuickItem* choice = findByName(w.root, QString("liveChoice%1").arg(i));
      QQuickItem* label = findByName(choice, "label");
      // toUpper runs before arg, so the %1 marker survives and the process id 1 or 2 fills it. The
      // whole label, title included, is in capitals.
      QCOMPARE(label->property("text").toString(), ("LIVE 12 SUITE \u00b7 " + set + " \u00b7 PID %1").toUpper().arg(i + 1));
      QVERIFY(label->property("truncated").toBool());
      const QRectF shown = choice->mapRectToItem(w.root, QRectF(0, 0, choice->width(), choice->height()));
      // The choice's right edge, mapped into the root, must stay within the 14-pt right inset,
      // showing the label is cut rather than pushed out.
      QVERIFY2(shown.right() <= w.root->width() - 14, qPrintable(QString::number(shown.right())));
    }
    QVERIFY(lives.asked.isEmpty());
  }

  // A banner that folds away after a relaunch, a dismiss or a choice keeps
  // its words to the end, rather than "Live still has 's current set…" or
  // an empty band.
  void bannersKeepTheirWordsWhileTheyFold_data() {
    QTest::addColumn<QString>("banner");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("dismiss");
    QTest::newRow("notice") << "noticeBanner" << "noticeMessage" << "noticeDismiss";
    QTest::newRow("action failed") << "actionFailedBanner" << "bannerMessage" << "bannerAction";
  }
  void bannersKeepTheirWordsWhileTheyFold() {
    QFETCH(QString, banner);
    QFETCH(QString, message);
    QFETCH(QString, dismiss);
    FakeDaemon daemon;
    auto state = daemon.connectedState();
    auto w = showPanel(state.get());
    // Animations are switched on for this test so the fold takes time and its middle can be
    // observed.
    designKit(*qmlEngine(w.root))->setProperty("animationsEnabled", true);
    state->setAbletonNotice(tarno::app::AbletonNotice{"Night Drive", "/music/Night Drive", QStringLiteral("Night Drive.als")});
    state->setLastActionError(QStringLiteral("Name version error: Invalid version name: x.lock"));
    QQuickItem* folding = findByName(w.root, banner);
    // Waiting for full opacity ensures the banner finished appearing before the dismiss.
    QTRY_COMPARE_WITH_TIMEOUT(folding->opacity(), 1.0, kDeadline);
    const QString words = textOf(folding, message);
    QVERIFY(words.startsWith(banner == u"noticeBanner" ? "Live still has Night Drive.als" : "Name version error: "));
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(folding, dismiss)));
    // The state is cleared at once by the click, while the banner keeps animating out.
    QVERIFY(banner == u"noticeBanner" ? !state->abletonNotice() : !state->lastActionError());
    QTest::qWait(30);
    // 30 ms into the fold the banner is still shown and partly faded, and its text must equal the
    // words read before the click.
    QVERIFY(folding->isVisible() && folding->opacity() < 1);
    QCOMPARE(textOf(folding, message), words);
    QTRY_VERIFY_WITH_TIMEOUT(!folding->isVisible(), kDeadline);
  }

  void bannersStackInOrderUnderTheStrip() {
    // No daemon anywhere: the offline banner comes up by itself.
    QTemporaryDir empty;
    // Home and application folder point into an empty temporary folder, and the client socket path
    // names a file that does not exist there, so no daemon can answer. terminateApplication does
    // nothing, so the test process is never ended.
    tarno::app::DaemonStateOptions options;
    options.home = empty.path();
    options.applicationDir = empty.path();
    options.terminateApplication = [] {};
    tarno::app::DaemonState state(options, std::make_unique<tarno::app::DaemonClient>(empty.path() + "/none.sock"));
    auto w = showPanel(&state);
    // Fifteen seconds are allowed for the state to give up on the daemon and report an error.
    QTRY_VERIFY_WITH_TIMEOUT(state.lastError().has_value(), 15000);
    state.setLastActionError(QStringLiteral("Init error: the folder holds no Live set"));
    state.setAbletonNotice(tarno::app::AbletonNotice{"Night Drive", "/music/Night Drive", QStringLiteral("Night Drive.als")});
    auto* nav = w.root->property("navigation").value<Navigation*>();
    // Clicking the header's relaunch button only asks for confirmation: it raises the strip
    // instead of acting.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(w.root, "relaunchButton")));
    QVERIFY(nav->confirmingAbletonRelaunch());
    settle(w);
    const QStringList order = {"relaunchStrip", "offlineBanner", "actionFailedBanner", "noticeBanner"};
    // Starting below zero lets the first item pass at any y from zero, and each later one must
    // start strictly below the one before.
    qreal last = -1;
    for (const QString& name : order) {
      QQuickItem* item = findByName(w.root, name);
      QVERIFY2(item->isVisible() && item->height() > 0, qPrintable(name));
      QVERIFY2(item->mapToScene({0, 0}).y() > last, qPrintable(name));
      last = item->mapToScene({0, 0}).y();
    }
    QCOMPARE(textOf(findByName(w.root, "offlineBanner"), "bannerTitle"), "DAEMON OFFLINE");
    QCOMPARE(textOf(findByName(w.root, "actionFailedBanner"), "bannerMessage"), "Init error: the folder holds no Live set");
    QVERIFY(textOf(w.root, "noticeMessage").startsWith("Live still has Night Drive.als from before the switch"));
    QCOMPARE(textOf(w.root, "footerDetail"), "daemon · offline");
    saveShot(w.grab(), "panel-banners-offline");

    // Dismiss clears the failure; the notice's dismiss clears the notice.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(findByName(w.root, "actionFailedBanner"), "bannerAction")));
    QVERIFY(!state.lastActionError());
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(w.root, "noticeDismiss")));
    QVERIFY(!state.abletonNotice());
    // The strip's cancel, clicked in the corner of its 24-pt frame.
    QQuickItem* cancel = findByName(w.root, "relaunchCancel");
    // The corner point (1, 1) lies inside the cancel's 24-pt frame, outside its glyph, and must
    // still cancel.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, cancel->mapToScene({1, 1}).toPoint());
    QVERIFY(!nav->confirmingAbletonRelaunch());
  }

  void relaunchInFlightDimsTheHeaderButton() {
    // HeaderBar is loaded alone with relaunchInFlight set, so the dimming comes from that property
    // and not from any state.
    auto w = showQml("import QtQuick\nimport TARNO\nHeaderBar { width: 360; relaunchInFlight: true }");
    QQuickItem* relaunch = findByName(w.root, "relaunchButton");
    QVERIFY(!relaunch->isEnabled());
    QCOMPARE(findByName(w.root, "relaunchGlyph")->property("color").value<QColor>(), QColor("#2c2823"));
    QVERIFY(findByName(w.root, "settingsButton")->isEnabled());
    // The button keeps its 24 × 24 frame while disabled.
    QCOMPARE(relaunch->width(), 24.0);
    QCOMPARE(relaunch->height(), 24.0);
  }

  // A watch folder's path cut in the middle is shown whole while hovered.
  void longWatchPathShownWholeWhileHovered() {
    const QString path = QStringLiteral("/music/Projects/2026/The Long Winter Sessions/Recorded in the Cabin/Stems");
    FakeDaemon daemon;
    daemon.reply("watch_path_list", QStringLiteral(R"({"type":"watch_paths","paths":["%1"]})").arg(path).toUtf8());
    auto state = daemon.connectedState();
    auto w = showPanel(state.get());
    w.root->property("navigation").value<Navigation*>()->toggleSettings();
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "watchPath:" + path), kDeadline);
    settle(w);
    QQuickItem* text = findByName(findByName(w.root, "watchPath:" + path), "watchPathText");
    // The path is too long for the row, so the text is cut in the middle.
    QVERIFY(text->property("truncated").toBool());
    QTest::mouseMove(w.window.get(), centreOf(text));
    QQuickItem* whole = findByName(text, "wholeMessage");
    // The tooltip is read through wholeMessage's item property, and is null until something is
    // loaded there.
    auto tip = [&] { return whole->property("item").value<QObject*>(); };
    QTRY_VERIFY_WITH_TIMEOUT(tip() && tip()->property("opened").toBool(), kDeadline);
    // The tooltip shows the item's full text, which ends with the last folder that the cut display
    // hides.
    QCOMPARE(tip()->property("text").toString(), text->property("text").toString());
    QVERIFY(tip()->property("text").toString().endsWith("/Stems"));
    saveShot(w.grab(), "panel-settings-path-whole");
  }

  void longSettingsScrollWithinTheContentArea() {
    FakeDaemon daemon;
    QStringList paths;
    // Fourteen watch folders, quoted ready for the JSON list, enough to make the settings taller
    // than the content area.
    for (int i = 0; i < 14; ++i) paths << QStringLiteral("\"/music/folder %1\"").arg(i);
    daemon.reply("watch_path_list", QStringLiteral(R"({"type":"watch_paths","paths":[%1]})").arg(paths.join(',')).toUtf8());
    auto state = daemon.connectedState();
    auto w = showPanel(state.get());
    w.root->property("navigation").value<Navigation*>()->toggleSettings();
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "watchPath:/music/folder 13"), kDeadline);
    settle(w);
    QQuickItem* content = findByName(w.root, "contentArea");
    // The content area stays at its 460 cap, and the settings scroll inside it.
    QCOMPARE(content->height(), 460.0);
    auto* scroll = findByName(w.root, "settingsScreen");
    auto* flick = scroll->property("contentItem").value<QQuickItem*>();
    QVERIFY(flick->property("contentHeight").toReal() > 460);
    const QImage unscrolled = w.grab();
    saveShot(unscrolled, "panel-settings-long");
    flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
    settle(w);
    // Scrolled to the end, the daemon section sits inside the content area.
    QQuickItem* login = findByName(w.root, "startAtLogin");
    // The bottom of the login switch, in content-area coordinates, must lie between 0 and 460 once
    // scrolled to the end.
    const qreal bottom = login->mapToItem(content, {0, login->height()}).y();
    QVERIFY2(bottom > 0 && bottom <= 460, qPrintable(QString::number(bottom)));
    const QImage scrolled = w.grab();
    saveShot(scrolled, "panel-settings-long-scrolled");
    // Nothing scrolled past the top draws over the header.
    const QRect header(0, 0, 360, qCeil(findByName(w.root, "headerBar")->height()));
    // Identical header pixels before and after scrolling show nothing scrolled over the header.
    QCOMPARE(scrolled.copy(header), unscrolled.copy(header));
  }

  void removedWatchPathLeavesTheOtherRowsInPlace() {
    FakeDaemon daemon;
    daemon.reply("watch_path_list", R"({"type":"watch_paths","paths":["/music/a","/music/b"]})");
    auto state = daemon.connectedState();
    auto w = showPanel(state.get());
    w.root->property("navigation").value<Navigation*>()->toggleSettings();
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "watchPath:/music/b"), kDeadline);
    settle(w);
    QQuickItem* kept = findByName(w.root, "watchPath:/music/b");
    // The next list reply is set before the remove click, so the refresh that follows the removal
    // lists only /music/b.
    daemon.reply("watch_path_list", R"({"type":"watch_paths","paths":["/music/b"]})");
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {},
                      centreOf(findByName(findByName(w.root, "watchPath:/music/a"), "removeWatchPath")));
    QTRY_VERIFY_WITH_TIMEOUT(!findByName(w.root, "watchPath:/music/a"), kDeadline);
    // The remaining row is the same item as before, so removal did not rebuild it.
    QCOMPARE(findByName(w.root, "watchPath:/music/b"), kept);
    QCOMPARE(textOf(kept, "watchPathText"), "/music/b");
  }

  void settingsWhileScanning() {
    FakeDaemon daemon;
    daemon.reply("watch_path_list", R"({"type":"watch_paths","paths":["/tmp/fd-home/Music","/Volumes/Archive/Projects/Live Sets/2019 to 2023/Remixes and Edits"]})");
    auto state = daemon.connectedState();
    auto w = showPanel(state.get());
    // The gear, clicked in the empty corner of its frame.
    QQuickItem* gear = findByName(w.root, "settingsButton");
    // The gear is clicked at (1, 1) in its frame, away from the glyph, and still opens settings.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, gear->mapToScene({1, 1}).toPoint());
    auto* nav = w.root->property("navigation").value<Navigation*>();
    QCOMPARE(nav->screen(), Navigation::Screen::Settings);
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "removeWatchPath"), kDeadline);
    // The rescan answer is held, so the scanning state lasts while the button is checked.
    daemon.hold("rescan");
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(w.root, "rescan")));
    QTRY_VERIFY_WITH_TIMEOUT(state->isScanning(), kDeadline);
    QQuickItem* rescan = findByName(w.root, "rescan");
    QCOMPARE(findByName(rescan, "label")->property("text").toString(), "SCANNING...");
    QVERIFY(!rescan->isEnabled());
    // While scanning, the rescan button shows 0.55 opacity, the same as a disabled DSButton in
    // buttonLooks.
    QCOMPARE(rescan->opacity(), 0.55);
    // The switch ends on the panel's right inset.
    QQuickItem* login = findByName(w.root, "startAtLogin");
    QCOMPARE(login->width(), 28.0);
    // The 28-wide switch ends at 346, the panel's 360 less its 14-pt inset.
    QCOMPARE(login->mapToScene({login->width(), 0}).x(), 360.0 - 14);
    settle(w);
    saveShot(w.grab(), "panel-settings-scanning");
    daemon.release();
    // After the held answer is released, scanning ends and the button is enabled again.
    QTRY_VERIFY_WITH_TIMEOUT(rescan->isEnabled(), kDeadline);
    // A second gear click goes back to the project list.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(gear));
    QCOMPARE(nav->screen(), Navigation::Screen::ProjectList);
  }

  void folderDialogCancelledSendsNothing() {
    FakeDaemon daemon;
    auto state = daemon.connectedState();
    auto w = showPanel(state.get());
    settle(w);
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(w.root, "emptyAction")));
    QTRY_VERIFY_WITH_TIMEOUT(w.root->property("folderDialogOpen").toBool(), kDeadline);
    QTest::qWait(100);
    saveShot(w.grab(), "panel-folder-dialog");
    // Commands seen before the dialog are cleared, so the final check covers only what the cancel
    // sent.
    daemon.clear();
    QObject* dialog = w.root->findChild<QObject*>("folderDialog");
    QVERIFY(dialog);
    // Rejecting the dialog directly stands for the user cancelling it.
    QMetaObject::invokeMethod(dialog, "reject");
    auto* nav = w.root->property("navigation").value<Navigation*>();
    QTRY_VERIFY_WITH_TIMEOUT(!nav->showingFolderPicker(), kDeadline);
    QVERIFY(!w.root->property("folderDialogOpen").toBool());
    // The extra 150 ms gives any late command time to arrive before the list is checked empty.
    QTest::qWait(150);
    QCOMPARE(daemon.commands(), QStringList());
  }

  // A folder without subfolders is chosen as it is shown: the button that
  // chooses takes the shown folder, whatever lies inside.
  void folderDialogChoosesTheShownFolder() {
    QTemporaryDir tree;
    // mkpath makes Sets and Sets/Empty Album, a folder with no subfolders of its own.
    QVERIFY(QDir(tree.path()).mkpath("Sets/Empty Album"));
    FakeDaemon daemon;
    auto state = daemon.connectedState();
    auto w = showPanel(state.get());
    settle(w);
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(w.root, "emptyAction")));
    QTRY_VERIFY_WITH_TIMEOUT(w.root->property("folderDialogOpen").toBool(), kDeadline);
    auto* host = w.root->findChild<QQuickWindow*>("folderDialogWindow");
    QVERIFY(host && QTest::qWaitForWindowExposed(host));
    QObject* browser = w.root->findChild<QObject*>("folderBrowser");
    // The browser is pointed at Sets directly, so the dialog lists Empty Album as its one
    // subfolder.
    browser->setProperty("folder", QUrl::fromLocalFile(tree.path() + "/Sets"));
    QQuickItem* dialog = findByName(host->contentItem(), "folderDialog");
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(findByName(dialog, "subfolder:Empty Album"), kDeadline);
    saveShot(host->grabWindow(), "folder-dialog-subfolders");
    // Clicking a subfolder enters it, so the browser's path becomes that folder.
    QTest::mouseClick(host, Qt::LeftButton, {}, centreOf(findByName(dialog, "subfolder:Empty Album")));
    QTRY_COMPARE_WITH_TIMEOUT(browser->property("path").toString(), tree.path() + "/Sets/Empty Album", kDeadline);
    QVERIFY(findByName(dialog, "noSubfolders")->isVisible());
    QQuickItem* choose = findByName(dialog, "folderChoose");
    // Choose stays enabled in a folder with no subfolders, so the shown folder itself can be
    // picked.
    QVERIFY(choose->isEnabled());
    QTest::qWait(50);
    saveShot(host->grabWindow(), "folder-dialog-empty-folder");
    daemon.clear();
    QTest::mouseClick(host, Qt::LeftButton, {}, centreOf(choose));
    QTRY_VERIFY_WITH_TIMEOUT(daemon.commands().contains("watch_path_add"), kDeadline);
    // After the clear, the first request is the add, and it carries the shown folder's full path.
    QCOMPARE(daemon.requests().front().value("path").toString(), tree.path() + "/Sets/Empty Album");
    QTRY_VERIFY_WITH_TIMEOUT(!w.root->property("folderDialogOpen").toBool(), kDeadline);
  }

  void outsideTextIsShownAsText() {
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    // The name carries bold tags and an image pointing at the local listener. Rendered as rich
    // text, the image would be fetched and a connection would reach the listener.
    const QString name = QStringLiteral("<b>x</b><img src=\"http://127.0.0.1:%1/x\">").arg(listener.serverPort());
    FakeDaemon daemon;
    daemon.setStatus("[" + repoJson(name, "/music/odd") + "]");
    auto state = daemon.connectedState();
    state->setLastActionError(name);
    auto w = showPanel(state.get());
    settle(w);
    QQuickItem* card = findByName(w.root, "repoCard:/music/odd");
    QTRY_VERIFY_WITH_TIMEOUT(card, kDeadline);
    // The card shows the name with its tags as literal characters.
    QCOMPARE(textOf(card, "cardName"), name);
    QCOMPARE(findByName(card, "cardName")->property("textFormat").toInt(), 0);  // Text.PlainText
    QTest::qWait(300);
    // No connection reached the listener within 300 ms plus a further 100 ms of waiting, so the
    // image was never requested.
    QVERIFY(!listener.hasPendingConnections());
    QVERIFY(!listener.waitForNewConnection(100));
    saveShot(w.grab(), "panel-outside-text");
  }

  void pickerOpen() {
    auto w = showQml(R"(
      import QtQuick
      import TARNO
      Rectangle {
        width: 240; height: 160; color: DS.color.paper
        property string chosen: "main"
        property int picks: 0
        DSMenuPicker {
          objectName: "picker"
          x: 14; y: 14
          options: [{ tag: "main", label: "main" }, { tag: "bridge-idea", label: "bridge idea" }, { tag: "<i>x</i>", label: "<i>x</i>" }]
          selection: parent.chosen
          onPicked: tag => { parent.chosen = tag; parent.picks++ }
        }
      })");
    QQuickItem* picker = findByName(w.root, "picker");
    QCOMPARE(textOf(picker, "selectedLabel"), "main");
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(picker));
    QTRY_VERIFY_WITH_TIMEOUT(picker->property("menuOpen").toBool(), kDeadline);
    QTest::qWait(50);
    saveShot(w.grab(), "picker-open");
    // The option is found by object name in the whole tree, since the open menu's items may not
    // lie under the picker.
    QObject* option = w.root->findChild<QObject*>("option:bridge-idea");
    QVERIFY(option);
    // The option's triggered signal is invoked directly. The picked handler then stores the tag
    // and the picker shows its label.
    QMetaObject::invokeMethod(option, "triggered");
    QTRY_COMPARE_WITH_TIMEOUT(w.root->property("chosen").toString(), "bridge-idea", kDeadline);
    QCOMPARE(textOf(picker, "selectedLabel"), "bridge idea");
  }

  // A long album version name wraps between its words, not inside one.
  void albumVersionNamesWrapBetweenWords() {
    auto w = showQml(R"qml(
      import QtQuick
      import TARNO
      Rectangle {
        width: 332; height: 80; color: DS.color.paper
        VersionRow {
          width: parent.width
          version: ({ name: "club edit (long night version with the extra breakdown)",
                      formattedCreated: "Dec 15, 2026" })
        }
      })qml");
    QQuickItem* name = findByName(w.root, "versionName");
    // The name must wrap to exactly two lines at the 332 width.
    QCOMPARE(name->property("lineCount").toInt(), 2);
    // The first line ends with a whole word: no line is wider than it.
    const QFontMetricsF metrics(name->property("font").value<QFont>());
    // If the first line broke mid-word, the widest line would run past this prefix. A content
    // width no wider than the text up to "the " shows the break came between words.
    const qreal firstLine = metrics.horizontalAdvance("club edit (long night version with the ");
    QVERIFY2(name->property("contentWidth").toReal() <= firstLine,
             qPrintable(QString::number(name->property("contentWidth").toReal())));
    saveShot(w.grab(), "album-version-long-name");
  }

  void buttonLooks() {
    auto w = showQml(R"(
      import QtQuick
      import TARNO
      Row {
        DSButton { objectName: "save"; text: "Save"; style: DSButton.Primary }
        DSButton { objectName: "off"; text: "Save"; style: DSButton.Primary; enabled: false }
        DSButton { objectName: "ghost"; text: "Add Folder"; style: DSButton.Ghost }
        DSButton { objectName: "marks"; text: "…"; style: DSButton.Destructive }
      })");
    // Button labels are upper-cased, so "Save" shows as "SAVE".
    QCOMPARE(findByName(findByName(w.root, "save"), "label")->property("text").toString(), "SAVE");
    // A label of one ellipsis character is shown unchanged.
    QCOMPARE(findByName(findByName(w.root, "marks"), "label")->property("text").toString(), "…");
    // A disabled button is drawn at 0.55 opacity.
    QCOMPARE(findByName(w.root, "off")->opacity(), 0.55);
    QQuickItem* ghost = findByName(w.root, "ghost");
    // The ghost button's fill is fully transparent until hovered, and then takes the hover colour.
    QCOMPARE(findByName(ghost, "fill")->property("color").value<QColor>().alpha(), 0);
    QTest::mouseMove(w.window.get(), centreOf(ghost));
    QTRY_COMPARE_WITH_TIMEOUT(findByName(ghost, "fill")->property("color").value<QColor>(), QColor("#1a1815"), kDeadline);
  }
};

// QTEST_MAIN builds the application object and runs every private slot of ViewsTest as a test,
// with init before each.
QTEST_MAIN(ViewsTest)
#include "views_test.moc"
