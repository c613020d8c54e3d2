#pragma once
// Runs a coroutine from a test: its result lands in a shared slot that the
// test waits for with a deadline (QTRY_VERIFY_WITH_TIMEOUT).

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

namespace tarno::app::testing {

template <class T>
std::shared_ptr<std::optional<T>> startTask(QCoro::Task<T> task) {
  auto slot = std::make_shared<std::optional<T>>();
  [](QCoro::Task<T> running, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<void> {
    out->emplace(co_await std::move(running));
  }(std::move(task), slot);
  return slot;
}

inline std::shared_ptr<bool> startTask(QCoro::Task<void> task) {
  auto done = std::make_shared<bool>(false);
  [](QCoro::Task<void> running, std::shared_ptr<bool> out) -> QCoro::Task<void> {
    co_await std::move(running);
    *out = true;
  }(std::move(task), done);
  return done;
}

}  // namespace tarno::app::testing
