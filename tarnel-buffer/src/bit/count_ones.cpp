/*
 * Counts the set bits of a byte run or of a bit range within one. A range is split into a partial
 * head byte, whole bytes and a partial tail; the whole bytes go to the widest routine that the CPU
 * and the run length allow.
 */
#include <algorithm>
#include <bit>

#include "tarnel/buffer/bit_count.hpp"
#include "tarnel/buffer/bit_iter.hpp"

namespace tarnel {

uint64_t count_ones_bytes_portable(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  uint64_t count = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) count += bit_detail::popcount64(bit_detail::load_le64(p + i));
  for (; i < n; ++i) count += bit_detail::popcount64(p[i]);
  return count;
}

uint64_t count_ones_bytes_with(const CpuFeatures& cpu, std::span<const uint8_t> bytes) {
  if (bytes.size() >= 64 && cpu.avx512_popcount()) return count_ones_bytes_avx512(bytes);
  if (bytes.size() >= 32 && cpu.avx2) return count_ones_bytes_avx2(bytes);
  return count_ones_bytes_portable(bytes);
}

uint64_t count_ones_bytes(std::span<const uint8_t> bytes) {
  // The feature query is made only when a vector routine could apply.
  if (bytes.size() < 32) return count_ones_bytes_portable(bytes);
  return count_ones_bytes_with(cpu_features(), bytes);
}

uint64_t count_ones_with(const CpuFeatures& cpu, std::span<const uint8_t> bytes, uint64_t offset, uint64_t len) {
  if (bytes.empty()) return 0;
  bit_detail::check_bit_range(bytes.size(), offset, len, "count_ones");
  const uint64_t shift = offset % 8;
  const uint64_t first = offset / 8;
  const uint64_t end = (offset + len) / 8;

  uint64_t count = 0;
  uint64_t head = 0;
  uint64_t whole_start = first;
  if (shift != 0) {
    // The range may end inside its first byte: offset 5 with len 2 counts 2 bits, not 3.
    head = std::min<uint64_t>(8 - shift, len);
    count += bit_detail::popcount64((bytes[first] >> shift) & bit_detail::low_mask(head));
    whole_start = first + 1;
  }
  // In that case end is 0 and whole_start is 1, so a plain subtraction would wrap.
  const uint64_t whole = end > whole_start ? end - whole_start : 0;
  count += count_ones_bytes_with(cpu, bytes.subspan(whole_start, whole));
  const uint64_t tail = len - head - 8 * whole;
  // Offset 5 with len 30 leaves 30 - 3 - 24 = 3 bits in byte 4. With no tail, bytes[end] may lie
  // past the run and is not read.
  if (tail > 0) count += bit_detail::popcount64(bytes[end] & bit_detail::low_mask(tail));
  return count;
}

uint64_t count_ones(std::span<const uint8_t> bytes, uint64_t offset, uint64_t len) {
  return count_ones_with(cpu_features(), bytes, offset, len);
}

}  // namespace tarnel
