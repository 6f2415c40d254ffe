// Take of decimal arrays: whole values copied by position, one bounds test
// per index; the validity is taken once for the whole array.
#include <type_traits>

#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/optimizer/encoding_kernel.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"

namespace tarnel {

namespace {

// Signed indices widen with their sign: a negative one lands beyond any array.
template <class I>
uint64_t position(I index) {
  if constexpr (std::is_signed_v<I>) {
    return static_cast<uint64_t>(static_cast<int64_t>(index));
  } else {
    return static_cast<uint64_t>(index);
  }
}

// Indices come from files too (dictionary codes), so one outside the values
// is an error rather than a stop; null indices are tested like the rest.
template <class I, class D>
TarnelResult<Buffer<D>> gather_decimal_values(std::span<const I> indices, std::span<const D> values) {
  BufferMut<D> out = BufferMut<D>::with_capacity_aligned(indices.size(), Alignment::of<D>());
  D* slots = out.data();
  for (size_t k = 0; k < indices.size(); ++k) {
    const uint64_t at = position(indices[k]);
    if (at >= values.size()) return TarnelError::out_of_bounds(at, 0, values.size());
    slots[k] = values[at];
  }
  out.set_len(indices.size());
  return std::move(out).freeze();
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> DecimalArray::take(const ArrayRef& array, const ArrayRef& indices,
                                                         ExecutionCtx& ctx) {
  const DecimalData& data = array.data<Decimal>();
  TN_ASSIGN_OR_RETURN(PrimitiveArray executed, to_primitive(indices, ctx));
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Validity taken, validity.take(executed.array(), ctx));
  const PType ptype = executed.ptype();
  if (!ptype_is_int(ptype)) return TarnelError::other(fmt::format("Unsupported ptype {}", ptype));
  return match_each_decimal_type(data.values_type, [&]<class D>() -> TarnelResult<std::optional<ArrayRef>> {
    const Buffer<D> values = DecimalArray::buffer<D>(data);
    return match_each_integer_ptype(ptype, [&]<class I>() -> TarnelResult<std::optional<ArrayRef>> {
      TN_ASSIGN_OR_RETURN(Buffer<D> gathered, (gather_decimal_values<I, D>(executed.as_slice<I>(), values.as_slice())));
      return std::optional<ArrayRef>(new_unchecked(std::move(gathered), data.decimal_dtype, taken));
    });
  });
}

void register_decimal_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), Decimal::id(), 
                        registered_execute_parent_kernel<Decimal, TakeExecuteAdaptor<EncodingKernel<Decimal, &DecimalArray::take>>>());
}

}  // namespace tarnel
