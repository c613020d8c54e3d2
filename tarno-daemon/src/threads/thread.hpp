#pragma once
// Every daemon thread starts through start_thread, so that no exception can
// reach std::terminate: an escaping exception is logged with the thread's name
// and the thread ends.

#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace tarno::threads {

std::jthread start_thread(std::string name, std::function<void(std::stop_token)> body);

}  // namespace tarno::threads
