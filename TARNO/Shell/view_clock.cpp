#include "Shell/view_clock.hpp"

#include <QDateTime>

namespace tarno::shell {

double momentOr(const QVariant& given, double fallback) {
  if (!given.isValid() || given.isNull()) return fallback;
  bool ok = false;
  const double moment = given.toDouble(&ok);
  return ok ? moment : fallback;
}

double wallClockNow() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

ViewClock::ViewClock(QObject* parent) : QObject(parent) {
  now_ = wallClockNow();
  // Each wait ends on the next whole second: a repeating timer would drift
  // off it.
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    tick();
    timer_.start(untilNextTick(QDateTime::currentMSecsSinceEpoch()));
  });
  timer_.start(untilNextTick(QDateTime::currentMSecsSinceEpoch()));
}

int ViewClock::untilNextTick(qint64 nowMs) {
  const qint64 tick = kTick.count();
  // A few milliseconds past the second, so a timer that fires early still
  // reads the new second.
  return int(tick - ((nowMs % tick) + tick) % tick) + 5;
}

void ViewClock::setNow(double nowUnix) {
  timer_.stop();
  if (now_ == nowUnix) return;
  now_ = nowUnix;
  emit nowChanged();
}

void ViewClock::tick() {
  now_ = wallClockNow();
  emit nowChanged();
}

}  // namespace tarno::shell
