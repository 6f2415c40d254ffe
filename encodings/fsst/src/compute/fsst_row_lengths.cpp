/*
 * Brings lengths into line with codes that were already selected by the same mask or indices.
 * Without possible nulls the lengths are returned or merely cast; otherwise they are copied,
 * zeroed at the null rows and rebuilt as non-nullable.
 */
#include "compute/fsst_row_lengths.hpp"

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

namespace tarnel::fsst {

TarnelResult<ArrayRef> lengths_of_codes(const ArrayRef& lengths, const VarBinArray& codes, const DType& lengths_type,
                                        ExecutionCtx& ctx) {
  const Validity validity = codes.validity();
  if (!validity.may_have_nulls()) {
    if (lengths.dtype() == lengths_type) return lengths;
    return lengths.cast(lengths_type);
  }
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(codes.len(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(lengths, ctx));
  return match_each_integer_ptype(values.ptype(), [&]<class L>() -> TarnelResult<ArrayRef> {
    BufferMut<L> out = BufferMut<L>::copy_from(values.as_slice<L>());
    const MaskValues* bits = valid.values();
    for (uint64_t i = 0; i < out.len(); ++i) {
      // The bitmap pointer may be null when the mask is uniform, so all_false is tested
      // separately; an all-valid mask without a bitmap leaves each length as it was.
      if (valid.all_false() || (bits != nullptr && !bits->bit_buffer().value(i))) out.data()[i] = L{0};
    }
    ArrayRef zeroed = PrimitiveArray::from_buffer_mut(std::move(out), Validity::non_nullable()).into_array();
    if (zeroed.dtype() != lengths_type) return zeroed.cast(lengths_type);
    return zeroed;
  });
}

}  // namespace tarnel::fsst
