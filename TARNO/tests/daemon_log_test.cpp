// The reason the offline banner gives for a daemon that ended: read from what
// that daemon appended to daemon.log, never from an earlier daemon's lines.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "daemon_log.hpp"

using namespace tarno::app;

// Registered so the expected reason, which may be absent, can be a data column and compared with
// QCOMPARE.
Q_DECLARE_METATYPE(std::optional<QString>)

class DaemonLogTest : public QObject {
  Q_OBJECT

 private slots:
  void lastError_data() {
    QTest::addColumn<QByteArray>("before");  // written by earlier daemons
    QTest::addColumn<QByteArray>("appended");
    QTest::addColumn<std::optional<QString>>("reason");
    const QByteArray starting = "[2026-12-14 10:00:00.000] [tarno] [info] TARNO daemon starting\n";
    QTest::newRow("the fatal line, without its prefix")
        << QByteArray("Error: an older failure\n")
        << starting + "Error: Failed to parse config.toml: expected ']'\n"
        << std::optional<QString>("Failed to parse config.toml: expected ']'");
    // The log holds an "Error:" line, but only in the earlier daemon's bytes, so the reason must
    // be empty.
    QTest::newRow("an earlier daemon's error is not this one's")
        << QByteArray("Error: an older failure\n") << starting << std::optional<QString>();
    // The reason is the message after the level tag, even though another "starting" line follows
    // it.
    QTest::newRow("else its last error-level line")
        << QByteArray() << starting + "[2026-12-14 10:00:01.000] [tarno] [error] Pipeline error: disk full\n" + starting
        << std::optional<QString>("Pipeline error: disk full");
    // An "Error:" line is taken over an error-level line written after it.
    QTest::newRow("a fatal line beats a later error-level one")
        << QByteArray() << QByteArray("Error: Failed to bind Unix socket\n[x] [tarno] [error] later\n")
        << std::optional<QString>("Failed to bind Unix socket");
    // 2000 characters are shown as 499 plus an ellipsis, 500 in all.
    QTest::newRow("a very long line is cut")
        << QByteArray() << "Error: " + QByteArray(2000, 'x') + "\n"
        << std::optional<QString>(QString(499, 'x') + QChar(0x2026));
  }

  void lastError() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, appended);
    QFETCH(std::optional<QString>, reason);
    // The directory and daemon.log in it are removed when the test ends.
    QTemporaryDir dir;
    QFile log(dir.filePath("daemon.log"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write(before + appended);
    log.close();
    // before.size() is passed as the offset, so only the appended bytes are read.
    QCOMPARE(daemon_log::lastError(log.fileName(), before.size()), reason);
  }

  void shownLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xB9");  // two UTF-16 units
    QTest::newRow("short, trimmed") << " disk full\n" << "disk full";
    QTest::newRow("exactly 500") << QString(500, 'x') << QString(500, 'x');
    QTest::newRow("501 is cut") << QString(501, 'x') << QString(499, 'x') + QChar(0x2026);
    // The cut does not depend on finding a word break.
    QTest::newRow("1 MiB without a space") << QString(1 << 20, 'x') << QString(499, 'x') + QChar(0x2026);
    // 498 'x' plus the two-unit emoji is 500 units; with "tail" it is 504, so the text is cut.
    // Cutting at 499 would split the emoji, so the result keeps 498 and adds the ellipsis.
    QTest::newRow("never half a character") << QString(498, 'x') + emoji + "tail"
                                            << QString(498, 'x') + QChar(0x2026);
  }
  void shownLine() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(daemon_log::shownLine(text), shown);
  }

  void noLogNoReason() {
    QTemporaryDir dir;
    // A log file that does not exist gives no reason and no error.
    QCOMPARE(daemon_log::lastError(dir.filePath("missing.log"), 0), std::optional<QString>());
  }
};

QTEST_GUILESS_MAIN(DaemonLogTest)
#include "daemon_log_test.moc"
