#pragma once
// What the list takes share: the narrowest unsigned type that counts the
// elements they address.

#include <cstdint>
#include <limits>

namespace tarnel::list_take_detail {

// The narrowest unsigned type that counts `n` elements, passed to `f` as a type.
template <class F>
decltype(auto) with_count_type(uint64_t n, F&& f) {
  if (n <= std::numeric_limits<uint8_t>::max()) return f.template operator()<uint8_t>();
  if (n <= std::numeric_limits<uint16_t>::max()) return f.template operator()<uint16_t>();
  if (n <= std::numeric_limits<uint32_t>::max()) return f.template operator()<uint32_t>();
  return f.template operator()<uint64_t>();
}

}  // namespace tarnel::list_take_detail
