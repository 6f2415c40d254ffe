// Appending boolean arrays to a builder: the value bits in one piece, then
// the rows' validity as a mask.
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/builders/bool_builder.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

TarnelResult<void> Bool::append_to_builder(const Data&, const ArrayRef& array, ArrayBuilder& builder,
                                           ExecutionCtx& ctx) {
  BoolBuilder* bools = builder_as<BoolBuilder>(builder);
  if (bools == nullptr) return TarnelError::other("append_to_builder for Bool requires a BoolBuilder");
  const BoolArray typed = *BoolArray::from_array(array);
  bools->append_value_bits(typed.bit_buffer());
  TN_ASSIGN_OR_RETURN(Mask valid, typed.validity().to_logical(array.len(), ctx));
  bools->validity().append_validity_mask(valid);
  return ok();
}

}  // namespace tarnel
