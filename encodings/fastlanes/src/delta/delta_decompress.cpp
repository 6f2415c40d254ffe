// Decoding delta arrays: per block one undelta over the lanes and one
// untranspose into row order, then the rows' window; signed types decode
// through the unsigned type of their width.
#include <fmt/format.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/error/stop.hpp>

#include "tarnel/fastlanes/bit_transpose.hpp"
#include "tarnel/fastlanes/delta.hpp"
#include "tarnel/fastlanes/fl_kernels.hpp"

namespace tarnel::fastlanes {

namespace {

// Every block of `deltas` with its LANES bases, in row order. Construction
// makes sure that the bases cover the blocks, so a shortfall is a broken
// invariant, stopped before any base past the end is read.
template <class U>
Buffer<U> delta_decompress_blocks(std::span<const U> bases, std::span<const U> deltas) {
  const size_t blocks = deltas.size() / FL_CHUNK_SIZE;
  if (bases.size() < blocks * fl_lanes<U>) [[unlikely]] {
    tarnel_stop("assertion failed: bases.len() >= chunks.len() * LANES");
  }
  const FlTypedKernels<U>& kernels = fl_kernels().of<U>();
  BufferMut<U> out = BufferMut<U>::with_capacity(deltas.size());
  U* dst = out.spare_capacity().data();
  alignas(64) U scratch[FL_CHUNK_SIZE];
  for (size_t b = 0; b < blocks; ++b) {
    kernels.undelta(deltas.data() + b * FL_CHUNK_SIZE, bases.data() + b * fl_lanes<U>, scratch);
    kernels.untranspose(scratch, dst + b * FL_CHUNK_SIZE);
  }
  out.set_len(deltas.size());
  return std::move(out).freeze();
}

}  // namespace

TarnelResult<PrimitiveArray> delta_decompress(const DeltaArray& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray bases, to_primitive(array.bases(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray deltas, to_primitive(array.deltas(), ctx));
  const uint64_t offset = array.offset();
  const uint64_t end = offset + array.len();
  TN_ASSIGN_OR_RETURN(Validity transposed, deltas.array().validity());
  TN_ASSIGN_OR_RETURN(Validity rows, untranspose_validity(transposed, ctx));
  TN_ASSIGN_OR_RETURN(Validity validity, slice_validity(rows, offset, end));
  const PType ptype = bases.ptype();
  const PType unsigned_ptype = ptype_to_unsigned(ptype);
  return match_each_unsigned_integer_ptype(unsigned_ptype, [&]<class U>() -> TarnelResult<PrimitiveArray> {
    const std::span<const U> base_values = bases.reinterpret_cast_(unsigned_ptype).template as_slice<U>();
    const std::span<const U> delta_values = deltas.reinterpret_cast_(unsigned_ptype).template as_slice<U>();
    const Buffer<U> decoded = delta_decompress_blocks<U>(base_values, delta_values);
    return PrimitiveArray::from_buffer(decoded.slice(offset, end), validity).reinterpret_cast_(ptype);
  });
}

TarnelResult<ExecutionStep> Delta::execute(ArrayRef array, ExecutionCtx& ctx) {
  const DeltaArray view = *DeltaArray::from_array(std::move(array));
  TN_ASSIGN_OR_RETURN(PrimitiveArray decoded, delta_decompress(view, ctx));
  return ExecutionStep::finished(std::move(decoded).into_array());
}

}  // namespace tarnel::fastlanes
