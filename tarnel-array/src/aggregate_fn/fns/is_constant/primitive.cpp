// Constancy of primitive values, bit pattern against bit pattern.
#include <cstring>

#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"

namespace tarnel {

namespace {

// Every element's bits equal the first's. Compared as unsigned words of
// the element width, so floats compare by pattern, never by value.
template <class U>
bool all_equal_bits(const uint8_t* data, size_t n) {
  U first;
  std::memcpy(&first, data, sizeof(U));
  U diff = 0;
  for (size_t i = 1; i < n; ++i) {
    U v;
    std::memcpy(&v, data + i * sizeof(U), sizeof(U));
    diff |= v ^ first;
    // Stop at the first difference, checked once per block so the loop stays vectorisable.
    if ((i & 63) == 0 && diff != 0) return false;
  }
  return diff == 0;
}

}  // namespace

bool primitive_is_constant(const PrimitiveArray& array) {
  const ByteBuffer* host = array.buffer().as_host();
  if (host == nullptr) tarnel_stop("expected host buffer");
  const size_t width = ptype_byte_width(array.ptype());
  const size_t n = std::min<size_t>(array.len(), host->len() / width);
  if (n == 0) tarnel_stop("index out of bounds: the len is 0 but the index is 0");
  switch (width) {
    case 1: return all_equal_bits<uint8_t>(host->data(), n);
    case 2: return all_equal_bits<uint16_t>(host->data(), n);
    case 4: return all_equal_bits<uint32_t>(host->data(), n);
    default: return all_equal_bits<uint64_t>(host->data(), n);
  }
}

}  // namespace tarnel
