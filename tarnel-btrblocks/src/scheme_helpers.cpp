/*
 * Shrinks integer arrays and patches without changing what they mean. Patches reuse the integer
 * narrowing for their indices and chunk offsets, while their values are only replaced when
 * constant.
 */
#include "tarnel/btrblocks/scheme_helpers.hpp"

#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel::btrblocks {

TarnelResult<PrimitiveArray> narrow_integer_array(const ArrayRef& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray primitive, to_primitive(array, ctx));
  return primitive.minimize_width(ctx);
}

TarnelResult<Patches> compress_patches(const Patches& patches, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, narrow_integer_array(patches.indices(), ctx));
  ArrayRef values = patches.values();
  TN_ASSIGN_OR_RETURN(bool constant, is_constant(values, ctx));
  // The length check protects scalar_at(0), which needs a first row. Values 7, 7, 7 become a
  // constant 7 of length 3.
  if (constant && values.len() > 0) {
    TN_ASSIGN_OR_RETURN(Scalar first, values.scalar_at(0, ctx));
    values = ConstantArray::make(std::move(first), values.len());
  }
  std::optional<ArrayRef> chunk_offsets;
  if (patches.chunk_offsets()) {
    TN_ASSIGN_OR_RETURN(PrimitiveArray narrowed, narrow_integer_array(*patches.chunk_offsets(), ctx));
    chunk_offsets = std::move(narrowed).into_array();
  }
  // Array length and offset pass through unchanged, since narrowing keeps every index value.
  return Patches::try_new(patches.array_len(), patches.offset(), std::move(indices).into_array(), std::move(values),
                          std::move(chunk_offsets));
}

}  // namespace tarnel::btrblocks
