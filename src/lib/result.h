/*
 * Carries either a value or an error's text out of a call; the caller tests ok() before reading
 * one or the other. The general form tells the two apart by the variant's index, while the void
 * form holds just an optional message, where none means success.
 */
#pragma once
// A value or a human-readable error message: the answer shape of every fallible operation.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kw {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  // Lets a function return what T can be built from, such as a string literal for
  // Result<std::string>. Error and Result are shut out so that they reach their own constructors.
  template <class U,
            class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Error> &&
                                     !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& u) : v_(std::in_place_index<0>, T(std::forward<U>(u))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e.message)) {}
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only after ok() is false: reading an empty optional is undefined, whereas the variant above
  // throws std::bad_variant_access.
  const std::string& error() const { return *e_; }
  Error take_error() && { return Error{std::move(*e_)}; }

 private:
  std::optional<std::string> e_;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace kw
