#pragma once
// A piece of one request's work on a thread of its own, joined before the
// request goes on: an exception there becomes a failure the caller sees
// after join() instead of ending the process.

#include <exception>
#include <thread>
#include <utility>

namespace tarno::threads {

class SideThread {
 public:
  template <class F>
  explicit SideThread(F work)
      : thread_([this, work = std::move(work)]() mutable {
          try {
            work();
          } catch (...) {
            failure_ = std::current_exception();
          }
        }) {}
  ~SideThread() {
    if (thread_.joinable()) thread_.join();
  }
  SideThread(const SideThread&) = delete;
  SideThread& operator=(const SideThread&) = delete;
  // Rethrows what the work threw.
  void join() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace tarno::threads
