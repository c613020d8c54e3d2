// The socket client against a scripted in-process server: lines split and
// merged across chunks, events between replies, pipelining, time-outs, broken
// lines, over-long lines, lost writes and a peer of another user.

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "coro_support.hpp"
#include "daemon_client.hpp"
#include "scripted_server.hpp"

using namespace tarno::app;
using tarno::app::testing::ScriptedServer;
using tarno::app::testing::startTask;
using namespace std::chrono_literals;

namespace {

// Builds a command with only `cmd` set; repliesSplitMergedAndEventsBetween expects it to go out as
// exactly {"cmd":"status"}.
IPCCommand status() { return IPCCommand{.cmd = "status"}; }

// Counts the entries in /proc/self/fd, so this works only on Linux; fullListenQueue compares two
// counts to show that a failed connect leaves no descriptor open.
int openDescriptors() { return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()); }

// Runs one connect to its end.
bool connectNow(DaemonClient& client) {
  // qWaitFor runs the event loop for up to 10000 ms. The `&&` reads the bool only once the slot
  // holds one, so a connect that never finishes counts as false.
  auto connected = startTask(client.connectToDaemon());
  return QTest::qWaitFor([&] { return connected->has_value(); }, 10000) && **connected;
}

// Flattens a result into the strings the tests compare. A transport failure gives "failure: " plus
// its description, an error reply gives "error: " plus its message, and Ok gives "ok". Any other
// reply gives its variant index, for example "case 3".
QString describe(const Result<IPCResponse>& result) {
  if (!result) return "failure: " + result.error().description;
  if (auto* error = std::get_if<replies::Error>(&result.value())) return "error: " + error->message;
  if (std::holds_alternative<replies::Ok>(result.value())) return "ok";
  return QStringLiteral("case %1").arg(result.value().index());
}

}  // namespace

class DaemonClientTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_{QStringLiteral("/tmp/tarno-client-XXXXXX")};
  // QTEST_GUILESS_MAIN makes one test object, so every test function reuses this one socket path.
  QString path() const { return dir_.path() + "/d.sock"; }

  // `server` is declared before `client`, so the server is listening before the client is built
  // and outlives it on destruction. `reports` records every up/down callback in order.
  struct Harness {
    ScriptedServer server;
    DaemonClient client;
    QList<bool> reports;
    Harness(const QString& path, DaemonClientOptions options = {})
        : server(path), client(path, options) {
      // The handler captures `this`, so a Harness must stay where it was built.
      client.setStateHandler([this](bool up) { reports.append(up); });
    }
    // This is true only if the server listens, the client's connect ends with true, and the server
    // has seen the peer arrive.
    bool connect() { return server.ok() && connectNow(client) && server.waitPeer(); }
  };

 private slots:
  // With no connect, send fails at once and the server is never involved.
  void sendBeforeConnectWritesNothing() {
    DaemonClient client(path());
    auto reply = startTask(client.send(status()));
    QTRY_VERIFY_WITH_TIMEOUT(reply->has_value(), 2000);
    QCOMPARE(describe(**reply), "failure: Not connected to daemon");
  }

  void repliesSplitMergedAndEventsBetween() {
    Harness h(path());
    QVERIFY(h.connect());
    // The stream is taken before the event arrives, so the event waits in the channel until it is
    // read below.
    auto events = h.client.eventStream();
    auto first = startTask(h.client.send(status()));
    auto second = startTask(h.client.send(IPCCommand{.cmd = "rescan"}));
    QVERIFY(h.server.waitLines(2));
    QCOMPARE(h.server.lines().at(0), QByteArray(R"({"cmd":"status"})"));
    // Half a line goes first. After 20 ms the first request must still be waiting, so an
    // unfinished line is never parsed.
    h.server.write("{\"ty");
    QTest::qWait(20);
    QVERIFY(!first->has_value());
    // This chunk finishes reply one and carries a blank line, an event and reply two. The second
    // request getting "error: no" shows the blank line and the event completed no request.
    h.server.write("pe\":\"ok\"}\n\n"
                   R"({"event":"error","message":"disk full"})"
                   "\n"
                   R"({"type":"error","message":"no"})"
                   "\n");
    QTRY_VERIFY_WITH_TIMEOUT(second->has_value(), 2000);
    QCOMPARE(describe(**first), "ok");
    QCOMPARE(describe(**second), "error: no");
    // The coroutine gets its own copy of the channel and awaits one event. The triple dereference
    // goes through the shared slot, the slot's optional and next()'s optional.
    auto event = startTask([](Channel<DaemonEvent> stream) -> QCoro::Task<std::optional<DaemonEvent>> {
      co_return co_await stream.next();
    }(events));
    QTRY_VERIFY_WITH_TIMEOUT(event->has_value(), 2000);
    QCOMPARE(std::get<events::Error>(***event).message, "disk full");
  }

  // Each row gives a first line sent ahead of an ok reply and an error reply, plus what two
  // pending requests must end with. In the first three rows the odd line takes the first request,
  // so the error line arrives with no request waiting. In the last row the event takes no request.
  void lineRouting_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("firstReply");
    QTest::addColumn<QString>("secondReply");
    QTest::newRow("not JSON completes the oldest, which fails to read")
        << QByteArray("garbage") << "failure: Unreadable reply: Invalid JSON" << "ok";
    QTest::newRow("type and event complete the oldest")
        << QByteArray(R"({"type":"ok","event":"error"})") << "ok" << "ok";
    QTest::newRow("invalid UTF-8 fails the oldest instead of vanishing")
        << QByteArray("{\"type\":\"ok\"}\xff")
        << "failure: Unreadable reply: The line is not valid UTF-8" << "ok";
    QTest::newRow("event alone passes by the waiting request")
        << QByteArray(R"({"event":"conflict_found","repo":"P"})") << "ok" << "error: 2";
  }

  void lineRouting() {
    QFETCH(QByteArray, line);
    QFETCH(QString, firstReply);
    QFETCH(QString, secondReply);
    Harness h(path());
    QVERIFY(h.connect());
    auto first = startTask(h.client.send(status()));
    auto second = startTask(h.client.send(status()));
    QVERIFY(h.server.waitLines(2));
    h.server.write(line + "\n" + R"({"type":"ok"})" + "\n" + R"({"type":"error","message":"2"})" + "\n");
    QTRY_VERIFY_WITH_TIMEOUT(first->has_value(), 2000);
    // startsWith is used because a failure description may carry more text after the expected
    // prefix.
    QVERIFY2(describe(**first).startsWith(firstReply), qPrintable(describe(**first)));
    QTRY_VERIFY_WITH_TIMEOUT(second->has_value(), 2000);
    QCOMPARE(describe(**second), secondReply);
    // The connection stays up and down is never reported, so an unreadable line or a spare reply
    // does not drop it.
    QVERIFY(h.client.isConnected());
    QCOMPARE(h.reports, QList<bool>{true});
  }

  // No reply ever comes. After 200 ms the oldest request times out, the connection is dropped, and
  // the two queued requests fail as lost. The test waits on `c` because it is the last to
  // complete.
  void timeOutFailsOldestAndDropsTheRest() {
    Harness h(path(), DaemonClientOptions{.requestTimeout = 200ms});
    QVERIFY(h.connect());
    auto events = h.client.eventStream();
    auto a = startTask(h.client.send(status()));
    auto b = startTask(h.client.send(status()));
    auto c = startTask(h.client.send(status()));
    QTRY_VERIFY_WITH_TIMEOUT(c->has_value(), 5000);
    QCOMPARE(describe(**a), "failure: Request timed out");
    QCOMPARE(describe(**b), "failure: Connection to daemon lost");
    QCOMPARE(describe(**c), "failure: Connection to daemon lost");
    QCOMPARE(h.reports, (QList<bool>{true, false}));
    QVERIFY(events.ended());
    // A further 300 ms brings no second report, so no time-out or report follows the drop.
    QTest::qWait(300);
    QCOMPARE(h.reports, (QList<bool>{true, false}));
  }

  // The rescan is given the 5 s limit. The queued status has 300 ms, but its clock starts only
  // when it becomes the oldest. Waiting 600 ms behind the scan must not fail it, and 150 ms after
  // the scan's reply is still inside its limit.
  void longRequestsDoNotTimeOutWhatQueuesBehind() {
    Harness h(path(), DaemonClientOptions{.requestTimeout = 300ms, .longRequestTimeout = 5s});
    QVERIFY(h.connect());
    auto scan = startTask(h.client.send(IPCCommand{.cmd = "rescan"}));
    auto queued = startTask(h.client.send(status()));
    QVERIFY(h.server.waitLines(2));
    QTest::qWait(600);  // past the short time-out of the queued request
    h.server.write(R"({"type":"ok"})" "\n");
    QTRY_VERIFY_WITH_TIMEOUT(scan->has_value(), 2000);
    QTest::qWait(150);  // its own clock started when it became the oldest
    h.server.write(R"({"type":"ok"})" "\n");
    QTRY_VERIFY_WITH_TIMEOUT(queued->has_value(), 2000);
    QCOMPARE(describe(**scan), "ok");
    QCOMPARE(describe(**queued), "ok");
  }

  void overlongLineDropsTheConnection() {
    Harness h(path(), DaemonClientOptions{.maxLineBytes = 1024});
    QVERIFY(h.connect());
    auto reply = startTask(h.client.send(status()));
    QVERIFY(h.server.waitLines(1));
    // 2000 bytes with no newline exceed maxLineBytes of 1024, so the client drops the connection
    // instead of waiting for the end of the line.
    h.server.write(QByteArray(2000, 'x'));
    QTRY_VERIFY_WITH_TIMEOUT(reply->has_value(), 2000);
    QCOMPARE(describe(**reply), "failure: Connection to daemon lost");
    QCOMPARE(h.reports, (QList<bool>{true, false}));
  }

  void lineAtTheLimitIsRead() {
    Harness h(path(), DaemonClientOptions{.maxLineBytes = 1024});
    QVERIFY(h.connect());
    auto reply = startTask(h.client.send(status()));
    QVERIFY(h.server.waitLines(1));
    QByteArray line = "{\"type\":\"ok\",\"pad\":\"";
    // The prefix is 20 bytes, so 1024 - 20 - 2 = 1002 'p's are added and the closing quote and
    // brace bring it to 1024. The limit is inclusive and does not count the newline.
    line += QByteArray(1024 - line.size() - 2, 'p') + "\"}";
    QCOMPARE(line.size(), 1024);
    h.server.write(line + "\n");
    QTRY_VERIFY_WITH_TIMEOUT(reply->has_value(), 2000);
    QCOMPARE(describe(**reply), "ok");
  }

  void lostPeerFailsTheWriteAndDrops() {
    Harness h(path());
    QVERIFY(h.connect());
    h.server.dropPeer();
    // The client has not yet seen the end: the write itself meets it.
    auto reply = startTask(h.client.send(status()));
    QTRY_VERIFY_WITH_TIMEOUT(reply->has_value(), 5000);
    QCOMPARE(describe(**reply), "failure: Connection to daemon lost");
    // A retrying compare is used because the down report can arrive after the failed send has
    // completed.
    QTRY_COMPARE_WITH_TIMEOUT(h.reports, (QList<bool>{true, false}), 2000);
    QVERIFY(!h.client.isConnected());
  }

  void reconnectKeepsRequestIds() {
    Harness h(path());
    QVERIFY(h.connect());
    auto a = startTask(h.client.send(status()));
    QVERIFY(h.server.waitLines(1));
    h.server.dropPeer();
    QTRY_VERIFY_WITH_TIMEOUT(a->has_value(), 2000);
    QCOMPARE(describe(**a), "failure: Connection to daemon lost");
    // The id counter stays at 1 across the drop and the reconnect, then reaches 2 after the next
    // send. The counter belongs to the client, not to a connection.
    QCOMPARE(h.client.nextRequestId(), quint64(1));
    QVERIFY(h.connect());
    auto b = startTask(h.client.send(status()));
    QVERIFY(h.server.waitLines(1));
    h.server.write(R"({"type":"ok"})" "\n");
    QTRY_VERIFY_WITH_TIMEOUT(b->has_value(), 2000);
    QCOMPARE(describe(**b), "ok");
    QCOMPARE(h.client.nextRequestId(), quint64(2));
    QCOMPARE(h.reports, (QList<bool>{true, false, true}));
  }

  void secondEventStreamTakesTheEvents() {
    Harness h(path());
    QVERIFY(h.connect());
    auto first = h.client.eventStream();
    auto second = h.client.eventStream();
    // Taking a second stream ends the first, and later events go only to the newest stream.
    QVERIFY(first.ended());
    h.server.write(R"({"event":"error","message":"m"})" "\n");
    auto event = startTask([](Channel<DaemonEvent> stream) -> QCoro::Task<std::optional<DaemonEvent>> {
      co_return co_await stream.next();
    }(second));
    QTRY_VERIFY_WITH_TIMEOUT(event->has_value(), 2000);
    QVERIFY(event->value().has_value());
  }

  // A daemon that takes no connection never freezes the caller: the connect
  // waits on the event loop, gives up at its time-out and closes its socket;
  // room made meanwhile lets it through; a newer attempt replaces a waiting one.
  void fullListenQueue() {
    // The listener's queue is full, so a connect is never accepted until acceptOne is called.
    testing::SilentListener daemon(path(), testing::SilentListener::Queue::Full);
    QVERIFY(daemon.ok());
    DaemonClient client(path(), DaemonClientOptions{.connectTimeout = 400ms});
    QList<bool> reports;
    client.setStateHandler([&](bool up) { reports.append(up); });
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    // The count is taken before the attempt, so the equal count afterwards shows the timed-out
    // connect closed its socket.
    const int before = openDescriptors();
    QVERIFY(!connectNow(client));
    // With a 10 ms ticker, at least 3 ticks during the 400 ms attempt show the connect waited on
    // the event loop instead of blocking.
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));  // the loop ran meanwhile
    // A connect that fails reports down once, even though up was never reported.
    QCOMPARE(reports, QList<bool>{false});
    QCOMPARE(openDescriptors(), before);

    DaemonClient patient(path(), DaemonClientOptions{.connectTimeout = 10s});
    patient.setStateHandler([&](bool up) { reports.append(up); });
    auto replaced = startTask(patient.connectToDaemon());
    QTest::qWait(100);
    QVERIFY(!replaced->has_value());
    auto latest = startTask(patient.connectToDaemon());
    // The older attempt ends with false long before its own 10 s limit, because the newer attempt
    // replaced it.
    QTRY_VERIFY_WITH_TIMEOUT(replaced->has_value(), 2000);
    QCOMPARE(**replaced, false);
    daemon.acceptOne();
    QTRY_VERIFY_WITH_TIMEOUT(latest->has_value(), 5000);
    QCOMPARE(**latest, true);
    // The patient client adds only its final true, so the replaced attempt reports nothing.
    QCOMPARE(reports, (QList<bool>{false, true}));
  }

  void socketOfAnotherUserIsRefused() {
    // The server runs as this process's user, so a peer uid of geteuid() + 1 never matches and the
    // connect is refused.
    Harness h(path(), DaemonClientOptions{.expectedPeerUid = ::geteuid() + 1});
    QVERIFY(h.server.ok());
    QVERIFY(!connectNow(h.client));
    QCOMPARE(h.reports, QList<bool>{false});
  }

  void socketPathLimit() {
    // Linux holds 107 bytes of path; a longer one is never tried.
    QString base = dir_.path() + "/";
    // The length is measured in UTF-8 bytes because the limit counts bytes; appending "b" makes
    // 108.
    QString exact = base + QString(107 - base.toUtf8().size(), 'a');
    QCOMPARE(exact.toUtf8().size(), 107);
    ScriptedServer server(exact);
    QVERIFY2(server.ok(), qPrintable(exact));
    DaemonClient fits(exact);
    QVERIFY(connectNow(fits));
    DaemonClient tooLong(exact + "b");
    QList<bool> reports;
    tooLong.setStateHandler([&](bool up) { reports.append(up); });
    QVERIFY(!connectNow(tooLong));
    QCOMPARE(reports, QList<bool>{false});
  }

  // Three typed requests are pipelined and answered in order. The merge_pending_state reply fills
  // `from`, the error reply becomes the abort's failure description, and a bare ok does not fit
  // mergePending, so it fails as unexpected.
  void typedMergeRequests() {
    Harness h(path());
    QVERIFY(h.connect());
    auto pending = startTask(h.client.mergePending("P"));
    auto abort = startTask(h.client.mergeAbort("P"));
    auto odd = startTask(h.client.mergePending("P"));
    QVERIFY(h.server.waitLines(3));
    QCOMPARE(h.server.lines().at(0), QByteArray(R"({"cmd":"merge_pending","repo":"P"})"));
    h.server.write(R"({"type":"merge_pending_state","from":"a"})" "\n"
                   R"({"type":"error","message":"No merge in progress"})" "\n"
                   R"({"type":"ok"})" "\n");
    // Waiting on the last request is enough, since replies complete requests in order.
    QTRY_VERIFY_WITH_TIMEOUT(odd->has_value(), 2000);
    QCOMPARE((*pending)->value().from, std::optional<QString>("a"));
    QCOMPARE((*abort)->error().description, "No merge in progress");
    QCOMPARE((*odd)->error().description, "Unexpected daemon response");
  }
};

// The test runs without widgets, and the .moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(DaemonClientTest)
#include "daemon_client_test.moc"
