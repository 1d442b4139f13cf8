// Result<T>: a value or an Error, never both. The small stand-in for
// std::expected, which C++20 lacks.
#ifndef KIRO_BASE_RESULT_H_
#define KIRO_BASE_RESULT_H_

#include <cassert>
#include <utility>
#include <variant>

#include "base/error.h"

namespace kiro {

template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}     // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {  // NOLINT(google-explicit-constructor)
    assert(!std::get<Error>(v_).ok());
  }

  bool ok() const { return v_.index() == 0; }
  const T& value() const& { return std::get<T>(v_); }
  T& value() & { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  const Error& error() const { return std::get<Error>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace kiro

#endif  // KIRO_BASE_RESULT_H_
