// A song's graph and latest save in the app's own window over a history the
// real daemon made: the set as it was when tracking began, saves on two
// variations, a song rename; what the graph draws and counts, where its lane
// names sit when it opens at its newest end, and the change lines of a save
// as the daemon words them. Saves screenshots to look at.

#include <QDir>
#include <QtTest>

#include "Controllers/shell_controllers.hpp"
#include "Controllers/song_page_controller.hpp"
#include "fixtures/set_builder.hpp"
#include "fixtures/triple_builder.hpp"
#include "real_daemon.hpp"
#include "shell_test_support.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;
using namespace tarno::app;
using tarno::app::testing::Home;
using tarno::app::testing::startTask;

namespace {

constexpr int kDeadline = 20000;

// A folder holding a set before it is tracked, turned into the project
// "Album" by init through the daemon, then saved on through the watcher.
struct HistoryRig {
  Home home;
  DaemonState state{tarno::app::testing::scaled(home)};
  tarno::testing::SetSpec spec;
  QString folder = home.home() + "/Album";
  QString file = "Song.als";

  explicit HistoryRig(tarno::testing::SetSpec first = tarno::testing::lean_set()) : spec(std::move(first)) {
    if (!tarno::app::testing::startAndSettle(state, 1, kDeadline)) qWarning("no project");
    QDir().mkpath(folder);
    spec.tempo = 100;
    write();
    const QJsonObject made = run(IPCCommand{.cmd = "init", .path = folder});
    if (made.value("type") != "ok") qWarning("init failed");
    state.refreshAll();
    if (!QTest::qWaitFor([&] { return !tip("main").isEmpty(); }, kDeadline)) qWarning("no song");
  }
  ~HistoryRig() { tarno::app::testing::stopDaemon(state); }

  void write() { tarno::testing::write_als((folder + "/" + file).toStdString(), spec); }
  QString tip(const QString& variation) {
    auto listed = startTask(state.fetchVariations("Album", file));
    (void)QTest::qWaitFor([&] { return listed->has_value(); }, kDeadline);
    for (const auto& v : listed->value_or(std::vector<BranchInfo>{}))
      if (v.name == variation) return v.headCommit;
    return {};
  }
  QJsonObject run(IPCCommand command) {
    auto reply = startTask(state.client().send(std::move(command)));
    (void)QTest::qWaitFor([&] { return reply->has_value(); }, kDeadline);
    if (!reply->has_value() || !**reply) return {{"type", "failed"}};
    if (auto* error = std::get_if<replies::Error>(&(**reply).value())) return {{"type", "error"}, {"message", error->message}};
    return {{"type", "ok"}};
  }
  // The set as `spec` holds it, saved on the variation the file holds.
  bool save(const QString& variation) {
    const QString before = tip(variation);
    write();
    return QTest::qWaitFor([&] { return tip(variation) != before; }, kDeadline);
  }
  // `count` saves of the variation the file holds, each a tempo change.
  bool saves(const QString& variation, int count) {
    for (int i = 0; i < count; ++i) {
      spec.tempo += 1;
      if (!save(variation)) return false;
    }
    return true;
  }
  bool switchTo(const QString& variation) {
    const bool ok = run(IPCCommand{.cmd = "checkout_track", .repo = "Album", .branch = variation, .file = file})
                        .value("type") == "ok";
    QTest::qWait(400);  // past the switch's own write
    return ok;
  }
  SongGraph graph() {
    auto fetched = startTask(state.fetchSongGraph("Album", file));
    (void)QTest::qWaitFor([&] { return fetched->has_value(); }, kDeadline);
    return fetched->value_or(SongGraph{});
  }
};

QString textOf(QQuickItem* item) { return item ? item->property("text").toString() : QStringLiteral("<missing>"); }

Navigation* navigationOf(const QmlWindow& w) { return w.root->property("navigation").value<Navigation*>(); }

}  // namespace

class GraphHistoryTest : public QObject {
  Q_OBJECT

 private slots:
  void aRealHistoryInTheWindow() {
    HistoryRig rig;
    QVERIFY(rig.saves("main", 14));
    QVERIFY(rig.run(IPCCommand{.cmd = "branch_track", .repo = "Album", .name = "idea", .file = "Song.als"})
                .value("type") == "ok");
    QVERIFY(rig.switchTo("idea"));
    QVERIFY(rig.saves("idea", 4));
    QVERIFY(rig.switchTo("main"));
    QVERIFY(rig.saves("main", 12));

    // Where tracking began is the song's first state; the saves both
    // variations share stay on main whichever the file holds.
    SongGraph before = rig.graph();
    QCOMPARE(before.total, std::optional<qint64>(1 + 14 + 4 + 12));
    // That state is no save.
    QCOMPARE(before.saves, std::optional<qint64>(14 + 4 + 12));
    QVERIFY(before.nodes.front().registration);
    QVERIFY(std::none_of(before.nodes.begin() + 1, before.nodes.end(),
                         [](const SongGraphNode& node) { return node.registration; }));
    QVERIFY(rig.switchTo("idea"));
    SongGraph onIdea = rig.graph();
    QCOMPARE(onIdea.current, "idea");
    const qsizetype mainLane = onIdea.lanes.indexOf("main");
    QCOMPARE(onIdea.total, before.total);
    for (const SongGraphNode& node : onIdea.nodes) {
      const auto was = std::find_if(before.nodes.begin(), before.nodes.end(),
                                    [&](const SongGraphNode& n) { return n.id == node.id; });
      if (was == before.nodes.end()) continue;
      QCOMPARE(onIdea.lanes[node.lane], before.lanes[was->lane]);  // the same lane by name
    }
    QVERIFY(std::any_of(onIdea.nodes.begin(), onIdea.nodes.end(),
                        [&](const SongGraphNode& n) { return n.lane == mainLane; }));

    // A rename commits once per variation: no saves, and no "saved" time.
    const auto songOf = [&]() -> std::optional<FileState> {
      for (const RepoViewModel& repo : rig.state.repos())
        if (repo.name == "Album")
          for (const FileState& song : repo.fileStates)
            if (song.filename == rig.file) return song;
      return std::nullopt;
    };
    QVERIFY(rig.switchTo("main"));
    rig.state.refreshAll();
    QTRY_VERIFY_WITH_TIMEOUT(songOf() && songOf()->branch.endsWith("/main") && songOf()->lastSaved, kDeadline);
    const qint64 savedAt = *songOf()->lastSaved;
    QTest::qWait(1100);  // a rename a second later would show its own time
    QVERIFY(rig.run(IPCCommand{.cmd = "song_rename", .repo = "Album", .file = "Song.als", .to = "Night Drive"})
                .value("type") == "ok");
    rig.file = "Night Drive.als";
    rig.state.refreshAll();
    QTRY_VERIFY_WITH_TIMEOUT(songOf() && songOf()->lastSaved, kDeadline);
    QCOMPARE(*songOf()->lastSaved, savedAt);  // the rename's own time would be later
    SongGraph renamed = rig.graph();
    QCOMPARE(renamed.total, before.total);

    // The page at the window's own size, the graph at its newest end.
    QmlWindow w = showPanelWindow(&rig.state);
    navigationOf(w)->openSongPage("Album", rig.file);
    QQuickItem* view = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((view = findByName(w.root, "songPage")) &&
                                 view->property("controller").value<SongPageController*>()->hasGraph(),
                             kDeadline);
    QVERIFY(panelFitsWindow(w));
    QQuickItem* graphHost = findByName(w.root, "graphHost");
    QQuickItem* scroll = findByName(w.root, "songPageScroll");
    QQuickItem* flick = scroll->property("contentItem").value<QQuickItem*>();
    flick->setProperty("contentY", graphHost->mapToItem(flick->property("contentItem").value<QQuickItem*>(), {0, 0}).y() - 120);
    QCOMPARE(textOf(findByName(findByName(w.root, "graphLabel"), "trailing")),
             QStringLiteral("30 saves \u00b7 2 variations"));
    QQuickItem* scroller = findByName(w.root, "graphScroller");
    QTRY_VERIFY_WITH_TIMEOUT(scroller->property("contentX").toDouble() > 0, kDeadline);
    // Both lanes are in sight at the newest end, and each is named there.
    for (const char* lane : {"laneLabel:0", "laneLabel:1"}) {
      QQuickItem* label = findByName(w.root, lane);
      QVERIFY2(label, lane);
      const QRectF at = label->mapRectToItem(scroller, QRectF(0, 0, label->implicitWidth(), label->height()));
      QVERIFY2(at.left() >= 0 && at.left() < scroller->width(), qPrintable(QString("%1 at %2").arg(lane).arg(at.left())));
    }
    saveShot(w.grab(), "graph-history-newest-end");
    scroller->setProperty("contentX", 0);
    QTest::qWait(100);
    saveShot(w.grab(), "graph-history-oldest-end");
  }

  // A send, a device on a track and one on the main track, changed in one
  // save: each line names its track before its values, and at the window's
  // width none is cut short of them.
  void theLatestSaveLinesNameTheirTracksWhole() {
    tarno::testing::SetSpec first = tarno::testing::full_set();
    first.tracks[0].name = "1-Bass Growl";
    first.tracks[4].name = "A-Gated Verb Send";
    HistoryRig rig(first);
    rig.spec.tracks[0].sends[0].volume = 0.5;
    rig.spec.tracks[0].devices[0].params[0].value = 0.25;
    rig.spec.master.devices[0].params[0].value = 0.7;
    QVERIFY(rig.save("main"));

    QmlWindow w = showPanelWindow(&rig.state);
    navigationOf(w)->openSongPage("Album", rig.file);
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "deltaLine:2"), kDeadline);
    QVERIFY(panelFitsWindow(w));
    QStringList shown;
    for (int i = 0; QQuickItem* line = findByName(w.root, QStringLiteral("deltaLine:%1").arg(i)); ++i) {
      QQuickItem* text = findByName(line, "text");
      shown << textOf(text);
      QVERIFY2(!text->property("truncated").toBool(), qPrintable(textOf(text)));
    }
    QVERIFY2(shown.size() == 3, qPrintable(shown.join(" | ")));
    for (const char* place : {"on \"1-Bass Growl\"", "\"1-Bass Growl\" — Send A", "on the main track"})
      QVERIFY2(std::any_of(shown.begin(), shown.end(), [&](const QString& t) { return t.contains(place); }),
               qPrintable(QString::fromUtf8(place) + " in " + shown.join(" | ")));
    saveShot(w.grab(), "window-latest-save-lines");
  }
};

QTEST_MAIN(GraphHistoryTest)
#include "graph_history_test.moc"
