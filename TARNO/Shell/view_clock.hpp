#pragma once
// The one clock every relative time on screen reads ("saved 5m ago"): every
// text bound to it is worked out anew from the same moment, so cards and the
// rows below them always agree. The times shown are whole seconds, so each
// text turns ("10m ago" to "11m ago") on a whole second: the clock ticks on
// each one, and a text is never a tick late.

#include <QObject>
#include <QVariant>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace tarno::shell {

// The moment a view passes in (Unix seconds, ViewClock.now), else `fallback`.
double momentOr(const QVariant& given, double fallback);
// The wall clock, in Unix seconds.
double wallClockNow();

class ViewClock : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // Unix seconds at the last tick.
  Q_PROPERTY(double now READ now NOTIFY nowChanged)

 public:
  static constexpr std::chrono::milliseconds kTick{1'000};

  explicit ViewClock(QObject* parent = nullptr);

  double now() const { return now_; }
  // Tests set the moment; the clock stops ticking by itself.
  void setNow(double nowUnix);
  // The next tick, at once.
  void tick();
  // Milliseconds from `nowMs` (Unix milliseconds) to the next whole second.
  static int untilNextTick(qint64 nowMs);

 signals:
  void nowChanged();

 private:
  QTimer timer_;
  double now_ = 0;
};

}  // namespace tarno::shell
