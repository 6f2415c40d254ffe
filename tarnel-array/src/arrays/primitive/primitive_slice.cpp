// A slice of a primitive array shares its values buffer, masked and mask
// parents fold into its validity, and a cast that changes only the
// nullability keeps the values.
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/buffer/element_slice.hpp"
#include "tarnel/array/arrays/primitive/primitive_cast.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/validity/lazy_mask_rows.hpp"

namespace tarnel {

namespace {

// Slices validity and values by the same bounds, so row i of the result is row start + i of the
// child in both.
TarnelResult<std::optional<ArrayRef>> slice_primitive(const ArrayRef& child, uint64_t start, uint64_t end) {
  const PrimitiveArray array = *PrimitiveArray::from_array(child);
  const uint64_t width = ptype_byte_width(array.data().ptype);
  TN_ASSIGN_OR_RETURN(Validity validity, slice_validity(array.validity(), start, end));
  // The row count is derived from the sliced bytes: rows 2 to 5 of width 4 leave 12 bytes, hence 3
  // rows.
  return std::optional<ArrayRef>(PrimitiveArray::new_from_buffer_handle(slice_elements(array.buffer(), start, end, width),
                                                                        array.data().ptype, std::move(validity))
                                     .into_array());
}

}  // namespace

// Only the validity changes. Values under newly masked rows stay in the buffer, so a reader must
// consult the validity before using them.
TarnelResult<ArrayRef> PrimitiveArray::mask_rule(const ArrayRef& array, const ArrayRef& mask) {
  const PrimitiveArray primitive = *PrimitiveArray::from_array(array);
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Validity combined, validity_masked_by(std::move(validity), mask));
  return PrimitiveArray::new_from_buffer_handle(primitive.buffer(), primitive.data().ptype, std::move(combined))
      .into_array();
}

// Tries to absorb the parent into the child. The tests run from specific to general, and the last
// helper receives every parent that no earlier test claimed.
TarnelResult<std::optional<ArrayRef>> Primitive::reduce_parent(const Data&, const ArrayRef& child,
                                                               const ArrayRef& parent, size_t slot) {
  if (parent.is<Masked>()) return fold_masked_parent(child, parent, slot);
  // Tested before the general ScalarFn case, so a cast parent never reaches the mask fold.
  if (parent.encoding_id() == CastFn::id()) {
    return reduce_cast_parent<Primitive>(child, parent, &cast_primitive_nullability);
  }
  // All other scalar functions go to the mask helper, which gets the slot because the child's
  // position among the parent's inputs matters.
  if (parent.is<ScalarFn>()) return reduce_mask_parent(child, parent, slot, &PrimitiveArray::mask_rule);
  return reduce_slice_parent(child, parent, slot, &slice_primitive);
}

}  // namespace tarnel
