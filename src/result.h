#pragma once
// Errors as values: a small expected-like type for the fatal path and for
// probes that may fail.

#include <string>
#include <utility>
#include <variant>

namespace corvane {

/// An error that ends a run, carrying the message shown after "Error: ".
struct Error {
  std::string message;
};

/// Either a value of type T or an error of type E.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const E& error() const { return std::get<1>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, E> v_;
};

/// Success without a value.
struct Unit {};

/// Success or an error.
template <class E = Error>
using Status_ = Result<Unit, E>;

}  // namespace corvane
