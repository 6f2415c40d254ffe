#pragma once
// The 1024-value block layout every FastLanes encoding shares, as constants
// and index maps; the kernels that move values in and out of it are in
// fl_kernels.hpp.
//
// Packed layout of a block of unsigned T (B = bits of T, LANES = 1024 / B):
// the value at lane l, row r is block position
//     FL_ORDER[r / 8] * 16 + (r % 8) * 128 + l.
// A block packed at width W takes W * LANES words of T; lane l owns the words
// l, l + LANES, l + 2 LANES, ...; its B values follow in row order, W bits
// each, least significant bit first, a value crossing a word boundary
// continuing in the lane's next word.
//
// Transposed order (delta blocks): the element at transposed index t belongs
// at block position fl_transpose(t).

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tarnel::fastlanes {

inline constexpr size_t FL_CHUNK_SIZE = 1024;
inline constexpr uint8_t FL_ORDER[8] = {0, 4, 2, 6, 1, 5, 3, 7};

template <class T>
inline constexpr unsigned fl_bits = static_cast<unsigned>(sizeof(T) * 8);

template <class T>
inline constexpr size_t fl_lanes = FL_CHUNK_SIZE / fl_bits<T>;

// Words of T in one block packed at `width` bits.
template <class T>
constexpr size_t fl_packed_words(unsigned width) {
  return static_cast<size_t>(width) * fl_lanes<T>;
}

// Block position of the packed value at (row, lane).
template <class T>
constexpr size_t fl_packed_position(unsigned row, size_t lane) {
  return static_cast<size_t>(FL_ORDER[row / 8]) * 16 + static_cast<size_t>(row % 8) * 128 + lane;
}

struct FlSlot {
  unsigned row;
  size_t lane;
};

// The (row, lane) of block position `position`: the inverse of fl_packed_position.
template <class T>
constexpr FlSlot fl_packed_slot(size_t position) {
  const size_t rest = position % 128;
  const size_t lane = rest % fl_lanes<T>;
  const size_t order = (rest - lane) / 16;  // FL_ORDER[row / 8]
  // FL_ORDER reverses three bits, so it is its own inverse.
  const unsigned group = FL_ORDER[order];
  return {group * 8 + static_cast<unsigned>(position / 128), lane};
}

constexpr size_t fl_transpose(size_t x) {
  return 64 * (x % 16) + 8 * static_cast<size_t>(FL_ORDER[(x / 16) % 8]) + x / 128;
}

// The packed value at block position `position` of a block packed at `width`
// bits, read alone: the words it touches and nothing else. Works for every
// width from 0 to B.
template <class T>
T fl_unpack_single(unsigned width, const T* block, size_t position) {
  static_assert(std::is_unsigned_v<T>);
  constexpr unsigned B = fl_bits<T>;
  if (width == 0) return T{0};
  const FlSlot slot = fl_packed_slot<T>(position);
  const unsigned bit = slot.row * width;
  const unsigned word = bit / B;
  const unsigned shift = bit % B;
  const T* lane = block + slot.lane;
  T value = static_cast<T>(lane[word * fl_lanes<T>] >> shift);
  if (shift + width > B) value = static_cast<T>(value | static_cast<T>(lane[(word + 1) * fl_lanes<T>] << (B - shift)));
  if (width < B) value = static_cast<T>(value & static_cast<T>((T{1} << width) - 1));
  return value;
}

}  // namespace tarnel::fastlanes
