// Storage narrowing: one pass for the range of the stored values, a second
// pass to convert them only when a narrower width holds that range.
#include "tarnel/array/arrays/decimal/decimal.hpp"

namespace tarnel {

namespace {

// The narrowest width below S that holds both ends of the range, if any.
template <DecimalNative S>
std::optional<ArrayRef> narrow_to_fitting(const ArrayRef& array, const DecimalData& data, S lo, S hi) {
  std::optional<ArrayRef> out;
  auto attempt = [&]<class T>() {
    if constexpr (sizeof(T) < sizeof(S)) {
      if (out || !convert_decimal_native<T>(lo) || !convert_decimal_native<T>(hi)) return;
      Buffer<T> values = narrow_decimal_values<T>(DecimalArray::buffer<S>(data));
      const Validity validity = tarnel_expect(array.validity(), "decimal validity should be derivable");
      out = DecimalArray::make(std::move(values), data.decimal_dtype, validity);
    }
  };
  attempt.template operator()<int8_t>();
  attempt.template operator()<int16_t>();
  attempt.template operator()<int32_t>();
  attempt.template operator()<int64_t>();
  attempt.template operator()<__int128>();
  return out;
}

}  // namespace

ArrayRef narrow_decimal_storage(ArrayRef array) {
  const DecimalData& data = array.data<Decimal>();
  // Never reads the values, so I8 arrays pass through wherever they live.
  if (data.values_type == DecimalType::I8) return array;
  std::optional<ArrayRef> narrowed = match_each_decimal_type(data.values_type, [&]<class S>() -> std::optional<ArrayRef> {
    std::optional<S> lo, hi;
    {
      const Buffer<S> values = DecimalArray::buffer<S>(data);
      if (values.len() < 2) return std::nullopt;
      lo = hi = values[0];
      for (const S& v : values) {
        if (v < *lo) lo = v;
        if (*hi < v) hi = v;
      }
    }
    return narrow_to_fitting<S>(array, data, *lo, *hi);
  });
  return narrowed ? std::move(*narrowed) : array;
}

}  // namespace tarnel
