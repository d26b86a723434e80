// The one error type of the project, and the Result that carries either a
// value or an Error. Errors are values: nothing here throws, and no exception
// crosses a module boundary.
//
// An Error is a short lower-case message with no final full stop, plus the
// causes that led to it, outermost first. text() joins them with ": ", which
// is the form that crosses a process boundary.
#pragma once

#include <cassert>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quenzo {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // Adds an inner cause (its own causes follow it).
  Error& because(const Error& inner) {
    causes_.push_back(inner.message_);
    causes_.insert(causes_.end(), inner.causes_.begin(), inner.causes_.end());
    return *this;
  }
  Error& because(std::string inner) {
    causes_.push_back(std::move(inner));
    return *this;
  }

  // The message and its causes joined by ": ".
  std::string text() const {
    std::string t = message_;
    for (const auto& c : causes_) {
      t += ": ";
      t += c;
    }
    return t;
  }

 private:
  std::string message_;
  std::vector<std::string> causes_;  // outermost first
};

// Result<T>: a T or an Error. Result<void> carries only success or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(failed_);
    return error_;
  }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

// strerror of errno with its first letter in lower case.
inline std::string system_reason(int error_number) {
  std::string s = std::strerror(error_number);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  return s;
}

}  // namespace quenzo
