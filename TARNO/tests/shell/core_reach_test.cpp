// Everything the views use of the app core, reached from QML against the
// shell's scripted daemon: the state's properties (read and, where views may,
// written), its operations by their own names, the client's send, merge
// pending and merge abort, the records as maps, songRoute values, relative
// times and the registered fonts.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <qcoro/qcoroqml.h>

#include "ableton_bridge.hpp"
#include "fake_daemon.hpp"
#include "shell_test_support.hpp"

using namespace tarno;
using namespace tarno::shell::test;

namespace {

// A Live that quits when asked and records what it opened.
class QuittingLive : public app::LivePlatform {
 public:
  // Whether the fake reports a running Live: askToQuit clears it, and openSet and openLive set it
  // again.
  bool running = true;
  // Every open in call order: the set's path for openSet, "(no document)" for openLive.
  QStringList opened;
  // One instance with handle 1 while running, none otherwise.
  std::vector<app::LiveInstance> runningLive() override {
    if (!running) return {};
    return {app::LiveInstance{.handle = 1, .application = {}, .name = {}, .titles = {}, .startedWith = {}, .openFiles = {}, .folder = {}}};
  }
  // Quitting succeeds at once, so hasEnded is true on the next poll.
  app::Result<void> askToQuit(const app::LiveInstance&) override {
    running = false;
    return {};
  }
  bool hasEnded(const app::LiveInstance&) override { return !running; }
  app::Result<void> openSet(const QString& file, const QString&) override {
    opened << file;
    running = true;
    return {};
  }
  app::Result<void> openLive(const QString&) override {
    opened << QStringLiteral("(no document)");
    running = true;
    return {};
  }
  // A real monotonic clock, with a 1 ms poll interval that keeps waits on the quit short.
  std::chrono::nanoseconds now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
  std::chrono::milliseconds pollInterval() override { return std::chrono::milliseconds(1); }
};

// A status payload with one project P at /music/P, on branch main, holding one song A.als.
const QByteArray kProject =
    R"([{"name":"P","path":"/music/P","current_branch":"main","head_commit":"c","head_message":"m",)"
    R"("is_dirty":false,"size_bytes":0,"file_states":[{"filename":"A.als","branch":"song/a/main"}]}])";

}  // namespace

class CoreReachTest : public QObject {
  Q_OBJECT

  FakeDaemon daemon_;
  // Passed to state_ through its options, so Ableton actions from QML reach this fake.
  QuittingLive live_;
  // Serves as the home and application folder of both states; the socket of offline_ is a path
  // inside it.
  QTemporaryDir home_{QStringLiteral("/tmp/cr-XXXXXX")};
  std::unique_ptr<app::DaemonState> state_;
  // Its client points at none.sock, which nothing creates, so it never connects.
  std::unique_ptr<app::DaemonState> offline_;
  std::unique_ptr<QQmlEngine> engine_;
  // The QML object whose context and scope every expression runs in.
  std::unique_ptr<QObject> probe_;
  // Collected by evaluate, so a failure is reported by cleanup with the failing JavaScript text.
  QStringList errors_;  // expressions that failed to evaluate

  // The probe is both the context and the scope, so its properties (done, result, nav, route,
  // settle) resolve by bare name. An error is recorded, not raised, and the possibly invalid value
  // is still returned.
  QVariant evaluate(const QString& js) {
    QQmlExpression expression(qmlContext(probe_.get()), probe_.get(), js);
    QVariant value = expression.evaluate();
    if (expression.hasError()) errors_ << js + QStringLiteral(": ") + expression.error().toString();
    return value;
  }
  // Wraps the expression in JSON.stringify so that arrays and objects compare as strings.
  QString json(const QString& js) { return evaluate(QStringLiteral("JSON.stringify(%1)").arg(js)).toString(); }
  // Starts `call`, a task, and waits for what it resolved to, as JSON.
  QString settled(const QString& call) {
    // settle resets done before attaching its then. A leftover done = true from the previous call
    // therefore cannot end the wait early.
    evaluate(QStringLiteral("settle(%1)").arg(call));
    // Gives "(pending)" after 10 s, so a task that never resolves fails the comparison with a
    // readable value.
    if (!QTest::qWaitFor([&] { return evaluate("done").toBool(); }, 10000)) return QStringLiteral("(pending)");
    return evaluate("result").toString();
  }
  // Scans the requests newest first and returns an empty object if the command was never sent.
  QJsonObject lastRequest(const QString& cmd) {
    const auto requests = daemon_.requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
      if (it->value("cmd").toString() == cmd) return *it;
    return {};
  }

 private slots:
  // Runs once before all slots: scripts every reply, then builds both states and the QML probe.
  // QCoro::Qml::registerTypes lets QML call then() on the tasks that operations return.
  void initTestCase() {
    QCoro::Qml::registerTypes();
    daemon_.setStatus(kProject, R"([{"path":"/music/New","name":"New","als_files":["x.als"]}])");
    daemon_.reply("watch_path_list", R"({"type":"watch_paths","paths":["/music"]})");
    daemon_.reply("launchd_status", R"({"type":"launchd_info","installed":true})");
    daemon_.reply("variation_list",
                  R"({"type":"branches","branches":[{"name":"main","is_current":true,"head_commit":"c1"}]})");
    daemon_.reply("song_version_list", R"({"type":"tags","tags":[{"name":"v1","commit":"c1"}]})");
    daemon_.reply("song_graph",
                  R"({"type":"song_graph","nodes":[{"id":"c1","short":"c1","message":"m","timestamp":5,"parents":[],"lane":0,"variation":"main","is_merge":false,"is_tip":true}],"lanes":["main"],"current":"main"})");
    daemon_.reply("diff_track", R"({"type":"diff_result","summaries":[{"kind":"add","text":"Track added"}]})");
    daemon_.reply("version_list",
                  R"({"type":"versions","versions":[{"name":"Album 1","created":"2026-01-01","songs":[{"file":"A.als","variation":"main","commit":"c1"}]}]})");
    daemon_.reply("merge_plan",
                  R"({"type":"merge_plan_result","changes":[],"picks":[],"fallbacks":[],"clean":true})");
    daemon_.reply("merge_pending",
                  R"({"type":"merge_pending_state","from":"x","into":"main","conflicts":[{"id":"k","track_id":"t"}]})");
    // An error reply, so both abort rows below can check how a refusal resolves.
    daemon_.reply("merge_abort", R"({"type":"error","message":"No merge in progress"})");
    daemon_.reply("project_rename", R"({"type":"project_renamed","name":"Q"})");
    daemon_.reply("song_rename", R"({"type":"song_renamed","from":"A.als","to":"B.als"})");

    // A 1 ms renameSettle keeps rename waits short, and the empty terminateApplication keeps quit
    // from ending the test process.
    app::DaemonStateOptions options{.renameSettle = std::chrono::milliseconds(1),
                                    .home = home_.path(),
                                    .applicationDir = home_.path(),
                                    .terminateApplication = [] {},
                                    .live = &live_};
    state_ = std::make_unique<app::DaemonState>(options, std::make_unique<app::DaemonClient>(daemon_.socketPath()));
    // No live and no renameSettle given, so the defaults apply there.
    offline_ = std::make_unique<app::DaemonState>(
        app::DaemonStateOptions{.home = home_.path(), .applicationDir = home_.path(), .terminateApplication = [] {}},
        std::make_unique<app::DaemonClient>(home_.filePath("none.sock")));

    engine_ = makeEngine();
    engine_->rootContext()->setContextProperty("daemonState", state_.get());
    engine_->rootContext()->setContextProperty("offlineState", offline_.get());
    QQmlComponent component(engine_.get());
    component.setData(R"(import QtQml
import TARNO
QtObject {
  property bool done: false
  property string result: ""
  property Navigation nav: Navigation {}
  property songRoute route
  function settle(task) {
    done = false
    task.then(function(value) { result = value === undefined ? "undefined" : JSON.stringify(value); done = true })
  }
})", QUrl(QStringLiteral("qrc:/test/Probe.qml")));
    // The probe is owned here; on failure the component's error text is shown.
    probe_.reset(component.create());
    QVERIFY2(probe_, qPrintable(component.errorString()));
  }

  // Runs after each slot (and each data row), and std::exchange empties the list so the next one
  // starts clean.
  void cleanup() {
    const QStringList errors = std::exchange(errors_, {});
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
  }

  void lifecycleAndProperties() {
    // Before start the state is Disconnected.
    QCOMPARE(evaluate("daemonState.connectionState === DaemonState.Disconnected"), QVariant(true));
    // The enum values are ordered Connected, Connecting, Disconnected.
    QCOMPARE(evaluate("DaemonState.Connected < DaemonState.Connecting && DaemonState.Connecting < DaemonState.Disconnected"),
             QVariant(true));
    evaluate("daemonState.start()");
    QTRY_COMPARE_WITH_TIMEOUT(evaluate("daemonState.connectionState === DaemonState.Connected"), QVariant(true), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(json("daemonState.repos.map(function(r) { return r.name + ' ' + r.path + ' ' + r.fileStates[0].filename })"),
                              QString(R"(["P /music/P A.als"])"), 5000);
    QCOMPARE(json("daemonState.discoveredProjects"), QString(R"([{"alsFiles":["x.als"],"name":"New","path":"/music/New"}])"));
    QCOMPARE(json("[daemonState.isScanning, daemonState.abletonRelaunchInFlight, daemonState.lastError]"),
             QString(R"([false,false,""])"));
    QCOMPARE(evaluate("daemonState.repoPath('P')"), QVariant("/music/P"));
    // The lookup is by exact name: 'p' finds nothing and yields null.
    QVERIFY(evaluate("daemonState.repoPath('p') == null").toBool());

    // What views may write.
    evaluate("daemonState.launchdInstalled = true");
    QVERIFY(state_->launchdInstalled());
    state_->setLastActionError(QStringLiteral("Rescan error: busy"));
    QCOMPARE(evaluate("daemonState.lastActionError"), QVariant("Rescan error: busy"));
    // Writing the empty string clears the optional error.
    evaluate("daemonState.lastActionError = ''");
    QVERIFY(!state_->lastActionError());
    state_->setAbletonNotice(app::AbletonNotice{.repoName = "P", .repoPath = "/music/P", .file = "A.als"});
    QCOMPARE(json("daemonState.abletonNotice"), QString(R"({"file":"A.als","repoName":"P","repoPath":"/music/P"})"));
    evaluate("daemonState.abletonNotice = null");
    QVERIFY(!state_->abletonNotice());

    // retry reconnects; start while connected does nothing.
    evaluate("daemonState.retry()");
    QTRY_COMPARE_WITH_TIMEOUT(evaluate("daemonState.connectionState === DaemonState.Connected"), QVariant(true), 10000);
    evaluate("daemonState.start()");
    // A start while already connected leaves the state Connected.
    QCOMPARE(evaluate("daemonState.connectionState === DaemonState.Connected"), QVariant(true));
  }

  // Each row is a QML call and the JSON that settle records for its result; "undefined" means the
  // task resolved with no value. Property names come back in camelCase, e.g. head_commit as
  // headCommit.
  void operations_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("resolved");  // as JSON: absent fields are left out
    QTest::addColumn<QString>("sent");  // the last request of its command, or empty
    QTest::newRow("refreshAll") << "daemonState.refreshAll()" << "undefined" << R"({"cmd":"status"})";
    QTest::newRow("fetchWatchPaths") << "daemonState.fetchWatchPaths()" << "undefined" << R"({"cmd":"watch_path_list"})";
    QTest::newRow("fetchLaunchdStatus") << "daemonState.fetchLaunchdStatus()" << "undefined" << R"({"cmd":"launchd_status"})";
    // The request gains the project's path, /music/P, taken from status, though the call gave only
    // repo and file.
    QTest::newRow("perform") << "daemonState.perform({cmd: 'song_delete', repo: 'P', file: 'A.als'}, 'Delete song', false)"
                             << "true" << R"({"cmd":"song_delete","repo":"P","path":"/music/P","file":"A.als"})";
    QTest::newRow("tasks, the older name") << "daemonState.tasks.perform({cmd: 'rescan'}, 'Rescan', false)" << "true"
                                           << R"({"cmd":"rescan"})";
    QTest::newRow("setLaunchd") << "daemonState.setLaunchd(false)" << "undefined" << R"({"cmd":"launchd_uninstall"})";
    QTest::newRow("rescan") << "daemonState.rescan()" << "undefined" << R"({"cmd":"rescan"})";
    QTest::newRow("renameProject") << "daemonState.renameProject('P', 'Q')" << "true"
                                   << R"({"cmd":"project_rename","repo":"P","to":"Q"})";
    // Resolves with the filename from the reply's "to", "B.als", while the request carries the
    // bare "B".
    QTest::newRow("renameSong") << "daemonState.renameSong('P', 'A.als', 'B')" << R"("B.als")"
                                << R"({"cmd":"song_rename","repo":"P","file":"A.als","to":"B"})";
    QTest::newRow("fetchTrackDiff") << "daemonState.fetchTrackDiff('P', 'A.als', 'b', 'h')"
                                    << R"([{"kind":"add","text":"Track added"}])"
                                    << R"({"cmd":"diff_track","repo":"P","path":"/music/P","file":"A.als","base":"b","head":"h"})";
    QTest::newRow("fetchSongVersions") << "daemonState.fetchSongVersions('P', 'A.als')"
                                       << R"([{"commit":"c1","name":"v1"}])"
                                       << R"({"cmd":"song_version_list","repo":"P","path":"/music/P","file":"A.als"})";
    // The reply's nodes gain registration: false, and the request asks for n = 200 nodes.
    QTest::newRow("fetchSongGraph") << "daemonState.fetchSongGraph('P', 'A.als')"
                                    << R"({"current":"main","lanes":["main"],"nodes":[{"id":"c1","isMerge":false,"isTip":true,"lane":0,"message":"m","parents":[],"registration":false,"short":"c1","timestamp":5,"variation":"main"}]})"
                                    << R"({"cmd":"song_graph","repo":"P","path":"/music/P","file":"A.als","n":200})";
    QTest::newRow("restoreSongVersion") << "daemonState.restoreSongVersion('P', 'A.als', 'v1')" << "undefined"
                                        << R"({"cmd":"song_version_restore","repo":"P","path":"/music/P","name":"v1","file":"A.als"})";
    QTest::newRow("fetchAlbumVersions") << "daemonState.fetchAlbumVersions('P')"
                                        << R"([{"created":"2026-01-01","name":"Album 1","songs":[{"commit":"c1","file":"A.als","variation":"main"}]}])"
                                        << R"({"cmd":"version_list","repo":"P","path":"/music/P"})";
    QTest::newRow("fetchVariations") << "daemonState.fetchVariations('P', 'A.als')"
                                     << R"([{"headCommit":"c1","isCurrent":true,"name":"main"}])"
                                     << R"({"cmd":"variation_list","repo":"P","path":"/music/P","file":"A.als"})";
    QTest::newRow("fetchMergePlan") << "daemonState.fetchMergePlan('P', 'A.als', 'x', 'main')"
                                    << R"({"changes":[],"clean":true,"fallbacks":[],"picks":[]})"
                                    << R"({"cmd":"merge_plan","repo":"P","path":"/music/P","file":"A.als","from":"x","into":"main"})";
    // abortMerge resolves false on an error reply, while client.mergeAbort below resolves
    // {"failure": message}.
    QTest::newRow("abortMerge, refused") << "daemonState.abortMerge('P')" << "false" << R"({"cmd":"merge_abort","repo":"P"})";
    QTest::newRow("client.send") << "daemonState.client.send({cmd: 'variation_list', repo: 'P', file: 'A.als'})"
                                 << R"({"branches":[{"headCommit":"c1","isCurrent":true,"name":"main"}],"type":"branches"})"
                                 << R"({"cmd":"variation_list","repo":"P","file":"A.als"})";
    QTest::newRow("client.send, an error reply") << "daemonState.client.send({cmd: 'merge_abort', repo: 'P'})"
                                                 << R"({"message":"No merge in progress","type":"error"})"
                                                 << R"({"cmd":"merge_abort","repo":"P"})";
    QTest::newRow("client.mergePending") << "daemonState.client.mergePending('P')"
                                         << R"({"conflicts":[{"id":"k","trackId":"t"}],"from":"x","into":"main"})"
                                         << R"({"cmd":"merge_pending","repo":"P"})";
    QTest::newRow("client.mergeAbort, refused") << "daemonState.client.mergeAbort('P')"
                                                << R"({"failure":"No merge in progress"})"
                                                << R"({"cmd":"merge_abort","repo":"P"})";
    // Never connected: resolves with a failure and sends nothing, so sent is empty.
    QTest::newRow("client.send, not connected") << "offlineState.client.send({cmd: 'status'})"
                                                << R"({"failure":"Not connected to daemon"})" << "";
  }

  void operations() {
    QFETCH(QString, call);
    QFETCH(QString, resolved);
    QFETCH(QString, sent);
    // Cleared so lastRequest sees only this row's requests.
    daemon_.clear();
    QCOMPARE(settled(call), resolved);
    if (!sent.isEmpty()) {
      // Compared whole, so an extra or missing field in the request fails the row.
      const QJsonObject expected = QJsonDocument::fromJson(sent.toUtf8()).object();
      // A refresh that joins one already running returns before the queued pass has asked.
      QTRY_COMPARE_WITH_TIMEOUT(lastRequest(expected.value("cmd").toString()), expected, 5000);
    }
  }

  void abletonFromQml() {
    // An empty A.als in the temp home gives the relaunch a real file to open.
    QFile set(home_.filePath("A.als"));
    QVERIFY(set.open(QIODevice::WriteOnly));
    set.close();
    // Waits for status, since the notice takes its repoPath from project P there.
    QTRY_VERIFY_WITH_TIMEOUT(!state_->repos().empty(), 5000);
    evaluate("daemonState.noteAbletonIfRunning('P', 'A.als', true)");
    QCOMPARE(json("daemonState.abletonNotice"), QString(R"({"file":"A.als","repoName":"P","repoPath":"/music/P"})"));
    // Opening goes to the project's folder, which is the temp home here.
    state_->setAbletonNotice(app::AbletonNotice{.repoName = "P", .repoPath = home_.path(), .file = "A.als"});
    // Relaunching quits the fake Live and opens the notice's file, then clears the notice.
    QCOMPARE(settled("daemonState.relaunchAbleton()"), QString("undefined"));
    QCOMPARE(live_.opened, QStringList{home_.filePath("A.als")});
    QVERIFY(evaluate("daemonState.abletonNotice == null").toBool());
    // Without a document the fake records "(no document)", and the in-flight flag is false again
    // afterwards.
    QCOMPARE(settled("daemonState.relaunchAbletonApp()"), QString("undefined"));
    QCOMPARE(live_.opened.last(), "(no document)");
    QCOMPARE(evaluate("daemonState.abletonRelaunchInFlight"), QVariant(false));
  }

  void songRoutesAndUtilities() {
    // Routes are value types: equal when repo and filename match.
    QCOMPARE(json("[nav.route('P', 'A.als').repoName, nav.route('P', 'A.als').filename]"), QString(R"(["P","A.als"])"));
    QCOMPARE(evaluate("nav.route('P', 'A.als') == nav.route('P', 'A.als')"), QVariant(true));
    QCOMPARE(evaluate("nav.route('P', 'A.als') == nav.route('P', 'B.als')"), QVariant(false));
    QVERIFY(evaluate("nav.openSong === undefined").toBool());
    // daemonState is set on the navigation before openRoute is called.
    evaluate("route = nav.route('P', 'A.als'); nav.daemonState = daemonState; nav.openRoute(route)");
    QCOMPARE(evaluate("nav.openSong == route"), QVariant(true));
    QCOMPARE(evaluate("nav.openSong.filename"), QVariant("A.als"));

    // A timestamp 7200 s before now gives "2h ago"; a null timestamp gives null.
    QCOMPARE(evaluate("ShellTexts.relativeTimeString(Math.floor(Date.now() / 1000) - 7200)"), QVariant("2h ago"));
    QVERIFY(evaluate("ShellTexts.relativeTimeString(null) == null").toBool());
    // Both font families must be registered with the application.
    QCOMPARE(json("['Inter', 'IBM Plex Mono'].map(function(f) { return Qt.fontFamilies().indexOf(f) >= 0 })"),
             QString("[true,true]"));
  }

  // Slots run in declaration order, so this runs last: after shutdown the one daemon is no longer
  // asked anything. shutdown is the only command sent.
  void quitLast() {
    daemon_.clear();
    QCOMPARE(settled("daemonState.quit()"), QString("undefined"));
    QCOMPARE(daemon_.commands(), QStringList{"shutdown"});
  }
};

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is defined in
// this .cpp.
QTEST_MAIN(CoreReachTest)
#include "core_reach_test.moc"
