#pragma once
// The app's one connection to tarno-daemon: newline-delimited JSON on a
// Unix-domain socket. Replies go to the oldest waiting request (the daemon
// answers in order); event lines go to the one open event stream. It never
// reconnects by itself: the owner hears every connect, failed connect and
// drop through the state handler and decides.
//
// Lives on the GUI thread and never blocks it: a connect that the daemon does
// not take at once is tried again until its time-out.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "Models/command.hpp"
#include "Models/event.hpp"
#include "Models/response.hpp"
#include "async/tasks.hpp"
#include "qml_operations.hpp"
#include "result.hpp"

class QLocalSocket;

namespace tarno::app {

struct DaemonClientOptions {
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(15)};
  // How long a connect waits for room in a full listen queue.
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(2)};
  // rescan and watch_path_add walk whole folder trees.
  std::chrono::milliseconds longRequestTimeout{std::chrono::minutes(10)};
  // A longer line can only be a broken peer; it drops the connection.
  qsizetype maxLineBytes = qsizetype(64) << 20;
  std::optional<uid_t> expectedPeerUid{};  // default: our own uid
};

class DaemonClient : public DaemonClientQml {
  Q_OBJECT

 public:
  static const QString kNotConnected;  // "Not connected to daemon"
  static const QString kDisconnected;  // "Connection to daemon lost"
  static const QString kTimedOut;      // "Request timed out"
  static const QString kUnexpectedResponse;

  // <home>/.tarno/daemon.sock, whatever TARNO_DIR says.
  static QString defaultSocketPath();

  explicit DaemonClient(QString socketPath = defaultSocketPath(),
                        DaemonClientOptions options = {}, QObject* parent = nullptr);
  ~DaemonClient() override;

  const QString& socketPath() const { return socketPath_; }
  bool isConnected() const { return socket_ != nullptr; }
  quint64 nextRequestId() const { return nextRequestId_; }

  // Called with true on connect, false on a failed connect and on each drop.
  void setStateHandler(std::function<void(bool)> handler) { onStateChange_ = std::move(handler); }

  // Drops any current connection (unreported), then tries one new one. An
  // attempt that a newer one replaces, or that outlives the client, ends
  // false and unreported.
  QCoro::Task<bool> connectToDaemon();
  // Whether an event stream is open: the owner listens for events.
  bool hasEventStream() const { return events_.has_value(); }

  // Writes the command as one line and awaits its reply. An "error" reply is
  // a reply, not a failure.
  QCoro::Task<Result<IPCResponse>> send(IPCCommand command);
  // The same on a connection of its own, opened when first needed, for a
  // request that may take long: the daemon answers each connection's
  // requests in order, so its reply then holds up no other. Falls back to
  // the one connection when that cannot be opened.
  QCoro::Task<Result<IPCResponse>> sendAside(IPCCommand command);
  QCoro::Task<Result<PendingMergeState>> mergePending(QString repo);
  QCoro::Task<Result<void>> mergeAbort(QString repo);

  // Opens the one event stream; an earlier stream ends.
  Channel<DaemonEvent> eventStream();

 private:
  struct Pending {
    quint64 id;
    std::chrono::milliseconds timeout;
    Completion<Result<QJsonObject>> reply;  // the reply line, parsed
  };

  void handleChunk(quint64 connection, const QByteArray& chunk);
  void handleDisconnect(quint64 connection);
  void routeLine(const QByteArray& line);
  void completeOldest(Result<QJsonObject> reply);
  void failPendingAndReset();
  void closeSocket();
  void armTimer();
  void timeOut();

  QString socketPath_;
  DaemonClientOptions options_;
  QLocalSocket* socket_ = nullptr;
  quint64 connection_ = 0;  // numbers connections, so a late end of an old one is ignored
  quint64 attempt_ = 0;     // numbers connect attempts, so only the latest one lands
  CancelToken lifetime_;    // cancelled by the destructor
  QByteArray receiveBuffer_;
  std::deque<Pending> pending_;
  quint64 nextRequestId_ = 0;
  std::optional<Channel<DaemonEvent>> events_;
  std::function<void(bool)> onStateChange_;
  QTimer timer_;  // runs for the oldest waiting request only
  std::unique_ptr<DaemonClient> aside_;  // sendAside's connection, dropped with this one
  bool asideConnecting_ = false;
};

}  // namespace tarno::app
