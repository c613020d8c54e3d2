// The merge panel's flow against the real tarno-daemon: a song with the
// variations "main" (on disk) and "alt", saved through the watcher from sets
// of the daemon's fixture builder; clean merges, whole-file conflicts and
// their resolution.

#include <QtTest>

#include "Models/song_branch.hpp"
#include "Controllers/merge_panel_controller.hpp"
#include "fixtures/support.hpp"
#include "fixtures/triple_builder.hpp"
#include "parsers/ableton.hpp"
#include "real_daemon.hpp"
#include "running_lives.hpp"
#include "songs.hpp"

using namespace tarno::shell;
using namespace tarno::app;
using tarno::app::testing::Home;
using tarno::app::testing::startTask;
using tarno::testing::SetSpec;

namespace {

constexpr int kDeadline = 20000;

SetSpec songWith(double bassVolume, const char* keysName = "Keys", double tempo = 124) {
  SetSpec spec = tarno::testing::lean_set();
  spec.tracks[0].volume = bassVolume;
  spec.tracks[1].name = keysName;
  spec.tempo = tempo;
  return spec;
}

DaemonStateOptions withLive(DaemonStateOptions options, LivePlatform* live) {
  options.live = live;
  return options;
}

// Project "Proj" with a song (Song.als unless named) on "main" and a variation
// "alt" branched from the first save; the state connected to the daemon it
// started, beside a running Live.
struct SongRig {
  Home home;
  tarno::shell::test::RunningLives live;
  DaemonState state{withLive(tarno::app::testing::scaled(home), &live)};
  SongPageController host;  // the song page, which owns the flag
  QString song;

  explicit SongRig(QString songFile = "Song.als") : song(std::move(songFile)) {
    if (!tarno::app::testing::startAndSettle(state, 1, kDeadline)) qWarning("no project");
    write(songWith(0.85));
    if (!QTest::qWaitFor([&] { return !variations().empty(); }, kDeadline)) qWarning("no song");
    run(IPCCommand{.cmd = "branch_track", .repo = "Proj", .name = "alt", .file = song});
    run(IPCCommand{.cmd = "checkout_track", .repo = "Proj", .branch = "main", .file = song});
  }
  ~SongRig() { tarno::app::testing::stopDaemon(state); }

  void write(const SetSpec& spec) {
    tarno::testing::write_file((home.project() + "/" + song).toStdString(),
                               tarno::testing::gzip_text(tarno::testing::lean_set_xml(spec)));
  }
  std::vector<BranchInfo> variations() {
    auto listed = startTask(state.fetchVariations("Proj", song));
    (void)QTest::qWaitFor([&] { return listed->has_value(); }, kDeadline);
    return listed->value_or(std::vector<BranchInfo>{});
  }
  QString tip(const QString& variation) {
    for (const auto& v : variations())
      if (v.name == variation) return v.headCommit;
    return {};
  }
  QJsonObject run(IPCCommand command) {
    auto reply = startTask(state.client().send(std::move(command)));
    (void)QTest::qWaitFor([&] { return reply->has_value(); }, kDeadline);
    if (!reply->has_value() || !**reply) return {{"type", "failed"}};
    if (auto* error = std::get_if<replies::Error>(&(**reply).value())) return {{"type", "error"}, {"message", error->message}};
    if (auto* merged = std::get_if<MergeResult>(&(**reply).value())) {
      QStringList tracks;
      for (const auto& c : merged->conflicts) tracks << c.id + ":" + c.trackId;
      return {{"type", "merge_result"}, {"conflicts", tracks.join(", ")}};
    }
    return {{"type", "ok"}};
  }
  // A save of `variation` as Live would leave it: switched to, saved, switched back.
  bool saveOn(const QString& variation, const SetSpec& spec) {
    const QString before = tip(variation);
    if (variation != "main") run(IPCCommand{.cmd = "checkout_track", .repo = "Proj", .branch = variation, .file = song});
    QTest::qWait(400);  // past the checkout's own write
    write(spec);
    const bool saved = QTest::qWaitFor([&] { return tip(variation) != before; }, kDeadline);
    if (variation != "main") run(IPCCommand{.cmd = "checkout_track", .repo = "Proj", .branch = "main", .file = song});
    return saved;
  }
  tarno::models::ProjectAst onDisk() {
    auto set = tarno::parsers::ableton::parse((home.project() + "/" + song).toStdString());
    return set ? *set : tarno::models::ProjectAst{};
  }
  std::unique_ptr<MergePanelController> openPanel() {
    auto panel = std::make_unique<MergePanelController>();
    panel->setDaemonState(&state);
    panel->setRepoName("Proj");
    panel->setSong(song);
    panel->setSongPage(&host);
    panel->load();
    (void)QTest::qWaitFor([&] { return !panel->variations().empty(); }, kDeadline);
    // The open-merge query follows the variations: a test that expects an
    // open merge waits for the panel to show it.
    QTest::qWait(300);
    return panel;
  }
  // A request from another client of the same daemon: the app hears of it
  // only through the daemon's events.
  QJsonObject runElsewhere(IPCCommand command) {
    DaemonClient other(home.home() + "/.tarno/daemon.sock");
    auto connected = startTask(other.connectToDaemon());
    (void)QTest::qWaitFor([&] { return connected->has_value(); }, kDeadline);
    auto reply = startTask(other.send(std::move(command)));
    (void)QTest::qWaitFor([&] { return reply->has_value(); }, kDeadline);
    if (!reply->has_value() || !**reply) return {{"type", "failed"}};
    if (auto* error = std::get_if<replies::Error>(&(**reply).value())) return {{"type", "error"}, {"message", error->message}};
    return {{"type", "ok"}};
  }
  // Both variations changed the bass volume: a whole-file merge leaves the
  // song's conflicts open in the daemon.
  void openWholeFileConflicts(double fromBass, double intoBass) {
    QVERIFY(saveOn("alt", songWith(fromBass, "Keys A")));
    QVERIFY(saveOn("main", songWith(intoBass, "Keys B")));
    const QJsonObject merged =
        run(IPCCommand{.cmd = "merge", .repo = "Proj", .file = song, .from = "alt", .into = "main"});
    QCOMPARE(merged.value("type").toString(), "merge_result");
    QVERIFY2(merged.value("conflicts").toString().startsWith(song + ":10"), qPrintable(merged.value("conflicts").toString()));
  }
};

}  // namespace

class MergeFlowTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanSemanticMergeThenNamedVersion() {
    SongRig rig;
    SetSpec alt = songWith(0.85);
    alt.tracks[2].muted = true;
    QVERIFY(rig.saveOn("alt", alt));
    QVERIFY(rig.saveOn("main", songWith(0.5, "Keys", 130)));

    auto panel = rig.openPanel();
    QCOMPARE(panel->currentVariation(), "main");
    QCOMPARE(panel->selectedFrom(), "alt");
    QCOMPARE(panel->stateName(), "idle");
    int merged = 0;
    connect(panel.get(), &MergePanelController::merged, [&] { ++merged; });
    rig.state.setLastActionError(QString("Earlier error"));
    panel->runMerge();
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "summary", kDeadline);
    QVERIFY(panel->plan() && panel->plan()->clean);
    QCOMPARE(panel->mergedCountText(), "1 file merged");
    QCOMPARE(panel->savedOntoText(), "saved onto main");
    QCOMPARE(merged, 1);
    QVERIFY(!rig.state.lastActionError());
    QVERIFY(!rig.host.mergeApplyInFlight());
    const auto disk = rig.onDisk();
    QCOMPARE(disk.tempo, 130.0);
    QVERIFY(disk.tracks.at(2).muted);

    panel->setMergeVersionName("  after-merge ");
    panel->nameMergeVersion();
    QTRY_VERIFY_WITH_TIMEOUT(panel->mergeVersionNamed(), kDeadline);
    QCOMPARE(merged, 2);
    auto versions = startTask(rig.state.fetchSongVersions("Proj", "Song.als"));
    QTRY_VERIFY_WITH_TIMEOUT(versions->has_value(), kDeadline);
    QCOMPARE((*versions)->size(), size_t(1));
    QCOMPARE((*versions)->front().name, "after-merge");

    // The same merge again: "main" already holds all of "alt". The panel says
    // so, offers no version name and leaves Live and the page alone.
    const QString tip = rig.tip("main");
    rig.state.setAbletonNotice(std::nullopt);
    panel->resetToIdle();
    panel->runMerge();
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "summary", kDeadline);
    QVERIFY(panel->mergedNothing());
    QCOMPARE(panel->mergedCountText(), "nothing to merge");
    QCOMPARE(panel->savedOntoText(), "main already has everything from alt");
    QCOMPARE(merged, 2);
    QCOMPARE(rig.tip("main"), tip);
    QVERIFY(!rig.state.abletonNotice());
    panel->setMergeVersionName("again");
    panel->nameMergeVersion();
    QTest::qWait(200);
    QVERIFY(!panel->mergeVersionNamed());
  }

  void planWithAPickAndAFallback() {
    SongRig rig;
    SetSpec alt = songWith(0.25);
    alt.tracks[0].envelopes[0].points = {{0, 0.25}, {8, 0.75}};
    QVERIFY(rig.saveOn("alt", alt));
    QVERIFY(rig.saveOn("main", songWith(0.5)));

    auto panel = rig.openPanel();
    panel->runMerge();
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "review", kDeadline);
    const MergePlanResult plan = *panel->plan();
    QCOMPARE(plan.picks.size(), size_t(1));
    QCOMPARE(plan.fallbacks.size(), size_t(1));
    const QString pick = plan.picks[0].keyId;
    const QString fallback = plan.fallbacks[0].keyId;

    // Apply waits for the pick's side.
    panel->applyReview();
    QCOMPARE(panel->stateName(), "review");

    // Automation taken from "alt" only merges whole-file.
    panel->review()->choosePick(pick, "from");
    panel->review()->chooseFallback(fallback, "from");
    int merged = 0;
    connect(panel.get(), &MergePanelController::merged, [&] { ++merged; });
    panel->applyReview();
    QCOMPARE(panel->stateName(), "merging");
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "result", kDeadline);
    // The reason names what was taken, as the review showed it.
    const QString reason = panel->explanationText();
    QVERIFY2(reason.startsWith(QStringLiteral("you took “Automation changed: \"Bass\"")) &&
                 reason.endsWith(QStringLiteral("” from 'alt' — that region only merges whole-file")),
             qPrintable(reason));
    QCOMPARE(merged, 0);
    panel->abortMerge();
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "idle", kDeadline);

    // Again, the fallback left on "into": a clean splice with the picked volume.
    panel->runMerge();
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "review", kDeadline);
    QCOMPARE(panel->review()->fallbackChoice(fallback), "into");
    QCOMPARE(panel->review()->pickChoice(pick), "");
    panel->review()->choosePick(pick, "from");
    panel->applyReview();
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "summary", kDeadline);
    QCOMPARE(merged, 1);
    QCOMPARE(rig.onDisk().tracks.at(0).volume, 0.25);
  }

  // The daemon refuses the answers and writes nothing (here: the song was
  // saved while the review was open): the review stays, every answer kept,
  // with the daemon's words on why.
  void aRefusedApplyKeepsTheReviewAndItsAnswers() {
    SongRig rig;
    QVERIFY(rig.saveOn("alt", songWith(0.25)));
    QVERIFY(rig.saveOn("main", songWith(0.5)));
    auto panel = rig.openPanel();
    panel->runMerge();
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "review", kDeadline);
    QCOMPARE(panel->plan()->picks.size(), size_t(1));
    const QString pick = panel->plan()->picks[0].keyId;
    panel->review()->choosePick(pick, "from");

    QVERIFY(rig.saveOn("main", songWith(0.4)));
    int merged = 0;
    connect(panel.get(), &MergePanelController::merged, [&] { ++merged; });
    panel->applyReview();
    QTRY_VERIFY_WITH_TIMEOUT(!panel->review()->refusal().isEmpty(), kDeadline);
    QCOMPARE(panel->stateName(), "review");
    QVERIFY2(panel->review()->refusal().contains("changed while the merge review was open"),
             qPrintable(panel->review()->refusal()));
    QCOMPARE(panel->review()->pickChoice(pick), "from");
    QVERIFY(panel->review()->isApplyEnabled());
    QVERIFY(!rig.host.mergeApplyInFlight());
    QCOMPARE(merged, 0);
    QCOMPARE(rig.onDisk().tracks.at(0).volume, 0.4);
  }

  // The app finds a song's branches by the prefix the daemon writes, whatever
  // the file name makes of it.
  void songBranchPrefixIsTheDaemons() {
    const char* names[] = {"Song.als", "Move (the version we played).als", "Drums, Bass, Keys.als",
                           "  tabs\tand  spaces .als", "what?*:[x]^~.als", "a..b@{c}.als",
                           "Été à Paris.als", ".hidden.als", "~", "***", "@"};
    for (const char* name : names) {
      const QString file = QString::fromUtf8(name);
      QCOMPARE(tarno::app::songBranchPrefix(file), QString::fromStdString(tarno::songs::song_prefix(name)));
    }
    QCOMPARE(tarno::app::variationOfBranch("song/Move-(the-version-we-played).als/returns idea",
                                           "Move (the version we played).als"),
             "returns idea");
    QCOMPARE(tarno::app::variationOfBranch("song/Other.als/alt", "Song.als"), "song/Other.als/alt");
  }

  // An open merge of a song whose name the daemon rewrites for its branches
  // shows, and sends back, the variation's short name.
  void openMergeOfARewrittenSongNameShowsShortNames() {
    SongRig rig("Move (the version we played).als");
    rig.openWholeFileConflicts(0.25, 0.5);
    auto panel = rig.openPanel();
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "result", kDeadline);
    QCOMPARE(panel->selectedFrom(), "alt");
    const QVariantList rows = panel->conflictRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].toMap().value("branches").toString(), "keep main · take alt");
    panel->resetToIdle();
    QCOMPARE(panel->fromOptions().size(), 1);
    QCOMPARE(panel->fromOptions()[0].toMap().value("label").toString(), "alt");
  }

  // A switch made while the panel is open (here by another client) moves the
  // panel onto the variation the file holds: it merges into that one and
  // rewrites the file; a switch after the merge drops the summary, whose
  // version name would tag the other variation.
  void switchWhileOpenMergesIntoTheVariationOnDisk() {
    SongRig rig;
    SetSpec alt = songWith(0.85);
    alt.tracks[2].muted = true;
    QVERIFY(rig.saveOn("alt", alt));
    QVERIFY(rig.saveOn("main", songWith(0.5, "Keys", 130)));
    auto panel = rig.openPanel();
    QCOMPARE(panel->headerText(), "MERGE INTO MAIN");
    QCOMPARE(panel->selectedFrom(), "alt");

    QCOMPARE(rig.runElsewhere(IPCCommand{.cmd = "checkout_track", .repo = "Proj", .branch = "alt", .file = rig.song})
                 .value("type").toString(), "ok");
    QTRY_COMPARE_WITH_TIMEOUT(panel->headerText(), "MERGE INTO ALT", kDeadline);
    QTRY_COMPARE_WITH_TIMEOUT(panel->selectedFrom(), "main", kDeadline);
    QCOMPARE(panel->stateName(), "idle");
    const QString mainTip = rig.tip("main");
    panel->runMerge();
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "summary", kDeadline);
    QCOMPARE(panel->savedOntoText(), "saved onto alt");
    QCOMPARE(rig.tip("main"), mainTip);
    QCOMPARE(rig.onDisk().tempo, 130.0);  // alt on disk, with main's tempo merged in

    QCOMPARE(rig.runElsewhere(IPCCommand{.cmd = "checkout_track", .repo = "Proj", .branch = "main", .file = rig.song})
                 .value("type").toString(), "ok");
    QTRY_COMPARE_WITH_TIMEOUT(panel->headerText(), "MERGE INTO MAIN", kDeadline);
    QCOMPARE(panel->stateName(), "idle");
    panel->setMergeVersionName("wrong one");
    panel->nameMergeVersion();
    QTest::qWait(300);
    auto versions = startTask(rig.state.fetchSongVersions("Proj", rig.song));
    QTRY_VERIFY_WITH_TIMEOUT(versions->has_value(), kDeadline);
    QVERIFY((*versions)->empty());
  }

  // "Keep" leaves the song's bytes as Live loaded them: no notice. "Take"
  // writes the other side: Live has the old version.
  void aResolutionRaisesTheNoticeOnlyWhenTheSongChanged_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("changed");
    QTest::newRow("Keep") << "TakeRight" << false;
    QTest::newRow("Take") << "TakeLeft" << true;
  }
  void aResolutionRaisesTheNoticeOnlyWhenTheSongChanged() {
    QFETCH(QString, choice);
    QFETCH(bool, changed);
    SongRig rig;
    rig.openWholeFileConflicts(0.25, 0.5);
    auto panel = rig.openPanel();
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "result", kDeadline);
    const auto bytes = [&] {
      QFile file(rig.home.project() + "/" + rig.song);
      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    rig.state.setAbletonNotice(std::nullopt);
    panel->resolve(rig.song, choice);
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "idle", kDeadline);
    QTest::qWait(200);
    QCOMPARE(bytes() != before, changed);
    QCOMPARE(rig.state.abletonNotice().has_value(), changed);
    if (changed) QCOMPARE(rig.state.abletonNotice()->action, AbletonAction::Resolve);
  }

  void wholeFileConflictsDoneCancelAndResolve() {
    SongRig rig;
    rig.openWholeFileConflicts(0.25, 0.5);

    // Shown when the panel opens; "Done" leaves it open in the daemon.
    auto panel = rig.openPanel();
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "result", kDeadline);
    QCOMPARE(panel->selectedFrom(), "alt");
    QCOMPARE(panel->mergedCountText(), "0 files merged");
    QCOMPARE(panel->explanationText(), "both variations changed these files");
    const QVariantList rows = panel->conflictRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].toMap().value("id").toString(), "Song.als");
    const QStringList tracks = merge_panel::tracksOf(panel->shownResult().conflicts, "Song.als");
    // Named as the review names the track, not by its id.
    QVERIFY2(tracks.contains("\"Bass\""), qPrintable(tracks.join(", ")));
    QVERIFY2(rows[0].toMap().value("tracks").toString().startsWith("\"Bass\""),
             qPrintable(rows[0].toMap().value("tracks").toString()));
    panel->resetToIdle();
    QCOMPARE(panel->stateName(), "idle");
    panel = rig.openPanel();
    QCOMPARE(panel->stateName(), "result");

    // "Cancel" aborts: reopened, the panel is idle and the song untouched.
    panel->abortMerge();
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "idle", kDeadline);
    panel = rig.openPanel();
    QCOMPARE(panel->stateName(), "idle");
    QCOMPARE(rig.onDisk().tracks.at(0).volume, 0.5);

    // "Keep" sends TakeRight: the into side stays; the last resolve ends the merge.
    rig.run(IPCCommand{.cmd = "merge", .repo = "Proj", .file = "Song.als", .from = "alt", .into = "main"});
    panel = rig.openPanel();
    QCOMPARE(panel->stateName(), "result");
    int merged = 0;
    connect(panel.get(), &MergePanelController::merged, [&] { ++merged; });
    const QString before = rig.tip("main");
    panel->resolve("Song.als", "TakeRight");
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "idle", kDeadline);
    QTRY_COMPARE_WITH_TIMEOUT(merged, 1, kDeadline);
    QVERIFY(rig.tip("main") != before);
    QCOMPARE(rig.onDisk().tracks.at(0).volume, 0.5);
    panel = rig.openPanel();
    QCOMPARE(panel->stateName(), "idle");

    // "Take" sends TakeLeft: the from side's version is written.
    rig.openWholeFileConflicts(0.125, 0.75);
    panel = rig.openPanel();
    QCOMPARE(panel->stateName(), "result");
    panel->resolve("Song.als", "TakeLeft");
    QTRY_COMPARE_WITH_TIMEOUT(panel->stateName(), "idle", kDeadline);
    QTRY_COMPARE_WITH_TIMEOUT(rig.onDisk().tracks.at(0).volume, 0.125, kDeadline);
  }
};

QTEST_MAIN(MergeFlowTest)
#include "merge_flow_test.moc"
