// The song page's controller against the real tarno-daemon (real_daemon.hpp):
// songs written by the daemon's fixture builder, the page's loads and
// actions checked by what the daemon then holds.

#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <signal.h>

#include <functional>

#include "Controllers/song_page_controller.hpp"
#include "fixtures/set_builder.hpp"
#include "platform/live_linux.hpp"
#include "real_daemon.hpp"
#include "started_lives.hpp"
#include "x_server.hpp"

using namespace tarno::app;
using namespace tarno::app::testing;
using tarno::shell::Navigation;
using tarno::shell::SongPageController;
using Panel = SongPageController::ActivePanel;

namespace {

// A project with Song.als saved twice: the set, then the tempo at 128.
struct SongHome {
  Home home;
  tarno::testing::SetSpec spec = tarno::testing::full_set();
  std::unique_ptr<DaemonState> state;

  explicit SongHome(DaemonStateOptions options = {}) {
    DaemonStateOptions o = scaled(home);
    o.live = options.live;
    if (options.reconnectPause) o.reconnectPause = options.reconnectPause;
    state = std::make_unique<DaemonState>(o);
    if (!startAndSettle(*state)) qWarning("no project");
    save();
    (void)QTest::qWaitFor([&] { return !state->repos()[0].fileStates.empty(); }, kDeadline);
    spec.tempo = 128;
    save();
    (void)QTest::qWaitFor([&] { return state->repos()[0].lastDeltaCount == 1; }, kDeadline);
  }
  ~SongHome() { stopDaemon(*state); }

  void save() { tarno::testing::write_als((home.project() + "/Song.als").toStdString(), spec); }

  // Points the page, and the navigation when given, at Song.als; true once the page has loaded.
  bool open(SongPageController& page, Navigation* nav = nullptr) {
    if (nav) {
      nav->setDaemonState(state.get());
      nav->openSongPage("Proj", "Song.als");
      page.setNavigation(nav);
    }
    page.setDaemonState(state.get());
    page.setRoute("Proj", "Song.als");
    return QTest::qWaitFor([&] { return page.hasGraph(); }, kDeadline);
  }
};

QStringList names(const std::vector<TagInfo>& tags) {
  QStringList out;
  for (const TagInfo& tag : tags) out << tag.name;
  return out;
}

QStringList texts(const std::vector<DeltaSummary>& lines) {
  QStringList out;
  for (const DeltaSummary& line : lines) out << line.text;
  return out;
}

QStringList variationNames(const SongPageController& page) {
  QStringList out;
  for (const QVariant& row : page.variationRows()) out << row.toMap().value("name").toString();
  return out;
}

// A reconnect pause that lasts while `held` is set. The flag is shared and
// the coroutine captures nothing: it may run on after the test and its state.
QCoro::Task<void> pauseWhile(std::shared_ptr<bool> held, CancelToken token) {
  do {
    auto pause = sleepFor(20ms, token);
    co_await pause;
  } while (*held && !token.cancelled());
}

// Records the order in which the page's three loads land.
struct LoadOrder {
  QStringList steps;
  explicit LoadOrder(SongPageController& page) {
    QObject::connect(&page, &SongPageController::diffChanged, [this, &page] {
      steps << (page.diffState().kind == tarno::shell::DiffPanelState::Case::loading ? "diff loading" : "diff");
    });
    QObject::connect(&page, &SongPageController::versionsChanged, [this] { steps << "versions"; });
    QObject::connect(&page, &SongPageController::graphChanged, [this] { steps << "graph"; });
  }
  bool done() const { return steps.endsWith("graph"); }
};

}  // namespace

class SongPageTest : public QObject {
  Q_OBJECT

 private slots:
  void loadsDiffThenVersionsThenGraphWithTheirRanges() {
    SongHome song;
    SongPageController page;
    LoadOrder order(page);
    QVERIFY(song.open(page));
    QCOMPARE(order.steps, (QStringList{"diff loading", "diff", "versions", "graph"}));
    // No song version: the tip against its parent, the tempo change alone.
    QCOMPARE(page.diffContext(), "latest save");
    QCOMPARE(page.diffState().kind, tarno::shell::DiffPanelState::Case::loaded);
    QCOMPARE(page.diffState().lines.size(), size_t(1));
    QVERIFY2(texts(page.diffSummaries()).join("|").contains("Tempo"), qPrintable(texts(page.diffSummaries()).join("|")));
    QVERIFY(page.versions().empty());
    const size_t saves = page.graph().nodes.size();
    QVERIFY(saves >= 2);
    QCOMPARE(page.graph().total, std::optional<qint64>(qint64(saves)));  // the whole history is drawn
    QCOMPARE(page.title(), "Song");

    // A song version, named with spaces around it: the diff then runs from it.
    page.startNaming();
    page.setNameFieldText("  first-mix \n");
    order.steps.clear();
    page.submitName();
    QTRY_VERIFY_WITH_TIMEOUT(order.done(), kDeadline);
    QCOMPARE(page.activePanel(), Panel::None);
    QCOMPARE(page.nameFieldText(), "");
    QVERIFY(!song.state->lastActionError());
    QCOMPARE(names(page.versions()), QStringList{"first-mix"});
    QCOMPARE(page.diffContext(), "since first-mix");
    QCOMPARE(page.diffState().kind, tarno::shell::DiffPanelState::Case::empty);
    QCOMPARE(page.diffState().text, "no changes yet");
    QVERIFY(page.metaLine().startsWith(QString("first-mix \u00b7 saved ")));

    // A save from Live after the version reloads the page by itself, the old
    // lines kept on screen until the new ones are in; a merge report reloads
    // it too.
    song.spec.tracks.at(0).name = "Renamed track";
    order.steps.clear();
    song.save();
    QTRY_COMPARE_WITH_TIMEOUT(page.graph().nodes.size(), saves + 1, kDeadline);
    QCOMPARE(order.steps, (QStringList{"diff", "versions", "graph"}));
    QCOMPARE(page.diffContext(), "since first-mix");
    QCOMPARE(page.diffState().lines.size(), size_t(1));
    QVERIFY(texts(page.diffSummaries()).join("|").contains("Renamed track"));
    order.steps.clear();
    page.merged();
    QTRY_VERIFY_WITH_TIMEOUT(order.done(), kDeadline);
    QCOMPARE(order.steps, (QStringList{"diff loading", "diff", "versions", "graph"}));
    QCOMPARE(page.graph().nodes.size(), saves + 1);
  }

  // A save of another song of the project leaves the page as it is; the next
  // save of its own song is the one load it makes.
  void aSaveOfAnotherSongReloadsNothing() {
    SongHome song;
    SongPageController page;
    QVERIFY(song.open(page));
    const size_t saves = page.graph().nodes.size();
    LoadOrder order(page);
    QSignalSpy events(song.state.get(), &DaemonState::saveDetected);
    tarno::testing::write_als((song.home.project() + "/Other.als").toStdString(), song.spec);
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, kDeadline);
    song.spec.tempo = 140;
    song.save();
    // Requests are answered in order: a load for the other song would have landed first.
    QTRY_COMPARE_WITH_TIMEOUT(page.graph().nodes.size(), saves + 1, kDeadline);
    QCOMPARE(order.steps, (QStringList{"diff", "versions", "graph"}));
    QVERIFY2(texts(page.diffSummaries()).join("|").contains("140"), qPrintable(texts(page.diffSummaries()).join("|")));
  }

  // A daemon that ended and was started again commits the saves made
  // meanwhile, and the app hears of none of them: the open page shows them
  // once the connection is back.
  void aSaveWhileNoDaemonRanReachesTheOpenPage() {
    auto held = std::make_shared<bool>(false);  // the app's reconnect waits while the test saves
    DaemonStateOptions options;
    options.reconnectPause = [held](std::chrono::milliseconds, CancelToken token) {
      return pauseWhile(held, std::move(token));
    };
    SongHome song(options);
    SongPageController page;
    QVERIFY(song.open(page));
    const size_t saves = page.graph().nodes.size();
    QPointer<platform::ChildProcess> daemon = song.state->daemonProcess();
    QVERIFY(daemon);
    *held = true;
    QCOMPARE(::kill(daemon->pid(), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!daemon || !daemon->running(), kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(song.state->connectionState() != DaemonState::ConnectionState::Connected, kDeadline);
    song.spec.tempo = 141;
    song.save();
    *held = false;
    QTRY_COMPARE_WITH_TIMEOUT(song.state->connectionState(), DaemonState::ConnectionState::Connected, kDeadline);
    QTRY_COMPARE_WITH_TIMEOUT(page.graph().nodes.size(), saves + 1, kDeadline);
    QVERIFY2(texts(page.diffSummaries()).join("|").contains("141"), qPrintable(texts(page.diffSummaries()).join("|")));
  }

  void aLoadForAnOldRouteWritesNothing() {
    SongHome song;
    SongPageController page;
    QVERIFY(song.open(page));
    QSignalSpy versions(&page, &SongPageController::versionsChanged);
    QSignalSpy graph(&page, &SongPageController::graphChanged);
    auto stale = startTask(page.refreshPageData());
    page.setRoute("Proj", "Missing.als");  // the key changes while the old load runs
    QTRY_VERIFY_WITH_TIMEOUT(*stale, kDeadline);
    QVERIFY(versions.isEmpty());
    QVERIFY(graph.isEmpty());

    // A page that is gone takes nothing either.
    auto* gone = new SongPageController;
    gone->setDaemonState(song.state.get());
    gone->setRoute("Proj", "Song.als");
    auto running = startTask(gone->refreshPageData());
    delete gone;
    QTRY_VERIFY_WITH_TIMEOUT(*running, kDeadline);
  }

  void songRenameEndsOnTheNewNameEvenAfterBack() {
    SongHome song;
    Navigation nav;
    SongPageController page;
    QVERIFY(song.open(page, &nav));
    QList<bool> open;
    connect(&nav, &Navigation::changed, [&] { open << nav.hasOpenSong(); });

    page.startSongRename();
    QCOMPARE(page.songRenameText(), "Song");
    QVERIFY(page.renamingSong());
    page.setSongRenameText(" Night Drive ");
    page.performSongRename();
    // The field stays until the daemon answers.
    QTRY_VERIFY_WITH_TIMEOUT(!page.renamingSong(), kDeadline);
    QTRY_COMPARE_WITH_TIMEOUT(nav.openSongFile(), "Night Drive.als", kDeadline);
    QCOMPARE(nav.openSongRepo(), "Proj");
    QTRY_COMPARE_WITH_TIMEOUT(page.filename(), "Night Drive.als", kDeadline);
    // The status that dropped the old name moved the page on: it never left.
    QVERIFY2(!open.contains(false), qPrintable(QString::number(open.size())));
    QVERIFY(!song.state->lastActionError());
  }

  // Another client (the command line, a second app) renames the open song:
  // the page stays on it under the new name and loads its history there.
  void aRenameByAnotherClientKeepsThePageOnTheSong() {
    SongHome song;
    Navigation nav;
    SongPageController page;
    QVERIFY(song.open(page, &nav));
    const size_t saves = page.graph().nodes.size();
    QList<bool> open;
    connect(&nav, &Navigation::changed, [&] { open << nav.hasOpenSong(); });

    DaemonClient other(song.home.home() + "/.tarno/daemon.sock");
    auto connected = startTask(other.connectToDaemon());
    QTRY_VERIFY_WITH_TIMEOUT(connected->has_value(), kDeadline);
    QVERIFY(**connected);
    auto renamed = startTask(
        other.send(IPCCommand{.cmd = "song_rename", .repo = "Proj", .file = "Song.als", .to = "Night Drive"}));
    QTRY_VERIFY_WITH_TIMEOUT(renamed->has_value(), kDeadline);
    QVERIFY(**renamed && std::holds_alternative<replies::SongRenamed>((**renamed).value()));

    QTRY_COMPARE_WITH_TIMEOUT(page.filename(), "Night Drive.als", kDeadline);
    QCOMPARE(nav.openSongFile(), "Night Drive.als");
    QCOMPARE(page.title(), "Night Drive");
    QTRY_VERIFY_WITH_TIMEOUT(page.hasSong() && page.fileState()->filename == "Night Drive.als", kDeadline);
    QVERIFY(!open.contains(false));
    // The page asked the daemon again under the new name: the history is all there.
    QTRY_VERIFY_WITH_TIMEOUT(page.hasGraph() && page.graph().nodes.size() >= saves, kDeadline);
    QVERIFY(!song.state->lastActionError());
  }

  // A rename commits on the song's variations but is no save: the latest-save
  // diff under the new name shows the newest save's changes, and a song whose
  // one save is all it has still reads as having none yet.
  void theLatestSaveDiffPassesOverARename() {
    SongHome song;
    tarno::testing::write_als((song.home.project() + "/Solo.als").toStdString(), tarno::testing::full_set());
    QVERIFY(QTest::qWaitFor([&] { return song.state->repos()[0].fileStates.size() == 2; }, kDeadline));
    struct Case {
      QString file;
      QString renamed;
      QString diff;  // the loaded lines joined, or the empty panel's text
    };
    const Case cases[] = {
        {"Song.als", "Night Drive.als", "Tempo"},
        {"Solo.als", "Alone.als", "no changes yet"},
    };
    for (const Case& c : cases) {
      Navigation nav;
      nav.setDaemonState(song.state.get());
      nav.openSongPage("Proj", c.file);
      SongPageController page;
      page.setNavigation(&nav);
      page.setDaemonState(song.state.get());
      page.setRoute("Proj", c.file);
      QVERIFY(QTest::qWaitFor([&] { return page.hasGraph(); }, kDeadline));
      QStringList shown;  // each diff the page settled on under the new name
      connect(&page, &SongPageController::diffChanged, [&] {
        const auto& diff = page.diffState();
        if (page.filename() != c.renamed || diff.kind == tarno::shell::DiffPanelState::Case::loading) return;
        shown << (diff.kind == tarno::shell::DiffPanelState::Case::empty ? diff.text : texts(diff.lines).join("|"));
      });
      page.startSongRename();
      page.setSongRenameText(QFileInfo(c.renamed).completeBaseName());
      page.performSongRename();
      QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), kDeadline);
      QVERIFY2(shown.last().contains(c.diff), qPrintable(c.file + ": " + shown.join(" / ")));
      QCOMPARE(page.diffContext(), "latest save");
      QVERIFY(!song.state->lastActionError());
    }
  }

  void songDeleteLeavesThePage() {
    SongHome song;
    Navigation nav;
    SongPageController page;
    QVERIFY(song.open(page, &nav));
    page.askDeleteSong();
    QVERIFY(page.confirmingSongDelete());
    page.performSongDelete();
    QVERIFY(!page.confirmingSongDelete());
    QTRY_VERIFY_WITH_TIMEOUT(!nav.hasOpenSong(), kDeadline);
    QVERIFY(!page.hasSong());
    QVERIFY(!QFile::exists(song.home.project() + "/Song.als"));
    QVERIFY(!song.state->lastActionError());
  }

  // A name the daemon refuses says why under the field it was typed in; the
  // field stays open with the text to be corrected, and the banner stays away.
  void aRefusedNameSaysWhyWhereItWasTyped() {
    SongHome song;
    SongPageController page;
    QVERIFY(song.open(page));
    const auto typeName = [&](const QString& t) { page.setNameFieldText(t); };
    const auto typeRename = [&](const QString& t) { page.setRenameText(t); };
    struct Field {
      QString refusal;  // the words before the name
      std::function<void()> start, submit;
      std::function<void(const QString&)> type;
      std::function<QString()> text;
      std::function<bool()> open;
    } fields[] = {
        {"Invalid version name: ", [&] { page.startNaming(); }, [&] { page.submitName(); }, typeName,
         [&] { return page.nameFieldText(); }, [&] { return page.activePanel() == Panel::Naming; }},
        {"Invalid variation name: ", [&] { page.startBranching(); }, [&] { page.submitBranch(); }, typeName,
         [&] { return page.nameFieldText(); }, [&] { return page.activePanel() == Panel::Branching; }},
        {"Invalid variation name: ", [&] { page.startVariationRename("main"); }, [&] { page.performRename("main"); },
         typeRename, [&] { return page.renameText(); }, [&] { return page.renamingVariation() == "main"; }},
    };
    for (const Field& f : fields) {
      f.start();
      f.type("x.lock");
      f.submit();
      QTRY_VERIFY_WITH_TIMEOUT(!page.nameRefusal().isEmpty(), kDeadline);
      QCOMPARE(page.nameRefusal(), f.refusal + "x.lock \u2014 a name cannot end in \".lock\"");
      QVERIFY(f.open());
      QCOMPARE(f.text(), "x.lock");
      QVERIFY(!song.state->lastActionError());
      // Correcting the text takes the refusal away.
      f.type("x.lick");
      QCOMPARE(page.nameRefusal(), "");
    }
    QVERIFY(names(page.versions()).isEmpty());
    QCOMPARE(variationNames(page), QStringList{"main"});

    // The song's own name likewise, under the title's field.
    page.startSongRename();
    page.setSongRenameText("Verse/Chorus");
    page.performSongRename();
    QTRY_VERIFY_WITH_TIMEOUT(!page.songRenameRefusal().isEmpty(), kDeadline);
    QCOMPARE(page.songRenameRefusal(), "Song names can't be empty or contain '/' or ':'");
    QVERIFY(page.renamingSong());
    QCOMPARE(page.songRenameText(), "Verse/Chorus");
    QVERIFY(!song.state->lastActionError());
    page.setSongRenameText("Verse and Chorus");
    QCOMPARE(page.songRenameRefusal(), "");
    page.performSongRename();
    QTRY_COMPARE_WITH_TIMEOUT(page.title(), "Verse and Chorus", kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(!page.renamingSong(), kDeadline);
    QVERIFY(!song.state->lastActionError());
  }

  void versionDeleteRefetchesTheVersionsAndTheGraph() {
    SongHome song;
    SongPageController page;
    QVERIFY(song.open(page));
    page.startNaming();
    page.setNameFieldText("take-one");
    page.submitName();
    QTRY_COMPARE_WITH_TIMEOUT(names(page.versions()), QStringList{"take-one"}, kDeadline);
    QTRY_COMPARE_WITH_TIMEOUT(page.diffContext(), "since take-one", kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(page.graph().nodes.back().version == std::optional<QString>("take-one"), kDeadline);

    QSignalSpy diff(&page, &SongPageController::diffChanged);
    QSignalSpy graph(&page, &SongPageController::graphChanged);
    page.askDeleteVersion("take-one");
    QCOMPARE(page.confirmingVersionDelete(), "take-one");
    page.performVersionDelete("take-one");
    QCOMPARE(page.confirmingVersionDelete(), "");
    QTRY_VERIFY_WITH_TIMEOUT(page.versions().empty(), kDeadline);
    QVERIFY(!song.state->lastActionError());
    QVERIFY(diff.isEmpty());
    // Its save is drawn as no version's any more.
    QTRY_COMPARE_WITH_TIMEOUT(graph.size(), 1, kDeadline);
    QCOMPARE(page.graph().nodes.back().version, std::nullopt);
    // The header still names the deleted version until the next full load.
    QCOMPARE(page.diffContext(), "since take-one");
  }

  // After a restore the page names the version the set holds again, not the
  // newest one; the saves on top of it are diffed from it.
  void aRestoredVersionNamesThePage() {
    SongHome song;
    SongPageController page;
    QVERIFY(song.open(page));
    const auto name = [&](const char* version) {
      page.startNaming();
      page.setNameFieldText(version);
      page.submitName();
      QTRY_COMPARE_WITH_TIMEOUT(page.diffContext(), QString("since ") + version, kDeadline);
    };
    const auto saveAndWait = [&] {
      const size_t saves = page.graph().nodes.size();
      song.save();
      QTRY_VERIFY_WITH_TIMEOUT(page.graph().nodes.size() > saves, kDeadline);
    };
    name("take-one");
    song.spec.tracks.at(0).name = "Stock plug-ins";
    saveAndWait();
    name("merged-stock");
    QVERIFY(page.metaLine().startsWith(QString("merged-stock \u00b7 ")));

    page.restore("take-one");
    QTRY_COMPARE_WITH_TIMEOUT(page.diffContext(), "since take-one", kDeadline);
    QVERIFY(!song.state->lastActionError());
    QVERIFY2(page.metaLine().startsWith(QString("take-one \u00b7 ")), qPrintable(page.metaLine()));
    QTRY_COMPARE_WITH_TIMEOUT(page.diffState().kind, tarno::shell::DiffPanelState::Case::empty, kDeadline);
    QVERIFY(!song.state->repos()[0].fileStates[0].changedSinceVersion);

    // A save on top of the restored version is a change since it.
    song.spec.tracks.at(0).name = "After the restore";
    saveAndWait();
    QTRY_COMPARE_WITH_TIMEOUT(page.diffState().lines.size(), size_t(1), kDeadline);
    QCOMPARE(page.diffContext(), "since take-one");
    QVERIFY(texts(page.diffSummaries()).join("|").contains("After the restore"));
    QVERIFY(song.state->repos()[0].fileStates[0].changedSinceVersion);
  }

  void variationsAreCreatedRenamedAndDeleted() {
    SongHome song;
    SongPageController page;
    QVERIFY(song.open(page));
    QCOMPARE(variationNames(page), QStringList{"main"});
    QCOMPARE(page.currentVariation(), "main");
    QVERIFY(page.canMerge());

    page.startBranching();
    QCOMPARE(page.activePanel(), Panel::Branching);
    page.setNameFieldText(" chorus ");
    page.submitBranch();
    QTRY_VERIFY_WITH_TIMEOUT(variationNames(page).contains("chorus"), kDeadline);
    QVERIFY(!song.state->lastActionError());

    const QString other = page.currentVariation() == "main" ? "chorus" : "main";
    page.startVariationRename(other);
    QCOMPARE(page.renameText(), other);
    page.setRenameText("verse");
    page.performRename(other);
    QTRY_VERIFY2_WITH_TIMEOUT(page.renamingVariation().isEmpty(),
                              qPrintable(page.nameRefusal() + " | " + song.state->lastActionError().value_or("")),
                              kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(variationNames(page).contains("verse"), kDeadline);
    QVERIFY(!variationNames(page).contains(other));
    QVERIFY2(!song.state->lastActionError(), qPrintable(song.state->lastActionError().value_or("")));

    page.askDeleteVariation("verse");
    page.performVariationDelete("verse");
    QTRY_VERIFY_WITH_TIMEOUT(!variationNames(page).contains("verse"), kDeadline);
    QCOMPARE(variationNames(page).size(), qsizetype(1));
    QVERIFY(!song.state->lastActionError());
  }

  // A name typed in one field while another's is on its way goes too; only a
  // second Return in the same field sends nothing.
  void aNameSentWhileAnotherIsOnItsWayGoesToo() {
    SongHome song;
    SongPageController page;
    QVERIFY(song.open(page));
    page.startNaming();
    page.setNameFieldText("take-one");
    page.submitName();
    page.submitName();
    page.startVariationRename("main");
    page.setRenameText("verse");
    page.performRename("main");
    QTRY_COMPARE_WITH_TIMEOUT(variationNames(page), QStringList{"verse"}, kDeadline);
    QTRY_COMPARE_WITH_TIMEOUT(names(page.versions()), QStringList{"take-one"}, kDeadline);
    QTRY_COMPARE_WITH_TIMEOUT(page.renamingVariation(), "", kDeadline);
    QVERIFY2(!song.state->lastActionError(), qPrintable(song.state->lastActionError().value_or("")));
  }

  // The notice needs a running Live: a fake one on a private X server.
  void switchRaisesTheNoticeWhileLiveRunsNotAfterAFailure() {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) QSKIP("Xvfb is not installed");
    QTemporaryDir data;
    const testing::XServer xvfb("320x240x24");
    QVERIFY(!xvfb.display().isEmpty());
    qputenv("DISPLAY", xvfb.display().toUtf8());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    qputenv("XDG_DATA_DIRS", data.filePath("none").toUtf8());
    QDir(data.path()).mkpath("applications");
    QFile entry(data.filePath("applications/com.ableton.live.desktop"));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write(QString("[Desktop Entry]\nName=Ableton Live 12 Suite\nExec=%1 stay %2 %f\n")
                    .arg(QStringLiteral(TARNO_TEST_FAKE_LIVE), data.filePath("opened.txt"))
                    .toUtf8());
    entry.close();
    testing::TestsOwnProcesses own(data.path());
    platform::LinuxLivePlatform live(data.path(), &own);
    // Only the stand-in this test started is ended, by its pid.
    auto stopLive = qScopeGuard([&] {
      testing::endStartedLives(data.filePath("opened.txt"), data.path());
      (void)QTest::qWaitFor([&] { return live.runningLive().empty(); }, 5000);
    });

    {
      SongHome song(DaemonStateOptions{.live = &live});
      // Live has the song open: its window names it.
      QVERIFY(live.openSet(song.home.project() + "/Song.als", {}).ok());
      QTRY_COMPARE_WITH_TIMEOUT(live.runningLive().size(), size_t(1), 10000);
      QTRY_COMPARE_WITH_TIMEOUT(live.runningLive().front().titles, QStringList{"Song [Proj] - Ableton Live"}, 10000);
      SongPageController page;
      QVERIFY(song.open(page));
      // Each action ends with the page's load; the graph lands last.
      QSignalSpy graph(&page, &SongPageController::graphChanged);
      page.startBranching();
      page.setNameFieldText("alt");
      page.submitBranch();
      QTRY_VERIFY_WITH_TIMEOUT(!graph.isEmpty(), kDeadline);
      QVERIFY(variationNames(page).contains("alt"));
      const QString other = page.currentVariation() == "main" ? "alt" : "main";

      graph.clear();
      page.switchVariation(other);
      QTRY_VERIFY_WITH_TIMEOUT(!graph.isEmpty(), kDeadline);
      QVERIFY2(!song.state->lastActionError(), qPrintable(song.state->lastActionError().value_or("")));
      QCOMPARE(page.currentVariation(), other);
      QVERIFY(song.state->abletonNotice());
      QCOMPARE(song.state->abletonNotice()->repoName, "Proj");
      QCOMPARE(song.state->abletonNotice()->file, std::optional<QString>("Song.als"));

      song.state->setAbletonNotice(std::nullopt);
      graph.clear();
      page.switchVariation("no such variation");
      QTRY_VERIFY_WITH_TIMEOUT(!graph.isEmpty(), kDeadline);
      QVERIFY(song.state->lastActionError());
      QVERIFY(!song.state->abletonNotice());
    }
  }
};

QTEST_GUILESS_MAIN(SongPageTest)
#include "song_page_test.moc"
