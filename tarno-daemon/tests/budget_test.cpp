#include "threads/budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace tarno {
namespace {

using namespace std::chrono_literals;

// Waits for a condition another thread makes true, up to a deadline.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Budget, SharesFitTheTotalAndALargerOneTakesAllOfIt) {
  threads::Budget budget(100);
  auto small = budget.try_take(30);
  ASSERT_TRUE(small);
  EXPECT_FALSE(budget.try_take(71));
  auto rest = budget.try_take(70);
  ASSERT_TRUE(rest);
  EXPECT_EQ(budget.in_use(), 100u);
  small->reset();
  rest->reset();
  auto all = budget.try_take(1000);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 100u);
  EXPECT_FALSE(budget.try_take(1));
  threads::Budget::Share moved = std::move(*all);
  EXPECT_EQ(budget.in_use(), 100u);
  moved.reset();
  EXPECT_EQ(budget.in_use(), 0u);
}

// A large share asked for first is handed out first: small ones asked for
// after it wait behind it, so it is never passed over for good.
TEST(Budget, SharesAreHandedOutInTheOrderAskedFor) {
  threads::Budget budget(100);
  auto held = budget.try_take(60);
  ASSERT_TRUE(held);
  std::vector<int> served;
  std::mutex served_mu;
  std::atomic<int> waiting{0};
  const auto asker = [&](int who, std::size_t amount) {
    return std::thread([&, who, amount] {
      ++waiting;
      threads::Budget::Share share = budget.take(amount);
      std::scoped_lock lock(served_mu);
      served.push_back(who);
    });
  };
  std::thread large = asker(1, 80);
  ASSERT_TRUE(eventually([&] { return waiting == 1; }));
  // Room for it now, but the large one came first.
  EXPECT_FALSE(budget.try_take(10));
  // It fits beside the one held, yet waits: the large one is ahead of it.
  std::thread small = asker(2, 30);
  ASSERT_TRUE(eventually([&] { return waiting == 2; }));
  std::this_thread::sleep_for(20ms);  // the chance it must not take
  {
    std::scoped_lock lock(served_mu);
    EXPECT_TRUE(served.empty());
  }
  held->reset();
  large.join();
  small.join();
  EXPECT_EQ(served, (std::vector<int>{1, 2}));
  EXPECT_EQ(budget.in_use(), 0u);
}

// A share grows only with what the budget can hand out at once, never past
// one asked for before it, and gives back what it shrinks by at once.
TEST(Budget, AShareGrowsOnlyAtOnceAndShrinksAtOnce) {
  threads::Budget budget(100);
  auto share = budget.try_take(40);
  ASSERT_TRUE(share);
  EXPECT_TRUE(share->try_resize(70));
  EXPECT_EQ(share->size(), 70u);
  EXPECT_FALSE(share->try_resize(101));  // past the whole
  EXPECT_FALSE(share->try_resize(std::numeric_limits<std::size_t>::max()));
  auto other = budget.try_take(30);
  ASSERT_TRUE(other);
  EXPECT_FALSE(share->try_resize(71));  // no room
  EXPECT_EQ(share->size(), 70u);
  EXPECT_EQ(budget.in_use(), 100u);

  // A share asked for and waiting comes first, though there would be room.
  EXPECT_TRUE(share->try_resize(20));
  EXPECT_EQ(budget.in_use(), 50u);
  std::atomic<bool> served{false};
  std::thread waiting([&] {
    threads::Budget::Share large = budget.take(60);
    served = true;
  });
  // In line once nothing, not even a share of nothing, is handed out at once.
  ASSERT_TRUE(eventually([&] { return !budget.try_take(0); }));
  EXPECT_FALSE(served);
  EXPECT_FALSE(share->try_resize(30));
  other->reset();
  waiting.join();
  EXPECT_TRUE(served);
  EXPECT_TRUE(share->try_resize(30));
  share->reset();
  EXPECT_EQ(budget.in_use(), 0u);
}

// A budget that keeps room for a small share: large shares together never
// take it, and a small share is handed out at once beside them, even while a
// large one waits in line; one growing past the room is large again.
TEST(Budget, LargeSharesLeaveRoomForASmallOne) {
  threads::Budget budget(100, 20);
  EXPECT_EQ(budget.most(), 80u);
  auto large = budget.try_take(50);
  ASSERT_TRUE(large);
  EXPECT_FALSE(large->try_resize(81));  // past the most one may hold
  EXPECT_TRUE(large->try_resize(70));
  EXPECT_FALSE(budget.try_take(21));  // large: the room is kept
  std::atomic<bool> served{false};
  std::thread waiting([&] {
    threads::Budget::Share next = budget.take(60);
    served = true;
  });
  ASSERT_TRUE(eventually([&] { return !budget.try_take(21); }));
  // Small ones: at once, ahead of the one in line, within what is left.
  auto small = budget.try_take(20);
  ASSERT_TRUE(small);
  auto other = budget.try_take(10);
  ASSERT_TRUE(other);
  EXPECT_FALSE(budget.try_take(1));
  EXPECT_FALSE(other->try_resize(21));  // large: behind the one in line
  EXPECT_EQ(budget.in_use(), 100u);
  EXPECT_FALSE(served);
  // A small one that does not fit waits for room, not for the line.
  std::atomic<bool> small_served{false};
  std::thread small_waiting([&] {
    threads::Budget::Share later = budget.take(15);
    small_served = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(small_served);
  small->reset();
  small_waiting.join();
  EXPECT_TRUE(small_served);
  EXPECT_FALSE(served);
  large->reset();
  waiting.join();
  EXPECT_TRUE(served);
  other->reset();
  EXPECT_EQ(budget.in_use(), 0u);
  // The room is half the total at most.
  EXPECT_EQ(threads::Budget(100, 80).most(), 50u);
}

}  // namespace
}  // namespace tarno
