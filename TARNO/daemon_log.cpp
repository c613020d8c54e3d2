/*
 * Finds why a daemon the app started ended, by reading the tail of daemon.log past a given offset
 * and picking its last fatal or error-level message, cut to a length the panel can show.
 */
#include "daemon_log.hpp"

#include <QByteArrayList>
#include <QFile>

#include <algorithm>

namespace tarno::app::daemon_log {
namespace {

constexpr qint64 kTailBytes = 64 * 1024;
constexpr qsizetype kMaxLine = 500;

QString shown(QByteArrayView text) { return shownLine(QString::fromUtf8(text)); }

}  // namespace

QString shownLine(const QString& text) {
  const QString line = text.trimmed();
  if (line.size() <= kMaxLine) return line;
  qsizetype keep = kMaxLine - 1;
  // Keeping 499 code units leaves room for the ellipsis; if index 499 is a low surrogate, index
  // 498 is its high half, so both are dropped.
  if (line.at(keep).isLowSurrogate()) --keep;  // never half a character
  return line.left(keep) + QChar(0x2026);
}

std::optional<QString> lastError(const QString& logFile, qint64 offset) {
  QFile file(logFile);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Example: with a 100000-byte log and offset 10, reading starts at 34464, the last 64 KiB.
  const qint64 from = std::max(offset, file.size() - kTailBytes);
  if (from < 0 || !file.seek(from)) return std::nullopt;
  const QByteArrayList lines = file.readAll().split('\n');

  // The process entry writes what ended start-up as "Error: <chain>".
  static constexpr QByteArrayView kFatal = "Error: ";
  // A fatal line anywhere in the tail wins over any error-level line, even a later one.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line)
    if (line->startsWith(kFatal)) return shown(QByteArrayView(*line).sliced(kFatal.size()));
  // The logger's lines read "[time] [name] [error] message".
  static constexpr QByteArrayView kLevel = "] [error] ";
  for (auto line = lines.rbegin(); line != lines.rend(); ++line)
    if (qsizetype at = line->indexOf(kLevel); at >= 0) return shown(QByteArrayView(*line).sliced(at + kLevel.size()));
  return std::nullopt;
}

bool lostTheLock(const QString& reason) {
  return reason.startsWith(QStringLiteral("Another tarno-daemon instance is already running"));
}

}  // namespace tarno::app::daemon_log
