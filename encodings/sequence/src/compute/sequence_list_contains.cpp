// Membership of a sequence's values in a constant list: one index computation
// per list element, whatever the sequence's length.
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/scalar/list_scalar.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>

#include "tarnel/sequence/sequence_compute.hpp"

namespace tarnel::sequence {

TarnelResult<std::optional<ArrayRef>> sequence_list_contains(const ArrayRef& list, const ArrayRef& sequence) {
  const SequenceData* data = sequence.data_if<Sequence>();
  const std::optional<Scalar> constant = as_constant(list);
  if (data == nullptr || !constant || !constant->dtype().is_list()) return std::optional<ArrayRef>();
  const ListScalar lists = constant->as_list();
  // A null list, or elements that are not integers, are left to the general
  // evaluation; an integer the sequence's type cannot hold matches no row.
  const DType& element = lists.element_dtype();
  if (lists.is_null() || !element.is_primitive() || !ptype_is_int(element.as_ptype())) {
    return std::optional<ArrayRef>();
  }
  const uint64_t len = sequence.len();
  // The length is a file's claim with no bytes behind it.
  TN_ASSIGN_OR_RETURN(BitBufferMut bits, BitBufferMut::try_full(false, len));
  const std::vector<Scalar> elements = *lists.elements();
  for (const Scalar& item : elements) {
    const std::optional<PrimitiveScalar> primitive = item.as_primitive_opt();
    if (!primitive) return std::optional<ArrayRef>();
    const std::optional<PValue> value = primitive->pvalue();
    if (!value) continue;
    const TarnelResult<uint64_t> found = find_sequence_index(data->base, data->multiplier, len, *value);
    if (!found.ok()) continue;
    if (data->multiplier.is_zero()) {
      TN_ASSIGN_OR_RETURN(bits, BitBufferMut::try_full(true, len));
      break;
    }
    bits.set(*found);
  }
  const Nullability nullability = list.dtype().is_nullable() || sequence.dtype().is_nullable()
                                      ? Nullability::Nullable
                                      : Nullability::NonNullable;
  return std::optional<ArrayRef>(
      BoolArray::make(std::move(bits).freeze(), Validity::from_nullability(nullability)).into_array());
}

}  // namespace tarnel::sequence
