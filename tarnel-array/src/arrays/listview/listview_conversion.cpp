/*
 * Converts between lists, whose n + 1 offsets imply the sizes, and list views, which store an
 * offset and a size for each row. Going to a view takes differences of neighbouring offsets; going
 * back first rebuilds the view so that its rows are contiguous, then adds the closing offset.
 */
#include "tarnel/array/arrays/listview/listview_conversion.hpp"

#include <limits>

#include <fmt/format.h>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"

namespace tarnel {

namespace {

template <class O>
ArrayRef empty_integers() {
  return PrimitiveArray::from_buffer_mut(BufferMut<O>::empty(), Validity::non_nullable()).into_array();
}

}  // namespace

// Elements outside the first and last offset are cut away and the starts are lowered to match:
// offsets [2, 5, 9] give elements 2..9, starts [0, 3] and sizes [3, 4]. The rows are then
// contiguous by construction, which is why the flag is set.
TarnelResult<ListViewArray> list_view_from_list(const ListArray& list, ExecutionCtx& ctx) {
  const uint64_t n = list.len();
  TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, to_primitive(list.offsets(), ctx));
  // With no rows, one empty array serves as both offsets and sizes, in the offsets' type.
  if (n == 0) {
    TN_ASSIGN_OR_RETURN(Canonical elements, Canonical::empty(list.elements().dtype()));
    ArrayRef none = match_each_integer_ptype(offsets.ptype(), [&]<class O>() { return empty_integers<O>(); });
    return ListViewArray::new_unchecked(std::move(elements).into_array(), none, none, list.validity(), true);
  }
  TN_ASSIGN_OR_RETURN(uint64_t first, list.offset_at(0, ctx));
  TN_ASSIGN_OR_RETURN(uint64_t last, list.offset_at(n, ctx));
  // Tested before slicing, which needs an ordered range; the loop below tests each pair.
  if (last < first) {
    return TarnelError::other(fmt::format("list offsets run backwards: first {} > last {}", first, last));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef elements, list.elements().slice(first, last));
  return match_each_integer_ptype(offsets.ptype(), [&]<class O>() -> TarnelResult<ListViewArray> {
    const std::span<const O> o = offsets.as_slice<O>();
    BufferMut<O> sizes = BufferMut<O>::with_capacity(n);
    for (uint64_t i = 0; i < n; ++i) {
      // Compared before subtracting: a decreasing pair would wrap into a huge size.
      if (o[i + 1] < o[i]) {
        return TarnelError::other(
            fmt::format("list offsets must not decrease: offsets[{}] = {} > offsets[{}] = {}", i, o[i], i + 1, o[i + 1]));
      }
      sizes.push(static_cast<O>(o[i + 1] - o[i]));
    }
    ArrayRef starts;
    // With nothing to lower, the first n offsets already are the starts; the last one is only an
    // end.
    if (first == 0) {
      TN_ASSIGN_OR_RETURN(starts, offsets.array().slice(0, n));
    } else {
      BufferMut<O> rebased = BufferMut<O>::with_capacity(n);
      for (uint64_t i = 0; i < n; ++i) rebased.push(static_cast<O>(static_cast<uint64_t>(o[i]) - first));
      starts = PrimitiveArray::from_buffer_mut(std::move(rebased), Validity::non_nullable()).into_array();
    }
    ArrayRef s = PrimitiveArray::from_buffer_mut(std::move(sizes), Validity::non_nullable()).into_array();
    return ListViewArray::new_unchecked(std::move(elements), std::move(starts), std::move(s), list.validity(), true);
  });
}

TarnelResult<ListArray> list_from_list_view(const ListViewArray& view, ExecutionCtx& ctx) {
  // A list cannot express gaps, overlaps or reordered rows, so the view is made exact first. Only
  // then does each row end where the next one starts.
  TN_ASSIGN_OR_RETURN(ListViewArray rebuilt, view.rebuild(ListViewRebuildMode::MakeExact, ctx));
  const uint64_t n = rebuilt.len();
  TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, to_primitive(rebuilt.offsets(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray sizes, to_primitive(rebuilt.sizes(), ctx));
  return match_each_integer_ptype(offsets.ptype(), [&]<class O>() -> TarnelResult<ListArray> {
    const std::span<const O> o = offsets.as_slice<O>();
    BufferMut<O> out = BufferMut<O>::with_capacity(n + 1);
    out.extend_from_slice(o);
    O end = 0;
    // Without rows the result is the single offset 0.
    if (n > 0) {
      const uint64_t last_size = match_each_integer_ptype(sizes.ptype(), [&]<class S>() {
        return static_cast<uint64_t>(sizes.as_slice<S>()[n - 1]);
      });
      // The size is compared with O's range before being cast to it, then the sum is checked: with
      // uint8_t offsets, a last row at 250 of size 10 would end at 260, past 255.
      if (last_size > static_cast<uint64_t>(std::numeric_limits<O>::max()) ||
          __builtin_add_overflow(o[n - 1], static_cast<O>(last_size), &end)) {
        return TarnelError::other("size somehow did not fit into offsets");
      }
    }
    out.push(end);
    ArrayRef new_offsets = PrimitiveArray::from_buffer_mut(std::move(out), Validity::non_nullable()).into_array();
    return ListArray::new_unchecked(rebuilt.elements(), std::move(new_offsets), rebuilt.validity());
  });
}

}  // namespace tarnel
