// Bounds of a frame of reference's distances from the encoded child's form.
#include "for_distances.hpp"

#include <algorithm>

#include <tarnel/array/arrays/primitive/primitive.hpp>

#include "tarnel/fastlanes/bitpacked.hpp"

namespace tarnel::fastlanes {

uint64_t largest_distance(const ArrayRef& encoded) {
  if (!encoded.dtype().is_primitive() || !ptype_is_int(encoded.dtype().as_ptype())) return UINT64_MAX;
  return match_each_integer_ptype(encoded.dtype().as_ptype(), [&]<class T>() -> uint64_t {
    using U = std::make_unsigned_t<T>;
    constexpr uint64_t kUnknown = std::numeric_limits<U>::max();
    if (const std::optional<BitPackedArray> packed = BitPackedArray::from_array(encoded)) {
      const unsigned width = packed->bit_width();
      uint64_t largest = width >= sizeof(U) * 8 ? kUnknown : (uint64_t{1} << width) - 1;
      // A patch holds the whole distance of a row that does not fit the width.
      if (const std::optional<Patches> patches = packed->patches()) {
        largest = std::max(largest, largest_distance(patches->values()));
      }
      return largest;
    }
    if (const std::optional<PrimitiveArray> plain = PrimitiveArray::from_array(encoded)) {
      if (plain->buffer().as_host() == nullptr) return kUnknown;
      U largest = 0;
      for (const T v : plain->as_slice<T>()) largest = std::max(largest, static_cast<U>(v));
      return largest;
    }
    return kUnknown;
  });
}

}  // namespace tarnel::fastlanes
