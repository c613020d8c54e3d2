// The app as a program: the stop signals quit it the way its Quit does, and a
// hang-up it was started ignoring (nohup) stays ignored. Each case runs the
// app as a child of its own, on a temp home where it starts its own daemon,
// and signals that child alone.

#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <signal.h>

#include "real_daemon.hpp"

using tarno::app::testing::Home;
using tarno::app::testing::kDeadline;

class QuitSignalsTest : public QObject {
  Q_OBJECT

 private slots:
  void aHangupTheAppWasStartedIgnoringStaysIgnored_data() {
    QTest::addColumn<bool>("startedIgnoring");
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<QByteArray>("taken");  // every signal the app took, in its words
    QTest::newRow("nohup: the hang-up is dropped")
        << true << QList<int>{SIGHUP, SIGTERM} << QByteArray("TARNO quitting on signal 15\n");
    QTest::newRow("a terminal's hang-up quits it")
        << false << QList<int>{SIGHUP} << QByteArray("TARNO quitting on signal 1\n");
  }
  void aHangupTheAppWasStartedIgnoringStaysIgnored() {
    QFETCH(bool, startedIgnoring);
    QFETCH(QList<int>, sent);
    QFETCH(QByteArray, taken);
    Home home;
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // As a shell starts it: no signal blocked (the test runner may block some),
    // the hang-up ignored under nohup.
    app.setChildProcessModifier([startedIgnoring] {
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGHUP, startedIgnoring ? SIG_IGN : SIG_DFL);
    });
    app.start(QStringLiteral(TARNO_TEST_APP), {});
    QVERIFY(app.waitForStarted());
    QByteArray output;
    const auto readSoFar = [&] {
      output += app.readAllStandardOutput();
      return output;
    };
    QVERIFY2(QTest::qWaitFor([&] { return readSoFar().contains("TARNO connected to tarno-daemon"); }, kDeadline),
             output.constData());

    const qint64 pid = app.processId();
    for (int signalNumber : sent) QCOMPARE(::kill(pid_t(pid), signalNumber), 0);
    QVERIFY(app.waitForFinished(kDeadline));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    readSoFar();
    const QByteArray quitting = "TARNO quitting on signal";
    QVERIFY2(output.mid(output.indexOf(quitting)) == taken, output.constData());

    // The app's Quit stops the daemon it started; one still there is asked to.
    const QString socket = home.home() + "/.tarno/daemon.sock";
    if (!QTest::qWaitFor([&] { return !QFile::exists(socket); }, kDeadline)) {
      QLocalSocket client;
      client.connectToServer(socket);
      if (client.waitForConnected(1000)) {
        client.write("{\"cmd\":\"shutdown\"}\n");
        client.waitForBytesWritten(1000);
      }
      QFAIL("the app's daemon outlived its Quit");
    }
  }
};

QTEST_GUILESS_MAIN(QuitSignalsTest)
#include "quit_signals_test.moc"
