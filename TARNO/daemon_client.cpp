#include "daemon_client.hpp"

#include <QDir>
#include <QJsonObject>
#include <QLocalSocket>

#include <unistd.h>

#include "Models/json_fields.hpp"
#include "platform/unix_socket.hpp"

namespace tarno::app {

const QString DaemonClient::kNotConnected = QStringLiteral("Not connected to daemon");
const QString DaemonClient::kDisconnected = QStringLiteral("Connection to daemon lost");
const QString DaemonClient::kTimedOut = QStringLiteral("Request timed out");
const QString DaemonClient::kUnexpectedResponse = QStringLiteral("Unexpected daemon response");

namespace {

// Between tries while the daemon's listen queue is full.
constexpr std::chrono::milliseconds kConnectRetryPause{50};

// An event has a text "event" and no "type"; everything else is a reply.
bool isEventLine(const QJsonObject& object) {
  QJsonValue event = object.value(QLatin1String("event"));
  QJsonValue type = object.value(QLatin1String("type"));
  bool typeAbsent = type.isUndefined() || type.isNull();
  if (!typeAbsent && !type.isString()) return false;
  return event.isString() && typeAbsent;
}

}  // namespace

QString DaemonClient::defaultSocketPath() {
  return QDir::homePath() + QStringLiteral("/.tarno/daemon.sock");
}

DaemonClient::DaemonClient(QString socketPath, DaemonClientOptions options, QObject* parent)
    : DaemonClientQml(parent), socketPath_(std::move(socketPath)), options_(options) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &DaemonClient::timeOut);
}

DaemonClient::~DaemonClient() {
  lifetime_.cancel();
  closeSocket();
  failPendingAndReset();
}

void DaemonClient::closeSocket() {
  if (!socket_) return;
  QLocalSocket* socket = std::exchange(socket_, nullptr);
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

QCoro::Task<bool> DaemonClient::connectToDaemon() {
  closeSocket();
  failPendingAndReset();
  aside_.reset();
  const quint64 attempt = ++attempt_;
  const CancelToken life = lifetime_;
  const uid_t uid = options_.expectedPeerUid.value_or(::geteuid());
  auto opened = platform::UnixConnect::open(socketPath_.toUtf8());
  Result<int> fd = Failure{QString()};
  if (!opened) {
    fd = opened.error();
  } else {
    platform::UnixConnect connecting = std::move(opened).value();
    const auto deadline = std::chrono::steady_clock::now() + options_.connectTimeout;
    while (true) {
      auto step = connecting.step();
      if (!step) {
        fd = step.error();
        break;
      }
      if (step.value()) {
        fd = connecting.take(uid);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        // Closing it gives the queue its place back only once the daemon
        // takes it; nothing more can be done from here.
        fd = Failure{QStringLiteral("The daemon's socket takes no connection")};
        break;
      }
      auto pause = sleepFor(kConnectRetryPause, life);
      co_await pause;
      if (life.cancelled() || attempt != attempt_) co_return false;
    }
  }
  if (!fd) {
    if (onStateChange_) onStateChange_(false);
    co_return false;
  }
  auto* socket = new QLocalSocket(this);
  if (!socket->setSocketDescriptor(fd.value(), QLocalSocket::ConnectedState,
                                   QIODevice::ReadWrite)) {
    ::close(fd.value());
    delete socket;
    if (onStateChange_) onStateChange_(false);
    co_return false;
  }
  socket_ = socket;
  quint64 connection = ++connection_;
  connect(socket, &QLocalSocket::readyRead, this,
          [this, socket, connection] { handleChunk(connection, socket->readAll()); });
  connect(socket, &QLocalSocket::disconnected, this,
          [this, connection] { handleDisconnect(connection); });
  connect(socket, &QLocalSocket::errorOccurred, this,
          [this, connection](QLocalSocket::LocalSocketError) { handleDisconnect(connection); });
  if (onStateChange_) onStateChange_(true);
  // Bytes that came before the signals were connected.
  if (socket_ == socket && socket->bytesAvailable() > 0) handleChunk(connection, socket->readAll());
  co_return true;
}

void DaemonClient::handleChunk(quint64 connection, const QByteArray& chunk) {
  if (connection != connection_ || !socket_) return;
  // Only the new bytes are searched, so a long line costs one pass.
  qsizetype searchFrom = receiveBuffer_.size();
  receiveBuffer_.append(chunk);
  qsizetype start = 0;
  qsizetype newline;
  while ((newline = receiveBuffer_.indexOf('\n', searchFrom)) >= 0) {
    qsizetype length = newline - start;
    if (length > options_.maxLineBytes) return handleDisconnect(connection);
    if (length > 0) routeLine(receiveBuffer_.mid(start, length));
    start = searchFrom = newline + 1;
  }
  receiveBuffer_.remove(0, start);
  if (receiveBuffer_.size() > options_.maxLineBytes) handleDisconnect(connection);
}

void DaemonClient::routeLine(const QByteArray& line) {
  // Checked and parsed once here: a status reply is large.
  auto object = parseObjectLine(line);
  if (!object) {
    // Dropping it would hand every later reply to the wrong request.
    if (!pending_.empty()) completeOldest(object.error().context(QStringLiteral("Unreadable reply")));
    return;
  }
  if (isEventLine(object.value())) {
    if (!events_) return;
    auto event = readEvent(object.value());
    if (event) events_->push(std::move(event).value());
    return;
  }
  if (!pending_.empty()) {
    completeOldest(std::move(object));
    return;
  }
  // No request waits: the line may still be an event the probe could not see.
  if (events_) {
    auto event = readEvent(object.value());
    if (event) events_->push(std::move(event).value());
  }
}

void DaemonClient::completeOldest(Result<QJsonObject> reply) {
  Pending oldest = std::move(pending_.front());
  pending_.pop_front();
  oldest.reply.complete(std::move(reply));
  armTimer();
}

void DaemonClient::armTimer() {
  if (pending_.empty()) {
    timer_.stop();
    return;
  }
  // Each request's clock starts when it becomes the oldest, so nothing queued
  // behind a long scan times out while the daemon is busy with it.
  timer_.start(pending_.front().timeout);
}

void DaemonClient::timeOut() {
  if (pending_.empty()) return;
  completeOldest(Failure{kTimedOut});
  handleDisconnect(connection_);
}

void DaemonClient::handleDisconnect(quint64 connection) {
  if (connection != connection_ || !socket_) return;
  closeSocket();
  failPendingAndReset();
  if (onStateChange_) onStateChange_(false);
}

void DaemonClient::failPendingAndReset() {
  timer_.stop();
  auto pending = std::exchange(pending_, {});
  for (auto& request : pending) request.reply.complete(Failure{kDisconnected});
  if (events_) {
    events_->end();
    events_.reset();
  }
  receiveBuffer_.clear();
}

QCoro::Task<Result<IPCResponse>> DaemonClient::send(IPCCommand command) {
  if (!socket_) co_return Failure{kNotConnected};
  QByteArray line = encodeCommand(command);
  line.append('\n');
  if (socket_->write(line) != line.size()) {
    // Never leave half a line before the next request.
    handleDisconnect(connection_);
    co_return Failure{kDisconnected};
  }
  bool longRequest = command.cmd == u"rescan" || command.cmd == u"watch_path_add";
  Completion<Result<QJsonObject>> reply;
  pending_.push_back(Pending{.id = nextRequestId_++,
                             .timeout = longRequest ? options_.longRequestTimeout
                                                    : options_.requestTimeout,
                             .reply = reply});
  if (pending_.size() == 1) armTimer();
  // Nothing below touches the client: it may be gone when the reply comes.
  Result<QJsonObject> received = co_await reply.wait();
  if (!received) co_return received.error();
  co_return readResponse(received.value());
}

QCoro::Task<Result<IPCResponse>> DaemonClient::sendAside(IPCCommand command) {
  if (!socket_) co_return Failure{kNotConnected};
  if (!aside_) aside_ = std::make_unique<DaemonClient>(socketPath_, options_);
  if (!aside_->isConnected() && !asideConnecting_) {
    asideConnecting_ = true;
    const CancelToken life = lifetime_;
    auto connecting = aside_->connectToDaemon();
    (void)co_await connecting;
    if (life.cancelled()) co_return Failure{kDisconnected};
    asideConnecting_ = false;
  }
  // Nothing below touches the client once the request is written.
  auto sending = aside_ && aside_->isConnected() ? aside_->send(std::move(command)) : send(std::move(command));
  co_return co_await sending;
}

QCoro::Task<Result<PendingMergeState>> DaemonClient::mergePending(QString repo) {
  // g++ 12 mishandles temporaries inside co_await expressions: name them.
  auto request = send(IPCCommand{.cmd = QStringLiteral("merge_pending"), .repo = repo});
  auto reply = co_await request;
  if (!reply) co_return reply.error();
  if (auto* state = std::get_if<PendingMergeState>(&reply.value())) co_return *state;
  if (auto* error = std::get_if<replies::Error>(&reply.value())) co_return Failure{error->message};
  co_return Failure{kUnexpectedResponse};
}

QCoro::Task<Result<void>> DaemonClient::mergeAbort(QString repo) {
  auto request = send(IPCCommand{.cmd = QStringLiteral("merge_abort"), .repo = repo});
  auto reply = co_await request;
  if (!reply) co_return reply.error();
  if (auto* error = std::get_if<replies::Error>(&reply.value())) co_return Failure{error->message};
  co_return Result<void>{};
}

Channel<DaemonEvent> DaemonClient::eventStream() {
  if (events_) events_->end();
  events_ = Channel<DaemonEvent>{};
  return *events_;
}

}  // namespace tarno::app
