// Sums of primitive arrays. Narrow integers add in blocks that cannot
// overflow a 64-bit accumulator, so the inner loop is a plain widening sum and
// only block sums are tested; 64-bit integers test every addition; floats add
// one value at a time in value order, widened to f64 first.
#include "aggregate_fn/stats_util.hpp"
#include <string_view>

#include "tarnel/array/aggregate_fn/float_order.hpp"
#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// 65536 values of at most 32 bits sum to less than 2^48.
constexpr size_t kBlock = 65536;

[[noreturn]] void state_mismatch(const SumState& state, PType input) {
  const std::string_view kind = ptype_is_unsigned_int(input) ? "unsigned" : ptype_is_signed_int(input) ? "signed" : "float";
  std::string_view held;
  switch (state.total.index()) {
    case 0: held = "unsigned"; break;
    case 1: held = "signed"; break;
    case 2: held = "float"; break;
    default: tarnel_panic(TarnelError::other("decimal sum state with primitive input"));
  }
  tarnel_panic(TarnelError::other(fmt::format("{} sum state with {} input", held, kind)));
}

// Calls `add(stretch)` for every stretch of valid values, in order; stops at the first true.
template <class T, class Add>
bool for_each_stretch(std::span<const T> values, const Mask& valid, Add&& add) {
  if (valid.all_true()) return add(values);
  for (const MaskSlice& run : valid.values()->slices()) {
    if (add(values.subspan(run.first, run.second - run.first))) return true;
  }
  return false;
}

template <class T, class Acc>
bool add_blocks(Acc& total, std::span<const T> stretch) {
  for (size_t start = 0; start < stretch.size(); start += kBlock) {
    const std::span<const T> block = stretch.subspan(start, std::min(kBlock, stretch.size() - start));
    Acc block_sum = 0;
    for (const T v : block) block_sum += static_cast<Acc>(v);
    Acc next;
    if (__builtin_add_overflow(total, block_sum, &next)) return true;
    total = next;
  }
  return false;
}

template <class T>
bool add_each_checked(T& total, std::span<const T> stretch) {
  for (const T v : stretch) {
    T next;
    if (__builtin_add_overflow(total, v, &next)) return true;
    total = next;
  }
  return false;
}

}  // namespace

void sum_f16_into_f64(double& total, std::span<const f16> values, bool skip_nans) {
  double t = total;
  for (const f16 v : values) {
    if (skip_nans && v.is_nan()) continue;
    t += v.to_f64();
  }
  total = t;
}

TarnelResult<bool> accumulate_primitive(SumState& state, const PrimitiveArray& array, ExecutionCtx& ctx,
                                        bool skip_nans) {
  TN_ASSIGN_OR_RETURN(Mask valid, aggregate_fn_detail::checked_mask(array.validity(), array.len(), ctx));
  if (valid.all_false()) return false;
  const PType ptype = array.ptype();
  return match_each_ptype(ptype, [&]<class T>() -> bool {
    const std::span<const T> values = array.as_slice<T>().first(array.len());
    if constexpr (std::is_integral_v<T>) {
      // The total is the state's own, written after every successful addition.
      using Acc = std::conditional_t<std::is_unsigned_v<T>, uint64_t, int64_t>;
      Acc* total = std::get_if<Acc>(&state.total);
      if (total == nullptr) state_mismatch(state, ptype);
      return for_each_stretch(values, valid, [&](std::span<const T> stretch) {
        if constexpr (sizeof(T) < 8) {
          return add_blocks<T, Acc>(*total, stretch);
        } else {
          return add_each_checked<Acc>(*total, stretch);
        }
      });
    } else {
      double* total = std::get_if<double>(&state.total);
      if (total == nullptr) state_mismatch(state, ptype);
      for_each_stretch(values, valid, [&](std::span<const T> stretch) {
        if constexpr (std::is_same_v<T, f16>) {
          sum_f16_into_f64(*total, stretch, skip_nans);
        } else {
          double t = *total;
          for (const T v : stretch) {
            if (skip_nans && is_nan_value(v)) continue;
            t += static_cast<double>(v);
          }
          *total = t;
        }
        return false;
      });
      return false;
    }
  });
}

}  // namespace tarnel
