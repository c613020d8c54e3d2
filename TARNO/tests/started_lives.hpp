#pragma once
// The stand-in Lives a test started, and only those: the process table the
// Live backend looks at, and their end. Each stand-in writes its pid beside
// its record file; a pid is signalled through a pidfd (so a pid taken by
// another process meanwhile is never hit), and only while its process still
// shows `mark` (the test's own temporary folder) on its command line.

#include <QDir>
#include <QFile>
#include <QString>

#include <vector>

#include "platform/process_table.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarno::app::testing {

inline bool showsMark(qint64 pid, const QString& mark) {
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
  return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(QFile::encodeName(mark));
}

// Kills `pid` while it is still the test's own.
inline void endStarted(qint64 pid, const QString& mark) {
  if (pid <= 0) return;
  const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
  if (fd < 0) return;  // ended already
  if (showsMark(pid, mark)) ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
  ::close(fd);
}

// The pids the stand-ins recording into `record` wrote.
inline QList<qint64> startedLives(const QString& record) {
  QList<qint64> pids;
  QFile file(record + QStringLiteral(".pids"));
  if (!file.open(QIODevice::ReadOnly)) return pids;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (const qint64 pid = line.trimmed().toLongLong(); pid > 0) pids.append(pid);
  return pids;
}

// The processes a test made: the user's processes whose command line names
// the test's own temporary folder. A musician's Live running beside the
// tests names no such folder, so the backend never sees it, let alone asks
// it to quit.
class TestsOwnProcesses : public platform::ProcessTable {
 public:
  explicit TestsOwnProcesses(QString mark) : mark_(std::move(mark)) {}
  std::vector<pid_t> processes() override {
    std::vector<pid_t> own;
    for (const pid_t pid : platform::UserProcesses().processes())
      if (showsMark(pid, mark_)) own.push_back(pid);
    return own;
  }

 private:
  QString mark_;
};

// Ends every stand-in that recorded into `record`, then forgets them.
inline void endStartedLives(const QString& record, const QString& mark) {
  for (qint64 pid : startedLives(record)) endStarted(pid, mark);
  QFile::remove(record + QStringLiteral(".pids"));
}

}  // namespace tarno::app::testing
