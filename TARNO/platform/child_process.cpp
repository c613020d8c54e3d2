#include "platform/child_process.hpp"

#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tarno::app::platform {
namespace {

QString describe(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Closes the descriptor when the scope ends.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const QString& program,
                                                          const QString& logFile) {
  Fd log{::open(QFile::encodeName(logFile).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)};
  qint64 offset = 0;
  struct stat info {};
  if (log.fd >= 0 && ::fstat(log.fd, &info) == 0) offset = info.st_size;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (log.fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, log.fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Nothing else of the app's (its display, its sockets) goes along.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // Signals as a fresh program has them, whatever the app blocks or catches.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // A session of its own: closing the terminal the app was started from
  // hangs up the terminal's session, and a daemon in it would die mid-save.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  const QByteArray path = QFile::encodeName(program);
  char* argv[] = {const_cast<char*>(path.constData()), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return Failure{describe(spawned)};

  // Safe from pid reuse: an unreaped child keeps its pid.
  int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Without a pidfd the end cannot be followed; the child is left to run.
    return Failure{QStringLiteral("pidfd_open: ") + describe(errno)};
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pidfd, offset));
}

ChildProcess::ChildProcess(pid_t pid, int pidfd, qint64 logOffset)
    : pid_(pid), pidfd_(pidfd), logOffset_(logOffset) {
  notifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &ChildProcess::reap);
}

ChildProcess::~ChildProcess() {
  if (notifier_) notifier_->setEnabled(false);
  ::close(pidfd_);
}

void ChildProcess::reap() {
  siginfo_t info{};
  if (::waitid(P_PIDFD, id_t(pidfd_), &info, WEXITED | WNOHANG) != 0) {
    // Reaped by someone else: that it ended is all there is to know.
    if (errno != ECHILD) return;
    info.si_pid = pid_;
    info.si_code = CLD_EXITED;
    info.si_status = -1;
  }
  if (info.si_pid == 0) return;  // not ended yet
  notifier_->setEnabled(false);
  ExitStatus status{.signalled = info.si_code != CLD_EXITED, .code = info.si_status};
  status_ = status;
  emit finished(status);
}

Result<void> ChildProcess::terminate() {
  if (status_) return {};
  if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGTERM, nullptr, 0) != 0 && errno != ESRCH)
    return Failure{QStringLiteral("Cannot stop process %1: %2").arg(pid_).arg(describe(errno))};
  return {};
}

}  // namespace tarno::app::platform
