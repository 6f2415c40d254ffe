/*
 * Carries either a value or an error out of a function, and supplies the macros that hand a
 * failure on to the caller. The general template keeps both in a variant whose index tells them
 * apart; the void form needs just a pointer, null on success. Callers test ok() first, then read
 * the value or the error, and the rvalue-qualified accessors let it be moved out. The macros make
 * that test and return the bare TarnelError, which converts to the enclosing function's own result
 * type, so the two value types may differ.
 */
#pragma once
// `TarnelResult<T>`: the value of a fallible operation, or its error.

#include "tarnel/error/error.hpp"  // self-contained: error.hpp includes this file at its end

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnel {

class TarnelError;

template <class T>
class [[nodiscard]] TarnelResult {
  static_assert(!std::is_reference_v<T>, "hold a pointer or a reference wrapper instead");

 public:
  using value_type = T;

  // Implicit, so a function can return a plain value. The constraints keep errors and whole
  // results away from this constructor even when T could be built from them. The default U = T
  // admits a braced initializer, from which no type can be deduced.
  template <class U = T>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, TarnelError>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, TarnelResult>)
  TarnelResult(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  TarnelResult(TarnelError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // On a failed result std::get throws std::bad_variant_access, and so does error() on a
  // successful one.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const TarnelError& error() const { return std::get<1>(state_); }
  // The variant stays on its error alternative after the move, so ok() remains false.
  TarnelError take_error() && { return std::get<1>(std::move(state_)); }

  // Puts a message in front of the error, if any.
  TarnelResult context(std::string message) && {
    if (ok()) return std::move(*this);
    return std::get<1>(std::move(state_)).with_context(std::move(message));
  }
  // As `context`, but the message is only built when there is an error.
  template <class F>
  TarnelResult context_with(F&& make_message) && {
    if (ok()) return std::move(*this);
    return std::get<1>(std::move(state_)).with_context(std::forward<F>(make_message)());
  }

 private:
  std::variant<T, TarnelError> state_;
};

template <>
class [[nodiscard]] TarnelResult<void> {
 public:
  using value_type = void;
  TarnelResult() = default;
  TarnelResult(TarnelError error);
  TarnelResult(TarnelResult&&) noexcept = default;
  TarnelResult& operator=(TarnelResult&&) noexcept = default;
  ~TarnelResult();

  bool ok() const { return error_ == nullptr; }
  explicit operator bool() const { return ok(); }
  void value() const {}
  // Valid only when ok() is false: on success the pointer is null.
  const TarnelError& error() const { return *error_; }
  TarnelError take_error() &&;

  TarnelResult context(std::string message) &&;
  template <class F>
  TarnelResult context_with(F&& make_message) && {
    if (ok()) return std::move(*this);
    return std::move(*this).context(std::forward<F>(make_message)());
  }

 private:
  std::unique_ptr<TarnelError> error_;
};

inline TarnelResult<void> ok() { return {}; }

}  // namespace tarnel

// The extra level expands __LINE__ before ## pastes it; pasted directly, the name would contain
// the word __LINE__.
#define TN_CONCAT_INNER(a, b) a##b
#define TN_CONCAT(a, b) TN_CONCAT_INNER(a, b)

// Returns the error of a result expression from the enclosing function.
#define TN_TRY(expr)                                          \
  do {                                                        \
    auto&& tn_try_result_ = (expr);                           \
    if (!tn_try_result_.ok()) [[unlikely]]                    \
      return std::move(tn_try_result_).take_error();          \
  } while (0)

// `TN_ASSIGN_OR_RETURN(auto x, expr);` binds the value of a successful result.
#define TN_ASSIGN_OR_RETURN(lhs, expr) TN_ASSIGN_OR_RETURN_IMPL(TN_CONCAT(tn_result_, __LINE__), lhs, expr)
// Expands to several statements without a block, so that a variable declared in lhs outlives the
// macro. It therefore needs braces under an if or a loop, and two uses on one line would declare
// the same temporary twice.
#define TN_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)      \
  auto tmp = (expr);                                  \
  if (!tmp.ok()) [[unlikely]]                         \
    return std::move(tmp).take_error();               \
  lhs = std::move(tmp).value()

// The same for coroutines.
#define TN_CO_TRY(expr)                                       \
  do {                                                        \
    auto&& tn_try_result_ = (expr);                           \
    if (!tn_try_result_.ok()) [[unlikely]]                    \
      co_return std::move(tn_try_result_).take_error();       \
  } while (0)
#define TN_CO_ASSIGN_OR_RETURN(lhs, expr) TN_CO_ASSIGN_OR_RETURN_IMPL(TN_CONCAT(tn_result_, __LINE__), lhs, expr)
// A coroutine may not contain a plain return, hence co_return; its promise must accept a
// TarnelError.
#define TN_CO_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)   \
  auto tmp = (expr);                                  \
  if (!tmp.ok()) [[unlikely]]                         \
    co_return std::move(tmp).take_error();            \
  lhs = std::move(tmp).value()
