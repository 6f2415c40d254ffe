// The canonical form of an offset array: a view array of the same values.
// The bytes the offsets cover are copied once into a fresh buffer, which
// `build_views` cuts into data buffers.
#include "varbin_offsets.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/arrays/varbinview/varbinview_build_views.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"

namespace tarnel {

using varbin_detail::position;

namespace {

// Offsets come from files unchecked for Binary: a range that runs backwards
// or past the bytes is an error here, never a view outside the bytes.
template <class O>
TarnelResult<ArrayRef> canonicalize_typed(std::span<const O> offsets, const ByteBuffer& bytes, DType dtype,
                                          Validity validity) {
  const uint64_t first = position(offsets.front()), last = position(offsets.back());
  if (first > last || last > bytes.len()) {
    return TarnelError::invalid_argument(fmt::format("Offsets {}..{} are out of range for {} bytes", offsets.front(),
                                                     offsets.back(), bytes.len()));
  }
  const size_t n = offsets.size() - 1;
  BufferMut<O> lengths = BufferMut<O>::with_capacity(n);
  for (size_t i = 0; i < n; ++i) {
    if (offsets[i + 1] < offsets[i]) {
      return TarnelError::invalid_argument(
          fmt::format("Offsets {}..{} of row {} run backwards", offsets[i], offsets[i + 1], i));
    }
    lengths.push(static_cast<O>(offsets[i + 1] - offsets[i]));
  }
  // A first offset off the buffer's alignment narrows at alignment 1 rather than stopping.
  const Alignment alignment = first % bytes.alignment().bytes() == 0 ? bytes.alignment() : Alignment(1);
  ByteBufferMut narrowed =
      ByteBufferMut::copy_from_aligned(bytes.as_slice().subspan(first, last - first), alignment);
  BuiltViews built = build_views<O>(0, std::move(narrowed), lengths.as_slice());
  return VarBinViewArray::new_unchecked(std::move(built.views), std::move(built.buffers), std::move(dtype),
                                        std::move(validity))
      .into_array();
}

}  // namespace

TarnelResult<ArrayRef> VarBinArray::canonicalize(ExecutionCtx& ctx) const {
  VarBinParts parts = from_array_ref(array_);
  TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, PrimitiveArray::execute(parts.offsets, ctx));
  return varbin_detail::match_offsets_ptype(offsets.ptype(), [&]<class O>() -> TarnelResult<ArrayRef> {
    std::span<const O> values = offsets.as_slice<O>();
    // Unchecked constructors accept no offsets at all, for an array of length 0.
    if (values.empty()) {
      return VarBinViewArray::new_unchecked({}, {}, std::move(parts.dtype), std::move(parts.validity)).into_array();
    }
    const ByteBuffer bytes = std::move(parts.bytes).unwrap_host();
    return canonicalize_typed<O>(values, bytes, std::move(parts.dtype), std::move(parts.validity));
  });
}

}  // namespace tarnel
