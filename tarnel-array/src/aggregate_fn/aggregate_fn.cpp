/*
 * Forwards the making of accumulators to the function's vtable, passing the reference itself along
 * with the input type, and renders the function and its errors as text.
 */
#include "tarnel/array/aggregate_fn/aggregate_fn.hpp"

#include <fmt/format.h>

#include "tarnel/array/aggregate_fn/accumulator.hpp"
#include "tarnel/array/aggregate_fn/grouped.hpp"
#include "tarnel/array/aggregate_fn/typed.hpp"

namespace tarnel {

TarnelResult<AccumulatorRef> AggregateFnRef::accumulator(const DType& input) const {
  return vtable().accumulator(*this, input);
}

TarnelResult<GroupedAccumulatorRef> AggregateFnRef::grouped_accumulator(const DType& element) const {
  return vtable().grouped_accumulator(*this, element);
}

// Appends to `out` without clearing it: the id, then the options in parentheses, which stay even
// when the options print nothing.
void AggregateFnRef::fmt_display(std::string& out) const {
  out += id().as_str();
  out += '(';
  fmt_options(out);
  out += ')';
}

std::string AggregateFnRef::to_string() const {
  std::string out;
  fmt_display(out);
  return out;
}

void AggregateFnRef::fmt_debug(DebugWriter& w) const {
  w.record("AggregateFnRef")
      .field("vtable", id())
      .field_with("options", [&](DebugWriter& ow) { vtable().fmt_options_debug(*this, ow); })
      .finish();
}

namespace aggregate_fn_detail {

// Ends in tarnel_stop, whereas cannot_apply hands its caller an error to return.
void options_type_mismatch(Id expected, Id actual) {
  tarnel_stop(fmt::format("Aggregate options type mismatch: expected {}, got {}", expected.as_str(), actual.as_str()));
}

TarnelError cannot_apply(Id id, const DType& dtype) {
  return TarnelError::other(fmt::format("Aggregate function {} cannot be applied to dtype {}", id.as_str(), dtype));
}

}  // namespace aggregate_fn_detail

}  // namespace tarnel
