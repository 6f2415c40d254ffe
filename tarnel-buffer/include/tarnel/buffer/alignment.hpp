#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <compare>

#include <fmt/format.h>

#include <tarnel/error/error.hpp>
#include <tarnel/utils/debug.hpp>

namespace tarnel {

namespace detail {
[[noreturn]] void stop_alignment_not_power_of_two(uint64_t bytes);
}  // namespace detail

// The alignment in bytes that travels with every buffer; always a power of two.
// A larger alignment "aligns to" a smaller one (it is a multiple of it).
class Alignment {
 public:
  // The largest alignment taken from outside the program (files, Arrow): no
  // writer needs more than a page, and more would only let a hostile input
  // over-allocate on every buffer.
  static constexpr uint8_t MAX_INPUT_EXPONENT = 16;

  constexpr Alignment() noexcept = default;

  // Stops unless `bytes` is a power of two: a wrong alignment in the code is a programming error.
  constexpr explicit Alignment(uint64_t bytes) : bytes_(bytes) {
    if (!std::has_single_bit(bytes)) detail::stop_alignment_not_power_of_two(bytes);
  }

  // For values from outside the program: not a power of two, or above
  // 2^MAX_INPUT_EXPONENT, is an error.
  static TarnelResult<Alignment> try_new(uint64_t bytes);
  // Rebuilds a stored `alignment_exponent`; above MAX_INPUT_EXPONENT is an error.
  static TarnelResult<Alignment> from_exponent(uint8_t exponent);

  static constexpr Alignment none() noexcept { return Alignment(); }
  template <class T>
  static constexpr Alignment of() noexcept {
    return Alignment(alignof(T));
  }

  constexpr uint64_t bytes() const noexcept { return bytes_; }
  constexpr uint8_t exponent() const noexcept { return static_cast<uint8_t>(std::countr_zero(bytes_)); }

  // True when this alignment is a multiple of `other`.
  constexpr bool aligns_to(Alignment other) const noexcept { return bytes_ >= other.bytes_; }
  constexpr bool is_aligned(uintptr_t address) const noexcept { return (address & (bytes_ - 1)) == 0; }
  bool is_aligned(const void* address) const noexcept { return is_aligned(reinterpret_cast<uintptr_t>(address)); }
  // Distance from `address` up to the next multiple of this alignment (0 when already aligned).
  size_t gap_from(const void* address) const noexcept {
    return static_cast<size_t>(-reinterpret_cast<uintptr_t>(address) & (bytes_ - 1));
  }

  constexpr auto operator<=>(const Alignment&) const noexcept = default;

  // Alignment(8)
  void fmt_debug(DebugWriter& w) const { w.tuple("Alignment").field(bytes_).finish(); }

 private:
  uint64_t bytes_ = 1;
};

}  // namespace tarnel

// Display form: the byte count alone.
template <>
struct fmt::formatter<tarnel::Alignment> : fmt::formatter<uint64_t> {
  auto format(tarnel::Alignment a, fmt::format_context& ctx) const {
    return fmt::formatter<uint64_t>::format(a.bytes(), ctx);
  }
};
