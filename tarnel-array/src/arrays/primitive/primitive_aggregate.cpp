// Sums of every list of a list-shaped array over primitive elements, in one
// pass: the kernel "PrimitiveGroupedSumEncodingKernel" of grouped sums.
#include "aggregate_fn/stats_util.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/aggregate_fn/float_order.hpp"
#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/aggregate_fn/list_groups.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

namespace {

// Block length for the integer loop in add: the widest narrow type sums to less than 65536 * 2^32
// = 2^48 in magnitude per block, so a block total cannot overflow its 64 bits.
constexpr size_t kBlock = 65536;

// One group's running total in the result type; false once an integer total overflowed.
template <class T>
struct GroupTotal {
  using Acc = std::conditional_t<std::is_integral_v<T>, std::conditional_t<std::is_unsigned_v<T>, uint64_t, int64_t>,
                                 double>;
  Acc total{};
  // Read only for float elements; the integer branches ignore it.
  bool skip_nans;

  // Adds one stretch of valid values to the total and may be called several times per group, so
  // the total carries over from run to run. After a false return the total must not be used.
  bool add(std::span<const T> stretch) {
    if constexpr (std::is_same_v<T, f16>) {
      sum_f16_into_f64(total, stretch, skip_nans);
      return true;
    } else if constexpr (NativeFloat<T>) {
      for (const T v : stretch) {
        if (skip_nans && is_nan_value(v)) continue;
        total += static_cast<double>(v);
      }
      return true;
    } else if constexpr (sizeof(T) < 8) {
      // Overflow is tested once per block instead of once per value, which keeps the inner loop a
      // plain addition. That is sound only while kBlock times the largest narrow value fits in
      // Acc.
      for (size_t start = 0; start < stretch.size(); start += kBlock) {
        Acc block = 0;
        for (const T v : stretch.subspan(start, std::min(kBlock, stretch.size() - start))) block += static_cast<Acc>(v);
        if (__builtin_add_overflow(total, block, &total)) return false;
      }
      return true;
    } else {
      // Eight-byte integers can overflow on a single addition, so each one is checked. The first
      // overflow is final: for int64_t, the maximum followed by 1 and -1 returns false, although
      // the exact sum would fit.
      for (const T v : stretch) {
        if (__builtin_add_overflow(total, v, &total)) return false;
      }
      return true;
    }
  }
};

// Each group pushes exactly one total and one validity bit, so the two builders stay in step. A
// null group or an overflowed integer sum becomes null, while an empty group, or one whose
// elements are all null, gives a valid zero.
template <class T>
TarnelResult<ArrayRef> grouped_sum_typed(const PrimitiveArray& elements, const GroupRanges& ranges,
                                         const Mask& group_validity, const Mask& element_validity, bool skip_nans) {
  using Acc = typename GroupTotal<T>::Acc;
  const std::span<const T> values = elements.as_slice<T>().first(elements.len());
  const uint64_t n = ranges.len();
  TN_ASSERT(group_validity.len() == n, "group validity has one position per group");
  BufferMut<Acc> totals = BufferMut<Acc>::with_capacity(n);
  BitBufferMut valid = BitBufferMut::with_capacity(n);
  for (uint64_t g = 0; g < n; ++g) {
    if (!group_validity.value(g)) {
      totals.push(Acc{});
      valid.append(false);
      continue;
    }
    const auto [start, length] = ranges.range(g);
    // The length is compared with what remains after start, because start + length could wrap.
    // With 10 values, start 8 and length 3 fail, since only 2 remain.
    TN_ASSERT(start <= values.size() && length <= values.size() - start, "group range within the elements");
    GroupTotal<T> total{Acc{}, skip_nans};
    bool fits = true;
    if (element_validity.all_true()) {
      fits = total.add(values.subspan(start, length));
    } else if (!element_validity.all_false()) {
      // The sliced mask counts from the group's first element, so each run below needs start added
      // back: for a group at 100, the run (2, 5) covers values 102 to 104. An all-false slice adds
      // nothing.
      const Mask slice = element_validity.slice(start, start + length);
      if (slice.all_true()) {
        fits = total.add(values.subspan(start, length));
      } else if (const MaskValues* runs = slice.values()) {
        for (const MaskSlice& run : runs->slices()) {
          if (!(fits = total.add(values.subspan(start + run.first, run.second - run.first)))) break;
        }
      }
    }
    // An overflowed total is replaced by zero, so no partial sum remains under the null.
    totals.push(fits ? total.total : Acc{});
    valid.append(fits);
  }
  // The result is nullable even when no group is null, since overflow can turn a sum into null.
  const Validity validity = Validity::from_bit_buffer(std::move(valid).freeze(), Nullability::Nullable);
  return PrimitiveArray::from_buffer_mut(std::move(totals), validity).into_array();
}

TarnelResult<std::optional<ArrayRef>> primitive_grouped_sum(const AggregateFnRef& aggregate_fn,
                                                            const ListGroups& groups, ExecutionCtx& ctx) {
  const NumericalAggregateOpts* options = aggregate_fn.options_if<SumAggregate>();
  std::optional<PrimitiveArray> elements = PrimitiveArray::from_array(groups.elements());
  // An empty optional means this kernel does not apply, as distinct from an error: the aggregate
  // is not a sum, or the elements are not a primitive array.
  if (options == nullptr || !elements) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(GroupRanges ranges, GroupRanges::from_groups(groups, ctx));
  TN_ASSIGN_OR_RETURN(Mask group_validity, groups.validity_mask(ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef sums, grouped_sum_primitive(*elements, ranges, group_validity, ctx, options->skip_nans));
  return std::optional<ArrayRef>(std::move(sums));
}

// constinit forces initialisation at compile time, so the kernel is ready before any dynamic
// initialiser runs.
constinit const GroupedAggregateKernel kPrimitiveGroupedSum{"PrimitiveGroupedSumEncodingKernel",
                                                            &primitive_grouped_sum};

}  // namespace

TarnelResult<ArrayRef> grouped_sum_primitive(const PrimitiveArray& elements, const GroupRanges& ranges,
                                             const Mask& group_validity, ExecutionCtx& ctx, bool skip_nans) {
  // The mask does not depend on the element type, so it is built once, ahead of the dispatch.
  TN_ASSIGN_OR_RETURN(Mask element_validity, aggregate_fn_detail::checked_mask(elements.validity(), elements.len(), ctx));
  return match_each_ptype(elements.ptype(), [&]<class T>() {
    return grouped_sum_typed<T>(elements, ranges, group_validity, element_validity, skip_nans);
  });
}

void register_primitive_aggregate(const EncodingTables& tables) {
  tables.grouped_aggregate(Primitive::id(), SumAggregate::id(), kPrimitiveGroupedSum);
}

}  // namespace tarnel
