#pragma once
// A budget of bytes that threads share: each takes a share before it uses
// that much memory and gives it back when done. Shares are handed out in the
// order they were asked for, each once the rest of the budget holds it, so a
// large one is never passed over for good by small ones; a share larger than
// the most one may hold waits for that much. A budget may keep room for a
// small share: shares larger than it leave that room free, and one no larger
// is handed out whenever it fits, ahead of the line, so large shares never
// hold up a small one for long. Any thread may take and give back.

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
  // `kept`: the room large shares leave free for a small one, at most half
  // the total.
  explicit Budget(std::size_t total, std::size_t kept = 0) : total_(total), kept_(std::min(kept, total / 2)) {}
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
    // now (it fits, and nobody waits before it unless the share stays
    // small), never by waiting, so a holder never blocks others while it
    // holds. False when it stays as it was.
    bool try_resize(std::size_t size) {
      if (budget_ == nullptr || size == size_) return size == size_;
      if (size < size_) {
        budget_->give_back(size_ - size);
      } else if (!budget_->try_add(size - size_, size)) {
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

  // A share of `amount` (at most the most one may hold), once every share
  // asked for before it is handed out and the rest of the budget holds it;
  // a small one once it fits.
  Share take(std::size_t amount) {
    amount = std::min(amount, most());
    std::unique_lock lock(mu_);
    if (is_small(amount)) {
      changed_.wait(lock, [&] { return fits(amount, amount); });
    } else {
      const std::uint64_t ticket = next_ticket_++;
      changed_.wait(lock, [&] { return ticket == serving_ && fits(amount, amount); });
      ++serving_;
    }
    used_ += amount;
    changed_.notify_all();  // the next in line may fit too
    return Share(this, amount);
  }

  // The same when it can be handed out at once: it fits, and nobody waits
  // before it unless it is small; none otherwise.
  std::optional<Share> try_take(std::size_t amount) {
    amount = std::min(amount, most());
    std::scoped_lock lock(mu_);
    if (!can_add(amount, amount)) return std::nullopt;
    if (!is_small(amount)) {
      ++next_ticket_;
      ++serving_;
    }
    used_ += amount;
    return Share(this, amount);
  }

  std::size_t total() const { return total_; }
  // The largest share one holder may have: all but the room kept.
  std::size_t most() const { return total_ - kept_; }
  std::size_t in_use() const {
    std::scoped_lock lock(mu_);
    return used_;
  }

 private:
  bool is_small(std::size_t size) const { return kept_ > 0 && size <= kept_; }
  // Whether `amount` more, for a share that is then `size`, fits: a large
  // share leaves the kept room free. Under mu_.
  bool fits(std::size_t amount, std::size_t size) const {
    const std::size_t limit = is_small(size) ? total_ : most();
    return size <= most() && amount <= limit && used_ <= limit - amount;
  }
  // Whether it can be handed out now. Under mu_.
  bool can_add(std::size_t amount, std::size_t size) const {
    return fits(amount, size) && (next_ticket_ == serving_ || is_small(size));
  }
  bool try_add(std::size_t amount, std::size_t size) {
    std::scoped_lock lock(mu_);
    if (!can_add(amount, size)) return false;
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
  const std::size_t kept_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::size_t used_ = 0;            // guarded by mu_
  std::uint64_t next_ticket_ = 0;   // guarded by mu_: the next asker's place in line
  std::uint64_t serving_ = 0;       // guarded by mu_: the place in line served next
};

}  // namespace tarno::threads
