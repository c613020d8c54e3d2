#pragma once
// An in-process stand-in for tarno-daemon on a Unix socket: it records every
// request and answers from a table (a command without an entry gets "ok").
// A held command keeps its reply until the test releases it.

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <memory>

#include "daemon_state.hpp"

namespace tarno::shell::test {

class FakeDaemon : public QObject {
  Q_OBJECT

 public:
  FakeDaemon();
  bool listening() const { return server_.isListening(); }
  QString socketPath() const { return server_.fullServerName(); }

  void reply(const QString& cmd, const QByteArray& line) { replies_[cmd] = line; }
  void setStatus(const QByteArray& reposJson, const QByteArray& discoveredJson = "[]");
  void hold(const QString& cmd) { held_ = cmd; }
  // Writes an event line to every client, between replies.
  void broadcast(const QByteArray& eventLine);
  void release();

  QList<QJsonObject> requests() const { return requests_; }
  // The "cmd" of every request so far, leaving out the state's own refreshes
  // when `withStatus` is false.
  QStringList commands(bool withStatus = true) const;
  void clear() { requests_.clear(); }

  // A state wired to this daemon, not started yet; with `live`, the Lives
  // running beside it.
  std::unique_ptr<app::DaemonState> idleState(app::LivePlatform* live = nullptr);
  // A state wired to this daemon, connected, refreshed and done with what it
  // asks on connecting.
  std::unique_ptr<app::DaemonState> connectedState(app::LivePlatform* live = nullptr);

 private:
  void readFrom(QLocalSocket* socket);

  QTemporaryDir dir_{QStringLiteral("/tmp/fd-XXXXXX")};
  QLocalServer server_;
  QHash<QString, QByteArray> replies_;
  QList<QJsonObject> requests_;
  QString held_;
  QList<std::pair<QLocalSocket*, QByteArray>> waiting_;
};

}  // namespace tarno::shell::test
