// Filter: only the kept rows' values are computed.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/encoding_kernel.hpp>
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/error/stop.hpp>

#include "sequence_math.hpp"
#include "sequence_registration.hpp"
#include "tarnel/sequence/sequence_compute.hpp"

namespace tarnel::sequence {

// Returning an empty optional declines the work, which happens only when the array is not a
// sequence. A mask without explicit values breaks the precondition and stops, whereas a mask of
// the wrong length is an ordinary error for the caller.
TarnelResult<std::optional<ArrayRef>> sequence_filter(const ArrayRef& array, const Mask& mask, ExecutionCtx&) {
  const SequenceData* data = array.data_if<Sequence>();
  if (data == nullptr) return std::optional<ArrayRef>();
  const MaskValues* values = mask.values();
  if (values == nullptr) tarnel_stop("FilterKernel precondition: mask is Mask::Values");
  if (mask.len() != array.len()) return TarnelError::other("mask length must equal the array's length");
  // No per-row validity is needed: a nullable sequence still has a value in every row, so the
  // type's nullability alone decides.
  const Validity validity = Validity::from_nullability(array.dtype().nullability());
  return match_each_integer_ptype(data->base.ptype(), [&]<class T>() -> TarnelResult<std::optional<ArrayRef>> {
    TN_ASSIGN_OR_RETURN(T multiplier, data->multiplier.cast<T>());
    TN_ASSIGN_OR_RETURN(T base, data->base.cast<T>());
    const std::vector<uint64_t>& kept = values->indices();
    BufferMut<T> out = BufferMut<T>::with_capacity(kept.size());
    T* slots = out.spare_capacity().data();
    // Each kept entry is a row number. With base 10 and multiplier 3, kept rows 0, 7 and 49 give
    // 10, 31 and 157.
    for (size_t k = 0; k < kept.size(); ++k) slots[k] = detail::wrapping_at<T>(base, multiplier, kept[k]);
    // The length is raised only after every slot has been written.
    out.set_len(kept.size());
    return std::optional<ArrayRef>(PrimitiveArray::from_buffer_mut(std::move(out), validity).into_array());
  });
}

void register_sequence_filter(const EncodingTables& tables) {
  tables.execute_parent(Filter::id(), Sequence::id(), registered_execute_parent_kernel<Sequence, FilterExecuteAdaptor<EncodingKernel<Sequence, &sequence_filter>>>());
}

}  // namespace tarnel::sequence
