#include "daemon_state.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarno::app {

DaemonState::DaemonState(DaemonStateOptions options, std::unique_ptr<DaemonClient> client,
                         QObject* parent)
    : DaemonStateQml(parent), options_(std::move(options)), client_(std::move(client)) {
  if (options_.home.isEmpty()) options_.home = QDir::homePath();
  if (options_.applicationDir.isEmpty())
    options_.applicationDir = QCoreApplication::applicationDirPath();
  if (!options_.terminateApplication) options_.terminateApplication = [] { QCoreApplication::quit(); };
  if (!options_.reconnectPause)
    options_.reconnectPause = [](std::chrono::milliseconds delay, CancelToken token) {
      return sleepFor(delay, std::move(token));
    };
  if (!client_)
    client_ = std::make_unique<DaemonClient>(options_.home + QStringLiteral("/.tarno/daemon.sock"));
}

DaemonState::~DaemonState() {
  lifetime_.cancel();
  if (reconnect_) reconnect_->cancel();
  eventLoop_.cancel();
  client_->setStateHandler({});
}

void DaemonState::setConnectionState(ConnectionState state) {
  if (connectionState_ == state) return;
  connectionState_ = state;
  emit connectionStateChanged();
}

void DaemonState::setLastError(std::optional<QString> text) {
  if (lastError_ == text) return;
  lastError_ = std::move(text);
  emit lastErrorChanged();
}

void DaemonState::start() {
  if (connectionState_ != ConnectionState::Disconnected || quitting_) return;
  setConnectionState(ConnectionState::Connecting);
  QPointer<DaemonState> self(this);
  client_->setStateHandler([self](bool connected) {
    // Each report is handled on its own turn of the event loop, in order.
    if (!self) return;
    QMetaObject::invokeMethod(
        self, [self, connected] { if (self) self->onConnectionReport(connected); },
        Qt::QueuedConnection);
  });
  client_->connectToDaemon();
}

QCoro::Task<void> DaemonState::onConnectionReport(bool connected) {
  // While exiting nothing reconnects and no daemon is started.
  if (quitting_) co_return;
  if (connected) {
    setConnectionState(ConnectionState::Connected);
    hasAttemptedDaemonSpawn_ = false;
    setLastError(std::nullopt);
    if (reconnect_) {
      reconnect_->cancel();
      reconnect_.reset();
    }
    auto life = lifetime_;
    auto refresh = refreshAll();
    co_await refresh;
    if (life.cancelled()) co_return;
    // A drop during the refresh leaves the events to the next connection.
    if (client_->isConnected()) startEventLoop();
    co_return;
  }
  if (connectionState_ == ConnectionState::Connecting && !hasAttemptedDaemonSpawn_) {
    hasAttemptedDaemonSpawn_ = true;
    bool started = spawnDaemon();
    scheduleReconnect(started ? options_.retryAfterSpawn : options_.retryAfterFailure);
  } else {
    scheduleReconnect(options_.retryAfterFailure);
  }
  setConnectionState(ConnectionState::Disconnected);
}

void DaemonState::scheduleReconnect(std::chrono::milliseconds initialDelay) {
  if (reconnect_ || quitting_) return;
  reconnect_ = CancelToken{};
  reconnectLoop(initialDelay, *reconnect_);
}

QCoro::Task<void> DaemonState::reconnectLoop(std::chrono::milliseconds delay, CancelToken token) {
  auto life = lifetime_;
  while (true) {
    if (token.cancelled() || life.cancelled()) co_return;
    auto sleep = options_.reconnectPause(delay, token);
    co_await sleep;
    if (token.cancelled() || life.cancelled()) co_return;
    setConnectionState(ConnectionState::Connecting);
    if (client_->connectToDaemon()) co_return;
    delay = std::min(delay * 2, options_.maxRetryDelay);
  }
}

void DaemonState::retry() {
  if (quitting_) return;
  if (reconnect_) {
    reconnect_->cancel();
    reconnect_.reset();
  }
  hasAttemptedDaemonSpawn_ = false;
  setLastError(std::nullopt);
  setConnectionState(ConnectionState::Disconnected);
  start();
}

QStringList DaemonState::daemonCandidates() const {
  const QString name = QStringLiteral("/tarno-daemon");
  return {options_.applicationDir + name, options_.home + QStringLiteral("/bin") + name,
          QStringLiteral("/usr/local/bin") + name, QStringLiteral("/usr/bin") + name,
          options_.home + QStringLiteral("/.local/bin") + name};
}

bool DaemonState::spawnDaemon() {
  const QStringList candidates = daemonCandidates();
  QString program;
  for (const QString& candidate : candidates)
    if (QFileInfo::exists(candidate)) {
      program = candidate;
      break;
    }
  if (program.isEmpty()) {
    setLastError(QStringLiteral("tarno-daemon not found. Looked in: ") +
                 candidates.join(QStringLiteral(", ")) + QStringLiteral("."));
    return false;
  }

  // The state folder and the log are the user's alone.
  const QByteArray stateDir = QFile::encodeName(options_.home + QStringLiteral("/.tarno"));
  ::mkdir(QFile::encodeName(options_.home).constData(), 0700);
  ::mkdir(stateDir.constData(), 0700);
  const QString logPath = options_.home + QStringLiteral("/.tarno/daemon.log");
  int log = ::open(QFile::encodeName(logPath).constData(),
                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

  auto* process = new QProcess(this);
  process->setProgram(program);
  if (log >= 0) {
    ::close(log);
    process->setStandardOutputFile(logPath, QIODevice::Append);
    process->setStandardErrorFile(logPath, QIODevice::Append);
  } else {
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
  }
  // Its destructor would kill the daemon: the process object goes only once
  // the daemon has ended.
  connect(process, &QProcess::finished, process, &QObject::deleteLater);
  process->start();
  if (!process->waitForStarted(10000)) {
    setLastError(QStringLiteral("Failed to launch tarno-daemon: ") + process->errorString());
    process->deleteLater();
    return false;
  }
  daemonProcess_ = process;
  setLastError(std::nullopt);
  return true;
}

QCoro::Task<void> DaemonState::quit() {
  quitting_ = true;
  if (reconnect_) {
    reconnect_->cancel();
    reconnect_.reset();
  }
  auto life = lifetime_;
  auto shutdown = client_->send(IPCCommand{.cmd = QStringLiteral("shutdown")});
  [[maybe_unused]] auto ignored = co_await shutdown;
  if (life.cancelled()) co_return;
  if (daemonProcess_ && daemonProcess_->state() != QProcess::NotRunning) daemonProcess_->terminate();
  options_.terminateApplication();
}

void DaemonState::requestQuit() { quit(); }

}  // namespace tarno::app
