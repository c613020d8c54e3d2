#pragma once
// One request's pieces of work shared among a few threads: each takes the
// next piece as it comes free, so a few large pieces do not wait behind
// one another.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "threads/side_thread.hpp"

namespace tarno::threads {

// Runs work(i) for every i below `count`, on the calling thread and up to
// `threads - 1` side threads, in the order of i: number the largest pieces
// first. Returns when all are done; rethrows a side thread's failure.
template <class Work>
void share_out(std::size_t count, std::size_t threads, Work work) {
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::unique_ptr<SideThread>> helpers;
  for (std::size_t k = 1; k < std::min(threads, count); ++k) {
    helpers.push_back(std::make_unique<SideThread>(worker));
  }
  worker();
  for (auto& helper : helpers) helper->join();
}

}  // namespace tarno::threads
