#pragma once
// Bounded minimum and maximum ("tarnel.bounded_min", "tarnel.bounded_max"):
// a lower bound of the smallest and an upper bound of the largest value whose
// strings and byte strings are at most `max_bytes` long, so that statistics
// of long strings stay small. Other types get the exact extremes; NaN values
// are always passed over. An upper bound sometimes cannot be written within
// the budget: the maximum then becomes unknown (a null result) for good.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tarnel/array/aggregate_fn/options.hpp"
#include "tarnel/array/aggregate_fn/typed.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

// The longest prefix of valid UTF-8 `text` of at most `n` bytes that ends on
// a character boundary (possibly empty).
std::span<const uint8_t> truncate_utf8_lower_bound(std::span<const uint8_t> text, uint64_t n);
// That prefix with its last character replaced by the next character of the
// same encoded length; none when the prefix is empty or its last character
// has no such successor (U+007F, U+07FF, U+D7FF, U+FFFF, U+10FFFF).
std::optional<std::vector<uint8_t>> truncate_utf8_upper_bound(std::span<const uint8_t> text, uint64_t n);
// The first `n` bytes incremented as one big-endian number (0xff carries);
// none when they are all 0xff.
std::optional<std::vector<uint8_t>> binary_upper_bound(std::span<const uint8_t> bytes, uint64_t n);

// The running state of both: empty, a bound, or (maximum only) unknown.
struct BoundedMinMaxState {
  std::optional<Scalar> bound;
  bool unknown = false;
  DType dtype;
  uint64_t max_bytes = 0;

  // Consume the candidate: a null is dropped; ties keep the held bound.
  void merge_min(Scalar candidate);
  void merge_max(Scalar candidate);
  BoundedMinMaxState& mark_unknown();
};

// The nullable struct {bound: the input made nullable, unknown: Bool}.
DType bounded_partial_dtype(const DType& dtype);

struct BoundedMinAggregate {
  using Options = BoundedMinOptions;
  using State = BoundedMinMaxState;

  static Id id();
  static std::optional<DType> return_dtype(const Options&, const DType& input);
  static std::optional<DType> partial_dtype(const Options& options, const DType& input) {
    return return_dtype(options, input);
  }
  static State empty_state(const Options& options, const DType& input) {
    return State{std::nullopt, false, input, options.max_bytes};
  }
  static TarnelResult<void> merge_partial(State& state, Scalar partial);
  static TarnelResult<void> accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx);
  static TarnelResult<Scalar> partial_scalar(const State& state);
  static AggregateAnswer answers(const Options& options, const AggregateFnRef& other);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize_options(const Options& options) {
    return std::optional<std::vector<uint8_t>>(options.serialize());
  }
  static TarnelResult<AggregateFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

struct BoundedMaxAggregate {
  using Options = BoundedMaxOptions;
  using State = BoundedMinMaxState;

  static Id id();
  static std::optional<DType> return_dtype(const Options&, const DType& input);
  static std::optional<DType> partial_dtype(const Options&, const DType& input);
  static State empty_state(const Options& options, const DType& input) {
    return State{std::nullopt, false, input, options.max_bytes};
  }
  static bool is_saturated(const State& state) { return state.unknown; }
  // A struct {bound, unknown}; malformed partials are errors.
  static TarnelResult<void> merge_partial(State& state, Scalar partial);
  static TarnelResult<void> accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx);
  static TarnelResult<Scalar> partial_scalar(const State& state);
  // The bound; null when empty or unknown.
  static TarnelResult<Scalar> final_scalar(const State& state);
  static AggregateAnswer answers(const Options& options, const AggregateFnRef& other);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize_options(const Options& options) {
    return std::optional<std::vector<uint8_t>>(options.serialize());
  }
  static TarnelResult<AggregateFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

}  // namespace tarnel
