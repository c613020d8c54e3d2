#pragma once
// An eventfd that one thread signals to wake another thread's poll().

#include "error.hpp"
#include "platform/fd.hpp"

namespace tarno::platform {

class Wakeup {
 public:
  static Result<Wakeup> create();
  // Makes the descriptor readable; safe from any thread.
  void signal() const;
  // Consumes pending signals so the descriptor is quiet again.
  void drain() const;
  int fd() const { return fd_.get(); }

 private:
  explicit Wakeup(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace tarno::platform
