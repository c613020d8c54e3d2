#pragma once
// A program the app starts and lets go: its output appended to a log, its end
// reported on the event loop and reaped, followed through a pidfd so that a
// signal never reaches another process that took its pid. Nothing here ever
// kills it: dropping the object leaves the program running.

#include <QObject>
#include <QString>

#include <sys/types.h>

#include <memory>
#include <optional>

#include "result.hpp"

class QSocketNotifier;

namespace tarno::app::platform {

// How a program ended: its exit status, or the signal that ended it.
struct ExitStatus {
  bool signalled = false;
  int code = 0;  // the exit status (-1: not known), or the signal number
  bool clean() const { return !signalled && code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

class ChildProcess : public QObject {
  Q_OBJECT

 public:
  // Starts `program` without arguments, in the app's environment, with
  // standard input from /dev/null and standard output and error appended to
  // `logFile` (to /dev/null when it cannot be opened; created 0600).
  static Result<std::unique_ptr<ChildProcess>> start(const QString& program, const QString& logFile);
  ~ChildProcess() override;

  pid_t pid() const { return pid_; }
  bool running() const { return !status_.has_value(); }
  const std::optional<ExitStatus>& exitStatus() const { return status_; }
  // The log's size when the program started: what it wrote lies after it.
  qint64 logOffset() const { return logOffset_; }

  // Asks the program to stop (SIGTERM); nothing once it has ended.
  Result<void> terminate();

 signals:
  void finished(tarno::app::platform::ExitStatus status);

 private:
  ChildProcess(pid_t pid, int pidfd, qint64 logOffset);
  void reap();

  pid_t pid_;
  int pidfd_;
  qint64 logOffset_;
  std::optional<ExitStatus> status_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tarno::app::platform
