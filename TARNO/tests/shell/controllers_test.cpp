// The panel's navigation and the shell's actions against a scripted daemon:
// what each click changes and exactly which requests it sends.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include "Controllers/folder_browser.hpp"
#include "Controllers/shell_controllers.hpp"
#include "fake_daemon.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;
using Screen = Navigation::Screen;

namespace {

// Upper bound in milliseconds for every QTRY that waits on a round trip to the scripted daemon.
constexpr int kDeadline = 5000;

// A scripted daemon, a state connected to it and the actions over that state.
// `script` sets replies before the state connects; requests start empty.
struct Rig {
  // Declared before state so it is built first and destroyed last, outliving the state connected
  // to it.
  FakeDaemon daemon;
  std::unique_ptr<tarno::app::DaemonState> state;
  ShellActions actions;

  // An empty script skips scripting. Replies set by the script stay in force after clear, as the
  // launchd_install case below relies on.
  explicit Rig(const std::function<void(FakeDaemon&)>& script = {}) {
    if (script) script(daemon);
    state = daemon.connectedState();
    actions.setDaemonState(state.get());
    // Drops the requests made while connecting, so each test sees only the requests its own
    // actions send.
    daemon.clear();
  }
};

}  // namespace

// Navigation is checked alone or against a Rig. ShellActions is checked through the exact command
// lists the scripted daemon records, in order.
class ControllersTest : public QObject {
  Q_OBJECT

 private slots:
  // Settings toggles over whichever screen is showing and gives that screen back. Back from the
  // song page goes to the project list.
  void settingsLiesOverTheSongPageOverTheList() {
    Navigation nav;
    QCOMPARE(nav.screen(), Screen::ProjectList);
    nav.openSongPage("Album", "Song.als");
    QCOMPARE(nav.screen(), Screen::SongPage);
    nav.toggleSettings();
    QCOMPARE(nav.screen(), Screen::Settings);
    nav.toggleSettings();
    QCOMPARE(nav.screen(), Screen::SongPage);
    // The song opened before Settings is still the open one after Settings closes.
    QCOMPARE(nav.openSongFile(), "Song.als");
    nav.back();
    QCOMPARE(nav.screen(), Screen::ProjectList);
    nav.toggleSettings();
    QCOMPARE(nav.screen(), Screen::Settings);
  }

  void renameRepointsTheSongPageEvenAfterBack() {
    Navigation nav;
    nav.openSongPage("Album", "Old.als");
    // A rename of the open song moves the route to the new filename.
    nav.songRenamed("Album", "New.als");
    QCOMPARE(nav.openSong(), (tarno::app::SongRoute{"Album", "New.als"}));
    nav.back();  // the refresh made the page go back first
    nav.songRenamed("Album", "Newer.als");
    QCOMPARE(nav.openSong(), (tarno::app::SongRoute{"Album", "Newer.als"}));
    // The rename after Back reopened the song page under the newest name.
    QCOMPARE(nav.screen(), Screen::SongPage);
  }

  // A rename heard of only after the status dropped the open song brings the
  // page back under the new name; not after the musician's own Back, nor for
  // another song.
  void aRenameHeardLateReopensOnlyTheSongThatWentMissing() {
    // after is the open song expected once the rename broadcast has been handled; nullopt means
    // none.
    struct Case {
      const char* what;
      bool wentMissing;  // false: the musician pressed Back
      QString renamed;
      std::optional<tarno::app::SongRoute> after;
    };
    const Case cases[] = {
        {"went missing, then renamed", true, "Old.als", tarno::app::SongRoute{"Album", "New.als"}},
        {"left by Back", false, "Old.als", std::nullopt},
        {"another song renamed", true, "Other.als", std::nullopt},
    };
    for (const Case& c : cases) {
      // A new Rig and Navigation per case, so one case's open song or rename cannot leak into the
      // next.
      Rig rig;
      Navigation nav;
      nav.setDaemonState(rig.state.get());
      nav.openSongPage("Album", "Old.als");
      if (c.wentMissing)
        nav.songWentMissing();
      else
        nav.back();
      // Both ways of leaving end with no open song; only the reason differs between cases.
      QVERIFY2(!nav.hasOpenSong(), c.what);
      // The spy is made before the broadcast so the signal cannot fire unseen.
      QSignalSpy renamed(rig.state.get(), &tarno::app::DaemonState::songRenamed);
      // An unsolicited project_changed event with change "song_rename", renaming c.renamed to
      // New.als in Album.
      rig.daemon.broadcast(R"({"event":"project_changed","repo":"Album","path":"/m/Album","file":")" +
                           c.renamed.toUtf8() + R"(","to":"New.als","change":"song_rename"})");
      QTRY_VERIFY_WITH_TIMEOUT(!renamed.isEmpty(), kDeadline);
      // The state records the rename in every case; only Navigation's reaction to it differs.
      QCOMPARE(rig.state->renamedSong("Album", c.renamed), std::optional<QString>("New.als"));
      // QVERIFY2 instead of QCOMPARE so a failure names the case.
      QVERIFY2(nav.openSong() == c.after, c.what);
    }
  }

  // Expanding one repo collapses the other, and collapsing the open one leaves the empty string.
  // The empty string itself never reads as expanded.
  void accordionKeepsAtMostOneCardOpen() {
    Navigation nav;
    nav.toggleExpanded("/a");
    QVERIFY(nav.isExpanded("/a"));
    nav.toggleExpanded("/b");
    QVERIFY(!nav.isExpanded("/a"));
    QVERIFY(nav.isExpanded("/b"));
    nav.toggleExpanded("/b");
    QCOMPARE(nav.expandedRepo(), QString());
    QVERIFY(!nav.isExpanded(""));
  }

  void relaunchStripTogglesAndConfirmHidesAtOnce() {
    FakeDaemon daemon;
    auto state = daemon.connectedState();
    Navigation nav;
    nav.setDaemonState(state.get());
    nav.toggleRelaunchStrip();
    QVERIFY(nav.confirmingAbletonRelaunch());
    nav.toggleRelaunchStrip();
    QVERIFY(!nav.confirmingAbletonRelaunch());
    // Opened again so that confirmRelaunch has an open strip to close.
    nav.toggleRelaunchStrip();
    daemon.clear();
    nav.confirmRelaunch();
    QVERIFY(!nav.confirmingAbletonRelaunch());
    // Waits for the relaunch to finish so that any request it would send is recorded before the
    // check below.
    QTRY_VERIFY_WITH_TIMEOUT(!state->abletonRelaunchInFlight(), kDeadline);
    QCOMPARE(daemon.commands(), QStringList());  // Live is relaunched, not the daemon asked
  }

  // Dismissing the action error and the Ableton notice clears them in the state only.
  void bannersDismissWithoutTellingTheDaemon() {
    FakeDaemon daemon;
    auto state = daemon.connectedState();
    Navigation nav;
    nav.setDaemonState(state.get());
    state->setLastActionError(QStringLiteral("Init error: nope"));
    state->setAbletonNotice(tarno::app::AbletonNotice{"Album", "/p/Album", QStringLiteral("A.als")});
    QVERIFY(nav.hasNotice());
    QCOMPARE(nav.noticeFile(), "A.als");
    daemon.clear();
    nav.dismissActionError();
    nav.dismissNotice();
    QVERIFY(!state->lastActionError());
    QVERIFY(!nav.hasNotice());
    // The 100 ms wait gives any stray asynchronous request time to reach the daemon before
    // commands are compared.
    QTest::qWait(100);
    QCOMPARE(daemon.commands(), QStringList());
  }

  void appearingConnectsAndFetchesWatchFolders() {
    FakeDaemon daemon;
    daemon.reply("watch_path_list", R"({"type":"watch_paths","paths":["/w/one"]})");
    auto state = daemon.connectedState();
    Navigation nav;
    nav.setDaemonState(state.get());
    // Showing the panel fetches the watch folders; the scripted reply lands in the state.
    nav.appeared();
    QTRY_COMPARE_WITH_TIMEOUT(state->watchPaths(), QStringList{"/w/one"}, kDeadline);
  }

  void addingAFolderSendsItsPathThenRefetches() {
    Rig rig;
    auto& [daemon, state, actions] = rig;
    actions.addChosenFolder(QUrl::fromLocalFile("/music/new sets"));
    // The add, then a refetch of the folder list, then a status refresh, in that order.
    QTRY_COMPARE_WITH_TIMEOUT(daemon.commands(), (QStringList{"watch_path_add", "watch_path_list", "status"}), kDeadline);
    // front() is the add because the Rig cleared earlier requests. The local path is sent as is,
    // with its space, not percent-encoded.
    QCOMPARE(daemon.requests().front().value("path").toString(), "/music/new sets");
  }

  void aNonLocalOrCancelledChoiceSendsNothing() {
    Rig rig;
    auto& [daemon, state, actions] = rig;
    // A non-file URL and an empty URL (a cancelled dialog) are both ignored.
    actions.addChosenFolder(QUrl("https://example.invalid/sets"));
    actions.addChosenFolder(QUrl());
    // 150 ms lets any asynchronous send arrive before the empty list is checked.
    QTest::qWait(150);
    QCOMPARE(daemon.commands(), QStringList());
  }

  // The folder picker shows one folder and its subfolders; the shown folder is
  // the one chosen, with or without subfolders.
  void folderBrowserGoesInAndUp() {
    // Two albums whose names differ in case, a hidden folder, a nested Takes folder and, below, a
    // plain file beside them.
    QTemporaryDir tree;
    for (const char* folder : {"Sets/b album", "Sets/A album", "Sets/.hidden", "Sets/b album/Takes"})
      QVERIFY(QDir(tree.path()).mkpath(folder));
    QFile file(tree.path() + "/Sets/song.als");
    // Opening for writing creates the empty file.
    QVERIFY(file.open(QIODevice::WriteOnly));
    FolderBrowser browser;
    QSignalSpy changed(&browser, &FolderBrowser::folderChanged);
    // The trailing slash is dropped from path().
    browser.setFolder(QUrl::fromLocalFile(tree.path() + "/Sets/"));
    QCOMPARE(browser.path(), tree.path() + "/Sets");
    // Subfolders are listed case-insensitively sorted ("A album" before "b album"), without the
    // hidden folder or the file.
    QCOMPARE(browser.subfolders(), (QStringList{"A album", "b album"}));
    struct Step {
      const char* what;
      std::function<void()> act;
      QString path;  // under the tree
      QStringList subfolders;
    };
    // Each step acts and then names the path (relative to the tree) and subfolders it must leave.
    // Refused steps expect the folder unchanged.
    const Step steps[] = {
        {"into one without subfolders", [&] { browser.enter("A album"); }, "/Sets/A album", {}},
        {"up", [&] { browser.up(); }, "/Sets", {"A album", "b album"}},
        {"a name not listed", [&] { browser.enter("../.."); }, "/Sets", {"A album", "b album"}},
        {"a hidden one", [&] { browser.enter(".hidden"); }, "/Sets", {"A album", "b album"}},
        {"a file", [&] { browser.enter("song.als"); }, "/Sets", {"A album", "b album"}},
        {"not a folder", [&] { browser.setFolder(QUrl::fromLocalFile(tree.path() + "/Sets/song.als")); }, "/Sets",
         {"A album", "b album"}},
        {"not local", [&] { browser.setFolder(QUrl("https://example.invalid/x")); }, "/Sets", {"A album", "b album"}},
        {"into one with a subfolder", [&] { browser.enter("b album"); }, "/Sets/b album", {"Takes"}},
    };
    for (const Step& step : steps) {
      step.act();
      QVERIFY2(browser.path() == tree.path() + step.path, step.what);
      QVERIFY2(browser.subfolders() == step.subfolders, step.what);
      QCOMPARE(browser.folder(), QUrl::fromLocalFile(tree.path() + step.path));
    }
    // The spy also caught the initial setFolder, so four means that move plus the three steps into
    // A album, up and into b album.
    QCOMPARE(changed.count(), qsizetype(4));  // only the steps that moved
    // At the filesystem root canGoUp is false and up leaves the path at "/".
    browser.setFolder(QUrl::fromLocalFile("/"));
    QVERIFY(!browser.canGoUp());
    browser.up();
    QCOMPARE(browser.path(), "/");
  }

  void removingAFolderRefetchesOnlyTheWatchPaths() {
    Rig rig;
    auto& [daemon, state, actions] = rig;
    actions.removeWatchPath("/home/al/Music");
    // Removing refetches the list but must not trigger a status refresh.
    QTRY_COMPARE_WITH_TIMEOUT(daemon.commands(), (QStringList{"watch_path_remove", "watch_path_list"}), kDeadline);
    QCOMPARE(daemon.requests().front().value("path").toString(), "/home/al/Music");
    // 150 ms gives a late status request time to appear before asserting there is none.
    QTest::qWait(150);
    QVERIFY(!daemon.commands().contains("status"));
  }

  void rescanHoldsScanningUntilItsRefreshEnds() {
    Rig rig;
    auto& [daemon, state, actions] = rig;
    // hold keeps the rescan reply back until release, so the scanning flag can be seen while the
    // request is pending.
    daemon.hold("rescan");
    actions.rescan();
    QTRY_VERIFY_WITH_TIMEOUT(state->isScanning(), kDeadline);
    daemon.release();
    QTRY_VERIFY_WITH_TIMEOUT(!state->isScanning(), kDeadline);
    // Scanning ended only after a status request sent later than the rescan, i.e. after the
    // refresh that follows it.
    QVERIFY(daemon.commands().lastIndexOf("status") > daemon.commands().indexOf("rescan"));
  }

  void aFailedInstallFlipsTheSwitchBack() {
    // The script makes launchd_install answer with an error.
    Rig rig([](FakeDaemon& d) { d.reply("launchd_install", R"({"type":"error","message":"no agent here"})"); });
    auto& [daemon, state, actions] = rig;
    QList<bool> seen;
    // Records launchdInstalled at every change, so both the optimistic flip and the rollback are
    // seen.
    connect(state.get(), &tarno::app::DaemonState::launchdInstalledChanged, [&] { seen << state->launchdInstalled(); });
    actions.setStartAtLogin(true);
    // Checked without waiting: the switch flips to true at once, before any reply.
    QCOMPARE(seen, QList<bool>{true});
    QTRY_COMPARE_WITH_TIMEOUT(seen, (QList<bool>{true, false}), kDeadline);
    // The daemon's message comes back prefixed with "Launchd install error: ".
    QCOMPARE(state->lastActionError().value_or(""), "Launchd install error: no agent here");
  }

  void settingsLoadFetchesPathsThenTheAgent() {
    Rig rig([](FakeDaemon& d) { d.reply("launchd_status", R"({"type":"launchd_info","installed":true})"); });
    auto& [daemon, state, actions] = rig;
    actions.loadSettings();
    QTRY_VERIFY_WITH_TIMEOUT(state->launchdInstalled(), kDeadline);
    // Watch paths are asked before the launchd status, and nothing else is sent.
    QCOMPARE(daemon.commands(), (QStringList{"watch_path_list", "launchd_status"}));
  }

  // The app asks for the watch folders at launch and the page asks when it is
  // shown; before the daemon is up both find nobody. The connection fills
  // them in; once the page is gone, only the folders are asked again.
  void settingsShownBeforeTheDaemonFillInOnConnecting() {
    FakeDaemon daemon;
    daemon.reply("watch_path_list", R"({"type":"watch_paths","paths":["/music/sets"]})");
    daemon.reply("launchd_status", R"({"type":"launchd_info","installed":true})");
    // idleState gives a state that has not connected yet.
    auto state = daemon.idleState();
    ShellActions actions;
    actions.setDaemonState(state.get());
    // runDetached starts the fetch without awaiting it, as the app does at launch.
    tarno::app::runDetached(state->fetchWatchPaths());
    actions.loadSettings();
    // After 100 ms neither request has filled anything, since no connection exists.
    QTest::qWait(100);
    QVERIFY(state->watchPaths().isEmpty());
    QVERIFY(!state->launchdInstalled());

    state->start();
    QTRY_COMPARE_WITH_TIMEOUT(state->watchPaths(), QStringList{"/music/sets"}, kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(state->launchdInstalled(), kDeadline);

    // cancelLoad withdraws the settings page's request, so only the watch folders are fetched on
    // the next connection.
    actions.cancelLoad();
    daemon.clear();
    state->retry();  // a connection anew
    // A new connection asks for status and then the watch folders.
    QTRY_COMPARE_WITH_TIMEOUT(daemon.commands(), (QStringList{"status", "watch_path_list"}), kDeadline);
    QTest::qWait(100);
    QVERIFY(!daemon.commands().contains("launchd_status"));
  }

  void initSendsTheDiscoveredPath() {
    Rig rig;
    auto& [daemon, state, actions] = rig;
    actions.initProject("/music/Found");
    // init for a discovered project is followed by a status refresh.
    QTRY_COMPARE_WITH_TIMEOUT(daemon.commands(), (QStringList{"init", "status"}), kDeadline);
    QCOMPARE(daemon.requests().front().value("path").toString(), "/music/Found");
  }

  void projectRenameTrimsAndSendsNothingEmpty() {
    Rig rig;
    auto& [daemon, state, actions] = rig;
    // A name of only whitespace returns false and sends nothing.
    QVERIFY(!actions.renameProject("Album", "  \n "));
    QVERIFY(actions.renameProject("Album", "  Second  Album \n"));
    QTRY_COMPARE_WITH_TIMEOUT(daemon.commands(false), QStringList{"project_rename"}, kDeadline);
    const QJsonObject sent = daemon.requests().front();
    QCOMPARE(sent.value("repo").toString(), "Album");
    // Whitespace is trimmed at both ends only; the double space inside the name is kept.
    QCOMPARE(sent.value("to").toString(), "Second  Album");
  }
};

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is defined in
// this .cpp.
QTEST_MAIN(ControllersTest)
#include "controllers_test.moc"
