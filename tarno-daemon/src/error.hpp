#pragma once
// Errors as values: an Error carries a chain of context messages (innermost
// first) and prints outer first with ": " between them. Result<T> is a T or an
// Error; Result<void> is success or an Error.

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarno {

class Error {
 public:
  explicit Error(std::string message) : chain_{std::move(message)} {}

  // Adds an outer message: "outer: inner".
  [[nodiscard]] Error context(std::string outer) && {
    chain_.push_back(std::move(outer));
    return std::move(*this);
  }
  [[nodiscard]] Error context(std::string outer) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(outer));
  }

  std::string message() const {
    std::string text;
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
      if (!text.empty()) text += ": ";
      text += *it;
    }
    return text;
  }

  // Innermost message first.
  const std::vector<std::string>& chain() const { return chain_; }

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_;
};

// The error for a failed system call: the context, then strerror(err).
Error posix_error(std::string_view context, int err);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  Error& error() & { return std::get<1>(v_); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  // Adds context to the error, if any.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return std::move(*this).error().context(std::move(outer));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  Error& error() & { return *error_; }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

  Result context(std::string outer) && {
    if (ok()) return {};
    return std::move(*error_).context(std::move(outer));
  }

 private:
  std::optional<Error> error_;
};

inline Result<void> success() { return {}; }

}  // namespace tarno

// Propagates the error of a Result-valued expression out of the enclosing
// function, which must itself return a Result.
#define TARNO_TRY(expr)                                          \
  do {                                                           \
    auto&& tarno_try_result_ = (expr);                           \
    if (!tarno_try_result_) return std::move(tarno_try_result_).error(); \
  } while (false)

// Declares `var` from a Result-valued expression, or returns its error.
#define TARNO_TRY_ASSIGN(var, expr)                                         \
  auto var##_result_ = (expr);                                              \
  if (!var##_result_) return std::move(var##_result_).error();              \
  auto var = std::move(var##_result_).value()
