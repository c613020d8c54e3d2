#pragma once
// What a daemon the app started wrote to daemon.log before it ended: the
// reason the panel shows when it stops at once.

#include <QString>

#include <optional>

namespace tarno::app::daemon_log {

// The daemon's last error among the lines it appended after `offset`: the
// fatal "Error: …" line without its prefix, else the message of its last
// error-level line; nothing when it wrote neither. Reads at most the last
// 64 KiB; a line longer than 500 characters is cut there.
std::optional<QString> lastError(const QString& logFile, qint64 offset);

// A line as the panel shows it: trimmed, and cut to 500 characters with "…"
// after them, so that a huge message costs its banner no more than a long one.
QString shownLine(const QString& text);

// The reason is the daemon's own for giving way: another instance holds its lock.
bool lostTheLock(const QString& reason);

}  // namespace tarno::app::daemon_log
