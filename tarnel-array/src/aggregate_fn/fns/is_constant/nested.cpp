// Constancy of list views and fixed-size lists: their element ranges are
// compared as arrays, after cheaper answers from sizes and offsets.
#include "aggregate_fn/stats_util.hpp"
#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"
#include "tarnel/array/validity/mask_execute.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

namespace {

// Compares whole lists with the first list, for rows that the caller has already found to be
// non-null. The list view path settles what it can from sizes and offsets before touching
// elements; the fixed-size path cuts equal slices from the shared elements array. Both then hand
// pairs of slices to elements_equal, which matches null positions first and values second, and
// both stop at the first list that differs.
TarnelResult<Mask> validity_mask(const ArrayRef& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  return aggregate_fn_detail::checked_mask(validity, array.len(), ctx);
}

TarnelResult<uint64_t> u64_at(const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Scalar value, array.scalar_at(index, ctx));
  return value.try_into_u64();
}

}  // namespace

TarnelResult<bool> elements_equal(const ArrayRef& a, const ArrayRef& b, ExecutionCtx& ctx) {
  // Only the first side is tested, which is enough for the callers here because they pass slices
  // of equal length.
  if (a.is_empty()) return true;
  TN_ASSIGN_OR_RETURN(Mask va, validity_mask(a, ctx));
  TN_ASSIGN_OR_RETURN(Mask vb, validity_mask(b, ctx));
  if (va.len() != vb.len()) return false;
  uint64_t valid = 0;
  if (va.all_true() && vb.all_true()) {
    valid = va.len();
  } else if (va.all_false() || vb.all_false()) {
    return va.all_false() && vb.all_false();
  } else if (va.values() != nullptr && vb.values() != nullptr) {
    // Nulls must sit at the same positions on both sides; equal null counts alone would let [1,
    // null] match [null, 1].
    if (va.true_count() != vb.true_count() || !(va.values()->bit_buffer() == vb.values()->bit_buffer())) {
      return false;
    }
    valid = va.true_count();
  } else {
    return false;  // all valid against some nulls
  }
  if (valid == 0) return true;
  TN_ASSIGN_OR_RETURN(ArrayRef equal, execute_compare(a, b, CompareOperator::Eq, ctx));
  TN_ASSIGN_OR_RETURN(Mask same, execute_mask_nullable(std::move(equal), ctx));
  // Only rows valid on both sides can compare as true. For [1, null, 3] against [1, null, 4],
  // valid is 2 but one row matches, so the lists differ.
  return same.true_count() == valid;
}

TarnelResult<bool> listview_is_constant(const ArrayRef& array, ExecutionCtx& ctx) {
  const ListViewArray lists = *ListViewArray::from_array(array);
  if (lists.len() <= 1) return true;
  TN_ASSIGN_OR_RETURN(bool sizes_constant, is_constant(lists.sizes(), ctx));
  if (!sizes_constant) return false;
  TN_ASSIGN_OR_RETURN(uint64_t first_size, u64_at(lists.sizes(), 0, ctx));
  if (first_size == 0) return true;
  TN_ASSIGN_OR_RETURN(bool offsets_constant, is_constant(lists.offsets(), ctx));
  // The sizes are known to be equal here, so one shared offset means that all rows view the same
  // elements.
  if (offsets_constant) return true;
  TN_ASSIGN_OR_RETURN(ArrayRef first, lists.list_elements_at(0, ctx));
  for (uint64_t i = 1; i < lists.len(); ++i) {
    TN_ASSIGN_OR_RETURN(ArrayRef list, lists.list_elements_at(i, ctx));
    TN_ASSIGN_OR_RETURN(bool equal, elements_equal(first, list, ctx));
    if (!equal) return false;
  }
  return true;
}

TarnelResult<bool> fixed_size_list_is_constant(const ArrayRef& array, ExecutionCtx& ctx) {
  if (array.len() <= 1) return true;
  const uint64_t n = FixedSizeListArray::list_size(array);
  const ArrayRef& elements = FixedSizeListArray::elements(array);
  TN_ASSIGN_OR_RETURN(ArrayRef first, elements.slice(0, n));
  for (uint64_t i = 1; i < array.len(); ++i) {
    // List i covers elements i * n up to (i + 1) * n, so with n = 3 list 2 is 6 to 9. With n = 0
    // each slice is empty and counts as equal.
    TN_ASSIGN_OR_RETURN(ArrayRef list, elements.slice(i * n, (i + 1) * n));
    TN_ASSIGN_OR_RETURN(bool equal, elements_equal(first, list, ctx));
    if (!equal) return false;
  }
  return true;
}

}  // namespace tarnel
