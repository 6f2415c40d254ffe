// Bounds of a frame of reference's distances from the encoded child's form.
#include "for_distances.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <type_traits>

#include <tarnel/array/arrays/primitive/primitive.hpp>

#include "tarnel/fastlanes/bitpacked.hpp"

namespace tarnel::fastlanes {

namespace {

// The values of a host primitive array, read unsigned; none when not on the host.
template <class T>
std::optional<uint64_t> largest_read(const PrimitiveArray& plain) {
  if (plain.buffer().as_host() == nullptr) return std::nullopt;
  using U = std::make_unsigned_t<T>;
  U largest = 0;
  for (const T v : plain.as_slice<T>()) largest = std::max(largest, static_cast<U>(v));
  return largest;
}

}  // namespace

uint64_t largest_distance(const ArrayRef& encoded) {
  if (!encoded.dtype().is_primitive() || !ptype_is_int(encoded.dtype().as_ptype())) return UINT64_MAX;
  return match_each_integer_ptype(encoded.dtype().as_ptype(), [&]<class T>() -> uint64_t {
    using U = std::make_unsigned_t<T>;
    constexpr uint64_t kUnknown = std::numeric_limits<U>::max();
    // Not the child's statistics: a file's may leave a distance out, and
    // a sum that wraps unseen gives another value.
    const std::optional<BitPackedArray> packed = BitPackedArray::from_array(encoded);
    if (!packed) return kUnknown;
    const unsigned width = packed->bit_width();
    uint64_t largest = width >= sizeof(U) * 8 ? kUnknown : (uint64_t{1} << width) - 1;
    // A patch holds the whole distance of a row that does not fit the width;
    // the patches are the few exceptions, so reading them is cheap.
    if (const std::optional<Patches> patches = packed->patches()) {
      const ArrayRef& values = patches->values();
      std::optional<uint64_t> patched;
      if (const std::optional<PrimitiveArray> plain = PrimitiveArray::from_array(values)) {
        patched = largest_read<T>(*plain);
      }
      largest = std::max(largest, patched.value_or(kUnknown));
    }
    return largest;
  });
}

}  // namespace tarnel::fastlanes
