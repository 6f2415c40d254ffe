#pragma once
// Values of chosen rows read straight from their blocks (one word or two per
// row), for take and filter.

#include <cstdint>
#include <span>

#include <tarnel/buffer/buffer_mut.hpp>

#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fl_layout.hpp"

namespace tarnel::fastlanes::gather {

// The packed value of each row in `rows` (each below the array's length;
// `valid` false rows get 0 without a read).
template <class U, class Rows, class Valid>
BufferMut<U> packed_values(const BitPackedArray& array, const Rows& rows, Valid&& valid) {
  const U* packed = reinterpret_cast<const U*>(array.packed_bytes().data());
  const unsigned width = array.bit_width();
  const size_t words = fl_packed_words<U>(width);
  const uint64_t offset = array.offset();
  BufferMut<U> out = BufferMut<U>::with_capacity(rows.size());
  U* dst = out.spare_capacity().data();
  for (size_t k = 0; k < rows.size(); ++k) {
    if (!valid(k)) {
      dst[k] = U{0};
      continue;
    }
    const uint64_t position = static_cast<uint64_t>(rows[k]) + offset;
    dst[k] = fl_unpack_single<U>(width, packed + (position / FL_CHUNK_SIZE) * words, position % FL_CHUNK_SIZE);
  }
  out.set_len(rows.size());
  return out;
}

}  // namespace tarnel::fastlanes::gather
