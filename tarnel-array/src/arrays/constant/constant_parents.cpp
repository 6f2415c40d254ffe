// A constant under a lazy parent usually answers for the whole parent with
// another constant computed on its scalar alone: casts, negations, bounds,
// fills, slices, filters and lookups never read a row.
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/constant/constant_parent_folds.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/scalar_fn/fns/between/between.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/array/scalar_fn/fns/not/not.hpp"

namespace tarnel {

namespace {

using Rewrite = TarnelResult<std::optional<ArrayRef>>;

// Only the row count matters: rows 2 to 5 give a constant of length 3. The subtraction is
// unsigned, so `start` must not exceed `end`.
TarnelResult<std::optional<ArrayRef>> slice_constant(const ArrayRef& child, uint64_t start, uint64_t end) {
  return std::optional<ArrayRef>(ConstantArray::make(child.data<Constant>().scalar, end - start));
}

// The positions set in the mask are irrelevant, since the rows are all alike; a mask with 4 of 10
// bits set gives a constant of length 4.
TarnelResult<std::optional<ArrayRef>> filter_constant(const ArrayRef& child, const Mask& mask) {
  return std::optional<ArrayRef>(ConstantArray::make(child.data<Constant>().scalar, mask.true_count()));
}

Rewrite between_parent(const ArrayRef& child, const ScalarFnData& data, const ArrayRef& parent, size_t slot) {
  // Slot 0 is the value under test, slots 1 and 2 are its bounds. A constant that is merely a
  // bound declines, because the rows being tested may still differ.
  if (slot != 0) return std::optional<ArrayRef>();
  const std::vector<ArrayRef> args = ScalarFnArray::from_array(parent)->children();
  // The precondition runs before the fold, and an answer it gives replaces the fold altogether.
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> early, between_precondition(child, args[1], args[2]));
  if (early) return early;
  return constant_between_reduce(child, args[1], args[2], data.scalar_fn.options<BetweenFn>());
}

Rewrite cast_parent(const ArrayRef& child, const ArrayRef& parent) {
  // With nothing to convert, the child itself is the answer and no new array is built.
  if (child.dtype() == parent.dtype()) return std::optional<ArrayRef>(child);
  // A scalar that does not cast leaves the parent to fail when it runs.
  return ConstantArray::cast_reduce(child, parent.dtype());
}

Rewrite fill_null_parent(const ArrayRef& child, const ArrayRef& parent, size_t slot) {
  // Slot 0 is the array being filled and slot 1 the fill value; a constant in the fill slot says
  // nothing about the rows.
  if (slot != 0) return std::optional<ArrayRef>();
  // A fill value that is not a constant is reported by the function when it runs.
  std::optional<Scalar> fill = as_constant(ScalarFnArray::from_array(parent)->children()[1]);
  if (!fill) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> early, fill_null_precondition(child, *fill));
  if (early) return early;
  return ConstantArray::fill_null_reduce(child, *fill);
}

}  // namespace

// Picks the fold by the kind of parent. An empty optional means the parent stays lazy, while an
// error from a fold is passed on. Cast and not are folded without a look at `slot`; between and
// fill_null answer for slot 0 alone.
TarnelResult<std::optional<ArrayRef>> Constant::reduce_parent(const Data&, const ArrayRef& child,
                                                              const ArrayRef& parent, size_t slot) {
  if (const ScalarFnData* fn = parent.data_if<ScalarFn>()) {
    if (fn->scalar_fn.is<BetweenFn>()) return between_parent(child, *fn, parent, slot);
    if (fn->scalar_fn.is<CastFn>()) {
      TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> cast, cast_parent(child, parent));
      // An empty result falls through to the empty return below, as no later function test matches
      // a cast.
      if (cast) return cast;
    }
    if (fn->scalar_fn.is<FillNullFn>()) return fill_null_parent(child, parent, slot);
    if (fn->scalar_fn.is<NotFn>()) return ConstantArray::not_reduce(child);
    return std::optional<ArrayRef>();
  }
  // For filters, slices and lookups the adaptors take the parent apart and are handed the matching
  // fold as a function pointer.
  if (parent.is<Filter>()) return reduce_filter_parent(child, parent, slot, &filter_constant);
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_constant);
  if (parent.is<Dict>()) return adaptor_detail::reduce_take_parent(child, parent, slot, &constant_take_reduce);
  return std::optional<ArrayRef>();
}

}  // namespace tarnel
