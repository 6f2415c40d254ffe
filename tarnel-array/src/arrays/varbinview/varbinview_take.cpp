// Take on view arrays: the views gathered by indices; the data buffers are
// shared, unchanged. Indices may come from files: one past the array is an
// error, never a read outside the views.
#include <type_traits>

#include "arrays/varbin/varbin_offsets.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrays/filter/filter_take_fixed_width.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// Views are 16-byte values: the fixed-width gather checks every index once
// up front, then copies; null index rows come out all zero, the empty view.
using ViewBits = unsigned __int128;
static_assert(sizeof(ViewBits) == sizeof(BinaryView));

template <class I>
TarnelResult<Buffer<BinaryView>> take_views(std::span<const BinaryView> views, std::span<const I> indices,
                                            const Mask& valid) {
  if (valid.all_false()) {
    BufferMut<BinaryView> out = BufferMut<BinaryView>::with_capacity_aligned(indices.size(), Alignment(16));
    out.push_n(BinaryView::empty(), indices.size());
    return std::move(out).freeze();
  }
  const MaskValues* bits = valid.values();
  const std::span<const ViewBits> all{reinterpret_cast<const ViewBits*>(views.data()), views.size()};
  TN_ASSIGN_OR_RETURN(Buffer<ViewBits> taken,
                      fixed_width::take_fixed_width(all, Mask::new_true(views.size()), indices,
                                                    bits == nullptr ? nullptr : &bits->bit_buffer()));
  return Buffer<BinaryView>::from_byte_buffer(std::move(taken).into_byte_buffer());
}

}  // namespace

TarnelResult<VarBinViewArray> VarBinViewArray::take(const ArrayRef& indices, ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(Validity validity, this->validity().take(indices, ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray idx, PrimitiveArray::execute(indices, ctx));
  TN_ASSIGN_OR_RETURN(Mask valid, idx.validity().to_logical(idx.len(), ctx));
  std::span<const BinaryView> all = views();
  TN_ASSIGN_OR_RETURN(Buffer<BinaryView> taken,
                      varbin_detail::match_offsets_ptype(idx.ptype(), [&]<class I>() {
                        return take_views<fixed_width::index_kind_t<I>>(
                            all, fixed_width::as_index_kind(idx.as_slice<I>()), valid);
                      }));
  const bool nullable = dtype().is_nullable() || indices.dtype().is_nullable();
  return new_handle_unchecked(BufferHandle(std::move(taken).into_byte_buffer()), buffers(),
                              dtype().with_nullability(nullable ? Nullability::Nullable : Nullability::NonNullable),
                              std::move(validity));
}

}  // namespace tarnel
