// Parents a frame-of-reference array answers on its encoded child, keeping
// the reference: filters, slices and integer casts.
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/stats/stats_set.hpp>

#include "tarnel/fastlanes/for.hpp"

namespace tarnel::fastlanes {

namespace {

TarnelResult<std::optional<ArrayRef>> for_slice(const ArrayRef& child, uint64_t start, uint64_t end) {
  const FoRArray array = *FoRArray::from_array(child);
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, array.encoded().slice(start, end));
  TN_ASSIGN_OR_RETURN(ArrayRef out, FoRArray::try_new(std::move(sliced), array.reference()));
  return std::optional<ArrayRef>(std::move(out));
}

std::optional<Scalar> exact_stat(const ArrayRef& array, Stat stat) {
  const std::optional<StatValue> value = array.statistics().get(stat);
  if (!value || !value->is_exact() || value->value.is_null()) return std::nullopt;
  return value->value;
}

// The distances of an unsigned column, or of a signed one whose distances all
// stay below the signed maximum, read the same in any integer type that holds
// them: only then does casting the distances and the reference give the cast
// of the values. Anything else is left to decoding.
bool distances_cast_exactly(const FoRArray& array, const DType& target) {
  const PType from = array.ptype();
  const PType to = target.as_ptype();
  if (ptype_is_unsigned_int(from) && ptype_is_unsigned_int(to) && ptype_byte_width(to) >= ptype_byte_width(from)) {
    return true;
  }
  // Signed or narrowing: the answer needs the distances' exact range, which
  // only the statistics give; without them decode.
  const std::optional<Scalar> max = exact_stat(array.encoded(), Stat::Max);
  const std::optional<Scalar> min = exact_stat(array.encoded(), Stat::Min);
  if (!max || !min) return false;
  const std::optional<PValue> lo = min->as_primitive().pvalue();
  const std::optional<PValue> hi = max->as_primitive().pvalue();
  if (!lo || !hi) return false;
  TarnelResult<int64_t> lo_value = lo->cast<int64_t>();
  if (!lo_value.ok() || *lo_value < 0) return false;
  // Non-negative distances below the target's maximum are the same number in both types.
  return match_each_integer_ptype(to, [&]<class T>() {
    TarnelResult<T> hi_value = hi->cast<T>();
    return hi_value.ok();
  });
}

TarnelResult<std::optional<ArrayRef>> for_cast(const ArrayRef& child, const DType& target) {
  if (!target.is_primitive() || !ptype_is_int(target.as_ptype())) return std::optional<ArrayRef>();
  const FoRArray array = *FoRArray::from_array(child);
  if (!distances_cast_exactly(array, target)) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, array.encoded().cast(target));
  TN_ASSIGN_OR_RETURN(Scalar reference, array.reference().cast(target.as_nonnullable()));
  TN_ASSIGN_OR_RETURN(ArrayRef out, FoRArray::try_new(std::move(encoded), reference));
  return std::optional<ArrayRef>(std::move(out));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> FoR::reduce_parent(const Data& data, const ArrayRef& child,
                                                         const ArrayRef& parent, size_t slot) {
  if (const FilterData* filter = parent.data_if<Filter>()) {
    TN_ASSIGN_OR_RETURN(ArrayRef filtered, FoRArray::from_array(child)->encoded().filter(filter->mask));
    TN_ASSIGN_OR_RETURN(ArrayRef out, FoRArray::try_new(std::move(filtered), data.reference));
    return std::optional<ArrayRef>(std::move(out));
  }
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &for_slice);
  if (parent.is<ScalarFn>() && parent.encoding_id() == CastFn::id()) {
    return reduce_cast_parent<FoR>(child, parent, &for_cast);
  }
  return std::optional<ArrayRef>();
}

}  // namespace tarnel::fastlanes
