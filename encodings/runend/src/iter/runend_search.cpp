// Which run holds a stored position: a right-side binary search over the
// ends, read in place (a primitive child as a slice, any other encoding one
// element at a time), so encoded ends are never decoded for a lookup.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>

#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/runend/runend.hpp"

namespace tarnel::runend {

namespace {

// Both lookups are derived from this pair. With ends 3, 5, 9, position 5 gives count 2 and found,
// and position 4 gives count 1 and not found.
struct SearchOutcome {
  uint64_t count = 0;  // ends at or below the position
  bool found = false;  // the last of them equals the position
};

// Reads one end in type E, which the caller picks from the ends' dtype. A null end has no place in
// the order, so it fails the lookup instead of being compared.
template <class E>
TarnelResult<E> end_at(const ArrayRef& ends, uint64_t index, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Scalar scalar, ends.scalar_at(index, ctx));
  const std::optional<PValue> value = scalar.as_primitive().pvalue();
  if (!value) return TarnelError::other(fmt::format("run end {} is null", index));
  return value->cast<E>();
}

// Needs ends that never decrease. Equal ends are all counted: for ends 2, 2, 5 and position 2 the
// count is 2, which steps over the empty run 1 to the run that ends at 5.
template <class E>
SearchOutcome search_span(std::span<const E> values, uint64_t position) {
  // A position beyond the type lies past every end.
  if (position > std::numeric_limits<E>::max()) return SearchOutcome{values.size(), false};
  const E target = static_cast<E>(position);
  const auto after = std::upper_bound(values.begin(), values.end(), target);
  const auto count = static_cast<uint64_t>(after - values.begin());
  // The count is tested first, because with no end at or below the target there is nothing before
  // `after` to read.
  return SearchOutcome{count, count > 0 && *(after - 1) == target};
}

template <class E>
TarnelResult<SearchOutcome> search_encoded(const ArrayRef& ends, uint64_t position, ExecutionCtx& ctx) {
  if (position > std::numeric_limits<E>::max()) return SearchOutcome{ends.len(), false};
  const E target = static_cast<E>(position);
  uint64_t low = 0;
  uint64_t high = ends.len();
  // Ends before `low` are at or below the target and ends from `high` on are above it. For ends 3,
  // 5, 9 and target 5: mid 1 moves low to 2, mid 2 moves high to 2, and the count is 2.
  while (low < high) {
    const uint64_t mid = low + (high - low) / 2;
    TN_ASSIGN_OR_RETURN(E end, end_at<E>(ends, mid, ctx));
    if (end <= target) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  bool found = false;
  // At low 0 the index `low - 1` would wrap around. Otherwise one more read tells whether the
  // position falls exactly on an end.
  if (low > 0) {
    TN_ASSIGN_OR_RETURN(E last, end_at<E>(ends, low - 1, ctx));
    found = last == target;
  }
  return SearchOutcome{low, found};
}

TarnelResult<void> check_ends_type(const DType& dtype) {
  if (dtype.is_unsigned_int()) return ok();
  return TarnelError::other(fmt::format("run ends must be unsigned integers, was {}", dtype));
}

// Needs no context, so `run_range` can search primitive ends even when it was given none.
TarnelResult<SearchOutcome> search_in_place(const PrimitiveArray& ends, uint64_t position) {
  TN_TRY(check_ends_type(ends.array().dtype()));
  return match_each_unsigned_integer_ptype(ends.ptype(), [&]<class E>() -> TarnelResult<SearchOutcome> {
    return search_span<E>(ends.as_slice<E>(), position);
  });
}

TarnelResult<SearchOutcome> search_sorted(const ArrayRef& ends, uint64_t position, ExecutionCtx& ctx) {
  if (const std::optional<PrimitiveArray> primitive = PrimitiveArray::from_array(ends)) {
    return search_in_place(*primitive, position);
  }
  TN_TRY(check_ends_type(ends.dtype()));
  return match_each_unsigned_integer_ptype(ends.dtype().as_ptype(),
                                           [&]<class E>() { return search_encoded<E>(ends, position, ctx); });
}

TarnelError no_runs(uint64_t position) {
  return TarnelError::other(fmt::format("no run holds position {}: RunEndArray has no runs", position));
}

// The run holding the position, capped at the last run.
uint64_t physical_index(uint64_t runs, SearchOutcome outcome) { return std::min(outcome.count, runs - 1); }

// One past the last run needed below the position.
uint64_t slice_end_index(uint64_t runs, SearchOutcome outcome) {
  // For ends 3, 5, 9, a slice up to 5 needs two runs, which is the count itself. Up to 4 the count
  // is 1, but run 1 holds position 3, so one more is taken. Past 9 the cap keeps the result at 3.
  return outcome.found ? outcome.count : std::min(outcome.count + 1, runs);
}

}  // namespace

TarnelResult<uint64_t> find_physical_index(const ArrayRef& ends, uint64_t position, ExecutionCtx& ctx) {
  // Must come before the search result is used: `runs - 1` in `physical_index` would wrap around
  // for zero runs.
  if (ends.len() == 0) return no_runs(position);
  TN_ASSIGN_OR_RETURN(SearchOutcome outcome, search_sorted(ends, position, ctx));
  return physical_index(ends.len(), outcome);
}

TarnelResult<uint64_t> find_slice_end_index(const ArrayRef& ends, uint64_t position, ExecutionCtx& ctx) {
  // Unlike the lookup above, no runs is a valid answer here, since an exclusive bound of 0 selects
  // nothing.
  if (ends.len() == 0) return uint64_t{0};
  TN_ASSIGN_OR_RETURN(SearchOutcome outcome, search_sorted(ends, position, ctx));
  return slice_end_index(ends.len(), outcome);
}

TarnelResult<uint64_t> find_physical_index(const PrimitiveArray& ends, uint64_t position) {
  if (ends.len() == 0) return no_runs(position);
  TN_ASSIGN_OR_RETURN(SearchOutcome outcome, search_in_place(ends, position));
  return physical_index(ends.len(), outcome);
}

TarnelResult<uint64_t> find_slice_end_index(const PrimitiveArray& ends, uint64_t position) {
  if (ends.len() == 0) return uint64_t{0};
  TN_ASSIGN_OR_RETURN(SearchOutcome outcome, search_in_place(ends, position));
  return slice_end_index(ends.len(), outcome);
}

}  // namespace tarnel::runend
