// The everyday operations on a handle that build lazy arrays (slice, filter,
// take as a dictionary) and hand them to the optimizer, which applies the
// encodings' own rules (a session's registered rules need the caller's session:
// `optimized(&session)`).
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// Order statistics stay true of every sub-range, but only when they hold exactly.
void copy_order_stats(const ArrayRef& from, const ArrayRef& to) {
  const StatsSet source = from.statistics().to_owned();
  StatsSet kept;
  for (const Stat stat : {Stat::IsConstant, Stat::IsSorted, Stat::IsStrictSorted}) {
    const StatValue* v = source.get(stat);
    if (v == nullptr || !v->is_exact()) continue;
    const std::optional<BoolScalar> b = v->value.as_bool_opt();
    if (b && b->value() == std::optional<bool>(true)) kept.set(stat, StatValue{Scalar::from_bool(true)});
  }
  if (!kept.empty()) to.statistics().set_iter(kept);
}

}  // namespace

TarnelResult<ArrayRef> ArrayRef::slice(uint64_t start, uint64_t stop) const {
  if (start == 0 && stop == len()) return *this;
  if (start > len()) return TarnelError::other(fmt::format("OutOfBounds: start {} > length {}", start, len()));
  if (stop > len()) return TarnelError::other(fmt::format("OutOfBounds: stop {} > length {}", stop, len()));
  if (stop < start) return TarnelError::other(fmt::format("start ({}) must be <= stop ({})", start, stop));
  if (start == stop) {
    TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(dtype()));
    return std::move(empty).into_array();
  }
  TN_ASSIGN_OR_RETURN(ArrayRef result,
                      SliceArray::new_unchecked(*this, start, stop).optimized());
  if (!result.is<Constant>()) copy_order_stats(*this, result);
  return result;
}

TarnelResult<ArrayRef> ArrayRef::filter(const Mask& mask) const {
  TN_ASSIGN_OR_RETURN(ArrayRef lazy, FilterArray::try_new(*this, mask));
  return lazy.optimized();
}

TarnelResult<ArrayRef> ArrayRef::take(const ArrayRef& indices) const {
  TN_ASSIGN_OR_RETURN(ArrayRef lazy, DictArray::try_new(indices, *this));
  return lazy.optimized();
}

}  // namespace tarnel
