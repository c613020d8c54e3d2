/*
 * Gives views the current time in Unix seconds: ViewClock rereads the wall clock on each coarse
 * kTick timeout and emits nowChanged, until setNow pins the time and stops the timer for good.
 */
#include "view_clock.hpp"

#include <QDateTime>

namespace tarno::shell {

double momentOr(const QVariant& given, double fallback) {
  // Null, invalid or non-numeric values fall back.
  if (!given.isValid() || given.isNull()) return fallback;
  bool ok = false;
  const double moment = given.toDouble(&ok);
  return ok ? moment : fallback;
}

double wallClockNow() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

ViewClock::ViewClock(QObject* parent) : QObject(parent) {
  now_ = wallClockNow();
  timer_.setInterval(kTick);
  // A minute's precision is all the texts show; coarse timers cost nothing awake.
  timer_.setTimerType(Qt::CoarseTimer);
  connect(&timer_, &QTimer::timeout, this, &ViewClock::tick);
  timer_.start();
}

void ViewClock::setNow(double nowUnix) {
  timer_.stop();
  // A repeated pin still stops the timer but emits nothing.
  if (now_ == nowUnix) return;
  now_ = nowUnix;
  emit nowChanged();
}

void ViewClock::tick() {
  now_ = wallClockNow();
  emit nowChanged();
}

}  // namespace tarno::shell
