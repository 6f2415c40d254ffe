// Decoding frame-of-reference arrays. Over a bit-packed child of an unsigned
// type each block is unpacked with the reference added in the same kernel
// call, straight into the output; otherwise the child is decoded and the
// reference added to it, in place when nobody else holds its values.
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

#include "bitpacking/bitpacked_blocks.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fl_kernels.hpp"
#include "tarnel/fastlanes/for.hpp"

namespace tarnel::fastlanes {

namespace {

// Signed arrays come this way too: U is the unsigned type of their width, the addition has the
// same bits, and the last line gives the result its own ptype back.
template <class U>
TarnelResult<PrimitiveArray> decompress_fused(const FoRArray& array, const BitPackedArray& packed_child, U reference,
                                              ExecutionCtx& ctx) {
  const uint64_t len = array.len();
  const unsigned width = packed_child.bit_width();
  const U* packed = reinterpret_cast<const U*>(packed_child.packed_bytes().data());
  // Every block takes the same number of words at a given width, so block b starts at b * words.
  const size_t words = fl_packed_words<U>(width);
  const FlTypedKernels<U>& kernels = fl_kernels().of<U>();
  BufferMut<U> out = BufferMut<U>::with_capacity(len);
  // Streaming is decided once from the length, but each block's destination must also lie on a
  // cache line; blocks that do not are written by the plain kernel with the same values.
  const bool stream = blocks::streams_output<U>(len);
  blocks::walk<U>(packed_child.offset(), len, out.spare_capacity().data(), [&](uint64_t b, U* dst) {
    if (stream && blocks::on_cache_line(dst)) {
      kernels.unpack_for_streamed(width, packed + b * words, reference, dst);
    } else {
      kernels.unpack_for(width, packed + b * words, reference, dst);
    }
  });
  // The length has to be set before the patches, which are written through as_mut_slice, and the
  // patches have to follow the unpacking, which would otherwise overwrite them.
  out.set_len(len);
  if (const std::optional<Patches> patches = packed_child.patches()) {
    // Patch values are distances too.
    TN_TRY(blocks::write_patches<U>(out.as_mut_slice(), *patches, reference, ctx));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, packed_child.validity());
  return PrimitiveArray::from_buffer_mut(std::move(out), std::move(validity)).reinterpret_cast_(array.ptype());
}

// A zero reference returns the child's values untouched. Otherwise the ptype and validity are
// taken first, because decoded is moved from when its buffer is claimed.
template <class U>
TarnelResult<PrimitiveArray> decompress_general(PrimitiveArray decoded, U reference) {
  if (reference == U{0}) return decoded;
  const PType ptype = decoded.ptype();
  Validity validity = decoded.validity();
  BufferMut<U> values = std::move(decoded).reinterpret_cast_(ptype_of<U>).template into_buffer_mut<U>();
  // Null rows get the reference as well, which keeps the loop free of branches; the validity still
  // marks them. The cast drops the carry: u8 250 + 10 = 260 becomes 4.
  for (U& v : values.as_mut_slice()) v = static_cast<U>(v + reference);
  return PrimitiveArray::from_buffer_mut(std::move(values), std::move(validity)).reinterpret_cast_(ptype);
}

}  // namespace

TarnelResult<PrimitiveArray> for_decompress(const FoRArray& array, ExecutionCtx& ctx) {
  const PType ptype = array.ptype();
  return match_each_integer_ptype(ptype, [&]<class T>() -> TarnelResult<PrimitiveArray> {
    using U = std::make_unsigned_t<T>;
    const U ref = static_cast<U>(*array.reference().as_primitive().typed_value<T>());
    // The packed child is tried first, as decoding it through to_primitive would take a second
    // pass to add the reference.
    if (const std::optional<BitPackedArray> packed = BitPackedArray::from_array(array.encoded())) {
      return decompress_fused<U>(array, *packed, ref, ctx);
    }
    TN_ASSIGN_OR_RETURN(PrimitiveArray decoded, to_primitive(array.encoded(), ctx));
    return decompress_general<U>(std::move(decoded), ref);
  });
}

// The array must be a FoR array, since the view is dereferenced unchecked. It is moved into the
// view, which keeps the child alive during the decoding.
TarnelResult<ExecutionStep> FoR::execute(ArrayRef array, ExecutionCtx& ctx) {
  const FoRArray view = *FoRArray::from_array(std::move(array));
  TN_ASSIGN_OR_RETURN(PrimitiveArray decoded, for_decompress(view, ctx));
  return ExecutionStep::finished(std::move(decoded).into_array());
}

}  // namespace tarnel::fastlanes
