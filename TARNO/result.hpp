#pragma once
// Errors as values for the app: a Failure carries the user-facing description,
// built outer first ("outer: inner"); Result<T> is a T or a Failure.

#include <QString>

#include <utility>
#include <variant>

namespace tarno::app {

struct Failure {
  QString description;

  [[nodiscard]] Failure context(const QString& outer) const {
    return Failure{outer + QStringLiteral(": ") + description};
  }
  bool operator==(const Failure&) const = default;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}           // NOLINT: implicit
  Result(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT: implicit

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Failure& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Failure> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)), failed_(true) {}  // NOLINT: implicit

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Failure& error() const { return failure_; }

 private:
  Failure failure_{};
  bool failed_ = false;
};

}  // namespace tarno::app
