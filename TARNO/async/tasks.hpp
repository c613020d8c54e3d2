#pragma once
// Coroutine building blocks on the GUI thread: a one-shot completion that any
// number of coroutines await, a single-consumer channel, a cancel token and a
// sleep that the token ends early. Waiters are resumed from the event loop,
// never from inside the code that completes them, so the completing code
// cannot be re-entered.

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tarno::app {

// Resumes `handle` on the next turn of the event loop.
void resumeLater(std::coroutine_handle<> handle);

template <class T>
class Completion {
  struct State {
    std::optional<T> value;
    std::vector<std::coroutine_handle<>> waiters;
  };

 public:
  bool done() const { return state_->value.has_value(); }

  // The first value wins; later calls do nothing.
  void complete(T value) const {
    if (done()) return;
    state_->value = std::move(value);
    auto waiters = std::exchange(state_->waiters, {});
    for (auto handle : waiters) resumeLater(handle);
  }

  auto wait() const {
    struct Awaiter {
      std::shared_ptr<State> state;
      bool await_ready() const noexcept { return state->value.has_value(); }
      void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
      T await_resume() { return *state->value; }
    };
    return Awaiter{state_};
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

using Done = Completion<std::monostate>;

// An unbounded queue with one consumer; next() gives nothing once the
// channel has ended and is drained.
template <class T>
class Channel {
  struct State {
    std::deque<T> items;
    bool ended = false;
    std::coroutine_handle<> waiter;
    void wake() {
      if (waiter) resumeLater(std::exchange(waiter, {}));
    }
  };

 public:
  void push(T item) const {
    if (state_->ended) return;
    state_->items.push_back(std::move(item));
    state_->wake();
  }
  void end() const {
    state_->ended = true;
    state_->wake();
  }
  bool ended() const { return state_->ended; }

  auto next() const {
    struct Awaiter {
      std::shared_ptr<State> state;
      bool await_ready() const noexcept { return !state->items.empty() || state->ended; }
      void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
      std::optional<T> await_resume() {
        std::optional<T> item;
        if (state->items.empty()) return item;
        item.emplace(std::move(state->items.front()));
        state->items.pop_front();
        return item;
      }
    };
    return Awaiter{state_};
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Shared by a task and whoever may stop it; copies share one state.
class CancelToken {
 public:
  void cancel() const;
  bool cancelled() const { return state_->cancelled; }
  // Runs `callback` once on cancel (at once when already cancelled); the id
  // removes it again.
  int onCancel(std::function<void()> callback) const;
  void removeCallback(int id) const;

 private:
  struct State {
    bool cancelled = false;
    int nextId = 0;
    std::vector<std::pair<int, std::function<void()>>> callbacks;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Lets a started task run to its end without anyone awaiting it: actions
// outlive the view that started them.
template <class T>
void runDetached(QCoro::Task<T>&& task) {
  [[maybe_unused]] QCoro::Task<T> running = std::move(task);
}

// Sleeps `duration`, or less when `token` is cancelled meanwhile.
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancelToken token = {});

// The task's result, or nothing when `limit` passes first; the task itself
// runs on to its end either way.
template <class T>
QCoro::Task<std::optional<T>> within(std::chrono::milliseconds limit, QCoro::Task<T> task) {
  struct Race {
    Done done;
    std::optional<T> result;
  };
  auto race = std::make_shared<Race>();
  runDetached([](QCoro::Task<T> running, std::shared_ptr<Race> r) -> QCoro::Task<void> {
    T result = co_await std::move(running);
    r->result.emplace(std::move(result));
    r->done.complete({});
  }(std::move(task), race));
  CancelToken timer;
  runDetached([](std::chrono::milliseconds l, CancelToken t, Done d) -> QCoro::Task<void> {
    auto pause = sleepFor(l, t);
    co_await pause;
    d.complete({});
  }(limit, timer, race->done));
  auto finished = race->done.wait();
  co_await finished;
  timer.cancel();
  co_return std::move(race->result);
}

}  // namespace tarno::app
