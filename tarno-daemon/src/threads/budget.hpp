#pragma once
// A budget of bytes that threads share: each takes a share before it uses
// that much memory and gives it back when done. Shares are handed out in the
// order they were asked for, each once the rest of the budget holds it, so a
// large one is never passed over for good by small ones; a share larger than
// the whole budget waits for all of it. Any thread may take and give back.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace tarno::threads {

class Budget {
 public:
  explicit Budget(std::size_t total) : total_(total) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // A share held until it is destroyed or reset; an empty one holds nothing.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Share& operator=(Share&& other) noexcept {
      if (this != &other) {
        reset();
        budget_ = std::exchange(other.budget_, nullptr);
        size_ = std::exchange(other.size_, 0);
      }
      return *this;
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { reset(); }

    std::size_t size() const { return size_; }
    // Makes the share `size` bytes: a smaller one gives the rest back at
    // once; a larger one only when the budget can hand out the difference
    // now (nobody waits before it and it fits), never by waiting, so a
    // holder never blocks others while it holds. False when it stays as it
    // was.
    bool try_resize(std::size_t size) {
      if (budget_ == nullptr || size == size_) return size == size_;
      if (size < size_) {
        budget_->give_back(size_ - size);
      } else if (!budget_->try_add(size - size_)) {
        return false;
      }
      size_ = size;
      return true;
    }
    // Gives the share back.
    void reset() {
      if (budget_ != nullptr) budget_->give_back(size_);
      budget_ = nullptr;
      size_ = 0;
    }

   private:
    friend class Budget;
    Share(Budget* budget, std::size_t size) : budget_(budget), size_(size) {}
    Budget* budget_ = nullptr;
    std::size_t size_ = 0;
  };

  // A share of `amount` (at most the whole budget), once every share asked
  // for before it is handed out and the rest of the budget holds it.
  Share take(std::size_t amount) {
    amount = std::min(amount, total_);
    std::unique_lock lock(mu_);
    const std::uint64_t ticket = next_ticket_++;
    changed_.wait(lock, [&] { return ticket == serving_ && used_ + amount <= total_; });
    ++serving_;
    used_ += amount;
    changed_.notify_all();  // the next in line may fit too
    return Share(this, amount);
  }

  // The same when it can be handed out at once: nobody waits before it and
  // the rest of the budget holds it; none otherwise.
  std::optional<Share> try_take(std::size_t amount) {
    amount = std::min(amount, total_);
    std::scoped_lock lock(mu_);
    if (next_ticket_ != serving_ || used_ + amount > total_) return std::nullopt;
    ++next_ticket_;
    ++serving_;
    used_ += amount;
    return Share(this, amount);
  }

  std::size_t total() const { return total_; }
  std::size_t in_use() const {
    std::scoped_lock lock(mu_);
    return used_;
  }

 private:
  bool try_add(std::size_t amount) {
    std::scoped_lock lock(mu_);
    if (next_ticket_ != serving_ || amount > total_ - used_) return false;
    used_ += amount;
    return true;
  }
  void give_back(std::size_t amount) {
    {
      std::scoped_lock lock(mu_);
      used_ -= amount;
    }
    changed_.notify_all();
  }

  const std::size_t total_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::size_t used_ = 0;            // guarded by mu_
  std::uint64_t next_ticket_ = 0;   // guarded by mu_: the next asker's place in line
  std::uint64_t serving_ = 0;       // guarded by mu_: the place in line served next
};

}  // namespace tarno::threads
