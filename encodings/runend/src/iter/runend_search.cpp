// Which run holds a stored position: a right-side binary search over the
// ends, read in place (a primitive child as a slice, any other encoding one
// element at a time), so encoded ends are never decoded for a lookup.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>

#include "tarnel/runend/runend.hpp"

namespace tarnel {

namespace {

struct SearchOutcome {
  uint64_t count = 0;  // ends at or below the position
  bool found = false;  // the last of them equals the position
};

template <class E>
TarnelResult<E> end_at(const ArrayRef& ends, uint64_t index, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Scalar scalar, ends.scalar_at(index, ctx));
  const std::optional<PValue> value = scalar.as_primitive().pvalue();
  if (!value) return TarnelError::other(fmt::format("run end {} is null", index));
  return value->cast<E>();
}

template <class E>
TarnelResult<SearchOutcome> search_typed(const ArrayRef& ends, uint64_t position, ExecutionCtx& ctx) {
  // A position beyond the type lies past every end.
  if (position > std::numeric_limits<E>::max()) return SearchOutcome{ends.len(), false};
  const E target = static_cast<E>(position);
  if (const std::optional<PrimitiveArray> primitive = PrimitiveArray::from_array(ends)) {
    const std::span<const E> values = primitive->as_slice<E>();
    const auto after = std::upper_bound(values.begin(), values.end(), target);
    const auto count = static_cast<uint64_t>(after - values.begin());
    return SearchOutcome{count, count > 0 && *(after - 1) == target};
  }
  uint64_t low = 0;
  uint64_t high = ends.len();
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
  if (low > 0) {
    TN_ASSIGN_OR_RETURN(E last, end_at<E>(ends, low - 1, ctx));
    found = last == target;
  }
  return SearchOutcome{low, found};
}

TarnelResult<SearchOutcome> search_sorted(const ArrayRef& ends, uint64_t position, ExecutionCtx& ctx) {
  if (!ends.dtype().is_unsigned_int()) {
    return TarnelError::other(fmt::format("run ends must be unsigned integers, was {}", ends.dtype()));
  }
  return match_each_unsigned_integer_ptype(ends.dtype().as_ptype(),
                                           [&]<class E>() { return search_typed<E>(ends, position, ctx); });
}

}  // namespace

TarnelResult<uint64_t> find_physical_index(const ArrayRef& ends, uint64_t position, ExecutionCtx& ctx) {
  const uint64_t runs = ends.len();
  if (runs == 0) return TarnelError::other(fmt::format("no run holds position {}: RunEndArray has no runs", position));
  TN_ASSIGN_OR_RETURN(SearchOutcome outcome, search_sorted(ends, position, ctx));
  return std::min(outcome.count, runs - 1);
}

TarnelResult<uint64_t> find_slice_end_index(const ArrayRef& ends, uint64_t position, ExecutionCtx& ctx) {
  const uint64_t runs = ends.len();
  if (runs == 0) return uint64_t{0};
  TN_ASSIGN_OR_RETURN(SearchOutcome outcome, search_sorted(ends, position, ctx));
  if (outcome.found) return outcome.count;
  return std::min(outcome.count + 1, runs);
}

}  // namespace tarnel
