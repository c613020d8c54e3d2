/*
 * Checks BoundedQueue: pop_for returns queued items in order and gives nothing once its wait runs
 * out. After close it still drains what was queued, then refuses pushes. A pop waiting on an empty
 * queue wakes for another thread's push.
 */
#include "threads/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarno::threads {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, PopForGivesItemsThenTimesOutThenSeesTheClose) {
  BoundedQueue<int> queue(4);
  EXPECT_EQ(queue.pop_for(10ms), std::nullopt);
  EXPECT_FALSE(queue.closed());

  ASSERT_TRUE(queue.push(1));
  ASSERT_TRUE(queue.push(2));
  EXPECT_EQ(queue.pop_for(10ms), 1);
  queue.close();
  // What was queued before the close still comes out, then nothing.
  EXPECT_EQ(queue.pop_for(10s), 2);
  EXPECT_EQ(queue.pop_for(10s), std::nullopt);
  EXPECT_TRUE(queue.closed());
  EXPECT_FALSE(queue.push(3));
}

TEST(BoundedQueue, PopForWakesForAPushFromAnotherThread) {
  BoundedQueue<int> queue(1);
  std::jthread pusher([&] {
    std::this_thread::sleep_for(20ms);
    queue.push(7);
  });
  // The 60s is only a ceiling; the push after 20ms is expected to end the wait.
  EXPECT_EQ(queue.pop_for(60s), 7);
}

}  // namespace
}  // namespace tarno::threads
