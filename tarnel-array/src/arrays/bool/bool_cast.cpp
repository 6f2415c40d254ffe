/*
 * Casts Bool arrays to a boolean dtype of either nullability or to a primitive type, where set
 * bits become one and clear bits zero. cast_bool settles the validity first, then either rewraps
 * the bits or expands them through bits_as_numbers.
 */
#include "tarnel/array/arrays/bool/bool_cast.hpp"

#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/optimizer/encoding_kernel.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/buffer_extend.hpp"

namespace tarnel {

namespace {

template <class T>
ArrayRef bits_as_numbers(const BitBuffer& bits, Validity validity) {
  const uint64_t n = bits.len();
  BufferMut<T> out = BufferMut<T>::with_capacity_aligned(n, Alignment::of<T>());
  T one;
  if constexpr (std::is_same_v<T, f16>) one = f16::one();
  else one = T(1);
  // The byte slice is not shifted, so positions start at the bit offset: five rows at offset 3
  // read bits 3 to 7. Bits under null rows are converted too; the validity alone marks them null.
  extend(out, BitChoice<T>{bits.buffer().as_slice(), bits.offset(), bits.offset() + n, one, T()});
  return PrimitiveArray::from_buffer(std::move(out).freeze(), std::move(validity)).into_array();
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> cast_bool(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
  // An empty optional declines the cast without reporting an error.
  if (!target.is_boolean() && !target.is_primitive()) return std::optional<ArrayRef>{};
  const BoolArray bools = *BoolArray::from_array(array);
  // Done before either branch, so a nullability the validity cannot be cast to returns its error
  // before any values are written.
  TN_ASSIGN_OR_RETURN(Validity validity,
                      bools.validity().cast_nullability(target.nullability(), array.len(), ctx));
  if (target.is_boolean()) {
    TN_ASSIGN_OR_RETURN(BoolArray cast, BoolArray::try_new(bools.bit_buffer(), std::move(validity)));
    return std::optional<ArrayRef>(std::move(cast).into_array());
  }
  const BitBuffer bits = bools.bit_buffer();
  return std::optional<ArrayRef>(match_each_ptype(
      target.as_ptype(), [&]<class T>() { return bits_as_numbers<T>(bits, std::move(validity)); }));
}

void register_bool_cast(const EncodingTables& tables) {
  tables.execute_parent(CastFn::id(), Bool::id(),
                        registered_execute_parent_kernel<Bool, CastExecuteAdaptor<EncodingKernel<Bool, &cast_bool>>>());
}

}  // namespace tarnel
