// Unpacking a bit-packed array into a primitive array: one kernel call per
// block, then the patches, then the validity.
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

#include "bitpacked_blocks.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fl_kernels.hpp"

namespace tarnel::fastlanes {

namespace {

// `out` has room for `len` values and no length yet: the blocks are unpacked into its spare
// capacity.
template <class U>
TarnelResult<PrimitiveArray> unpack_typed(const BitPackedArray& array, ExecutionCtx& ctx) {
  const uint64_t len = array.len();
  const unsigned width = array.bit_width();
  const U* packed = reinterpret_cast<const U*>(array.packed_bytes().data());
  // Blocks lie back to back, so block b starts at `packed + b * words`. With 32-bit values at
  // width 5 a block takes 1024 * 5 / 32 = 160 words.
  const size_t words = fl_packed_words<U>(width);
  const FlTypedKernels<U>& kernels = fl_kernels().of<U>();
  // Width 0 packs any length into no bytes: the length is then a bare claim.
  TN_ASSIGN_OR_RETURN(BufferMut<U> out, BufferMut<U>::try_with_capacity(len));
  // Whether to stream is settled once from the length; the alignment depends on `dst` and is
  // tested block by block.
  const bool stream = blocks::streams_output<U>(len);
  blocks::walk<U>(array.offset(), len, out.spare_capacity().data(), [&](uint64_t b, U* dst) {
    if (stream && blocks::on_cache_line(dst)) {
      kernels.unpack_streamed(width, packed + b * words, dst);
    } else {
      kernels.unpack(width, packed + b * words, dst);
    }
  });
  // The length is set once the blocks are written and before the patches, which go through
  // `as_mut_slice` and overwrite unpacked values.
  out.set_len(len);
  if (const std::optional<Patches> patches = array.patches()) {
    TN_TRY(blocks::write_patches<U>(out.as_mut_slice(), *patches, U{0}, ctx));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  // The work was done on the unsigned type of the same width; this restores a signed type without
  // changing bits.
  return PrimitiveArray::from_buffer_mut(std::move(out), std::move(validity)).reinterpret_cast_(array.ptype());
}

}  // namespace

TarnelResult<PrimitiveArray> unpack_to_primitive(const BitPackedArray& array, ExecutionCtx& ctx) {
  return match_each_unsigned_integer_ptype(ptype_to_unsigned(array.ptype()), [&]<class U>() {
    return unpack_typed<U>(array, ctx);
  });
}

// Precondition: `array` is bit-packed, since the result of `from_array` is dereferenced directly.
TarnelResult<ExecutionStep> BitPacked::execute(ArrayRef array, ExecutionCtx& ctx) {
  const BitPackedArray view = *BitPackedArray::from_array(std::move(array));
  TN_ASSIGN_OR_RETURN(PrimitiveArray decoded, unpack_to_primitive(view, ctx));
  return ExecutionStep::finished(std::move(decoded).into_array());
}

}  // namespace tarnel::fastlanes
