// Take: one value per index, computed from the index; the sequence is never expanded.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/encoding_kernel.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

#include "sequence_math.hpp"
#include "sequence_registration.hpp"
#include "tarnel/sequence/sequence_compute.hpp"

namespace tarnel::sequence {

namespace {

// The index as an unsigned 64-bit number: sign-extended, so a negative index
// is far out of bounds.
template <NativeInt I>
uint64_t widened(I index) {
  // Going through int64_t keeps the sign, so an int32_t index of -1 becomes 18446744073709551615
  // and the single test against the length also rejects negatives.
  if constexpr (std::is_signed_v<I>) return static_cast<uint64_t>(static_cast<int64_t>(index));
  return static_cast<uint64_t>(index);
}

// Three paths, chosen by the validity of the indices: all null, some null, none null. On the last
// two, the first valid index at or past len ends the take with an error and no partial result.
template <NativeInt I, NativeInt T>
TarnelResult<ArrayRef> take_typed(T multiplier, T base, std::span<const I> indices, const Mask& valid,
                                  Nullability nullability, uint64_t len) {
  const size_t n = indices.size();
  // No index is read here, so out-of-range numbers under the nulls do not matter. The type is
  // nullable whatever the nullability argument says.
  if (valid.all_false()) {
    return ConstantArray::make(Scalar::null(DType::primitive(ptype_of<T>, Nullability::Nullable)), n);
  }
  BufferMut<T> out = BufferMut<T>::with_capacity(n);
  T* slots = out.spare_capacity().data();
  if (const MaskValues* partial = valid.values()) {
    const BitBuffer& bits = partial->bit_buffer();
    for (size_t k = 0; k < n; ++k) {
      if (!bits.value(k)) {
        // The index under a null may be anything, so it is not tested. The slot still gets a zero,
        // because set_len below exposes all n slots.
        slots[k] = T{0};
        continue;
      }
      const uint64_t at = widened(indices[k]);
      // This must come before the computation, since wrapping_at would quietly return a wrapped
      // value for a row that does not exist.
      if (at >= len) return TarnelError::out_of_bounds(at, 0, len);
      slots[k] = detail::wrapping_at<T>(base, multiplier, at);
    }
    out.set_len(n);
    // The nulls of the indices become the nulls of the result, row for row.
    return PrimitiveArray::from_buffer_mut(std::move(out), Validity::from_bit_buffer(bits, Nullability::Nullable))
        .into_array();
  }
  for (size_t k = 0; k < n; ++k) {
    const uint64_t at = widened(indices[k]);
    if (at >= len) return TarnelError::out_of_bounds(at, 0, len);
    slots[k] = detail::wrapping_at<T>(base, multiplier, at);
  }
  out.set_len(n);
  return PrimitiveArray::from_buffer_mut(std::move(out), Validity::from_nullability(nullability)).into_array();
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> sequence_take(const ArrayRef& array, const ArrayRef& indices,
                                                    ExecutionCtx& ctx) {
  const SequenceData* data = array.data_if<Sequence>();
  if (data == nullptr || !indices.dtype().is_int()) return std::optional<ArrayRef>();
  // The mask comes from the indices as passed in, and the values from their executed form; both
  // are addressed by the same position k.
  TN_ASSIGN_OR_RETURN(Validity validity, indices.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(indices.len(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray executed, to_primitive(indices, ctx));
  // This matters only when no index is null; the other two paths of take_typed are always
  // nullable.
  const Nullability nullability = array.dtype().is_nullable() || executed.array().dtype().is_nullable()
                                      ? Nullability::Nullable
                                      : Nullability::NonNullable;
  // The index type and the value type are independent, so two dispatches are nested: indices of
  // uint16_t may select values of uint8_t.
  return match_each_integer_ptype(executed.ptype(), [&]<class I>() -> TarnelResult<std::optional<ArrayRef>> {
    return match_each_integer_ptype(data->base.ptype(), [&]<class T>() -> TarnelResult<std::optional<ArrayRef>> {
      TN_ASSIGN_OR_RETURN(T multiplier, data->multiplier.cast<T>());
      TN_ASSIGN_OR_RETURN(T base, data->base.cast<T>());
      const std::span<const I> positions = executed.as_slice<I>();
      TN_ASSIGN_OR_RETURN(ArrayRef taken, take_typed<I>(multiplier, base, positions, valid, nullability, array.len()));
      return std::optional<ArrayRef>(std::move(taken));
    });
  });
}

void register_sequence_take(const EncodingTables& tables) {
  // The parent is a dictionary, with the sequence as its values and the codes as the indices.
  tables.execute_parent(Dict::id(), Sequence::id(), registered_execute_parent_kernel<Sequence, TakeExecuteAdaptor<EncodingKernel<Sequence, &sequence_take>>>());
}

}  // namespace tarnel::sequence
