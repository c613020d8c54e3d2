// The app state against the real tarno-daemon it starts itself (real_daemon.hpp),
// sets from the daemon's fixture builder.

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "real_daemon.hpp"
#include "scripted_server.hpp"
#include "fixtures/set_builder.hpp"
#include "pipeline.hpp"

using namespace tarno::app;
using namespace tarno::app::testing;
using namespace std::chrono_literals;
using State = DaemonState::ConnectionState;

namespace {

QString readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The exit status of a child that is no longer followed, once it has ended.
std::optional<int> waitExit(pid_t pid, int deadline) {
  std::optional<int> status;
  (void)QTest::qWaitFor(
      [&] {
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
      },
      deadline);
  return status;
}

// Each pause before a reconnect, written down, then waited out.
void recordPauses(DaemonStateOptions& options, std::vector<std::chrono::milliseconds>& pauses) {
  options.reconnectPause = [&pauses](std::chrono::milliseconds delay, CancelToken token) {
    pauses.push_back(delay);
    return sleepFor(delay, std::move(token));
  };
}

}  // namespace

class DaemonStateTest : public QObject {
  Q_OBJECT

 private slots:
  void startsTheDaemonOnceThenConnects() {
    Home home;
    DaemonState state(scaled(home));
    QList<State> states;
    connect(&state, &DaemonState::connectionStateChanged, [&] { states.append(state.connectionState()); });
    state.start();
    state.start();  // a second start while connecting does nothing
    QTRY_COMPARE_WITH_TIMEOUT(state.connectionState(), State::Connected, kDeadline);
    // The daemon it started is on its way: never "offline" meanwhile.
    QCOMPARE(states, (QList<State>{State::Connecting, State::Connected}));
    QVERIFY(state.daemonProcess());
    QVERIFY(!state.lastError());
    QTRY_COMPARE_WITH_TIMEOUT(state.repos().size(), size_t(1), kDeadline);
    QCOMPARE(state.repos()[0].name, "Proj");
    QCOMPARE(state.repos()[0].lastDeltaCount, 0);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(home.home() + "/.tarno/daemon.log").constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
    stopDaemon(state);
  }

  // Closing the terminal the app was started from hangs up its session; the
  // daemon the app started is in a session of its own, and a hang-up sent to
  // it anyway ends it as a stop does.
  void theDaemonItStartsOutlivesTheAppsTerminal() {
    Home home;
    DaemonState state(scaled(home));
    state.start();
    QTRY_COMPARE_WITH_TIMEOUT(state.connectionState(), State::Connected, kDeadline);
    QPointer<platform::ChildProcess> daemon = state.daemonProcess();
    QVERIFY(daemon);
    const pid_t pid = daemon->pid();
    QCOMPARE(::getsid(pid), pid);
    QVERIFY(::getsid(pid) != ::getsid(0));
    QVERIFY(::getpgid(pid) != ::getpgrp());
    std::optional<platform::ExitStatus> ended;
    connect(daemon.data(), &platform::ChildProcess::finished, this,
            [&](platform::ExitStatus status) { ended = status; });
    QCOMPARE(::kill(pid, SIGHUP), 0);
    QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), kDeadline);
    QVERIFY(ended->clean());  // stopped as a stop signal does, not ended by the hang-up
    // The app reconnects, starting a daemon again.
    QTRY_VERIFY_WITH_TIMEOUT(state.daemonProcess() && state.daemonProcess()->pid() != pid &&
                                 state.connectionState() == State::Connected,
                             kDeadline);
    stopDaemon(state);
  }

  void noDaemonAnywhereSaysWhereItLooked() {
    Home home;
    QTemporaryDir empty;
    DaemonState state(scaled(home, empty.path()));
    state.start();
    QTRY_VERIFY_WITH_TIMEOUT(state.lastError().has_value(), kDeadline);
    QStringList looked = state.daemonCandidates();
    QCOMPARE(looked.size(), 5);
    QCOMPARE(*state.lastError(),
             "tarno-daemon not found. Looked in: " + looked.join(", ") + ".");
    QCOMPARE(looked[0], empty.path() + "/tarno-daemon");
    QCOMPARE(looked[4], home.home() + "/.local/bin/tarno-daemon");
  }

  void aDaemonThatCannotRunSaysWhy() {
    Home home;
    QTemporaryDir appDir;
    QVERIFY(writeFile(appDir.path() + "/tarno-daemon", "not a program"));  // no execute bit
    DaemonState state(scaled(home, appDir.path()));
    state.start();
    QTRY_VERIFY_WITH_TIMEOUT(state.lastError().has_value(), kDeadline);
    QCOMPARE(*state.lastError(), "Failed to launch tarno-daemon: Permission denied");
    QVERIFY(!state.daemonProcess());
  }

  void oneStartPerRunOfFailuresUntilRetry() {
    Home home;
    // A "daemon" that starts fine, counts its starts and serves nothing.
    QTemporaryDir appDir;
    QString counter = appDir.path() + "/starts";
    QString fake = appDir.path() + "/tarno-daemon";
    QFile script(fake);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(("#!/bin/sh\necho x >> '" + counter + "'\n").toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto starts = [&] {
      QFile file(counter);
      return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };

    DaemonStateOptions options = scaled(home, appDir.path());
    std::vector<std::chrono::milliseconds> pauses;
    options.reconnectPause = [&](std::chrono::milliseconds delay, CancelToken token) {
      pauses.push_back(delay);
      return sleepFor(20ms, std::move(token));
    };
    DaemonState state(options);
    int attempts = 0;
    connect(&state, &DaemonState::connectionStateChanged, [&] {
      if (state.connectionState() == State::Connecting) ++attempts;
    });
    state.start();
    QTRY_VERIFY_WITH_TIMEOUT(attempts >= 5, kDeadline);
    QCOMPARE(starts(), 1);
    QVERIFY(!state.lastError());
    // After the start, the short wait; then doubling up to the ceiling.
    using Ms = std::chrono::milliseconds;
    QCOMPARE(std::vector<Ms>(pauses.begin(), pauses.begin() + 4), (std::vector<Ms>{200ms, 400ms, 400ms, 400ms}));
    pauses.clear();
    state.retry();
    QTRY_COMPARE_WITH_TIMEOUT(starts(), 2, kDeadline);
    int before = attempts;
    QTRY_VERIFY_WITH_TIMEOUT(attempts >= before + 3, kDeadline);
    QCOMPARE(starts(), 2);
    // Retry forgets the back-off: it starts again from the short wait.
    QCOMPARE(pauses.front(), 200ms);
  }

  void afterShutdownTheNextFailedReconnectStartsItAgain() {
    Home home;
    DaemonState state(scaled(home));
    state.start();
    QTRY_COMPARE_WITH_TIMEOUT(state.connectionState(), State::Connected, kDeadline);
    QPointer<platform::ChildProcess> first = state.daemonProcess();
    auto shutdown = startTask(state.client().send(IPCCommand{.cmd = "shutdown"}));
    QTRY_VERIFY_WITH_TIMEOUT(shutdown->has_value(), kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(state.daemonProcess() != first && state.daemonProcess(), kDeadline);
    QTRY_COMPARE_WITH_TIMEOUT(state.connectionState(), State::Connected, kDeadline);
    stopDaemon(state);
  }

  void saveBecomesEventCountAndRefresh() {
    Home home;
    DaemonState state(scaled(home));
    QVERIFY(startAndSettle(state));
    auto spec = tarno::testing::full_set();
    tarno::testing::write_als((home.project() + "/Song.als").toStdString(), spec);
    QTRY_COMPARE_WITH_TIMEOUT(state.repos()[0].fileStates.size(), size_t(1), kDeadline);
    QCOMPARE(state.repos()[0].fileStates[0].filename, "Song.als");
    spec.tempo = 128;
    spec.tracks.at(0).name = "Renamed track";
    tarno::testing::write_als((home.project() + "/Song.als").toStdString(), spec);
    QTRY_COMPARE_WITH_TIMEOUT(state.repos()[0].lastDeltaCount, 2, kDeadline);
    QString id = state.repos()[0].id;
    auto refresh = startTask(state.refreshAll());
    QTRY_VERIFY_WITH_TIMEOUT(*refresh, kDeadline);
    QCOMPARE(state.repos()[0].lastDeltaCount, 2);
    QCOMPARE(state.repos()[0].id, id);
    stopDaemon(state);
  }

  // "+" on a discovered folder while the app runs: the card is there once
  // the action returns, the folder leaves "Discovered", and its next save
  // reaches the card.
  void initOfADiscoveredFolderShowsItsCardAndTakesItsSaves() {
    Home home;
    const QString found = home.home() + "/Found Sets";
    QVERIFY(QDir().mkpath(found));
    auto spec = tarno::testing::full_set();
    tarno::testing::write_als((found + "/Idea.als").toStdString(), spec);
    DaemonState state(scaled(home));
    auto stop = qScopeGuard([&] { stopDaemon(state); });
    QVERIFY(startAndSettle(state));
    auto discovered = [&] {
      const auto& list = state.discoveredProjects();
      return std::any_of(list.begin(), list.end(), [&](const DiscoveredProject& p) { return p.path == found; });
    };
    // The first launch's scan runs beside the first status.
    QTRY_VERIFY_WITH_TIMEOUT((runDetached(state.refreshAll()), discovered()), kDeadline);

    auto init = startTask(state.perform(IPCCommand{.cmd = "init", .path = found}, "Init", true));
    QTRY_VERIFY_WITH_TIMEOUT(init->has_value(), kDeadline);
    QVERIFY2(**init, qPrintable(state.lastActionError().value_or("")));
    auto card = [&]() -> const RepoViewModel* {
      for (const RepoViewModel& repo : state.repos())
        if (repo.path == found) return &repo;
      return nullptr;
    };
    QVERIFY(card());
    QCOMPARE(card()->name, "Found Sets");
    QCOMPARE(card()->fileStates.size(), size_t(1));
    QCOMPARE(card()->fileStates[0].filename, "Idea.als");
    QVERIFY(!discovered());

    QSignalSpy saves(&state, &DaemonState::saveDetected);
    spec.tempo = 97;
    tarno::testing::write_als((found + "/Idea.als").toStdString(), spec);
    QTRY_VERIFY_WITH_TIMEOUT(!saves.isEmpty(), kDeadline);
    QCOMPARE(saves.first().at(0).toString(), "Found Sets");
    QTRY_VERIFY_WITH_TIMEOUT(card() && card()->fileStates[0].headCommit == saves.first().at(1).toString(),
                             kDeadline);
  }

  // A search of the daemon's that finds folders while the app is connected
  // (another client's rescan here; the first launch's search of the home
  // folder alike) shows them without the app asking for status again.
  void foundFoldersShowWithoutARefresh() {
    Home home;
    DaemonState state(scaled(home));
    auto stop = qScopeGuard([&] { stopDaemon(state); });
    QVERIFY(startAndSettle(state));
    QVERIFY(state.discoveredProjects().empty());
    const QString found = home.home() + "/Later Sets";
    QVERIFY(QDir().mkpath(found));
    tarno::testing::write_als((found + "/Idea.als").toStdString(), tarno::testing::full_set());

    DaemonClient other(state.client().socketPath());
    auto connected = startTask(other.connectToDaemon());
    QTRY_VERIFY_WITH_TIMEOUT(connected->has_value(), kDeadline);
    QVERIFY(**connected);
    auto rescan = startTask(other.send(IPCCommand{.cmd = "rescan"}));
    QTRY_VERIFY_WITH_TIMEOUT(rescan->has_value(), kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(state.discoveredProjects().size() == 1, kDeadline);
    QCOMPARE(state.discoveredProjects()[0].path, found);
  }

  // Another client's inits and switches show without the app asking: the
  // daemon's event brings a refresh, then the change's own signal.
  void changesByAnotherClientShowWithoutAClick() {
    Home home;
    DaemonState state(scaled(home));
    auto stop = qScopeGuard([&] { stopDaemon(state); });
    QVERIFY(startAndSettle(state));
    QSignalSpy changes(&state, &DaemonState::projectChanged);
    DaemonClient other(state.client().socketPath());
    auto connected = startTask(other.connectToDaemon());
    QTRY_VERIFY_WITH_TIMEOUT(connected->has_value(), kDeadline);
    QVERIFY(**connected);
    auto ask = [&](IPCCommand command) {
      auto reply = startTask(other.send(std::move(command)));
      (void)QTest::qWaitFor([&] { return reply->has_value(); }, kDeadline);
      return reply->has_value() && **reply && !std::holds_alternative<replies::Error>((**reply).value());
    };
    for (int i = 0; i < 8; ++i) {
      const QString folder = home.home() + QStringLiteral("/Set %1").arg(i);
      QVERIFY(QDir().mkpath(folder));
      tarno::testing::write_als((folder + "/Idea.als").toStdString(), tarno::testing::full_set());
      QVERIFY(ask(IPCCommand{.cmd = "init", .path = folder}));
    }
    QTRY_COMPARE_WITH_TIMEOUT(state.repos().size(), size_t(9), kDeadline);

    auto current = [&]() -> QString {
      for (const RepoViewModel& repo : state.repos())
        if (repo.name == "Set 0")
          for (const FileState& song : repo.fileStates)
            for (const VariationInfo& v : song.variations)
              if (v.isCurrent) return v.name;
      return {};
    };
    QTRY_COMPARE_WITH_TIMEOUT(current(), "main", kDeadline);
    QVERIFY(ask(IPCCommand{.cmd = "branch_track", .repo = "Set 0", .name = "alt", .file = "Idea.als"}));
    QVERIFY(ask(IPCCommand{.cmd = "checkout_track", .repo = "Set 0", .branch = "alt", .file = "Idea.als"}));
    QTRY_COMPARE_WITH_TIMEOUT(current(), "alt", kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(changes.begin(), changes.end(), [](const QList<QVariant>& c) {
      return c.at(0).toString() == "Set 0" && c.at(1).toString() == "Idea.als" && c.at(2).toString() == "checkout_track";
    }), kDeadline);
  }

  // Watch folders asked for before the daemon ran (the app's launch, when it
  // starts the daemon itself) show once it has connected.
  void watchFoldersAskedBeforeTheDaemonRanShowOnceConnected() {
    Home home;
    const QString sets = home.home() + "/Sets";
    QVERIFY(QDir().mkpath(sets + "/Old"));
    tarno::testing::write_als((sets + "/Old/Tune.als").toStdString(), tarno::testing::full_set());
    {
      DaemonState first(scaled(home));
      auto stop = qScopeGuard([&] { stopDaemon(first); });
      QVERIFY(startAndSettle(first));
      auto added = startTask(first.perform(IPCCommand{.cmd = "watch_path_add", .path = sets}, "Add watch path", false));
      QTRY_VERIFY_WITH_TIMEOUT(added->has_value(), kDeadline);
      QVERIFY2(**added, qPrintable(first.lastActionError().value_or("")));
    }
    DaemonState state(scaled(home));
    auto stop = qScopeGuard([&] { stopDaemon(state); });
    auto launch = startTask(state.fetchWatchPaths());
    QTRY_VERIFY_WITH_TIMEOUT(*launch, kDeadline);
    QVERIFY(state.watchPaths().isEmpty());
    QVERIFY(startAndSettle(state));
    QTRY_COMPARE_WITH_TIMEOUT(state.watchPaths(), QStringList{sets}, kDeadline);
  }

  void refreshesCoalesce() {
    Home home;
    DaemonState state(scaled(home));
    QVERIFY(startAndSettle(state));
    QSignalSpy passes(&state, &DaemonState::refreshed);
    QList<int> finished;
    auto starter = startTask(state.refreshAll());
    auto a = startTask(state.refreshAll());
    auto b = startTask(state.refreshAll());
    auto c = startTask(state.refreshAll());
    QTRY_VERIFY_WITH_TIMEOUT(*starter, kDeadline);
    QVERIFY(*a && *b && *c);
    QCOMPARE(passes.size(), 2);
    stopDaemon(state);
  }

  void refreshWhileDisconnectedSendsNothing() {
    Home home;
    DaemonState state(scaled(home));
    QSignalSpy passes(&state, &DaemonState::refreshed);
    auto refresh = startTask(state.refreshAll());
    QTRY_VERIFY_WITH_TIMEOUT(*refresh, kDeadline);
    QCOMPARE(passes.size(), 0);
  }

  void performTexts() {
    Home home;
    DaemonState state(scaled(home));
    // Not connected: "failed", and no refresh.
    auto offline = startTask(state.perform(IPCCommand{.cmd = "rescan"}, "Rescan", true));
    QTRY_VERIFY_WITH_TIMEOUT(offline->has_value(), kDeadline);
    QCOMPARE(**offline, false);
    QCOMPARE(*state.lastActionError(), "Rescan failed: Not connected to daemon");

    state.start();
    QTRY_COMPARE_WITH_TIMEOUT(state.repos().size(), size_t(1), kDeadline);
    QSignalSpy passes(&state, &DaemonState::refreshed);
    auto refused = startTask(state.perform(
        IPCCommand{.cmd = "checkout_track", .repo = "Proj", .branch = "nope", .file = "Missing.als"},
        "Switch", true));
    QTRY_VERIFY_WITH_TIMEOUT(refused->has_value(), kDeadline);
    QCOMPARE(**refused, false);
    QVERIFY2(state.lastActionError()->startsWith("Switch error: "), qPrintable(*state.lastActionError()));
    QCOMPARE(passes.size(), 1);  // refreshed after the error reply too

    auto accepted = startTask(state.perform(IPCCommand{.cmd = "launchd_status"}, "Status", false));
    QTRY_VERIFY_WITH_TIMEOUT(accepted->has_value(), kDeadline);
    QCOMPARE(**accepted, true);
    QVERIFY(!state.lastActionError());
    stopDaemon(state);
  }

  // The project keeps its songs on screen throughout: the daemon, until it
  // starts again, lists it at its old folder, empty.
  void renameProjectTakesTheNewName() {
    Home home;
    auto options = scaled(home);
    options.renameSettle = 1500ms;  // past the daemon's restart, as in use
    DaemonState state(options);
    QVERIFY(startAndSettle(state));
    tarno::testing::write_als((home.project() + "/Song.als").toStdString(), tarno::testing::full_set());
    QTRY_COMPARE_WITH_TIMEOUT(state.repos()[0].fileStates.size(), size_t(1), kDeadline);
    bool emptied = false;
    connect(&state, &DaemonState::reposChanged, [&] {
      for (const auto& repo : state.repos()) emptied = emptied || repo.fileStates.empty();
    });
    auto renamed = startTask(state.renameProject("Proj", "Album"));
    // A refresh asked for between the reply and the restart, as a watcher's
    // event would.
    QTest::qWait(200);
    auto refreshing = startTask(state.refreshAll());
    QTRY_VERIFY_WITH_TIMEOUT(renamed->has_value(), kDeadline);
    QCOMPARE(**renamed, true);
    QTRY_COMPARE_WITH_TIMEOUT(state.connectionState(), State::Connected, kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(!state.repos().empty() && state.repos()[0].name == "Album", kDeadline);
    QCOMPARE(state.repos()[0].fileStates.size(), size_t(1));
    QVERIFY(!emptied);
    stopDaemon(state);
  }

  // The app's own folder in the home it starts a daemon for: private
  // whatever the umask lets through.
  void createsItsStateFolderPrivate() {
    QTemporaryDir home(QStringLiteral("/tmp/tst-XXXXXX"));
    QTemporaryDir appDir;
    QVERIFY(writeFile(appDir.path() + "/tarno-daemon", "#!/bin/sh\n"));
    QFile(appDir.path() + "/tarno-daemon").setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    DaemonStateOptions options{.home = home.path() + "/new-home", .applicationDir = appDir.path(),
                               .terminateApplication = [] {}};
    const mode_t umask = ::umask(0);
    DaemonState state(options);
    state.start();
    QTRY_VERIFY_WITH_TIMEOUT(state.daemonProcess() != nullptr, kDeadline);
    ::umask(umask);
    struct stat folder {}, log {};
    QCOMPARE(::stat(QFile::encodeName(options.home + "/.tarno").constData(), &folder), 0);
    QCOMPARE(folder.st_mode & 0777, 0700u);
    QCOMPARE(::stat(QFile::encodeName(options.home + "/.tarno/daemon.log").constData(), &log), 0);
    QCOMPARE(log.st_mode & 0777, 0600u);
  }

  // Quit ends the app in a second or two with a daemon that takes no
  // connection or never answers, and keeps the loop running meanwhile.
  void quitEndsTheAppWhateverTheDaemonDoes_data() {
    QTest::addColumn<bool>("queueFull");
    QTest::addColumn<State>("stateAtQuit");
    QTest::newRow("listen queue full: quit while connecting") << true << State::Connecting;
    QTest::newRow("connection queued, never answered") << false << State::Connected;
  }

  void quitEndsTheAppWhateverTheDaemonDoes() {
    QFETCH(bool, queueFull);
    QFETCH(State, stateAtQuit);
    QTemporaryDir home(QStringLiteral("/tmp/tst-XXXXXX"));
    QTemporaryDir noDaemon;
    QDir(home.path()).mkpath(".tarno");
    SilentListener daemon(home.path() + "/.tarno/daemon.sock",
                          queueFull ? SilentListener::Queue::Full : SilentListener::Queue::Room);
    QVERIFY(daemon.ok());
    bool terminated = false;
    DaemonState state(DaemonStateOptions{.home = home.path(), .applicationDir = noDaemon.path(),
                                         .terminateApplication = [&] { terminated = true; }});
    state.start();
    QTRY_COMPARE_WITH_TIMEOUT(state.connectionState(), stateAtQuit, kDeadline);
    auto quit = startTask(state.quit());
    QTRY_VERIFY_WITH_TIMEOUT(terminated, 4000);
  }

  // A diff the daemon is slow to answer holds up none of the app's other
  // requests: it goes on a connection of its own. The daemon's diff waits
  // here for the save memory, which a save held by the daemon's hold hook
  // keeps whole.
  void aSlowDiffHoldsUpNoOtherRequest() {
    Home home;
    const QString fifo = home.home() + "/hold";
    QCOMPARE(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    qputenv("TARNO_HOLD_SAVE", fifo.toUtf8());
    // Room for one save as it starts, not for a diff beside it.
    qputenv("TARNO_SAVE_MEMORY", QByteArray::number(qulonglong(tarno::pipeline::start_share() * 3 / 2)));
    auto resetEnv = qScopeGuard([] {
      qunsetenv("TARNO_HOLD_SAVE");
      qunsetenv("TARNO_SAVE_MEMORY");
    });
    // Lets a save that waits at the hook go on.
    const auto release = [&] {
      return QTest::qWaitFor(
          [&] {
            const int fd = ::open(fifo.toUtf8().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return false;
            ::close(fd);
            return true;
          },
          kDeadline);
    };
    DaemonState state(scaled(home));
    // However the test ends, a held save is let go and the daemon stopped.
    auto stop = qScopeGuard([&] {
      const int fd = ::open(fifo.toUtf8().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      QPointer<platform::ChildProcess> daemon = state.daemonProcess();
      stopDaemon(state);
      // One that no longer listens (its connection dropped) is the state's own to end.
      if (daemon && daemon->running() && daemon->terminate())
        (void)QTest::qWaitFor([&] { return !daemon || !daemon->running(); }, kDeadline);
    });
    QVERIFY(startAndSettle(state));
    const std::string song = (home.project() + "/Song.als").toStdString();
    auto spec = tarno::testing::full_set();
    tarno::testing::write_als(song, spec);
    QVERIFY(release());
    QTRY_VERIFY_WITH_TIMEOUT(!state.repos()[0].fileStates.empty(), kDeadline);
    spec.tempo = 128;
    tarno::testing::write_als(song, spec);
    QVERIFY(release());
    QTRY_COMPARE_WITH_TIMEOUT(state.repos()[0].lastDeltaCount, qint64(1), kDeadline);

    // A third save, held with all the save memory.
    spec.tempo = 130;
    tarno::testing::write_als(song, spec);
    QTRY_COMPARE_WITH_TIMEOUT(readFile(home.home() + "/.tarno/daemon.log").count("Holding the save as asked"), 3,
                              kDeadline);
    auto diff = startTask(state.fetchTrackDiff("Proj", "Song.als", "song/Song.als/main~1", "song/Song.als/main"));
    auto versions = startTask(state.fetchSongVersions("Proj", "Song.als"));
    auto graph = startTask(state.fetchSongGraph("Proj", "Song.als"));
    QTRY_VERIFY_WITH_TIMEOUT(versions->has_value() && graph->has_value(), kDeadline);
    QVERIFY(!(*graph)->nodes.empty());
    QVERIFY(!diff->has_value());

    QVERIFY(release());
    QTRY_VERIFY_WITH_TIMEOUT(diff->has_value(), kDeadline);
    QCOMPARE((*diff)->size(), size_t(1));
    QVERIFY((*diff)->front().text.contains("Tempo"));
  }

  // Quit right after a save: the daemon the app started is asked to stop,
  // never killed, and outlives the app until it has stopped cleanly; the
  // save is in the history once a daemon runs again.
  void quitDuringASaveLetsTheDaemonStopCleanly() {
    Home home;
    qputenv("TARNO_LOG", "info");
    auto resetLog = qScopeGuard([] { qputenv("TARNO_LOG", "warn"); });
    bool terminated = false;
    auto options = scaled(home);
    options.terminateApplication = [&] { terminated = true; };
    auto state = std::make_unique<DaemonState>(options);
    QVERIFY(startAndSettle(*state));
    const pid_t daemon = state->daemonProcess()->pid();
    tarno::testing::write_als((home.project() + "/Song.als").toStdString(), tarno::testing::full_set());
    auto quit = startTask(state->quit());
    QTRY_VERIFY_WITH_TIMEOUT(terminated, 3000);
    state.reset();  // the app's exit
    QCOMPARE(waitExit(daemon, kDeadline), std::optional<int>(0));
    QVERIFY(readFile(home.home() + "/.tarno/daemon.log").contains("Shutting down"));
    QVERIFY(!QFileInfo::exists(home.home() + "/.tarno/daemon.sock"));

    DaemonState again(scaled(home));
    QVERIFY(startAndSettle(again));
    QTRY_COMPARE_WITH_TIMEOUT(again.repos()[0].fileStates.size(), size_t(1), kDeadline);
    stopDaemon(again);
  }

  // A daemon that ends at once says why in the offline banner and is started
  // again after growing pauses, so that a fixed configuration is picked up.
  void daemonThatEndsAtOnceExplainsItself() {
    Home home;
    const QString config = home.home() + "/.tarno/config.toml";
    const QString good = readFile(config);
    QVERIFY(writeFile(config, "[[repos]\npath = \n"));
    auto options = scaled(home);
    options.restartPause = 150ms;
    options.maxRestartPause = 600ms;
    std::vector<std::chrono::milliseconds> pauses;
    recordPauses(options, pauses);
    DaemonState state(options);
    state.start();
    QTRY_VERIFY_WITH_TIMEOUT(state.lastError().has_value(), kDeadline);
    QVERIFY2(state.lastError()->startsWith("Failed to parse config.toml: "), qPrintable(*state.lastError()));
    // An ended daemon is no longer on its way: offline between attempts.
    QTRY_COMPARE_WITH_TIMEOUT(state.connectionState(), State::Disconnected, kDeadline);
    // Each ended daemon doubles the pause before the next start, up to the ceiling.
    const std::vector<std::chrono::milliseconds> growing{150ms, 300ms, 600ms, 600ms};
    auto grew = [&] {
      auto at = pauses.begin();
      for (auto pause : growing) {
        at = std::find(at, pauses.end(), pause);
        if (at == pauses.end()) return false;
        ++at;
      }
      return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(grew(), kDeadline);
    QCOMPARE(state.connectionState() == State::Connected, false);
    QVERIFY(state.lastError()->startsWith("Failed to parse config.toml: "));

    QVERIFY(writeFile(config, good.toUtf8()));
    QTRY_COMPARE_WITH_TIMEOUT(state.connectionState(), State::Connected, kDeadline);
    QVERIFY(!state.lastError());
    QTRY_COMPARE_WITH_TIMEOUT(state.repos().size(), size_t(1), kDeadline);
    stopDaemon(state);
  }

  // Two apps started at once: the daemon this one started finds the other's
  // holding the lock and gives way. That is no failure: no banner, and the app
  // joins the other daemon once it serves.
  void aDaemonThatGivesWayJoinsTheOneHoldingTheLock() {
    Home home;
    QVERIFY(QDir().mkpath(home.home() + "/.tarno"));
    // The other daemon: holds the lock, not serving yet.
    const QByteArray lockFile = QFile::encodeName(home.home() + "/.tarno/daemon.lock");
    int lock = ::open(lockFile.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0);
    auto unlock = qScopeGuard([&] { if (lock >= 0) ::close(lock); });
    DaemonState state(scaled(home));
    state.start();
    const QString log = home.home() + "/.tarno/daemon.log";
    QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("Another tarno-daemon instance is already running"), kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(!state.daemonProcess(), kDeadline);
    QTest::qWait(300);
    QVERIFY2(!state.lastError(), qPrintable(state.lastError().value_or("")));

    ::close(std::exchange(lock, -1));
    QProcess other;
    other.setProcessChannelMode(QProcess::ForwardedChannels);
    other.start(QStringLiteral(TARNO_TEST_DAEMON_PROGRAM), {});
    QVERIFY(other.waitForStarted());
    auto stop = qScopeGuard([&] {
      stopDaemon(state);
      if (!other.waitForFinished(kDeadline)) other.kill();
    });
    QTRY_COMPARE_WITH_TIMEOUT(state.connectionState(), State::Connected, kDeadline);
    QVERIFY(!state.lastError());
    QTRY_COMPARE_WITH_TIMEOUT(state.repos().size(), size_t(1), kDeadline);
  }

  // A fixed config.toml is tried at once, not at the end of the back-off.
  void aFixedConfigurationIsTriedAtOnce() {
    Home home;
    const QString config = home.home() + "/.tarno/config.toml";
    const QString good = readFile(config);
    QVERIFY(writeFile(config, "[[repos]\npath = \n"));
    auto options = scaled(home);
    options.restartPause = 120s;  // longer than the test waits
    options.maxRestartPause = 120s;
    DaemonState state(options);
    state.start();
    QTRY_VERIFY_WITH_TIMEOUT(state.lastError().has_value(), kDeadline);
    QVERIFY2(state.lastError()->startsWith("Failed to parse config.toml: "), qPrintable(*state.lastError()));
    QTest::qWait(300);
    QVERIFY(state.connectionState() != State::Connected);

    QVERIFY(writeFile(config, good.toUtf8()));
    QTRY_COMPARE_WITH_TIMEOUT(state.connectionState(), State::Connected, kDeadline);
    QVERIFY(!state.lastError());
    QTRY_COMPARE_WITH_TIMEOUT(state.repos().size(), size_t(1), kDeadline);
    stopDaemon(state);
  }

  // "Start at login" on a daemon with its own state folder: it installs
  // nothing, and the banner says why.
  void startAtLoginRefusedUnderASeparateStateFolderSaysWhy() {
    Home home;
    DaemonState state(scaled(home));
    auto stop = qScopeGuard([&] { stopDaemon(state); });
    QVERIFY(startAndSettle(state));
    state.setLaunchdInstalled(true);  // the switch, flipped by the user
    auto install = startTask(state.setLaunchd(true));
    QTRY_VERIFY_WITH_TIMEOUT(*install, kDeadline);
    QCOMPARE(state.lastActionError().value_or(""),
             "Launchd install error: Not installed: TARNO_DIR is set — a daemon with its own state folder "
             "never starts at login");
    QVERIFY(!state.launchdInstalled());
  }

  void quitStopsTheDaemonItStarted() {
    Home home;
    bool terminated = false;
    auto options = scaled(home);
    options.terminateApplication = [&] { terminated = true; };
    DaemonState state(options);
    state.start();
    QTRY_COMPARE_WITH_TIMEOUT(state.connectionState(), State::Connected, kDeadline);
    QPointer<platform::ChildProcess> daemon = state.daemonProcess();
    QVERIFY(daemon);
    auto quit = startTask(state.quit());
    QTRY_VERIFY_WITH_TIMEOUT(*quit, kDeadline);
    QVERIFY(terminated);
    QTRY_VERIFY_WITH_TIMEOUT(!daemon || !daemon->running(), kDeadline);
    // Quitting ignores the lost connection: no new daemon, no reconnect.
    QTest::qWait(500);
    QVERIFY(!state.daemonProcess());
    QCOMPARE(state.connectionState(), State::Connected);
  }
};

QTEST_GUILESS_MAIN(DaemonStateTest)
#include "daemon_state_test.moc"
