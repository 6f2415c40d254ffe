#pragma once
// Decode failures. A `DecodeError` names what went wrong and, from the inside
// out, the (message, field) pairs that were being decoded when it did.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tarnel/error/error.hpp"

namespace tarnel::proto {

class DecodeError {
 public:
  struct Frame {
    std::string_view message;  // schema name, e.g. "DType"
    std::string_view field;    // field or oneof name, e.g. "dtype_type"
    bool operator==(const Frame&) const = default;
  };

  explicit DecodeError(std::string description) : description_(std::move(description)) {}

  // Records the field that was being decoded; the names must be static texts.
  void push(std::string_view message, std::string_view field) { stack_.push_back({message, field}); }

  const std::string& description() const { return description_; }
  const std::vector<Frame>& stack() const { return stack_; }

  // The pairs then the description: "DType.dtype_type: invalid varint".
  std::string detail() const;
  // "failed to decode Protobuf message: " followed by `detail()`.
  std::string to_string() const;
  // The protocol-buffer kind of `TarnelError`.
  TarnelError to_tarnel_error() const;

 private:
  std::string description_;
  std::vector<Frame> stack_;
};

// Outcome of one decoding step: nothing, or the error. Empty on success, so
// the happy path costs one null pointer.
class [[nodiscard]] DecodeStatus {
 public:
  DecodeStatus() = default;
  DecodeStatus(DecodeError error) : error_(std::make_unique<DecodeError>(std::move(error))) {}

  bool ok() const { return error_ == nullptr; }
  explicit operator bool() const { return ok(); }
  DecodeError& error() { return *error_; }
  const DecodeError& error() const { return *error_; }
  DecodeError take_error() && { return std::move(*error_); }

 private:
  std::unique_ptr<DecodeError> error_;
};

// A whole decoded message, or why it could not be decoded. `take_error`
// yields the protocol-buffer `TarnelError`, so `TN_TRY` and
// `TN_ASSIGN_OR_RETURN` work in functions returning `TarnelResult`;
// `decode_error` keeps the structured error for callers that quote its text.
template <class M>
class [[nodiscard]] DecodeResult {
 public:
  DecodeResult(M message) : state_(std::in_place_index<0>, std::move(message)) {}
  DecodeResult(DecodeError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  M& value() & { return std::get<0>(state_); }
  const M& value() const& { return std::get<0>(state_); }
  M&& value() && { return std::get<0>(std::move(state_)); }
  M& operator*() & { return value(); }
  const M& operator*() const& { return value(); }
  M&& operator*() && { return std::move(*this).value(); }
  M* operator->() { return &value(); }
  const M* operator->() const { return &value(); }

  const DecodeError& decode_error() const { return std::get<1>(state_); }
  TarnelError take_error() && { return decode_error().to_tarnel_error(); }

  TarnelResult<M> into_result() && {
    if (ok()) return std::get<0>(std::move(state_));
    return decode_error().to_tarnel_error();
  }

 private:
  std::variant<M, DecodeError> state_;
};

}  // namespace tarnel::proto
