// Tidying list views: lists copied back to back in row order, or elements
// trimmed to the range the rows reference.
#include <limits>

#include <fmt/format.h>

#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/mask/mask.hpp"
#include "listview_windows.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

using listview_detail::read_windows;
using listview_detail::visit_windows;
using listview_detail::Windows;

namespace {

// Narrow offsets widen to 32 bits so that the running offset has room; the
// sign of the input type is kept.
PType rebuilt_offsets_ptype(PType offsets) {
  switch (offsets) {
    case PType::U8:
    case PType::U16:
    case PType::U32: return PType::U32;
    case PType::I8:
    case PType::I16:
    case PType::I32: return PType::I32;
    case PType::U64: return PType::U64;
    case PType::I64: return PType::I64;
    default: TN_UNREACHABLE("invalid offsets PType");
  }
}

// The largest element count the rebuilt offsets can address.
uint64_t offsets_limit(PType rebuilt) {
  switch (rebuilt) {
    case PType::U32: return std::numeric_limits<uint32_t>::max();
    case PType::I32: return std::numeric_limits<int32_t>::max();
    case PType::I64: return std::numeric_limits<int64_t>::max();
    default: return std::numeric_limits<uint64_t>::max();
  }
}

// The lists gathered by one take over the elements. R is the unsigned type of
// the rebuilt offsets, S that of the sizes.
template <class R, class O, class S>
TarnelResult<ListViewArray> gather(const ListViewArray& array, std::span<const O> offsets, std::span<const S> sizes,
                                   const Mask& valid, PType offsets_ptype, PType sizes_ptype) {
  const uint64_t n = offsets.size();
  const uint64_t limit = offsets_limit(offsets_ptype);
  BufferMut<R> new_offsets = BufferMut<R>::with_capacity(n);
  BufferMut<S> new_sizes = BufferMut<S>::with_capacity(n);
  BufferMut<uint64_t> indices = BufferMut<uint64_t>::with_capacity(array.elements().len());
  const BitBuffer* bits = valid.values() != nullptr ? &valid.values()->bit_buffer() : nullptr;
  uint64_t running = 0;
  for (uint64_t i = 0; i < n; ++i) {
    new_offsets.push(static_cast<R>(running));
    if (valid.all_false() || (bits != nullptr && !bits->value(i))) {
      new_sizes.push(S{0});
      continue;
    }
    const uint64_t offset = offsets[i];
    const uint64_t size = sizes[i];
    if (size > limit - running) return TarnelError::other("Cast failed");
    new_sizes.push(sizes[i]);
    for (uint64_t j = 0; j < size; ++j) indices.push(offset + j);
    running += size;
  }
  ArrayRef positions = PrimitiveArray::from_buffer_mut(std::move(indices), Validity::non_nullable()).into_array();
  TN_ASSIGN_OR_RETURN(ArrayRef elements, array.elements().take(positions));
  ArrayRef o = PrimitiveArray::from_buffer_mut(std::move(new_offsets), Validity::non_nullable())
                   .reinterpret_cast_(offsets_ptype)
                   .into_array();
  ArrayRef s = PrimitiveArray::from_buffer_mut(std::move(new_sizes), Validity::non_nullable())
                   .reinterpret_cast_(sizes_ptype)
                   .into_array();
  return ListViewArray::new_unchecked(std::move(elements), std::move(o), std::move(s), array.validity(), true);
}

}  // namespace

TarnelResult<ListViewArray> ListViewArray::rebuild(ListViewRebuildMode mode, ExecutionCtx& ctx) const {
  if (len() == 0) return with_zero_copy_to_list(true);
  switch (mode) {
    case ListViewRebuildMode::MakeZeroCopyToList: return rebuild_zero_copy_to_list(ctx);
    case ListViewRebuildMode::TrimElements: break;
    case ListViewRebuildMode::MakeExact:
      if (!is_zero_copy_to_list()) return rebuild_zero_copy_to_list(ctx);
      break;
    case ListViewRebuildMode::Unimplemented: tarnel_stop("not implemented: Does P=NP?");
  }
  if (elements().is_empty()) return trim_elements(0, 0, ctx);
  TN_ASSIGN_OR_RETURN(auto range, used_elements_range(ctx));
  return trim_elements(range.first, range.second, ctx);
}

TarnelResult<ListViewArray> ListViewArray::rebuild_zero_copy_to_list(ExecutionCtx& ctx) const {
  if (is_zero_copy_to_list()) return *this;
  const PType offsets_ptype = rebuilt_offsets_ptype(offsets().dtype().as_ptype());
  const PType sizes_ptype = sizes().dtype().as_ptype();
  TN_ASSIGN_OR_RETURN(Windows windows, read_windows(offsets(), sizes(), ctx));
  TN_ASSIGN_OR_RETURN(Validity validity, array_.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(len(), ctx));
  return visit_windows(windows, [&]<class O, class S>(std::span<const O> o, std::span<const S> s) {
    TN_ASSERT(o.size() == s.size(), "offsets and sizes of one length");
    if (sizeof(O) == 8) return gather<uint64_t>(*this, o, s, valid, offsets_ptype, sizes_ptype);
    return gather<uint32_t>(*this, o, s, valid, offsets_ptype, sizes_ptype);
  });
}

TarnelResult<ListViewArray> ListViewArray::trim_elements(uint64_t start, uint64_t end, ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(ArrayRef elements, this->elements().slice(start, end));
  ArrayRef shifted = offsets();
  if (start != 0) {
    TN_ASSIGN_OR_RETURN(PrimitiveArray o, to_primitive(offsets(), ctx));
    shifted = match_each_integer_ptype(o.ptype(), [&]<class O>() {
      std::span<const O> values = o.as_slice<O>();
      BufferMut<O> out = BufferMut<O>::with_capacity(values.size());
      // Every offset of a valid array is at least the smallest one.
      for (const O v : values) out.push(static_cast<O>(static_cast<uint64_t>(v) - start));
      return PrimitiveArray::from_buffer_mut(std::move(out), Validity::non_nullable()).into_array();
    });
  }
  return new_unchecked(std::move(elements), std::move(shifted), sizes(), validity(), is_zero_copy_to_list());
}

}  // namespace tarnel
