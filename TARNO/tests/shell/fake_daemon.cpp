/*
 * Serves a local socket in a temporary folder and plays the daemon there. Each line a client sends
 * is parsed as JSON and recorded, then answered from a reply table keyed by "cmd", with
 * {"type":"ok"} when nothing is set. Once a held command arrives, its reply and every later reply
 * on that socket are queued, and release writes them out in order. idleState and connectedState
 * build DaemonState objects aimed at this socket. connectedState also starts the state and waits
 * for its opening requests.
 */
#include "fake_daemon.hpp"

#include <QtTest>

#include <algorithm>

namespace tarno::shell::test {

FakeDaemon::FakeDaemon() {
  // Whether listening worked is left for the test to check through listening().
  server_.listen(dir_.path() + QStringLiteral("/d.sock"));
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      // Parenting the sockets to this object lets broadcast find them with findChildren and ties
      // their lifetime to the fake.
      socket->setParent(this);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    }
  });
  // Defaults, so that a state's opening status, watch_path_list and launchd_status requests get
  // answers of the right type.
  setStatus("[]");
  reply(QStringLiteral("watch_path_list"), R"({"type":"watch_paths","paths":[]})");
  reply(QStringLiteral("launchd_status"), R"({"type":"launchd_info","installed":false})");
}

void FakeDaemon::setStatus(const QByteArray& reposJson, const QByteArray& discoveredJson) {
  reply(QStringLiteral("status"),
        R"({"type":"status","repos":)" + reposJson + R"(,"discovered":)" + discoveredJson + "}");
}

void FakeDaemon::readFrom(QLocalSocket* socket) {
  while (socket->canReadLine()) {
    // A line that is not valid JSON still gets recorded, as an empty object with an empty cmd.
    const QByteArray line = socket->readLine().trimmed();
    const QJsonObject request = QJsonDocument::fromJson(line).object();
    requests_.append(request);
    const QString cmd = request.value("cmd").toString();
    const QByteArray answer = replies_.value(cmd, R"({"type":"ok"})") + "\n";
    if (!held_.isEmpty() && cmd == held_) {
      waiting_.append({socket, answer});
      continue;
    }
    // Replies keep their order behind a held one on the same connection;
    // another connection's are answered, as the daemon answers each
    // connection on its own.
    if (std::any_of(waiting_.cbegin(), waiting_.cend(), [&](const auto& held) { return held.first == socket; })) {
      waiting_.append({socket, answer});
      continue;
    }
    socket->write(answer);
    socket->flush();
  }
}

void FakeDaemon::release() {
  held_.clear();
  // std::exchange empties the queue before writing, and the replies go out in the order they were
  // queued.
  for (auto& [socket, answer] : std::exchange(waiting_, {})) {
    socket->write(answer);
    socket->flush();
  }
}

void FakeDaemon::broadcast(const QByteArray& eventLine) {
  // Events also reach sockets whose replies are still queued, so an event can arrive before a held
  // reply.
  for (QLocalSocket* socket : findChildren<QLocalSocket*>()) {
    socket->write(eventLine + "\n");
    socket->flush();
  }
}

QStringList FakeDaemon::commands(bool withStatus) const {
  QStringList out;
  for (const QJsonObject& r : requests_) {
    const QString cmd = r.value("cmd").toString();
    if (withStatus || cmd != QLatin1String("status")) out << cmd;
  }
  return out;
}

std::unique_ptr<app::DaemonState> FakeDaemon::idleState(app::LivePlatform* live) {
  app::DaemonStateOptions options;
  options.home = dir_.path();
  options.applicationDir = dir_.path();
  // Terminating is a no-op here, so nothing the state does can end the test process.
  options.terminateApplication = [] {};
  options.live = live;
  return std::make_unique<app::DaemonState>(options, std::make_unique<app::DaemonClient>(socketPath()));
}

std::unique_ptr<app::DaemonState> FakeDaemon::connectedState(app::LivePlatform* live) {
  auto state = idleState(live);
  state->start();
  // A failed connect only warns, and the state is returned anyway.
  if (!QTest::qWaitFor([&] { return state->connectionState() == app::DaemonState::ConnectionState::Connected; }, 10000))
    qWarning("fake daemon: the state did not connect");
  // The refresh, then the watch folders.
  (void)QTest::qWaitFor([&] { return commands().contains(QStringLiteral("watch_path_list")); }, 5000);
  QTest::qWait(50);
  return state;
}

}  // namespace tarno::shell::test
