/*
 * Walks the folders of /proc and keeps each numeric one (a pid) whose owner is this user, leaving
 * out the calling process.
 */
#include "platform/process_table.hpp"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace tarno::app::platform {

std::vector<pid_t> UserProcesses::processes() {
  std::vector<pid_t> found;
  const uid_t uid = ::getuid();
  const pid_t self = ::getpid();
  const QFileInfoList procs = QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QFileInfo& proc : procs) {
    bool numeric = false;
    const pid_t pid = proc.fileName().toInt(&numeric);
    // Names such as "self" fail toInt and are skipped.
    if (numeric && pid != self && proc.ownerId() == uid) found.push_back(pid);
  }
  return found;
}

}  // namespace tarno::app::platform
