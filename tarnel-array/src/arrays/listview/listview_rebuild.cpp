// Tidying list views: lists copied back to back in row order, or elements
// trimmed to the range the rows reference.
#include <limits>

#include <fmt/format.h>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/buffer/buffer_extend.hpp"
#include "tarnel/mask/mask.hpp"
#include "listview_windows.hpp"
#include "tarnel/error/stop.hpp"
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

// Average list length from which each list's slice is appended to a builder
// instead of listing every element position for one take.
constexpr uint64_t kAppendFromAverage = 128;

struct LaidOut {
  ArrayRef offsets;
  ArrayRef sizes;
};

// The new offsets and sizes, lists back to back in row order (null lists
// empty); `gather(offset, size)` receives each valid list's window in row
// order. R is the unsigned type of the rebuilt offsets, S that of the sizes.
template <class R, class O, class S, class Gather>
TarnelResult<LaidOut> lay_out(std::span<const O> offsets, std::span<const S> sizes, const Mask& valid,
                              PType offsets_ptype, PType sizes_ptype, Gather&& gather) {
  const uint64_t n = offsets.size();
  const uint64_t limit = offsets_limit(offsets_ptype);
  BufferMut<R> new_offsets = BufferMut<R>::with_capacity(n);
  BufferMut<S> new_sizes = BufferMut<S>::with_capacity(n);
  const BitBuffer* bits = valid.values() != nullptr ? &valid.values()->bit_buffer() : nullptr;
  uint64_t running = 0;
  for (uint64_t i = 0; i < n; ++i) {
    new_offsets.push(static_cast<R>(running));
    if (valid.all_false() || (bits != nullptr && !bits->value(i))) {
      new_sizes.push(S{0});
      continue;
    }
    const uint64_t size = sizes[i];
    // The running offset must stay within the rebuilt offsets' type.
    if (size > limit - running) return TarnelError::other("Cast failed");
    new_sizes.push(sizes[i]);
    TN_TRY(gather(uint64_t{offsets[i]}, size));
    running += size;
  }
  return LaidOut{PrimitiveArray::from_buffer_mut(std::move(new_offsets), Validity::non_nullable())
                     .reinterpret_cast_(offsets_ptype)
                     .into_array(),
                 PrimitiveArray::from_buffer_mut(std::move(new_sizes), Validity::non_nullable())
                     .reinterpret_cast_(sizes_ptype)
                     .into_array()};
}

// Short lists: every element position listed, then one take of the elements.
template <class R, class O, class S>
TarnelResult<ListViewArray> rebuild_by_gather(const ListViewArray& array, std::span<const O> offsets,
                                              std::span<const S> sizes, const Mask& valid, PType offsets_ptype,
                                              PType sizes_ptype) {
  // The elements may be a constant of a claimed length with no bytes behind it.
  TN_ASSIGN_OR_RETURN(BufferMut<uint64_t> indices, BufferMut<uint64_t>::try_with_capacity(array.elements().len()));
  TN_ASSIGN_OR_RETURN(LaidOut rows, lay_out<R>(offsets, sizes, valid, offsets_ptype, sizes_ptype,
                                               [&](uint64_t offset, uint64_t size) -> TarnelResult<void> {
                                                 extend(indices, IntegerRange{offset, offset + size});
                                                 return ok();
                                               }));
  ArrayRef positions = PrimitiveArray::from_buffer_mut(std::move(indices), Validity::non_nullable()).into_array();
  TN_ASSIGN_OR_RETURN(ArrayRef elements, array.elements().take(positions));
  return ListViewArray::new_unchecked(std::move(elements), std::move(rows.offsets), std::move(rows.sizes),
                                      array.validity(), true);
}

// Long lists: each list's slice of the canonical elements appended to one
// builder, with no per-element index. None when the element type has no
// builder (the gather handles those).
template <class R, class O, class S>
TarnelResult<std::optional<ListViewArray>> rebuild_by_append(const ListViewArray& array, std::span<const O> offsets,
                                                             std::span<const S> sizes, const Mask& valid,
                                                             PType offsets_ptype, PType sizes_ptype,
                                                             ExecutionCtx& ctx) {
  if (!array.dtype().is_list()) tarnel_stop("somehow had a canonical list that was not a list");
  TarnelResult<std::unique_ptr<ArrayBuilder>> made =
      try_builder_with_capacity(array.dtype().element_type(), array.elements().len());
  if (!made.ok()) return std::optional<ListViewArray>();
  std::unique_ptr<ArrayBuilder> builder = std::move(made).value();
  TN_ASSIGN_OR_RETURN(Canonical elements, Canonical::execute(array.elements(), ctx));
  const ArrayRef canonical = std::move(elements).into_array();
  TN_ASSIGN_OR_RETURN(LaidOut rows, lay_out<R>(offsets, sizes, valid, offsets_ptype, sizes_ptype,
                                               [&](uint64_t offset, uint64_t size) -> TarnelResult<void> {
                                                 TN_ASSIGN_OR_RETURN(ArrayRef list,
                                                                     canonical.slice(offset, offset + size));
                                                 return list.append_to_builder(*builder, ctx);
                                               }));
  return std::optional<ListViewArray>(ListViewArray::new_unchecked(
      builder->finish(), std::move(rows.offsets), std::move(rows.sizes), array.validity(), true));
}

template <class R, class O, class S>
TarnelResult<ListViewArray> rebuild_contiguous(const ListViewArray& array, std::span<const O> offsets,
                                               std::span<const S> sizes, const Mask& valid, PType offsets_ptype,
                                               PType sizes_ptype, ExecutionCtx& ctx) {
  // Stored sizes of null lists count too: the choice needs no validity.
  uint64_t total = 0;
  for (const S size : sizes) total += size;
  if (!sizes.empty() && total / sizes.size() >= kAppendFromAverage) {
    TN_ASSIGN_OR_RETURN(std::optional<ListViewArray> appended,
                        rebuild_by_append<R>(array, offsets, sizes, valid, offsets_ptype, sizes_ptype, ctx));
    if (appended) return std::move(*appended);
  }
  return rebuild_by_gather<R>(array, offsets, sizes, valid, offsets_ptype, sizes_ptype);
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
  TN_ASSIGN_OR_RETURN(auto range, referenced_element_bounds(ctx));
  return trim_elements(range.first, range.second);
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
    if (sizeof(O) == 8) return rebuild_contiguous<uint64_t>(*this, o, s, valid, offsets_ptype, sizes_ptype, ctx);
    return rebuild_contiguous<uint32_t>(*this, o, s, valid, offsets_ptype, sizes_ptype, ctx);
  });
}

TarnelResult<ListViewArray> ListViewArray::trim_elements(uint64_t start, uint64_t end) const {
  const PType ptype = offsets().dtype().as_ptype();
  if (!ptype_is_int(ptype)) listview_detail::unsupported_ptype(ptype);
  // The lowered offsets keep their type, so the start must be one of its values.
  const std::optional<PValue> lowest = match_each_integer_ptype(ptype, [&]<class O>() -> std::optional<PValue> {
    if (start > static_cast<uint64_t>(std::numeric_limits<O>::max())) return std::nullopt;
    return PValue(static_cast<O>(start));
  });
  if (!lowest) tarnel_expect_failed("unable to convert the min offset `start` into a `usize`");
  // Nothing is computed here: the offsets are lowered lazily, whatever the start.
  const ArrayRef lowered = ConstantArray::make(Scalar::primitive(*lowest, ptype, Nullability::NonNullable), len());
  ArrayRef shifted =
      tarnel_expect(binary_array(offsets(), lowered, Operator::Sub), "was somehow unable to adjust offsets down by their minimum");
  TN_ASSIGN_OR_RETURN(ArrayRef elements, this->elements().slice(start, end));
  return new_unchecked(std::move(elements), std::move(shifted), sizes(), validity(), is_zero_copy_to_list());
}

}  // namespace tarnel
