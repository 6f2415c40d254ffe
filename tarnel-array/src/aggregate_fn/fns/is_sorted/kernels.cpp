// Sortedness of one canonical chunk, read in place, one pass that stops at
// the first pair out of order.
#include "aggregate_fn/stats_util.hpp"
#include "../view_bytes.hpp"
#include "pair_rule.hpp"
#include "tarnel/array/aggregate_fn/float_order.hpp"
#include "tarnel/array/aggregate_fn/fns/is_sorted.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

using aggregate_fn_detail::rows_sorted;

// Checks whether one chunk is in ascending order, or strictly ascending when strict is set. Each
// typed kernel resolves the validity into a mask, builds a comparison of two row indices over its
// own storage, and leaves the walk and the treatment of nulls to rows_sorted. Kernels differ only
// in how two rows are ordered: bits as 0 and 1, primitives through order_key, decimals as stored
// integers, strings and binary by their bytes. Extension arrays have no order of their own here
// and pass the question to their storage.
TarnelResult<bool> is_sorted_bool(const BoolArray& array, bool strict, ExecutionCtx& ctx) {
  const uint64_t n = array.len();
  TN_ASSIGN_OR_RETURN(Mask valid, aggregate_fn_detail::checked_mask(array.validity(), n, ctx));
  const BitBuffer bits = array.bit_buffer();
  // Holds only without nulls; a mask with nulls goes to rows_sorted. Three or more booleans must
  // repeat a value, so the length alone rules them out.
  if (valid.all_true() && strict) {
    // Only false then true increases strictly.
    if (n < 2) return true;
    return n == 2 && !bits.value(0) && bits.value(1);
  }
  return rows_sorted(n, valid, strict, [&](uint64_t i, uint64_t j) {
    return static_cast<int>(bits.value(i)) <=> static_cast<int>(bits.value(j));
  });
}

TarnelResult<bool> is_sorted_primitive(const PrimitiveArray& array, bool strict, ExecutionCtx& ctx) {
  const uint64_t n = array.len();
  TN_ASSIGN_OR_RETURN(Mask valid, aggregate_fn_detail::checked_mask(array.validity(), n, ctx));
  return match_each_ptype(array.ptype(), [&]<class T>() {
    const std::span<const T> values = array.as_slice<T>();
    // The comparison below indexes values by row number up to n, so a buffer shorter than the
    // array has to be caught first.
    TN_ASSERT(values.size() >= n, "values.len() == validity.len()");
    return rows_sorted(n, valid, strict,
                       [&](uint64_t i, uint64_t j) { return order_key(values[i]) <=> order_key(values[j]); });
  });
}

TarnelResult<bool> is_sorted_decimal(const ArrayRef& array, bool strict, ExecutionCtx& ctx) {
  const uint64_t n = array.len();
  TN_ASSIGN_OR_RETURN(Validity validity, DecimalArray::validity(array));
  TN_ASSIGN_OR_RETURN(Mask valid, aggregate_fn_detail::checked_mask(validity, n, ctx));
  const DecimalData& data = array.data<Decimal>();
  // Dispatches on the width the buffer is stored in, since the values are read as a span of that
  // type.
  return match_each_decimal_type(data.values_type, [&]<class T>() {
    const Buffer<T> values = DecimalArray::buffer<T>(data);
    TN_ASSERT(values.len() >= n, "values.len() == validity.len()");
    return rows_sorted(n, valid, strict, [&](uint64_t i, uint64_t j) { return values[i] <=> values[j]; });
  });
}

TarnelResult<bool> is_sorted_varbinview(const VarBinViewArray& array, bool strict, ExecutionCtx& ctx) {
  const uint64_t n = array.len();
  TN_ASSIGN_OR_RETURN(Mask valid, aggregate_fn_detail::checked_mask(array.validity(), n, ctx));
  const std::span<const BinaryView> views = array.views();
  const aggregate_fn_detail::ViewBytes bytes_of(array.data());
  // A view that names bytes outside its buffer ends the scan with its error.
  TarnelResult<void> failure = ok();
  // The smaller of the two lengths keeps the row indices within the views.
  const bool sorted = rows_sorted(std::min<uint64_t>(n, views.size()), valid, strict,
                                  [&](uint64_t i, uint64_t j) -> std::strong_ordering {
                                    TarnelResult<std::span<const uint8_t>> a = bytes_of(views[i]);
                                    TarnelResult<std::span<const uint8_t>> b = bytes_of(views[j]);
                                    // The comparison can only return an ordering, so an error is
                                    // kept in failure and the pair is reported as out of order,
                                    // which stops the scan. The first error is the one kept.
                                    if (!a.ok() || !b.ok()) {
                                      if (failure.ok()) failure = !a.ok() ? std::move(a).take_error() : std::move(b).take_error();
                                      return std::strong_ordering::greater;
                                    }
                                    return aggregate_fn_detail::compare_bytes(*a, *b);
                                  });
  // Has to come before sorted is returned: after a failed read, sorted is false only because of
  // the forced ordering and is not an answer about the data.
  TN_TRY(std::move(failure));
  return sorted;
}

TarnelResult<bool> is_sorted_extension(const ExtensionArray& array, bool strict, ExecutionCtx& ctx) {
  return compute_is_sorted(array.storage(), strict, ctx);
}

}  // namespace tarnel
