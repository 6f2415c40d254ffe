// Take on view arrays: the views gathered by indices; the data buffers are
// shared, unchanged. Indices may come from files: one past the array is an
// error, never a read outside the views.
#include <type_traits>

#include "arrays/varbin/offsets.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// One body per index width; signed indices are read as the unsigned type of
// their width, so a negative one is past any array.
template <class I>
TarnelResult<Buffer<BinaryView>> take_views(std::span<const BinaryView> views, std::span<const I> indices,
                                            const Mask& valid) {
  BufferMut<BinaryView> out = BufferMut<BinaryView>::with_capacity_aligned(indices.size(), Alignment(16));
  if (valid.all_false()) {
    out.push_n(BinaryView::empty(), indices.size());
    return std::move(out).freeze();
  }
  const MaskValues* bits = valid.values();
  for (size_t k = 0; k < indices.size(); ++k) {
    if (bits != nullptr && !bits->bit_buffer().value(k)) {
      out.push(BinaryView::empty());
      continue;
    }
    const uint64_t index = indices[k];
    if (index >= views.size()) return TarnelError::out_of_bounds(index, 0, views.size());
    out.push(views[index]);
  }
  return std::move(out).freeze();
}

}  // namespace

TarnelResult<VarBinViewArray> VarBinViewArray::take(const ArrayRef& indices, ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(Validity validity, this->validity().take(indices, ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray idx, PrimitiveArray::execute(indices, ctx));
  TN_ASSIGN_OR_RETURN(Mask valid, idx.validity().to_logical(idx.len(), ctx));
  std::span<const BinaryView> all = views();
  TN_ASSIGN_OR_RETURN(Buffer<BinaryView> taken,
                      varbin_detail::match_offsets_ptype(idx.ptype(), [&]<class I>() {
                        using U = std::make_unsigned_t<I>;
                        std::span<const I> values = idx.as_slice<I>();
                        return take_views<U>(all, {reinterpret_cast<const U*>(values.data()), values.size()}, valid);
                      }));
  const bool nullable = dtype().is_nullable() || indices.dtype().is_nullable();
  return new_handle_unchecked(BufferHandle(std::move(taken).into_byte_buffer()), buffers(),
                              dtype().with_nullability(nullable ? Nullability::Nullable : Nullability::NonNullable),
                              std::move(validity));
}

}  // namespace tarnel
