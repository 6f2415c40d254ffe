// The rescaling pass of a decimal cast, one instance per pair of source and
// target storage widths. Lanes of 64 rows: every row of a lane is written
// (its value, or 0 when it has none) and its failures gathered in a word, so
// the lane body has no data-dependent exit; the first lane whose failures
// hit a valid row ends the pass with that row's error.
#include <bit>

#include "decimal_cast_plan.hpp"
#include "tarnel/array/arrays/decimal/decimal_cast_error.hpp"
#include "tarnel/array/arrays/decimal/decimal_cast.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/buffer/bit_iter.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

using decimal_cast::RescalePlan;
using decimal_cast::rescale_value;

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
  TN_ASSERT(mask.len() == n, "values and mask must have the same length");
  BufferMut<T> out = BufferMut<T>::zeroed_aligned(n, alignment);
  T* dst = out.data();
  const S* src = values.as_slice().data();
  std::optional<BitChunks> valid;
  if (const MaskValues* bits = mask.values()) valid.emplace(bits->bit_buffer().chunks());
  for (uint64_t base = 0, k = 0; base < n; base += 64, ++k) {
    const uint64_t lane = n - base < 64 ? n - base : 64;
    uint64_t failed = 0;
    for (uint64_t j = 0; j < lane; ++j) {
      const std::optional<T> r = rescale_value<S, T>(plan, src[base + j]);
      dst[base + j] = r ? *r : T(0);
      failed |= static_cast<uint64_t>(!r) << j;
    }
    if (valid) failed &= valid->word(k);
    if (failed != 0) [[unlikely]] {
      const uint64_t at = base + static_cast<uint64_t>(std::countr_zero(failed));
      return decimal_cast_error(i256(src[at]), decimal_type_of<T>, from, to);
    }
  }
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
