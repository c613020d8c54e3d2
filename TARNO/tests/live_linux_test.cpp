// The Linux Live backend against a fake Live under Xvfb: found by its
// desktop entry, asked to quit through its window, reopened with the set in
// the Live that ran; of two Lives only the one whose window names the set;
// a Live that stays (a save dialog) is left running, and what is not Live is
// never signalled. The backend sees only the processes the test made, and
// each test ends only the stand-ins it started, by pid.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

#include <memory>

#include "ableton_bridge.hpp"
#include "coro_support.hpp"
#include "platform/live_linux.hpp"
#include "shortcut_file.hpp"
#include "started_lives.hpp"
#include "x_server.hpp"

using namespace tarno::app;
using namespace std::chrono_literals;

namespace {

struct OwnProcesses {
  testing::TestsOwnProcesses table;
};

// The backend over the processes the test made (its home is the test's
// folder), with a quit time-out of the test's choosing.
class QuickLinuxLive : private OwnProcesses, public platform::LinuxLivePlatform {
 public:
  QuickLinuxLive(const QString& home, std::chrono::milliseconds timeout)
      : OwnProcesses{testing::TestsOwnProcesses(home)}, LinuxLivePlatform(home, &table), timeout_(timeout) {}
  std::chrono::milliseconds quitTimeout() override { return timeout_; }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

class LiveLinuxTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::XServer> xvfb_;
  QTemporaryDir data_;
  QString record_;
  QList<qint64> others_;

  void writeExec(const QString& exec) {
    QDir(data_.path()).mkpath("applications");
    QFile entry(data_.filePath("applications/com.ableton.live.desktop"));
    QVERIFY(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
    entry.write(QString("[Desktop Entry]\nName=Ableton Live 12 Suite\nExec=%1\n").arg(exec).toUtf8());
  }

  void writeEntry(const QString& mode) {
    writeExec(QString("%1 %2 %3 %f").arg(QStringLiteral(TARNO_TEST_FAKE_LIVE), mode, record_));
  }

  // Live 11 and Live 12 installed side by side, each recording into its own file.
  QString versionRecord(const QString& version) { return data_.filePath("live" + version + ".txt"); }
  static QString versionId(const QString& version) { return "wine-Programs-Ableton Live " + version + " Suite"; }
  void writeVersionEntries() {
    QFile::remove(data_.filePath("applications/com.ableton.live.desktop"));
    QDir(data_.path()).mkpath("applications/wine/Programs");
    for (const QString version : {"11", "12"}) {
      QFile::remove(versionRecord(version));
      QFile entry(data_.filePath("applications/wine/Programs/Ableton Live " + version + " Suite.desktop"));
      QVERIFY(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
      entry.write(QString("[Desktop Entry]\nName=Ableton Live %1 Suite\nExec=%2 quit %3 %f\n"
                          "MimeType=application/x-wine-extension-als;\n")
                      .arg(version, QStringLiteral(TARNO_TEST_FAKE_LIVE), versionRecord(version))
                      .toUtf8());
    }
  }

  // A set file in a project folder of the test's.
  QString setFile(const QString& project, const QString& name) {
    QDir(data_.path()).mkpath(project);
    const QString path = data_.filePath(project + "/" + name);
    QFile file(path);
    if (!file.exists() && file.open(QIODevice::WriteOnly)) file.close();
    return path;
  }

  // A process the test starts beside Live; ended by its pid.
  qint64 startOther(const QString& program, const QStringList& args, const QString& folder = {}) {
    qint64 pid = 0;
    if (!QProcess::startDetached(program, args, folder, &pid)) return 0;
    others_.append(pid);
    return pid;
  }
  // Running: an ended process not yet reaped by its parent is not.
  static bool alive(qint64 pid) {
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype after = text.lastIndexOf(')');
    return after < 0 || after + 2 >= text.size() || text[after + 2] != 'Z';
  }

  // Relaunches for `song`. Where `offered` names the Lives that cannot be
  // told apart, the relaunch offers just those and quits none, until the
  // musician names `chosen`.
  void relaunchFor(QuickLinuxLive& live, const QString& song, QList<qint64> offered = {}, qint64 chosen = 0) {
    auto done = testing::startTask(ableton_bridge::relaunch(live, song));
    QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 20000);
    QVERIFY2((*done)->ok(), qPrintable((*done)->ok() ? QString() : (*done)->error().description));
    QList<qint64> choice;
    for (const LiveInstance& instance : (*done)->value().choose) choice.append(instance.handle);
    std::sort(choice.begin(), choice.end());
    std::sort(offered.begin(), offered.end());
    QCOMPARE(choice, offered);
    if (offered.isEmpty()) return;
    QTest::qWait(300);
    for (const qint64 pid : offered) QVERIFY(alive(pid));
    done = testing::startTask(ableton_bridge::relaunch(live, song, {}, int(chosen)));
    QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 20000);
    QVERIFY((*done)->ok() && (*done)->value().choose.empty());
  }

  // One line per start: the set it was opened with, empty for none.
  QStringList recorded(const QString& record) {
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    lines.removeLast();
    return lines;
  }
  QStringList recorded() { return recorded(record_); }

 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) QSKIP("Xvfb is not installed");
    xvfb_ = std::make_unique<testing::XServer>("640x480x24");
    QVERIFY(!xvfb_->display().isEmpty());
    qputenv("DISPLAY", xvfb_->display().toUtf8());
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    qputenv("XDG_DATA_DIRS", data_.filePath("none").toUtf8());
    qputenv("XDG_CONFIG_HOME", data_.filePath("config").toUtf8());
    qputenv("XDG_CONFIG_DIRS", data_.filePath("none").toUtf8());
    QDir(data_.path()).mkpath("config");
    record_ = data_.filePath("opened.txt");
    // A Wine prefix with Live's shortcuts: in the start menu, and on the
    // desktop (named by its Unix path).
    const QString menu = "prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs";
    QDir(data_.path()).mkpath(menu);
    QDir(data_.path()).mkpath("prefix/dosdevices");
    QDir(data_.path()).mkpath("Desktop");
    QVERIFY(QFile::link("../drive_c", data_.filePath("prefix/dosdevices/c:")));
    // The program the stand-in runs for a shortcut of that name.
    const QString target = R"(C:\ProgramData\Ableton\Ableton Live 12 Suite\Program\Ableton Live 12 Suite.exe)";
    QVERIFY(testing::writeShortcut(data_.filePath(menu + "/Ableton Live 12 Suite.lnk"), target));
    QVERIFY(testing::writeShortcut(data_.filePath("Desktop/Ableton Live 12 Suite.lnk"), target));
    // Wine's launchers, found through PATH: the stand-in under their names.
    QDir(data_.path()).mkpath("bin");
    for (const char* name : {"wine", "wine64"}) {
      QVERIFY(QFile::copy(QStringLiteral(TARNO_TEST_FAKE_LIVE), data_.filePath(QString("bin/") + name)));
      QFile(data_.filePath(QString("bin/") + name))
          .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("PATH", (data_.filePath("bin") + ":" + qgetenv("PATH")).toUtf8());
  }

  // No stand-in outlives its test; nothing else is signalled.
  void cleanup() {
    for (qint64 pid : std::exchange(others_, {})) testing::endStarted(pid, data_.path());
    for (const QString& pids : QDir(data_.path()).entryList({"*.pids"}, QDir::Files))
      testing::endStartedLives(data_.filePath(pids).chopped(5), data_.path());
    QuickLinuxLive live(data_.path(), 0ms);
    QTRY_VERIFY_WITH_TIMEOUT(live.runningLive().empty(), 5000);
    QDir(data_.filePath("applications/wine")).removeRecursively();
    QFile::remove(data_.filePath("config/mimeapps.list"));
    QFile::remove(record_);
  }

  void cleanupTestCase() { xvfb_.reset(); }

  void politeQuitThenReopenWithTheSet() {
    writeEntry("quit");
    QuickLinuxLive live(data_.path(), 15s);
    QVERIFY(live.runningLive().empty());
    QVERIFY(live.openSet("/sets/B A.als", {}).ok());
    QTRY_COMPARE_WITH_TIMEOUT(live.runningLive().size(), size_t(1), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList{"/sets/B A.als"}, 10000);  // its window is up
    const qint64 first = testing::startedLives(record_).front();
    auto done = testing::startTask(ableton_bridge::relaunch(live, "/sets/B A.als"));
    QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 20000);
    QVERIFY2((*done)->ok(), qPrintable((*done)->ok() ? QString() : (*done)->error().description));
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), (QStringList{"/sets/B A.als", "/sets/B A.als"}), 10000);
    QVERIFY(!alive(first));
  }

  void liveWithADialogIsLeftRunning() {
    QFile::remove(record_);
    writeEntry("stay");
    QuickLinuxLive live(data_.path(), 1500ms);
    QVERIFY(live.openSet("/sets/A.als", {}).ok());
    QTRY_COMPARE_WITH_TIMEOUT(live.runningLive().size(), size_t(1), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList{"/sets/A.als"}, 10000);
    auto done = testing::startTask(ableton_bridge::relaunch(live, "/sets/A.als"));
    QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 10000);
    QVERIFY(!(*done)->ok());
    QCOMPARE((*done)->error().description, ableton_bridge::kQuitTimedOut);
    auto running = live.runningLive();
    QCOMPARE(running.size(), size_t(1));
    QCOMPARE(recorded(), QStringList{"/sets/A.als"});
  }

  // Wine writes Exec as env with assignments, then wine with the Windows
  // program; Live is the process Wine shows that program for.
  void wineEntryIsFoundByItsWindowsProgram_data() {
    QTest::addColumn<QString>("exec");
    QTest::newRow("quoted, as the issue showed it")
        << R"(env WINEPREFIX=/h/.wine wine "C:\ProgramData\Ableton\Live 12 Suite\Program\Ableton Live 12 Suite.exe" quit %1 %f)";
    QTest::newRow("escaped, as Wine writes it")
        << R"(env WINEPREFIX="/h/.wine" wine C:\\\\ProgramData\\\\Ableton\\\\Live\\ 12\\ Suite\\\\Program\\\\Ableton\\ Live\\ 12\\ Suite.exe quit %1 %f)";
    QTest::newRow("wine64, no prefix") << R"(wine64 "C:/ProgramData/Ableton/Live 12 Suite/Program/ableton live 12 suite.EXE" quit %1 %f)";
  }

  void wineEntryIsFoundByItsWindowsProgram() {
    QFETCH(QString, exec);
    writeExec(exec.arg(record_));
    const QString other = data_.filePath("other.txt");
    QFile::remove(other);
    // Wine running another Windows program, and the stand-in itself with the
    // same arguments: neither is Live.
    qint64 tool = startOther(data_.filePath("bin/wine"), {R"(C:\Tools\Other.exe)", "quit", other});
    qint64 native = startOther(TARNO_TEST_FAKE_LIVE, {"quit", record_});
    QTRY_COMPARE_WITH_TIMEOUT(recorded(other).size(), qsizetype(1), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(recorded().size(), qsizetype(1), 10000);
    QuickLinuxLive live(data_.path(), 15s);
    QVERIFY(live.runningLive().empty());

    QVERIFY(live.openSet("/sets/A.als", {}).ok());
    QTRY_COMPARE_WITH_TIMEOUT(live.runningLive().size(), size_t(1), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), (QStringList{"", "/sets/A.als"}), 10000);
    auto done = testing::startTask(ableton_bridge::relaunch(live, "/sets/A.als"));
    QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 20000);
    QVERIFY2((*done)->ok(), qPrintable((*done)->ok() ? QString() : (*done)->error().description));
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), (QStringList{"", "/sets/A.als", "/sets/A.als"}), 10000);
    QVERIFY(alive(tool));
    QVERIFY(alive(native));
  }

  // A process that runs the entry's program with other arguments is never
  // taken for Live: no notice, and a relaunch neither asks it to quit nor
  // waits for it.
  void sameProgramImpostorIsLeftAlone() {
    writeEntry("quit");
    const QString other = data_.filePath("impostor.txt");
    qint64 impostor = startOther(TARNO_TEST_FAKE_LIVE, {"quit", other});
    QTRY_COMPARE_WITH_TIMEOUT(recorded(other).size(), qsizetype(1), 10000);  // its window is up
    QuickLinuxLive live(data_.path(), 15s);
    QVERIFY(live.runningLive().empty());
    auto started = testing::startTask(ableton_bridge::relaunchApp(live));
    QTRY_VERIFY_WITH_TIMEOUT(started->has_value(), 10000);
    QVERIFY((*started)->ok());
    QTRY_COMPARE_WITH_TIMEOUT(live.runningLive().size(), size_t(1), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(recorded().size(), qsizetype(1), 10000);
    auto done = testing::startTask(ableton_bridge::relaunch(live, "/sets/A.als"));
    QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 20000);
    QVERIFY((*done)->ok());
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), (QStringList{"", "/sets/A.als"}), 10000);
    QVERIFY(alive(impostor));
    QCOMPARE(recorded(other).size(), qsizetype(1));
  }

  // However Live's entry starts it (a launcher script, with exec or as its
  // child; Wine's start-menu shortcut or a desktop one through start.exe),
  // the running Live is the Wine loader showing Live's Windows program.
  void liveStartedThroughALauncherIsFound_data() {
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("script");
    const QString program = R"('C:\ProgramData\Ableton\Live 12 Suite\Program\Ableton Live 12 Suite.exe')";
    QTest::newRow("script that execs wine") << "{launcher} %f" << "#!/bin/sh\nexec wine " + program + " quit '{record}' \"$@\"\n";
    QTest::newRow("script that runs wine") << "{launcher} %f" << "#!/bin/sh\nwine " + program + " quit '{record}' \"$@\"\n";
    QTest::newRow("script that execs the program")
        << "{launcher} %f" << "#!/bin/sh\nexec '{fake}' quit '{record}' \"$@\"\n";
    QTest::newRow("start-menu shortcut")
        << R"(env WINEPREFIX={prefix} wine "c:\programdata\Microsoft\Windows\Start Menu\Programs\Ableton Live 12 Suite.lnk" quit {record})"
        << QString();
    QTest::newRow("desktop shortcut through start.exe")
        << R"(env WINEPREFIX="{prefix}" wine C:\\\\windows\\\\command\\\\start.exe /Unix {desktop}/Ableton\\ Live\\ 12\\ Suite.lnk quit {record})"
        << QString();
  }

  void liveStartedThroughALauncherIsFound() {
    QFETCH(QString, exec);
    QFETCH(QString, script);
    const QString launcher = data_.filePath("live-launcher.sh");
    if (!script.isEmpty()) {
      QFile file(launcher);
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(QString(script).replace("{record}", record_).replace("{fake}", TARNO_TEST_FAKE_LIVE).toUtf8());
      file.close();
      QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    writeExec(QString(exec)
                  .replace("{launcher}", launcher)
                  .replace("{record}", record_)
                  .replace("{prefix}", data_.filePath("prefix"))
                  .replace("{desktop}", data_.filePath("Desktop")));
    QuickLinuxLive live(data_.path(), 15s);
    QVERIFY(live.runningLive().empty());
    QVERIFY(live.openSet("/sets/A.als", {}).ok());
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList{"/sets/A.als"}, 10000);
    const auto running = live.runningLive();
    QCOMPARE(running.size(), size_t(1));
    QCOMPARE(qint64(running.front().handle), testing::startedLives(record_).front());  // the stand-in, not its launcher
    QVERIFY(!live.unverifiedLiveRunning());
    auto done = testing::startTask(ableton_bridge::relaunch(live, "/sets/A.als"));
    QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 20000);
    QVERIFY2((*done)->ok(), qPrintable((*done)->ok() ? QString() : (*done)->error().description));
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), (QStringList{"/sets/A.als", "/sets/A.als"}), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(live.runningLive().size(), size_t(1), 10000);  // one Live, not two
  }

  // Two Live versions installed: the one running is found whichever entry
  // started it.
  void everyLiveEntryIsLookedAt() {
    QFile::remove(data_.filePath("applications/com.ableton.live.desktop"));
    QDir(data_.path()).mkpath("applications/wine/Programs");
    const QString older = data_.filePath("older.txt");
    QFile::remove(older);
    for (const auto& [version, record] : {std::pair{QString("11"), older}, std::pair{QString("12"), record_}}) {
      QFile entry(data_.filePath("applications/wine/Programs/Ableton Live " + version + " Suite.desktop"));
      QVERIFY(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
      entry.write(QString("[Desktop Entry]\nName=Ableton Live %1 Suite\nExec=%2 quit %3 %f\n")
                      .arg(version, QStringLiteral(TARNO_TEST_FAKE_LIVE), record)
                      .toUtf8());
    }
    QuickLinuxLive live(data_.path(), 15s);
    qint64 twelve = startOther(TARNO_TEST_FAKE_LIVE, {"quit", record_, "/sets/A.als"});
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList{"/sets/A.als"}, 10000);
    auto running = live.runningLive();
    QCOMPARE(running.size(), size_t(1));
    QCOMPARE(qint64(running.front().handle), twelve);
  }

  // A Live whose process cannot be told (its launcher script runs it as a
  // child that shows nothing of Live): not signalled, and a relaunch says so
  // rather than starting a second one.
  void liveThatCannotBeVerifiedIsNeitherSignalledNorDoubled() {
    const QString launcher = data_.filePath("hidden-launcher.sh");
    const QString pidFile = data_.filePath("hidden.pid");
    QFile::remove(pidFile);
    {
      QFile file(launcher);
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(QString("#!/bin/sh\n'%1' quit '%2' \"$@\" &\necho $! > '%3'\nwait\n")
                     .arg(QStringLiteral(TARNO_TEST_FAKE_LIVE), record_, pidFile)
                     .toUtf8());
      file.close();
      QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    writeExec(launcher + " %f");
    QuickLinuxLive live(data_.path(), 15s);
    QVERIFY(live.openSet("/sets/A.als", {}).ok());
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList{"/sets/A.als"}, 10000);
    const auto written = [&] {
      QFile pid(pidFile);
      return pid.open(QIODevice::ReadOnly) ? pid.readAll().trimmed().toLongLong() : 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(written() > 0, 10000);
    const qint64 hidden = written();
    others_.append(hidden);
    QVERIFY(live.runningLive().empty());
    QVERIFY(live.unverifiedLiveRunning());
    auto done = testing::startTask(ableton_bridge::relaunch(live, "/sets/A.als"));
    QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 10000);
    QVERIFY(!(*done)->ok());
    QCOMPARE((*done)->error().description, ableton_bridge::kUnverified);
    QTest::qWait(300);
    QCOMPARE(recorded(), QStringList{"/sets/A.als"});
    QVERIFY(alive(hidden));
  }

  // A Live that cannot be verified (run inside an if of its launcher) holds
  // the song while a verified Live holds another set, started in either
  // order: the notice is worth raising, and the relaunch, chosen Live or
  // not, signals neither and starts no second Live beside the unverified one.
  void unverifiedLiveBesideAVerifiedOneIsNeitherSignalledNorDoubled_data() {
    QTest::addColumn<bool>("verifiedFirst");
    QTest::newRow("the verified Live first") << true;
    QTest::newRow("the unverified Live first") << false;
  }
  void unverifiedLiveBesideAVerifiedOneIsNeitherSignalledNorDoubled() {
    QFETCH(bool, verifiedFirst);
    const QString launcher = data_.filePath("if-launcher.sh");
    {
      QFile file(launcher);
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(QString("#!/bin/sh\nif [ -x '%1' ]; then\n  exec '%1' quit '%2' \"$@\"\nfi\nexit 1\n")
                     .arg(QStringLiteral(TARNO_TEST_FAKE_LIVE), record_)
                     .toUtf8());
      file.close();
      QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    writeExec(launcher + " %f");
    const QString eleven = versionRecord("11");
    QFile::remove(eleven);
    QDir(data_.path()).mkpath("applications/wine/Programs");
    {
      QFile entry(data_.filePath("applications/wine/Programs/Ableton Live 11 Suite.desktop"));
      QVERIFY(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
      entry.write(QString("[Desktop Entry]\nName=Ableton Live 11 Suite\nExec=%1 quit %2 %f\n")
                      .arg(QStringLiteral(TARNO_TEST_FAKE_LIVE), eleven)
                      .toUtf8());
    }
    const QString song = setFile("Proj", "Song.als");
    const QString other = setFile("Other", "Other.als");
    qint64 verified = 0, hidden = 0;
    for (const bool verifiedNow : {verifiedFirst, !verifiedFirst}) {
      if (verifiedNow) {
        verified = startOther(TARNO_TEST_FAKE_LIVE, {"quit", eleven, other});
        QTRY_COMPARE_WITH_TIMEOUT(recorded(eleven), QStringList{other}, 10000);
      } else {
        hidden = startOther(launcher, {song});
        QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList{song}, 10000);
      }
    }
    QuickLinuxLive live(data_.path(), 15s);
    const auto running = live.runningLive();
    QCOMPARE(running.size(), size_t(1));
    QCOMPARE(qint64(running.front().handle), verified);
    QVERIFY(live.unverifiedLiveRunning());
    QVERIFY(ableton_bridge::mayHold(live, {song}));
    for (const ableton_bridge::ChosenLive chosen : {ableton_bridge::ChosenLive{}, ableton_bridge::ChosenLive{int(verified)}}) {
      auto done = testing::startTask(ableton_bridge::relaunch(live, song, {}, chosen));
      QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 10000);
      QVERIFY(!(*done)->ok());
      QCOMPARE((*done)->error().description, ableton_bridge::kUnverified);
    }
    QTest::qWait(300);
    QVERIFY(alive(verified));
    QVERIFY(alive(hidden));
    QCOMPARE(recorded(), QStringList{song});
    QCOMPARE(recorded(eleven), QStringList{other});
  }

  // Wine programs named like Live that no entry runs (an installer, a copy
  // elsewhere) are never taken for it: the Live the entry runs is the one
  // asked to quit, and they keep running; alone, they block no relaunch.
  // Live's own program run with other words, or where an entry's Windows
  // program cannot be told (a shortcut that cannot be read) a copy of Live's
  // name, may be that Live: no second Live is started beside it.
  void wineProgramsNamedLikeLiveAreLeftAlone_data() {
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("liveRuns");
    QTest::addColumn<bool>("entryTold");
    QTest::addColumn<bool>("unverified");
    const QString installer = R"(C:\users\me\Downloads\Ableton Live 12 Suite Installer.exe)";
    const QString elsewhere = R"(C:\Program Files\Other\Ableton Live 12 Suite.exe)";
    QTest::newRow("an installer beside Live") << installer << true << true << false;
    QTest::newRow("Live's name elsewhere, beside Live") << elsewhere << true << true << false;
    QTest::newRow("an installer alone") << installer << false << true << false;
    QTest::newRow("Live's name elsewhere, alone") << elsewhere << false << true << false;
    QTest::newRow("Live's name elsewhere, alone, the entry's shortcut unread") << elsewhere << false << false << true;
    QTest::newRow("Live's own program with other words, alone")
        << R"(C:\ProgramData\Ableton\Live 12 Suite\Program\Ableton Live 12 Suite.exe)" << false << true << true;
  }

  void wineProgramsNamedLikeLiveAreLeftAlone() {
    QFETCH(QString, other);
    QFETCH(bool, liveRuns);
    QFETCH(bool, entryTold);
    QFETCH(bool, unverified);
    writeExec(QString(entryTold ? R"(env WINEPREFIX=/h/.wine wine "C:\ProgramData\Ableton\Live 12 Suite\Program\Ableton Live 12 Suite.exe" quit %1 %f)"
                                : R"(env WINEPREFIX=/h/.wine wine "C:\users\Public\Desktop\Ableton Live 12 Suite.lnk" quit %1 %f)")
                  .arg(record_));
    const QString otherRecord = data_.filePath("other.txt");
    QFile::remove(otherRecord);
    const qint64 otherPid = startOther(data_.filePath("bin/wine"), {other, "quit", otherRecord});
    QTRY_COMPARE_WITH_TIMEOUT(recorded(otherRecord).size(), qsizetype(1), 10000);
    QuickLinuxLive live(data_.path(), 15s);
    QStringList sets;
    qint64 livePid = 0;
    if (liveRuns) {
      QVERIFY(live.openSet("/sets/A.als", {}).ok());
      sets << "/sets/A.als";
      QTRY_COMPARE_WITH_TIMEOUT(recorded(), sets, 10000);
      livePid = testing::startedLives(record_).front();
    }
    QList<qint64> found;
    for (const auto& instance : live.runningLive()) found.append(instance.handle);
    QCOMPARE(found, liveRuns ? QList<qint64>{livePid} : QList<qint64>{});
    QCOMPARE(live.unverifiedLiveRunning(), unverified);

    auto done = testing::startTask(ableton_bridge::relaunch(live, "/sets/A.als"));
    QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 20000);
    if (unverified) {
      QCOMPARE((*done)->error().description, ableton_bridge::kUnverified);
      QTest::qWait(300);
    } else {
      QVERIFY2((*done)->ok(), qPrintable((*done)->ok() ? QString() : (*done)->error().description));
      sets << "/sets/A.als";
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), sets, 10000);
    if (liveRuns) QTRY_VERIFY_WITH_TIMEOUT(!alive(livePid), 10000);  // the one asked to quit
    QVERIFY(alive(otherPid));
    QCOMPARE(recorded(otherRecord).size(), qsizetype(1));
  }

  // Live 11 and Live 12 installed: a relaunch reopens in the Live that ran;
  // with none running, in the one the desktop opens sets with, else the
  // newest. The header's relaunch chooses the same way.
  void twoVersionsReopenInTheOneThatRan_data() {
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("associated");
    QTest::addColumn<bool>("app");
    QTest::addColumn<QString>("opensIn");
    QTest::newRow("Live 12 ran") << "12" << "" << false << "12";
    QTest::newRow("Live 11 ran") << "11" << "" << false << "11";
    QTest::newRow("Live 12 ran, 11 opens sets") << "12" << "11" << false << "12";
    QTest::newRow("none ran, 11 opens sets") << "" << "11" << false << "11";
    QTest::newRow("none ran, none associated") << "" << "" << false << "12";
    QTest::newRow("header, Live 12 ran") << "12" << "" << true << "12";
    QTest::newRow("header, none ran, 11 opens sets") << "" << "11" << true << "11";
  }

  void twoVersionsReopenInTheOneThatRan() {
    QFETCH(QString, running);
    QFETCH(QString, associated);
    QFETCH(bool, app);
    QFETCH(QString, opensIn);
    writeVersionEntries();
    const auto recordOf = [&](const QString& version) { return versionRecord(version); };
    const auto idOf = [](const QString& version) { return versionId(version); };
    if (!associated.isEmpty()) {
      QFile list(data_.filePath("config/mimeapps.list"));
      QVERIFY(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
      list.write(("[Default Applications]\napplication/x-wine-extension-als=" + idOf(associated) + ".desktop\n").toUtf8());
    }
    QuickLinuxLive live(data_.path(), 15s);
    qint64 ran = 0;
    if (!running.isEmpty()) {
      ran = startOther(TARNO_TEST_FAKE_LIVE, {"quit", recordOf(running), "/sets/A.als"});
      QTRY_COMPARE_WITH_TIMEOUT(recorded(recordOf(running)), QStringList{"/sets/A.als"}, 10000);
      const auto found = live.runningLive();
      QCOMPARE(found.size(), size_t(1));
      QCOMPARE(qint64(found.front().handle), ran);
      QCOMPARE(found.front().application, idOf(running));
    }
    auto done = testing::startTask(app ? ableton_bridge::relaunchApp(live)
                                       : ableton_bridge::relaunch(live, "/sets/A.als"));
    QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 20000);
    QVERIFY2((*done)->ok(), qPrintable((*done)->ok() ? QString() : (*done)->error().description));
    if (ran) QTRY_VERIFY_WITH_TIMEOUT(!alive(ran), 10000);
    QStringList expected = running == opensIn ? QStringList{"/sets/A.als"} : QStringList{};
    expected << (app ? "" : "/sets/A.als");
    QTRY_COMPARE_WITH_TIMEOUT(recorded(recordOf(opensIn)), expected, 10000);
    const QString otherVersion = opensIn == "11" ? "12" : "11";
    QCOMPARE(recorded(recordOf(otherVersion)),
             running == otherVersion ? QStringList{"/sets/A.als"} : QStringList{});
    const auto now = live.runningLive();
    QCOMPARE(now.size(), size_t(1));
    QCOMPARE(now.front().application, idOf(opensIn));
  }

  // A Live that names no display may show where this app cannot reach its
  // windows: it is neither signalled nor doubled.
  void liveWithoutADisplayIsLeftToTheMusician() {
    writeEntry("hidden");
    const qint64 hidden = startOther("env", {"-u", "DISPLAY", TARNO_TEST_FAKE_LIVE, "hidden", record_, "/sets/A.als"});
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList{"/sets/A.als"}, 10000);
    QuickLinuxLive live(data_.path(), 1s);
    QVERIFY(live.runningLive().empty());
    QVERIFY(live.unverifiedLiveRunning());
    auto done = testing::startTask(ableton_bridge::relaunch(live, "/sets/A.als"));
    QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 10000);
    QCOMPARE((*done)->error().description, ableton_bridge::kUnverified);
    QTest::qWait(300);
    QVERIFY(alive(hidden));
    QCOMPARE(recorded(), QStringList{"/sets/A.als"});
  }

  // With no desktop entry there is no Live to start: a failure, not silence.
  void noEntryMeansNotInstalled() {
    QFile::remove(data_.filePath("applications/com.ableton.live.desktop"));
    QuickLinuxLive live(data_.path(), 1s);
    auto started = testing::startTask(ableton_bridge::relaunchApp(live));
    QTRY_VERIFY_WITH_TIMEOUT(started->has_value(), 10000);
    QVERIFY(!(*started)->ok());
    QCOMPARE((*started)->error().description, ableton_bridge::kNotInstalled);
  }

  // Live 11 holding another set and Live 12 holding the song, started in
  // either order: the relaunch quits Live 12 alone and reopens the song in
  // it, whether its window title tells or, with no title, the set it was
  // started with. Where neither tells, neither is quit until the musician
  // names one.
  void twoLivesOnlyTheOneHoldingTheSongQuits_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("tellBy");
    for (const QString first : {"11", "12"})
      for (const QString tellBy : {"title", "command line", "nothing"})
        QTest::newRow(qPrintable("Live " + first + " first, told by " + tellBy)) << first << tellBy;
  }
  void twoLivesOnlyTheOneHoldingTheSongQuits() {
    QFETCH(QString, first);
    QFETCH(QString, tellBy);
    writeVersionEntries();
    const QString song = setFile("Proj", "Song.als");
    const QString other = setFile("Other", "Other.als");
    QMap<QString, QString> holds{{"11", other}, {"12", song}};
    if (tellBy == u"nothing") holds = {{"11", ""}, {"12", ""}};
    QMap<QString, qint64> pid;
    for (const QString& version : {first, first == u"11" ? QString("12") : QString("11")}) {
      QStringList args{"quit", versionRecord(version)};
      if (!holds[version].isEmpty()) args << holds[version];
      // No window title: the command line is all there is to go by.
      pid[version] = tellBy == u"title" ? startOther(TARNO_TEST_FAKE_LIVE, args)
                                        : startOther("env", QStringList{"FAKE_LIVE_TITLE=", TARNO_TEST_FAKE_LIVE} + args);
      QTRY_COMPARE_WITH_TIMEOUT(recorded(versionRecord(version)), QStringList{holds[version]}, 10000);
    }
    QuickLinuxLive live(data_.path(), 15s);
    QCOMPARE(live.runningLive().size(), size_t(2));
    // Where nothing tells, the musician names Live 12.
    relaunchFor(live, song, tellBy == u"nothing" ? QList<qint64>{pid["11"], pid["12"]} : QList<qint64>{}, pid["12"]);
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY_WITH_TIMEOUT(!alive(pid["12"]), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(recorded(versionRecord("12")), (QStringList{holds["12"], song}), 10000);
    QVERIFY(alive(pid["11"]));
    QCOMPARE(recorded(versionRecord("11")), QStringList{holds["11"]});
  }

  // One display however it is spelled (the screen part, "unix"), in the
  // app's DISPLAY or in Live's; another display is not this desktop's.
  void oneDisplayAnySpelling_data() {
    QTest::addColumn<QString>("liveDisplay");  // {n}: the test's display number
    QTest::addColumn<QString>("appDisplay");
    QTest::addColumn<bool>("same");
    QTest::newRow("Live's with a screen") << ":{n}.0" << ":{n}" << true;
    QTest::newRow("the app's with a screen") << ":{n}" << ":{n}.0" << true;
    QTest::newRow("unix as the host") << "unix:{n}" << ":{n}" << true;
    QTest::newRow("leading zero") << ":0{n}" << ":{n}" << true;
    QTest::newRow("another display") << ":{n}1" << ":{n}" << false;
  }
  void oneDisplayAnySpelling() {
    QFETCH(QString, liveDisplay);
    QFETCH(QString, appDisplay);
    QFETCH(bool, same);
    const QByteArray ours = qgetenv("DISPLAY");
    const QString number = QString::fromUtf8(ours).mid(1);
    liveDisplay.replace("{n}", number);
    appDisplay.replace("{n}", number);
    writeEntry(same ? "quit" : "hidden");
    startOther("env", {"DISPLAY=" + liveDisplay, TARNO_TEST_FAKE_LIVE, same ? "quit" : "hidden", record_, "/sets/A.als"});
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList{"/sets/A.als"}, 10000);
    qputenv("DISPLAY", appDisplay.toUtf8());
    auto restore = qScopeGuard([&] { qputenv("DISPLAY", ours); });
    QuickLinuxLive live(data_.path(), 15s);
    QCOMPARE(live.runningLive().size(), size_t(same ? 1 : 0));
    QVERIFY(!live.unverifiedLiveRunning());
    auto done = testing::startTask(ableton_bridge::relaunch(live, "/sets/A.als"));
    QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 20000);
    QVERIFY2((*done)->ok(), qPrintable((*done)->ok() ? QString() : (*done)->error().description));
    // The same display's Live is asked to quit and reopens the set; another
    // display's is left alone, and the set opens in a Live of this one.
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), (QStringList{"/sets/A.als", "/sets/A.als"}), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(live.runningLive().size(), size_t(1), 10000);
    QCOMPARE(testing::startedLives(record_).size(), qsizetype(2));
    QCOMPARE(alive(testing::startedLives(record_).front()), !same);
  }

  // The forms a launcher takes to find and run Live (folders changed, joined
  // by && or ;, held in variables from $0, dirname, readlink -f, `cd … &&
  // pwd`, ${0%/*}): Live is the process running the file the script would
  // run. Where the script cannot be read to its end (a folder read from a
  // file, the program run inside an if), the process running what it may run
  // is known as Live yet not verified: neither signalled nor doubled. The
  // launcher lies in data/launch; the entry may run it through a link
  // elsewhere, as a launcher installed into a bin folder is.
  void launcherThatChangesFolder_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<bool>("verified");
    QTest::newRow("cd $HOME/…, exec ./live-bin")
        << "#!/bin/sh\ncd \"$HOME/opt/live\"\nexec ./live-bin quit '{record}' \"$@\"\n" << false << true;
    QTest::newRow("cd ~/… || exit, ./live-bin as a child")
        << "#!/bin/bash\ncd ~/opt/live || exit 1\n./live-bin quit '{record}' \"$@\"\n" << false << true;
    QTest::newRow("an absolute cd, then relative ones")
        << "#!/bin/sh\ncd '{data}'\n# then into the install\ncd opt\ncd live\nexec ./live-bin quit '{record}' \"$@\"\n" << false << true;
    QTest::newRow("a folder the script works out")
        << "#!/bin/sh\ncd \"$(dirname \"$0\")/../opt/live\"\nexec ./live-bin quit '{record}' \"$@\"\n" << false << true;
    QTest::newRow("cd and exec on one line, joined by &&")
        << "#!/bin/sh\ncd \"$HOME/opt/live\" && exec ./live-bin quit '{record}' \"$@\"\n" << false << true;
    QTest::newRow("joined by ;, a child, then exit")
        << "#!/bin/sh\ncd \"$HOME/opt/live\"; ./live-bin quit '{record}' \"$@\"; exit $?\n" << false << true;
    QTest::newRow("its folder by readlink -f, run through a link")
        << "#!/bin/sh\nHERE=\"$(dirname \"$(readlink -f \"$0\")\")\"\nexec \"$HERE/../opt/live/live-bin\" quit '{record}' \"$@\"\n"
        << true << true;
    QTest::newRow("its folder by cd && pwd")
        << "#!/bin/bash\nDIR=$(cd \"$(dirname \"${BASH_SOURCE[0]}\")\" && pwd)\nexec \"$DIR\"/../opt/live/live-bin quit '{record}' \"$@\"\n"
        << false << true;
    QTest::newRow("${0%/*} and a guard before the exec")
        << "#!/bin/sh\nLIVE=\"${0%/*}/../opt/live/live-bin\"\nif [ ! -x \"$LIVE\" ]; then\n  echo \"Live is missing\" >&2\n"
           "  exit 1\nfi\nexec \"$LIVE\" quit '{record}' \"$@\" 2>>\"$HOME/live.log\"\n"
        << false << true;
    QTest::newRow("a folder read from a file")
        << "#!/bin/sh\ncd \"$(cat \"$HOME/live-folder\")\" || exit 1\nexec ./live-bin quit '{record}' \"$@\"\n" << false << false;
    QTest::newRow("the program run inside an if")
        << "#!/bin/sh\nif [ -x \"$HOME/opt/live/live-bin\" ]; then\n  exec \"$HOME/opt/live/live-bin\" quit '{record}' \"$@\"\n"
           "fi\necho \"Live is missing\" >&2\nexit 1\n"
        << false << false;
  }
  void launcherThatChangesFolder() {
    QFETCH(QString, script);
    QFETCH(bool, throughLink);
    QFETCH(bool, verified);
    QDir(data_.path()).mkpath("opt/live");
    QDir(data_.path()).mkpath("launch");
    QDir(data_.path()).mkpath("links/bin");
    const QString program = data_.filePath("opt/live/live-bin");
    if (!QFile::exists(program)) QVERIFY(QFile::copy(QStringLiteral(TARNO_TEST_FAKE_LIVE), program));
    QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
      QFile folder(data_.filePath("live-folder"));
      QVERIFY(folder.open(QIODevice::WriteOnly | QIODevice::Truncate));
      folder.write(data_.filePath("opt/live").toUtf8());
    }
    const QString launcher = data_.filePath("launch/live-launcher.sh");
    {
      QFile file(launcher);
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(script.replace("{record}", record_).replace("{data}", data_.path()).toUtf8());
      file.close();
      QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // From links/bin, "../opt/live" is nowhere: only the script's own folder leads there.
    const QString link = data_.filePath("links/bin/live");
    QFile::remove(link);
    QVERIFY(QFile::link(launcher, link));
    writeExec((throughLink ? link : launcher) + " %f");
    // The launcher runs with the test's folder as its home.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", data_.path().toUtf8());
    auto restore = qScopeGuard([&] { qputenv("HOME", home); });
    QuickLinuxLive live(data_.path(), 15s);
    QVERIFY(live.openSet("/sets/A.als", {}).ok());
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList{"/sets/A.als"}, 10000);
    const qint64 started = testing::startedLives(record_).front();
    const auto running = live.runningLive();
    QCOMPARE(running.size(), size_t(verified ? 1 : 0));
    QCOMPARE(live.unverifiedLiveRunning(), !verified);
    if (verified) QCOMPARE(qint64(running.front().handle), started);
    auto done = testing::startTask(ableton_bridge::relaunch(live, "/sets/A.als"));
    QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 20000);
    if (!verified) {
      QCOMPARE((*done)->error().description, ableton_bridge::kUnverified);
      QTest::qWait(300);
      QVERIFY(alive(started));
      QCOMPARE(recorded(), QStringList{"/sets/A.als"});
      return;
    }
    QVERIFY2((*done)->ok(), qPrintable((*done)->ok() ? QString() : (*done)->error().description));
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), (QStringList{"/sets/A.als", "/sets/A.als"}), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(started), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(live.runningLive().size(), size_t(1), 10000);  // one Live, not two
  }

  // A project folder copied (Music/P7 and Backup/P7, each with Demo Song.als),
  // one copy open in each of two Lives whose titles read alike, started in
  // either order: the relaunch quits only the Live that holds the song's
  // copy, told by the set on its command line, a file it holds open or the
  // folder it works in, and reopens the song there. Where nothing tells, the
  // musician names one. The Live holding the other copy is never quit.
  void copiesOfOneProjectAreToldApart_data() {
    QTest::addColumn<QString>("tellBy");
    QTest::addColumn<bool>("songFirst");
    for (const QString tellBy : {"command line", "open file", "working folder", "nothing"})
      for (const bool songFirst : {true, false})
        QTest::newRow(qPrintable(tellBy + (songFirst ? ", the song's Live first" : ", the copy's Live first")))
            << tellBy << songFirst;
  }
  void copiesOfOneProjectAreToldApart() {
    QFETCH(QString, tellBy);
    QFETCH(bool, songFirst);
    writeEntry("quit");
    const QString song = setFile("Music/P7", "Demo Song.als");
    const QString copy = setFile("Backup/P7", "Demo Song.als");
    QMap<QString, qint64> pid;
    for (const QString& set : songFirst ? QStringList{song, copy} : QStringList{copy, song}) {
      const qsizetype before = recorded().size();
      QStringList args{"FAKE_LIVE_TITLE=Demo Song [P7] - Ableton Live"};
      QString folder;
      if (tellBy == u"open file") args << "FAKE_LIVE_OPEN=" + set;
      if (tellBy == u"working folder") folder = QFileInfo(set).absolutePath();
      args << TARNO_TEST_FAKE_LIVE << "quit" << record_;
      if (tellBy == u"command line") args << set;
      pid[set] = startOther("env", args, folder);
      QTRY_COMPARE_WITH_TIMEOUT(recorded().size(), before + 1, 10000);
    }
    QuickLinuxLive live(data_.path(), 15s);
    QCOMPARE(live.runningLive().size(), size_t(2));
    // Where nothing tells, the musician names the song's.
    relaunchFor(live, song, tellBy == u"nothing" ? QList<qint64>{pid[song], pid[copy]} : QList<qint64>{}, pid[song]);
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY_WITH_TIMEOUT(!alive(pid[song]), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(recorded().size(), qsizetype(3), 10000);
    QCOMPARE(recorded().back(), song);  // reopened, in a Live of its own
    QVERIFY(alive(pid[copy]));
  }

  // One Live started with a backup copy of the project (its command line
  // names the copy), its title the song's: it may have opened the song
  // since. The notice is worth raising, and the relaunch quits that Live and
  // reopens the song in it, rather than starting a second one beside it.
  void aLiveStartedWithACopyWhoseTitleNamesTheSong() {
    writeEntry("quit");
    const QString song = setFile("Music/P7", "Demo Song.als");
    const QString copy = setFile("Backup/P7", "Demo Song.als");
    const qint64 pid =
        startOther("env", {"FAKE_LIVE_TITLE=Demo Song [P7] - Ableton Live", TARNO_TEST_FAKE_LIVE, "quit", record_, copy});
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList{copy}, 10000);
    QuickLinuxLive live(data_.path(), 15s);
    QTRY_COMPARE_WITH_TIMEOUT(live.runningLive().size(), size_t(1), 10000);
    QVERIFY(ableton_bridge::mayHold(live, {song}));
    QVERIFY(!ableton_bridge::mayHold(live, {setFile("Music/P7", "Sketch.als")}));
    relaunchFor(live, song);
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), (QStringList{copy, song}), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(live.runningLive().size(), size_t(1), 10000);  // one Live, not two
  }

  // A musician's Live running beside the tests (a Live-named Wine process
  // without a display, started from elsewhere) is not among the processes
  // the test made: never seen, never waited for, never signalled.
  void aLiveTheTestDidNotStartIsNeverSeen() {
    writeExec(QString(R"(env WINEPREFIX=/h/.wine wine "C:\ProgramData\Ableton\Live 12 Suite\Program\Ableton Live 12 Suite.exe" quit %1 %f)")
                  .arg(record_));
    QTemporaryDir elsewhere;
    QVERIFY(QFile::copy(QStringLiteral(TARNO_TEST_FAKE_LIVE), elsewhere.filePath("wine")));
    QFile(elsewhere.filePath("wine")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString theirs = elsewhere.filePath("theirs.txt");
    qint64 musician = 0;
    QVERIFY(QProcess::startDetached("env", {"-u", "DISPLAY", elsewhere.filePath("wine"),
                                            R"(C:\ProgramData\Ableton\Live 12 Suite\Program\Ableton Live 12 Suite.exe)",
                                            "hidden", theirs, "/music/Their Song.als"},
                                    QString(), &musician));
    auto endTheirs = qScopeGuard([&] { testing::endStarted(musician, elsewhere.path()); });
    QTRY_COMPARE_WITH_TIMEOUT(recorded(theirs).size(), qsizetype(1), 10000);
    // The whole machine's table would see it, and take it for a Live it
    // cannot verify.
    platform::UserProcesses everyone;
    platform::LinuxLivePlatform machine(data_.path(), &everyone);
    QVERIFY(machine.unverifiedLiveRunning());

    QuickLinuxLive live(data_.path(), 15s);
    QVERIFY(live.runningLive().empty());
    QVERIFY(!live.unverifiedLiveRunning());
    auto started = testing::startTask(ableton_bridge::relaunchApp(live));
    QTRY_VERIFY_WITH_TIMEOUT(started->has_value(), 10000);
    QVERIFY2((*started)->ok(), qPrintable((*started)->ok() ? QString() : (*started)->error().description));
    QTRY_COMPARE_WITH_TIMEOUT(live.runningLive().size(), size_t(1), 10000);
    QVERIFY(alive(musician));
    QCOMPARE(recorded(theirs), QStringList{"/music/Their Song.als"});
  }

  void noDisplayIsAFailureNotAKill() {
    writeEntry("stay");
    QuickLinuxLive live(data_.path(), 1500ms);
    QVERIFY(live.openSet("/sets/A.als", {}).ok());
    QTRY_COMPARE_WITH_TIMEOUT(live.runningLive().size(), size_t(1), 10000);
    QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    auto result = live.askToQuit(live.runningLive().front());
    qputenv("DISPLAY", display);
    QVERIFY(!result.ok());
    QTest::qWait(200);
    QCOMPARE(live.runningLive().size(), size_t(1));
  }
};

QTEST_GUILESS_MAIN(LiveLinuxTest)
#include "live_linux_test.moc"
