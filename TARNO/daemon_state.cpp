#include "daemon_state.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QDateTime>
#include <QFileSystemWatcher>
#include <QTimer>

#include <sys/stat.h>

#include "daemon_log.hpp"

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
  if (text) text = daemon_log::shownLine(*text);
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
  runDetached(client_->connectToDaemon());
}

QCoro::Task<void> DaemonState::onConnectionReport(bool connected) {
  // While exiting nothing reconnects and no daemon is started.
  if (quitting_) co_return;
  if (connected) {
    setConnectionState(ConnectionState::Connected);
    hasAttemptedDaemonSpawn_ = false;
    daemonStarting_ = false;
    restartAwaited_ = false;
    restartPause_.reset();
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
    if (!client_->isConnected()) co_return;
    startEventLoop();
    // The fetch at launch finds no daemon when the app starts it, and a
    // daemon started anew may keep other folders: ask on every connection.
    auto paths = fetchWatchPaths();
    co_await paths;
    co_return;
  }
  if (connectionState_ == ConnectionState::Connecting && !hasAttemptedDaemonSpawn_) {
    hasAttemptedDaemonSpawn_ = true;
    bool started = spawnDaemon();
    scheduleReconnect(started ? options_.retryAfterSpawn : options_.retryAfterFailure);
  } else {
    scheduleReconnect(options_.retryAfterFailure);
  }
  // A daemon the app started and that still runs is on its way: the panel
  // is connecting, not offline.
  setConnectionState(daemonStarting_ ? ConnectionState::Connecting : ConnectionState::Disconnected);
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
    auto connecting = client_->connectToDaemon();
    const bool connected = co_await connecting;
    if (connected || token.cancelled() || life.cancelled()) co_return;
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
  daemonStarting_ = false;
  restartPause_.reset();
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

  // The state folder and the log are the user's alone (mkdir's mode only
  // narrows under the umask).
  ::mkdir(QFile::encodeName(options_.home).constData(), 0700);
  ::mkdir(QFile::encodeName(options_.home + QStringLiteral("/.tarno")).constData(), 0700);
  const QString logPath = options_.home + QStringLiteral("/.tarno/daemon.log");
  auto started = platform::ChildProcess::start(program, logPath);
  if (!started) {
    setLastError(QStringLiteral("Failed to launch tarno-daemon: ") + started.error().description);
    return false;
  }
  platform::ChildProcess* process = started.value().release();
  process->setParent(this);
  // The object goes once the daemon has ended; it never stops the daemon.
  connect(process, &platform::ChildProcess::finished, this,
          [this, process](platform::ExitStatus status) {
            onDaemonEnded(process, status);
            process->deleteLater();
          });
  daemonProcess_ = process;
  daemonStarting_ = true;
  // An earlier daemon's reason stays shown until a connection or Retry: a
  // daemon that keeps ending at once keeps its banner.
  return true;
}

void DaemonState::onDaemonEnded(platform::ChildProcess* process, platform::ExitStatus status) {
  if (process == daemonProcess_) daemonStarting_ = false;
  // A clean end is a shutdown or a rename; while connected, another daemon
  // serves (this one lost the lock to it).
  if (quitting_ || status.clean() || connectionState_ == ConnectionState::Connected) return;
  std::optional<QString> reason =
      daemon_log::lastError(options_.home + QStringLiteral("/.tarno/daemon.log"), process->logOffset());
  if (reason && daemon_log::lostTheLock(*reason)) {
    // Another daemon holds the lock (another app started it at the same
    // time): that one serves. Connect to it soon, with no banner and no
    // further start.
    if (reconnect_) {
      reconnect_->cancel();
      reconnect_.reset();
    }
    scheduleReconnect(options_.retryAfterSpawn);
    daemonStarting_ = true;
    return;
  }
  watchConfig();
  if (!reason) {
    reason = status.signalled ? QStringLiteral("tarno-daemon was ended by signal %1").arg(status.code)
                              : QStringLiteral("tarno-daemon exited with status %1").arg(status.code);
  }
  setLastError(reason);
  setConnectionState(ConnectionState::Disconnected);
  // Start it again after a growing pause: the reconnect loop's next failed
  // attempt does, as after the first failure.
  restartPause_ = restartPause_ ? std::min(*restartPause_ * 2, options_.maxRestartPause)
                                : options_.restartPause;
  hasAttemptedDaemonSpawn_ = false;
  if (reconnect_) {
    reconnect_->cancel();
    reconnect_.reset();
  }
  scheduleReconnect(*restartPause_);
}

QString DaemonState::daemonConfigFile() const {
  // The daemon the app starts inherits its environment, TARNO_DIR included.
  const QString dir = qEnvironmentVariableIsSet("TARNO_DIR") ? qEnvironmentVariable("TARNO_DIR")
                                                            : options_.home + QStringLiteral("/.tarno");
  return dir + QStringLiteral("/config.toml");
}

void DaemonState::watchConfig() {
  if (configWatch_) return;
  configWatch_ = new QFileSystemWatcher(this);
  configSettle_ = new QTimer(this);
  configSettle_->setSingleShot(true);
  // An editor writes in steps (a temporary file, a rename): try once it is done.
  configSettle_->setInterval(options_.configSettle);
  // The folder tells of a file replaced by a rename, and of every other file
  // the daemon writes there: only a change of config.toml counts.
  auto stamp = [this] {
    const QFileInfo info(daemonConfigFile());
    return info.exists() ? QStringLiteral("%1 %2").arg(info.lastModified().toMSecsSinceEpoch()).arg(info.size())
                         : QString();
  };
  configStamp_ = stamp();
  auto changed = [this, stamp] {
    // A file replaced by a rename is watched no longer: watch the new one.
    if (const QString file = daemonConfigFile(); QFileInfo::exists(file) && !configWatch_->files().contains(file))
      configWatch_->addPath(file);
    if (QString now = stamp(); now != configStamp_) {
      configStamp_ = std::move(now);
      configSettle_->start();
    }
  };
  connect(configWatch_, &QFileSystemWatcher::fileChanged, this, changed);
  connect(configWatch_, &QFileSystemWatcher::directoryChanged, this, changed);
  // A daemon that failed on its configuration may start now: try at once
  // rather than at the end of the back-off.
  connect(configSettle_, &QTimer::timeout, this, [this] {
    if (connectionState_ != ConnectionState::Connected && !quitting_) retry();
  });
  const QString file = daemonConfigFile();
  configWatch_->addPath(QFileInfo(file).absolutePath());
  if (QFileInfo::exists(file)) configWatch_->addPath(file);
}

QCoro::Task<void> DaemonState::quit() {
  if (quitting_) co_return;
  quitting_ = true;
  if (reconnect_) {
    reconnect_->cancel();
    reconnect_.reset();
  }
  auto life = lifetime_;
  // Bounded: a daemon that is stopped or busy never answers, and Quit must
  // still end the app.
  auto asking = within(options_.shutdownWait, client_->send(IPCCommand{.cmd = QStringLiteral("shutdown")}));
  const std::optional<Result<IPCResponse>> reply = co_await asking;
  if (life.cancelled()) co_return;
  const bool accepted = reply && reply->ok() && std::holds_alternative<replies::Ok>(reply->value());
  // A daemon that took the shutdown finishes its work and goes by itself. One
  // this app started that did not is asked by SIGTERM, which it takes the same
  // way; neither is ever killed, and both outlive the app if they must.
  if (!accepted && daemonProcess_) (void)daemonProcess_->terminate();
  options_.terminateApplication();
}

void DaemonState::requestQuit() { quit(); }

}  // namespace tarno::app
