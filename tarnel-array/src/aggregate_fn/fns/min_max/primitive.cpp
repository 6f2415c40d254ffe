// Extremes of a primitive array: one pass over the valid runs, native
// comparisons, and at most two scalars built per call.
#include <algorithm>
#include <limits>

#include "aggregate_fn/stats_util.hpp"
#include "tarnel/array/aggregate_fn/float_order.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// Integer extremes of the values that take part, in their natural order.
template <NativeInt T>
struct IntSearch {
  bool any = false;
  T min{};
  T max{};

  void run(std::span<const T> values) {
    if (values.empty()) return;
    T lo = any ? min : values[0];
    T hi = any ? max : values[0];
    for (const T v : values) {
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
    any = true;
    min = lo;
    max = hi;
  }
};

// Float extremes under totalOrder, three comparisons for every two values.
template <NativeFloat T>
struct FloatSearch {
  explicit FloatSearch(bool skip) : skip_nans(skip) {}
  bool skip_nans;
  bool any = false;
  T min{};
  T max{};
  std::optional<T> pending;  // the first of a pair, across runs

  static bool less(T a, T b) { return total_order_key(a) < total_order_key(b); }

  void take_pair(T a, T b) {
    const bool swap = less(b, a);
    const T lo = swap ? b : a;
    const T hi = swap ? a : b;
    if (!any) {
      min = lo;
      max = hi;
      any = true;
      return;
    }
    if (less(lo, min)) min = lo;
    if (!less(hi, max)) max = hi;
  }

  void take(T v) {
    if (!pending) {
      pending = v;
      return;
    }
    take_pair(*pending, v);
    pending.reset();
  }

  // NaN left out: integer extremes of the keys, with a NaN's key replaced by
  // one that never wins (no real value has the extreme keys: those are NaNs),
  // so the loop has no branch and vectorizes.
  void run_skipping(std::span<const T> values) {
    using K = decltype(total_order_key(T{}));
    constexpr K kTop = std::numeric_limits<K>::max();
    constexpr K kBottom = std::numeric_limits<K>::min();
    K lo = kTop;
    K hi = kBottom;
    bool seen = false;
    for (const T v : values) {
      const K key = total_order_key(v);
      const bool nan = is_nan_value(v);
      lo = std::min<K>(lo, nan ? kTop : key);
      hi = std::max<K>(hi, nan ? kBottom : key);
      seen |= !nan;
    }
    if (!seen) return;
    const T run_min = from_total_order_key<T>(lo);
    const T run_max = from_total_order_key<T>(hi);
    if (!any) {
      min = run_min;
      max = run_max;
      any = true;
      return;
    }
    if (less(run_min, min)) min = run_min;
    if (less(max, run_max)) max = run_max;
  }

  void run(std::span<const T> values) {
    if (skip_nans) {
      run_skipping(values);
      return;
    }
    // Without filtering, pairs are taken straight from the run; only a value
    // left over at either end goes through `pending`.
    size_t i = 0;
    if (pending && i < values.size()) take(values[i++]);
    for (; i + 1 < values.size(); i += 2) take_pair(values[i], values[i + 1]);
    if (i < values.size()) take(values[i]);
  }

  void finish() {
    if (!pending) return;
    const T x = *pending;
    if (!any) {
      min = max = x;
      any = true;
    } else if (less(x, min)) {
      min = x;
    } else if (!less(x, max)) {
      max = x;
    }
  }
};

template <class Search, class T>
void search_valid(Search& search, std::span<const T> values, const Mask& valid) {
  if (valid.all_true()) {
    search.run(values);
  } else if (const MaskValues* bits = valid.values()) {
    for (const MaskSlice& run : bits->slices()) search.run(values.subspan(run.first, run.second - run.first));
  }
}

}  // namespace

TarnelResult<void> min_max_primitive(MinMaxState& state, const PrimitiveArray& array, ExecutionCtx& ctx) {
  const bool skip_nans = state.skip_nans;
  const Validity validity = array.validity();
  TN_ASSIGN_OR_RETURN(Mask valid, aggregate_fn_detail::checked_mask(validity, array.len(), ctx));
  std::optional<MinMaxResult> candidate;
  if (!valid.all_false()) {
    match_each_ptype(array.ptype(), [&]<class T>() {
      const std::span<const T> values = array.as_slice<T>().first(array.len());
      if constexpr (NativeInt<T>) {
        IntSearch<T> search;
        search_valid(search, values, valid);
        if (search.any) candidate = MinMaxResult::from<T>(search.min, search.max);
      } else {
        FloatSearch<T> search{skip_nans};
        search_valid(search, values, valid);
        search.finish();
        if (search.any) candidate = MinMaxResult::from<T>(search.min, search.max);
      }
    });
  }
  state.merge(std::move(candidate));
  return ok();
}

}  // namespace tarnel
