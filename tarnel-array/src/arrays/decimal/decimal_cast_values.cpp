// The rescaling pass of a decimal cast, one instance per pair of source and
// target storage widths, run by the checked lane kernels: every row of a
// 64-row chunk is written (its value, or 0 when it has none) before the
// chunk's failures are looked at, and the first failing valid row ends the
// pass with that row's error.
#include "decimal_cast_plan.hpp"
#include "tarnel/array/arrays/decimal/decimal_cast_error.hpp"
#include "tarnel/array/arrays/decimal/decimal_cast.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/compute/lane_kernels/map_into.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

using decimal_cast::RescalePlan;
using decimal_cast::rescale_value;

// The lane operation: a value rescaled under the cast's plan, or 0 and a
// failure when it cannot be cast. Pure, so the cold scan of a failing chunk
// finds the lane that the chunk saw failing.
template <DecimalNative S, DecimalNative T>
struct CheckedRescale {
  const RescalePlan<T>& plan;

  [[gnu::always_inline]] lane_kernels::Checked<T> operator()(S v) const {
    const std::optional<T> r = rescale_value<S, T>(plan, v);
    return {r ? *r : T(0), static_cast<uint8_t>(!r)};
  }
};

template <DecimalNative S, DecimalNative T>
TarnelResult<ArrayRef> cast_pair(const DecimalData& data, DecimalDType from, DecimalDType to, Validity validity,
                                 const Mask& mask) {
  const Buffer<S> values = DecimalArray::buffer<S>(data);
  const uint64_t n = values.len();
  const RescalePlan<T> plan = RescalePlan<T>::make(from.scale(), to.precision(), to.scale());
  const Alignment alignment(decimal_required_alignment(decimal_type_of<T>));
  if (mask.all_false()) {
    return DecimalArray::make<T>(BufferMut<T>::zeroed_aligned(n, alignment).freeze(), to, validity);
  }
  BufferMut<T> out = BufferMut<T>::with_capacity_aligned(n, alignment);
  const std::span<const S> src = values.as_slice();
  const std::span<T> dst = out.spare_capacity().first(n);
  const CheckedRescale<S, T> op{plan};
  const MaskValues* rows = mask.values();
  const lane_kernels::FailingLane failed = rows != nullptr
                                               ? lane_kernels::try_map_into_masked(src, rows->bit_buffer(), dst, op)
                                               : lane_kernels::try_map_into(src, dst, op);
  if (failed) [[unlikely]] return decimal_cast_error(i256(src[*failed]), decimal_type_of<T>, from, to);
  out.set_len(n);
  return DecimalArray::make<T>(std::move(out).freeze(), to, validity);
}

}  // namespace

TarnelResult<ArrayRef> cast_decimal_values(const ArrayRef& array, DecimalDType from, DecimalDType to,
                                           Validity validity, const Mask& mask) {
  const DecimalData& data = array.data<Decimal>();
  return match_each_decimal_type(data.values_type, [&]<class S>() {
    return match_each_decimal_type(decimal_type_for_precision(to.precision()), [&]<class T>() {
      return cast_pair<S, T>(data, from, to, std::move(validity), mask);
    });
  });
}

}  // namespace tarnel
