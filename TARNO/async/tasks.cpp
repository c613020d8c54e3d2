/*
 * Out-of-line parts of the coroutine helpers: queued resumption, the cancel token's callback list,
 * and a cancellable sleep. sleepFor ends on a Done that the timer or the token completes,
 * whichever comes first; the later completion does nothing.
 */
#include "async/tasks.hpp"

#include <QCoreApplication>
#include <QTimer>

namespace tarno::app {

void resumeLater(std::coroutine_handle<> handle) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

void CancelToken::cancel() const {
  if (state_->cancelled) return;
  state_->cancelled = true;
  // Callbacks are taken out before any runs, so one that adds or removes callbacks cannot disturb
  // the loop.
  auto callbacks = std::exchange(state_->callbacks, {});
  for (auto& [id, callback] : callbacks) callback();
}

int CancelToken::onCancel(std::function<void()> callback) const {
  if (state_->cancelled) {
    callback();
    // Ids start at 0, so removeCallback(-1) removes nothing.
    return -1;
  }
  int id = state_->nextId++;
  state_->callbacks.emplace_back(id, std::move(callback));
  return id;
}

void CancelToken::removeCallback(int id) const {
  std::erase_if(state_->callbacks, [id](const auto& entry) { return entry.first == id; });
}

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancelToken token) {
  if (token.cancelled()) co_return;
  Done done;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [done] { done.complete({}); });
  timer.start(duration);
  int id = token.onCancel([done] { done.complete({}); });
  co_await done.wait();
  token.removeCallback(id);
}

}  // namespace tarno::app
