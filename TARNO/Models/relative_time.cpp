/*
 * Formats how long ago a Unix second was, rounding down to whole minutes, hours or days; an empty
 * time gives an empty result.
 */
#include "Models/relative_time.hpp"

#include <QDateTime>

namespace tarno::app {

std::optional<QString> relativeTimeString(std::optional<qint64> fromUnix, double nowUnix) {
  if (!fromUnix) return std::nullopt;
  double elapsed = nowUnix - double(*fromUnix);
  // A moment in the future also gives "just now". For example, 7199 seconds gives "1h ago".
  if (elapsed < 60) return QStringLiteral("just now");
  if (elapsed < 3600) return QStringLiteral("%1m ago").arg(qint64(elapsed / 60));
  if (elapsed < 86400) return QStringLiteral("%1h ago").arg(qint64(elapsed / 3600));
  return QStringLiteral("%1d ago").arg(qint64(elapsed / 86400));
}

std::optional<QString> relativeTimeString(std::optional<qint64> fromUnix) {
  return relativeTimeString(fromUnix, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
}

}  // namespace tarno::app
