#pragma once
// Take through a filter, over fixed-width values: indices are ranks among the
// set positions of the filter's mask, and the value wanted is the child's
// value at the position of that rank. Nothing filtered is built.
//
// A call finds positions one way for all its indices: one run of set
// positions (rank k at first + k), the mask's list of set positions (more
// indices than L / 80, clamped to 1..256, where L is the true count; the
// list is computed once and kept in the mask), or a bit selection per index.
// All ranks are checked against L once, before anything is gathered: the
// first valid index (in index order) whose rank is not below L gives
// `OutOfBounds(rank, 0, L)`; a signed index is sign-extended and read as
// unsigned, so a negative one always fails. Null indices are never read.
//
// Callers guarantee that the values cover the mask (a stop otherwise), that
// a validity has a bit per index, and that a mask that selects nothing meets
// at most one index.

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "tarnel/array/arrays/filter/filter_fixed_width_element.hpp"
#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

template <class I>
concept TakeIndex = std::is_same_v<I, uint8_t> || std::is_same_v<I, uint16_t> || std::is_same_v<I, uint32_t> ||
                    std::is_same_v<I, uint64_t> || std::is_same_v<I, int8_t> || std::is_same_v<I, int16_t> ||
                    std::is_same_v<I, int32_t> || std::is_same_v<I, int64_t>;

// Child positions [first, second).
using PositionRange = std::pair<uint64_t, uint64_t>;

namespace fixed_width {

// Signed and unsigned 64-bit indices widen alike and share their instances.
template <class I>
using index_kind_t = std::conditional_t<std::is_same_v<I, int64_t>, uint64_t, I>;

template <class I>
std::span<const index_kind_t<I>> as_index_kind(std::span<const I> indices) {
  return {reinterpret_cast<const index_kind_t<I>*>(indices.data()), indices.size()};
}

// The rank an index stands for: zero-extended, or sign-extended and read as unsigned.
template <class I>
[[gnu::always_inline]] constexpr uint64_t rank_of(I index) noexcept {
  if constexpr (std::is_signed_v<I>) return static_cast<uint64_t>(static_cast<int64_t>(index));
  else return static_cast<uint64_t>(index);
}

// Indices beyond this many per call read the mask's position list instead
// of selecting bits per index.
uint64_t take_threshold(uint64_t true_count);

template <class E, class I>
TarnelResult<Buffer<E>> take_fixed_width(std::span<const E> values, const Mask& mask, std::span<const I> indices,
                                         const BitBuffer* validity);
template <class I>
TarnelResult<Buffer<uint64_t>> rank_positions(const Mask& mask, std::span<const I> indices, const BitBuffer* validity);
template <class I>
TarnelResult<std::optional<PositionRange>> contiguous_take_range(const Mask& mask, std::span<const I> indices);

#define TN_TAKE_INDEX_KINDS(X, ...) \
  X(__VA_ARGS__, uint8_t) X(__VA_ARGS__, uint16_t) X(__VA_ARGS__, uint32_t) X(__VA_ARGS__, uint64_t) \
  X(__VA_ARGS__, int8_t) X(__VA_ARGS__, int16_t) X(__VA_ARGS__, int32_t)
#define TN_TAKE_EXTERN(E, I)                                                                                  \
  extern template TarnelResult<Buffer<E>> take_fixed_width<E, I>(std::span<const E>, const Mask&,            \
                                                                  std::span<const I>, const BitBuffer*);
#define TN_TAKE_EXTERN_ELEMENT(E) TN_TAKE_INDEX_KINDS(TN_TAKE_EXTERN, E)
TN_FIXED_WIDTH_ELEMENTS(TN_TAKE_EXTERN_ELEMENT)
#undef TN_TAKE_EXTERN_ELEMENT
#undef TN_TAKE_EXTERN
#define TN_RANK_EXTERN(_, I)                                                                                   \
  extern template TarnelResult<Buffer<uint64_t>> rank_positions<I>(const Mask&, std::span<const I>,           \
                                                                   const BitBuffer*);                         \
  extern template TarnelResult<std::optional<PositionRange>> contiguous_take_range<I>(const Mask&,            \
                                                                                      std::span<const I>);
TN_TAKE_INDEX_KINDS(TN_RANK_EXTERN, _)
#undef TN_RANK_EXTERN

}  // namespace fixed_width

// Element i is the value at the position of rank indices[i], all bits clear
// where the index is null (`validity` bit clear; no validity: all valid).
// The buffer has exactly one element per index at the value's alignment.
template <fixed_width::FixedWidthValue T, TakeIndex I>
TarnelResult<Buffer<T>> take_fixed_width(std::span<const T> values, const Mask& mask, std::span<const I> indices,
                                         const BitBuffer* validity = nullptr) {
  TN_ASSIGN_OR_RETURN(Buffer<fixed_width::element_t<T>> taken,
                      fixed_width::take_fixed_width(fixed_width::as_elements(values), mask,
                                                    fixed_width::as_index_kind(indices), validity));
  return fixed_width::from_elements<T>(std::move(taken));
}

// The child position of each index's rank, 0 where the index is null;
// found and checked exactly as `take_fixed_width` finds and checks them.
template <TakeIndex I>
TarnelResult<Buffer<uint64_t>> rank_positions(const Mask& mask, std::span<const I> indices,
                                              const BitBuffer* validity = nullptr) {
  return fixed_width::rank_positions(mask, fixed_width::as_index_kind(indices), validity);
}

// [first, first + n) when the mask's set positions form one run starting at
// `first` and the indices are exactly 0, 1, ..., n - 1 (then n above L is
// `OutOfBounds(n - 1, 0, L)`); none otherwise. Reads no validity.
template <TakeIndex I>
TarnelResult<std::optional<PositionRange>> contiguous_take_range(const Mask& mask, std::span<const I> indices) {
  return fixed_width::contiguous_take_range(mask, fixed_width::as_index_kind(indices));
}

}  // namespace tarnel
