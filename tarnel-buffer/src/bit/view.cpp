/*
 * Checks a bit range against its bytes once, then drops the whole bytes before it, so that a
 * lookup only adds the remaining offset of 0 to 7 bits.
 */
#include <fmt/format.h>
#include <tarnel/error/error.hpp>

#include "bit/bits.hpp"
#include "tarnel/buffer/bit_view.hpp"

namespace tarnel {

BitBufferView::BitBufferView(std::span<const uint8_t> bytes, uint64_t offset, uint64_t len) {
  if (!bit_detail::range_fits(bytes.size(), offset, len)) [[unlikely]]
    tarnel_stop(fmt::format("provided slice (len={}) not large enough to back BitBufferView with offset {} len {}",
                            bytes.size(), offset, len));
  // Offset 19 drops 2 bytes and keeps 3; index 6 then reads bit 9, which is bit 1 of byte 1,
  // counted from the lowest.
  bytes_ = bytes.subspan(offset / 8);
  offset_ = offset % 8;
  len_ = len;
}

bool BitBufferView::value(uint64_t index) const {
  TN_ASSERT(index < len_, "index < self.len");
  const uint64_t bit = offset_ + index;
  return (bytes_[bit / 8] >> (bit % 8)) & 1;
}

}  // namespace tarnel
