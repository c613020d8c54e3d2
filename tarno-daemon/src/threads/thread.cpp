/*
 * Wraps a body in a std::jthread that names itself for the OS and logs, with that name, any
 * exception that escapes the body.
 */
#include "threads/thread.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <exception>

namespace tarno::threads {

std::jthread start_thread(std::string name, std::function<void(std::stop_token)> body) {
  return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      body(stop);
    } catch (const std::exception& e) {
      // The thread then returns normally, so std::terminate is never reached.
      spdlog::error("Thread ended by an exception thread={} error={}", name, e.what());
    } catch (...) {
      spdlog::error("Thread ended by an unknown exception thread={}", name);
    }
  });
}

}  // namespace tarno::threads
