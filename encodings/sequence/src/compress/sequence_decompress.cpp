// Materialisation: every row's value in one pass, and the encoding's execute step.
#include <cstddef>
#include <type_traits>

#include <fmt/format.h>

#include <tarnel/buffer/buffer_mut.hpp>

#include "tarnel/array/executor/execution.hpp"
#include "tarnel/sequence/sequence_compute.hpp"

namespace tarnel {

namespace {

template <NativeInt T>
TarnelResult<ArrayRef> decompress_typed(T base, T multiplier, uint64_t len, Nullability nullability) {
  using U = std::make_unsigned_t<T>;
  // The length may come from a file: memory that cannot be had is an error.
  TN_ASSIGN_OR_RETURN(BufferMut<T> out, BufferMut<T>::try_with_capacity(len));
  T* values = out.spare_capacity().data();
  // Unsigned steps wrap by definition; the checked last value means they never do.
  U x = static_cast<U>(base);
  const U step = static_cast<U>(multiplier);
  for (uint64_t i = 0; i < len; ++i) {
    values[i] = static_cast<T>(x);
    x = static_cast<U>(x + step);
  }
  out.set_len(len);
  return PrimitiveArray::from_buffer_mut(std::move(out), Validity::from_nullability(nullability)).into_array();
}

}  // namespace

TarnelResult<ArrayRef> sequence_decompress(const SequenceArray& array) {
  const PType ptype = array.ptype();
  if (!ptype_is_int(ptype)) return TarnelError::other(fmt::format("Unsupported ptype {}", ptype));
  const Nullability nullability = array.array().dtype().nullability();
  return match_each_integer_ptype(ptype, [&]<class T>() -> TarnelResult<ArrayRef> {
    TN_ASSIGN_OR_RETURN(T base, array.base().cast<T>());
    TN_ASSIGN_OR_RETURN(T multiplier, array.multiplier().cast<T>());
    return decompress_typed<T>(base, multiplier, array.len(), nullability);
  });
}

TarnelResult<ExecutionStep> Sequence::execute(ArrayRef array, ExecutionCtx&) {
  TN_ASSIGN_OR_RETURN(ArrayRef values, sequence_decompress(*SequenceArray::from_array(std::move(array))));
  return ExecutionStep::finished(std::move(values));
}

}  // namespace tarnel
