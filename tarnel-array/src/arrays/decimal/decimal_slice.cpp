// Slice of decimal arrays: a view of the same bytes; a validity array is
// cut to the same rows. Masked and mask parents fold into the validity, and
// a cast that changes only the nullability keeps the bytes.
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/arrays/decimal/decimal_cast.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> DecimalArray::slice(const ArrayRef& array, uint64_t start, uint64_t end) {
  const DecimalData& data = array.data<Decimal>();
  if (start > end || end > array.len()) return TarnelError::out_of_bounds(end, start, array.len());
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Validity cut, slice_validity(validity, start, end));
  return match_each_decimal_type(data.values_type, [&]<class D>() {
    // The typed view records the element alignment, so every row is a valid cut.
    const Buffer<D> values = DecimalArray::buffer<D>(data);
    return std::optional<ArrayRef>(new_unchecked(values.slice(start, end), data.decimal_dtype, cut));
  });
}

TarnelResult<std::optional<ArrayRef>> Decimal::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                             size_t slot) {
  if (parent.is<Masked>()) return fold_masked_parent(child, parent, slot);
  if (parent.encoding_id() == CastFn::id()) return reduce_cast_parent<Decimal>(child, parent, &decimal_cast_reduce);
  if (parent.is<ScalarFn>()) return reduce_mask_parent(child, parent, slot, &DecimalArray::mask_validity);
  return reduce_slice_parent(child, parent, slot, &DecimalArray::slice);
}

}  // namespace tarnel
