#pragma once
// A broadcast of values to every subscribed receiver. Each receiver keeps at
// most `capacity` values; when a slow receiver is full the oldest value is
// dropped and counted, so the sender never waits. Any thread may send; each
// Receiver belongs to one thread, which can poll() its descriptor.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/wakeup.hpp"

namespace tarno::threads {

template <class T>
class Broadcast {
  struct Inbox {
    std::mutex mu;
    std::deque<T> items;        // guarded by mu
    std::size_t dropped = 0;    // guarded by mu
    platform::Wakeup wakeup;
    explicit Inbox(platform::Wakeup w) : wakeup(std::move(w)) {}
  };

 public:
  class Receiver {
   public:
    // Readable when values (or a drop notice) are waiting.
    int fd() const { return inbox_->wakeup.fd(); }

    struct Received {
      std::vector<T> items;
      std::size_t dropped = 0;  // values lost since the last take
    };
    // Everything waiting, oldest first.
    Received take() {
      std::scoped_lock lock(inbox_->mu);
      inbox_->wakeup.drain();
      Received r;
      r.items.assign(std::make_move_iterator(inbox_->items.begin()),
                     std::make_move_iterator(inbox_->items.end()));
      inbox_->items.clear();
      r.dropped = std::exchange(inbox_->dropped, 0);
      return r;
    }

   private:
    friend class Broadcast;
    explicit Receiver(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}
    std::shared_ptr<Inbox> inbox_;
  };

  explicit Broadcast(std::size_t capacity) : capacity_(capacity) {}

  Result<Receiver> subscribe() {
    auto wakeup = platform::Wakeup::create();
    if (!wakeup) return std::move(wakeup).error();
    auto inbox = std::make_shared<Inbox>(std::move(*wakeup));
    std::scoped_lock lock(mu_);
    inboxes_.push_back(inbox);
    return Receiver(std::move(inbox));
  }

  // Delivers to every live receiver; receivers that were destroyed are forgotten.
  void send(const T& value) {
    std::scoped_lock lock(mu_);
    std::erase_if(inboxes_, [](const std::weak_ptr<Inbox>& w) { return w.expired(); });
    for (auto& weak : inboxes_) {
      auto inbox = weak.lock();
      if (!inbox) continue;
      std::scoped_lock inbox_lock(inbox->mu);
      if (inbox->items.size() >= capacity_) {
        inbox->items.pop_front();
        ++inbox->dropped;
      }
      inbox->items.push_back(value);
      inbox->wakeup.signal();
    }
  }

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::vector<std::weak_ptr<Inbox>> inboxes_;  // guarded by mu_
};

}  // namespace tarno::threads
