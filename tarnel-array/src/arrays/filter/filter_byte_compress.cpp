// The byte-compress filter: eight rows per mask byte, with no branch per bit.

#include <algorithm>
#include <array>

#include "tarnel/array/arrays/filter/filter_fixed_width.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel::fixed_width {

namespace {

constexpr std::array<std::array<uint8_t, 9>, 256> make_byte_selection_table() {
  std::array<std::array<uint8_t, 9>, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    uint8_t count = 0;
    for (uint8_t p = 0; p < 8; ++p)
      if ((b >> p) & 1) table[b][count++] = p;
    table[b][8] = count;
  }
  return table;
}

constexpr std::array<std::array<uint8_t, 9>, 256> SELECTION = make_byte_selection_table();

// The output has room for this many elements past the last value, so that
// a byte's copies never depend on its count.
constexpr size_t SLACK = 7;

// Appends the values at the set bits of `byte` (positions 0..7 of `src`).
// All eight table entries are copied (the ones past the count repeat
// position 0 and are overwritten by the next byte or left in the slack), so
// the copy has no loop whose length varies from byte to byte.
template <class E>
[[gnu::always_inline]] inline void copy_selected(uint8_t byte, const E* src, E* out, size_t& k) {
  const std::array<uint8_t, 9>& row = SELECTION[byte];
  E* dst = out + k;
  for (size_t p = 0; p < 8; ++p) dst[p] = src[row[p]];
  k += row[8];
}

// Appends the selected values of n rows whose mask starts at bit 0 of `mask_bytes`.
template <class E>
void compress_by_mask_bytes(const E* values, size_t n, const uint8_t* mask_bytes, E* out, size_t& k) {
  const size_t whole = n / 8;
  for (size_t j = 0; j < whole; ++j) {
    const uint8_t byte = mask_bytes[j];
    if (byte == 0) continue;
    copy_selected(byte, values + 8 * j, out, k);
  }
  if (const size_t rest = n % 8; rest != 0) {
    const auto byte = static_cast<uint8_t>(mask_bytes[whole] & ((1u << rest) - 1));
    if (byte != 0) copy_selected(byte, values + 8 * whole, out, k);
  }
}

}  // namespace

const std::array<std::array<uint8_t, 9>, 256>& byte_selection_table() { return SELECTION; }

template <class E>
Buffer<E> byte_compress_filter(std::span<const E> values, const MaskValues& mask) {
  const BitBuffer& bits = mask.bit_buffer();
  // The output is sized by the mask's count, so the mask must cover exactly these values.
  assert_eq(bits.len(), values.size(), "Selection mask length must equal the buffer length");
  const uint64_t true_count = mask.true_count();
  if (true_count == 0) return Buffer<E>::empty_aligned(Alignment::of<E>());

  BufferMut<E> out = BufferMut<E>::with_capacity_aligned(true_count + SLACK, Alignment::of<E>());
  E* dst = out.spare_capacity().data();
  size_t k = 0;
  const uint8_t* mask_bytes = bits.buffer().data();
  const size_t n = values.size();
  const uint64_t offset = bits.offset();
  if (offset == 0) {
    compress_by_mask_bytes(values.data(), n, mask_bytes, dst, k);
  } else {
    // The rest of byte 0, then whole bytes from byte 1.
    const size_t head = std::min<size_t>(n, 8 - offset);
    const auto byte = static_cast<uint8_t>((mask_bytes[0] >> offset) & ((1u << head) - 1));
    if (byte != 0) copy_selected(byte, values.data(), dst, k);
    if (n > head) compress_by_mask_bytes(values.data() + head, n - head, mask_bytes + 1, dst, k);
  }
  out.set_len(true_count);
  return std::move(out).freeze();
}

template Buffer<uint8_t> byte_compress_filter<uint8_t>(std::span<const uint8_t>, const MaskValues&);
template Buffer<uint16_t> byte_compress_filter<uint16_t>(std::span<const uint16_t>, const MaskValues&);
template Buffer<uint32_t> byte_compress_filter<uint32_t>(std::span<const uint32_t>, const MaskValues&);

}  // namespace tarnel::fixed_width
