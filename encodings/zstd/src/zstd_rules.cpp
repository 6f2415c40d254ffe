// Parents answered on the frames without decompressing: a slice moves the
// window, a cast to the same type with another nullability keeps the frames.
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/validity/validity.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>

#include "tarnel/zstd/zstd.hpp"

namespace tarnel::zstd {

namespace {

// Answers two kinds of parent by building a new array over the same frames. reduce_parent picks
// the rule, a slice or a cast, and returns kNoRewrite for other parents, as the cast does when it
// would need the values or the validity bits. The validity handed to try_new spans all unsliced
// rows, while the window is kept in the data.
const std::optional<ArrayRef> kNoRewrite{};

TarnelResult<std::optional<ArrayRef>> slice_rule(const ArrayRef& child, uint64_t start, uint64_t stop) {
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, ZstdArray::slice(child, start, stop));
  return std::optional<ArrayRef>(std::move(sliced));
}

}  // namespace

// Only the window changes; the validity is passed on uncut because ranks are counted from the
// first unsliced row.
TarnelResult<ArrayRef> ZstdArray::slice(const ArrayRef& array, uint64_t start, uint64_t stop) {
  const Validity unsliced = window_unsliced_validity(array.slots().span(), array.dtype());
  return try_new(array.dtype(), array.data<Zstd>().with_slice(start, stop), unsliced);
}

TarnelResult<std::optional<ArrayRef>> ZstdArray::cast(const ArrayRef& array, const DType& target) {
  const DType& source = array.dtype();
  if (!source.eq_ignore_nullability(target)) return kNoRewrite;
  if (source.nullability() == target.nullability()) return std::optional<ArrayRef>(array);
  const ArrayRef& slot = array.slots()[0];
  if (!target.is_nullable()) {
    // Only a validity that says every row is valid without reading bits.
    if (slot) {
      const std::optional<ConstantArray> constant = ConstantArray::from_array(slot);
      if (!constant) return kNoRewrite;
      const Scalar& value = constant->scalar();
      // A constant that is null or false does not mark the rows as valid, so the cast cannot be
      // answered here.
      if (!value.dtype().is_boolean() || value.is_null() || !*value.as_bool().value()) return kNoRewrite;
    }
  }
  const ZstdData& data = array.data<Zstd>();
  // The cast is applied to all rows and the window put back by the slice below: a window 3..5 of 6
  // rows becomes 0..6, then 3..5 again.
  ZstdData whole = data;
  whole.slice_start = 0;
  whole.slice_stop = data.unsliced_n_rows;
  // The slots belong to the source array, so they are read with the source type.
  const Validity validity =
      target.is_nullable() ? window_unsliced_validity(array.slots().span(), source) : Validity::non_nullable();
  TN_ASSIGN_OR_RETURN(ArrayRef rebuilt, try_new(target, std::move(whole), validity));
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, rebuilt.slice(data.slice_start, data.slice_stop));
  return std::optional<ArrayRef>(std::move(sliced));
}

TarnelResult<std::optional<ArrayRef>> Zstd::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                          size_t slot) {
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_rule);
  if (parent.is<ScalarFn>() && parent.encoding_id() == CastFn::id()) {
    return reduce_cast_parent<Zstd>(child, parent, &ZstdArray::cast);
  }
  return kNoRewrite;
}

}  // namespace tarnel::zstd
