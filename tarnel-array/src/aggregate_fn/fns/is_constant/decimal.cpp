// Constancy of decimal values: each stored integer against the first, in the
// buffer's own width (not the one the precision implies).
#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"

namespace tarnel {

bool decimal_is_constant(const ArrayRef& array) {
  const DecimalData& data = array.data<Decimal>();
  return match_each_decimal_type(data.values_type, [&]<class T>() {
    const Buffer<T> buffer = DecimalArray::buffer<T>(data);
    const std::span<const T> values = buffer.as_slice().first(std::min<uint64_t>(buffer.len(), array.len()));
    if (values.empty()) return true;
    for (const T& v : values.subspan(1)) {
      if (!(v == values[0])) return false;
    }
    return true;
  });
}

}  // namespace tarnel
