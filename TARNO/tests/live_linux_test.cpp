// The Linux Live backend against a fake Live under Xvfb: found by its
// desktop entry, asked to quit through its window, reopened with the set;
// a Live that stays (a save dialog) is left running.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

#include "ableton_bridge.hpp"
#include "coro_support.hpp"
#include "platform/live_linux.hpp"

using namespace tarno::app;
using namespace std::chrono_literals;

namespace {

class QuickLinuxLive : public platform::LinuxLivePlatform {
 public:
  QuickLinuxLive(QString home, std::chrono::milliseconds timeout)
      : LinuxLivePlatform(std::move(home)), timeout_(timeout) {}
  std::chrono::milliseconds quitTimeout() override { return timeout_; }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

class LiveLinuxTest : public QObject {
  Q_OBJECT

  QProcess xvfb_;
  QTemporaryDir data_;
  QString record_;

  void writeEntry(const QString& mode) {
    QDir(data_.path()).mkpath("applications");
    QFile entry(data_.filePath("applications/com.ableton.live.desktop"));
    QVERIFY(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
    entry.write(QString("[Desktop Entry]\nName=Ableton Live 12 Suite\nExec=%1 %2 %3 %f\n")
                    .arg(QStringLiteral(TARNO_TEST_FAKE_LIVE), mode, record_)
                    .toUtf8());
  }

  QStringList recorded() {
    QFile file(record_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }

 private slots:
  void initTestCase() {
    QString program = QStandardPaths::findExecutable("Xvfb");
    if (program.isEmpty()) QSKIP("Xvfb is not installed");
    QString display = QString(":%1").arg(200 + QCoreApplication::applicationPid() % 500);
    xvfb_.start(program, {display, "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    QVERIFY(xvfb_.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists("/tmp/.X11-unix/X" + display.mid(1)), 10000);
    qputenv("DISPLAY", display.toUtf8());
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    qputenv("XDG_DATA_DIRS", data_.filePath("none").toUtf8());
    record_ = data_.filePath("opened.txt");
  }

  // No fake Live outlives its test.
  void cleanup() {
    QuickLinuxLive live(data_.path(), 0ms);
    for (const auto& instance : live.runningLive()) ::kill(instance.handle, SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(live.runningLive().empty(), 5000);
  }

  void cleanupTestCase() {
    if (xvfb_.state() != QProcess::NotRunning) {
      xvfb_.terminate();
      xvfb_.waitForFinished(5000);
    }
  }

  void politeQuitThenReopenWithTheSet() {
    writeEntry("quit");
    QuickLinuxLive live(data_.path(), 15s);
    QVERIFY(live.runningLive().empty());
    QVERIFY(live.openSet("/sets/A.als").ok());
    QTRY_COMPARE_WITH_TIMEOUT(live.runningLive().size(), size_t(1), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList{"/sets/A.als"}, 10000);  // its window is up
    auto done = testing::startTask(ableton_bridge::relaunch(live, "/sets/B A.als"));
    QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 20000);
    QVERIFY2((*done)->ok(), qPrintable((*done)->ok() ? QString() : (*done)->error().description));
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), (QStringList{"/sets/A.als", "/sets/B A.als"}), 10000);
  }

  void liveWithADialogIsLeftRunning() {
    QFile::remove(record_);
    writeEntry("stay");
    QuickLinuxLive live(data_.path(), 1500ms);
    QVERIFY(live.openSet("/sets/A.als").ok());
    QTRY_COMPARE_WITH_TIMEOUT(live.runningLive().size(), size_t(1), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList{"/sets/A.als"}, 10000);
    auto done = testing::startTask(ableton_bridge::relaunch(live, "/sets/B.als"));
    QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 10000);
    QVERIFY(!(*done)->ok());
    QCOMPARE((*done)->error().description, ableton_bridge::kQuitTimedOut);
    auto running = live.runningLive();
    QCOMPARE(running.size(), size_t(1));
    QCOMPARE(recorded(), QStringList{"/sets/A.als"});
  }

  void noDisplayIsAFailureNotAKill() {
    writeEntry("stay");
    QuickLinuxLive live(data_.path(), 1500ms);
    QVERIFY(live.openSet("/sets/A.als").ok());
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
