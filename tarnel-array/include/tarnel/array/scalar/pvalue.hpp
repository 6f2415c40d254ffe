#pragma once
// The value of one primitive scalar: a number of exactly one primitive type.
// Conversions between primitive types never wrap or saturate: integers must
// lie in the target's range, floats are truncated toward zero and then range
// checked, NaN and infinities are refused; conversions to floats round to
// nearest, ties to even.

#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/utils/f16.hpp"

namespace tarnel {

class DebugWriter;

// Display form of a float: the shortest digits that read back as the same
// value, never in exponent form ("1", "2.5", "100000000000000000000",
// "NaN", "-inf").
std::string display_float(double v);
std::string display_float(float v);

class PValue {
 public:
  // From any native primitive value: PValue(std::int32_t{5}) is I32 5.
  template <NativePType T>
  constexpr PValue(T v) noexcept  // NOLINT(google-explicit-constructor): the variant is the type
      : ptype_(ptype_of<T>), bits_(to_bits(v)) {}

  constexpr PType ptype() const noexcept { return ptype_; }

  // The value as its own native type; any other type is a programming error.
  template <NativePType T>
  T get() const {
    if (ptype_ != ptype_of<T>) [[unlikely]]
      mismatch(ptype_of<T>);
    return from_bits<T>(bits_);
  }

  // Calls f(value) with the value as its native type.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return match_each_ptype(ptype_, [&]<class T>() -> decltype(auto) { return f(from_bits<T>(bits_)); });
  }

  // ---- Checked conversions -------------------------------------------------
  // Integer targets fail with "Cannot cast {} to {}" when the value does not
  // fit; float targets never fail.
  template <NativePType T>
  TarnelResult<T> cast() const;

  TarnelResult<std::uint8_t> cast_u8() const { return cast<std::uint8_t>(); }
  TarnelResult<std::uint16_t> cast_u16() const { return cast<std::uint16_t>(); }
  TarnelResult<std::uint32_t> cast_u32() const { return cast<std::uint32_t>(); }
  TarnelResult<std::uint64_t> cast_u64() const { return cast<std::uint64_t>(); }
  TarnelResult<std::int8_t> cast_i8() const { return cast<std::int8_t>(); }
  TarnelResult<std::int16_t> cast_i16() const { return cast<std::int16_t>(); }
  TarnelResult<std::int32_t> cast_i32() const { return cast<std::int32_t>(); }
  TarnelResult<std::int64_t> cast_i64() const { return cast<std::int64_t>(); }
  f16 cast_f16() const noexcept;
  float cast_f32() const noexcept;
  double cast_f64() const noexcept;

  // Integer-only reads: a float value fails with "Cannot read primitive value
  // {} as {}" even when it is integral.
  template <NativeInt T>
  TarnelResult<T> try_into() const;

  TarnelResult<std::uint8_t> try_into_u8() const { return try_into<std::uint8_t>(); }
  TarnelResult<std::uint16_t> try_into_u16() const { return try_into<std::uint16_t>(); }
  TarnelResult<std::uint32_t> try_into_u32() const { return try_into<std::uint32_t>(); }
  TarnelResult<std::uint64_t> try_into_u64() const { return try_into<std::uint64_t>(); }
  TarnelResult<std::int8_t> try_into_i8() const { return try_into<std::int8_t>(); }
  TarnelResult<std::int16_t> try_into_i16() const { return try_into<std::int16_t>(); }
  TarnelResult<std::int32_t> try_into_i32() const { return try_into<std::int32_t>(); }
  TarnelResult<std::int64_t> try_into_i64() const { return try_into<std::int64_t>(); }

  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;

  // The same bits as another type of the same width (the value itself for its
  // own type). A different width is a programming error and stops.
  PValue reinterpret(PType target) const;

  // +0.0 and -0.0 are zero, NaN is not.
  bool is_zero() const noexcept;

  // Lenient reads for scalars of a float type: unsigned integers are taken as
  // raw bit patterns of the float, signed integers are refused, floats convert.
  TarnelResult<f16> coerce_f16() const;
  TarnelResult<float> coerce_f32() const;
  TarnelResult<double> coerce_f64() const;

  // ---- Text ------------------------------------------------------------------
  // Display: the number then the type name, "5u8", "1.5f32", "NaNf64".
  std::string to_string() const;
  // Debug: "U8(5)", "F32(1.5)", "F64(1e20)".
  void fmt_debug(DebugWriter& w) const;

  // ---- Comparison --------------------------------------------------------------
  // An integer on the left reads the right side as u64 (unsigned) or i64
  // (signed); a right side that read refuses is not comparable. A float on the
  // left compares only with the same variant, by the IEEE total order (so
  // equality is bit identity).
  friend bool operator==(const PValue& a, const PValue& b);
  std::partial_ordering partial_cmp(const PValue& other) const;
  friend std::partial_ordering operator<=>(const PValue& a, const PValue& b) { return a.partial_cmp(b); }

 private:
  // Values are kept as their bit pattern, zero-extended, so reinterpretation
  // is a change of tag.
  template <NativePType T>
  static constexpr std::uint64_t to_bits(T v) noexcept {
    if constexpr (std::is_same_v<T, f16>) {
      return v.to_bits();
    } else {
      using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                   std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                      std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
      return std::bit_cast<U>(v);
    }
  }
  template <NativePType T>
  static constexpr T from_bits(std::uint64_t bits) noexcept {
    if constexpr (std::is_same_v<T, f16>) {
      return f16::from_bits(static_cast<std::uint16_t>(bits));
    } else {
      using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                   std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                      std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
      return std::bit_cast<T>(static_cast<U>(bits));
    }
  }
  constexpr PValue(PType p, std::uint64_t bits) noexcept : ptype_(p), bits_(bits) {}

  [[noreturn]] void mismatch(PType requested) const;
  TarnelError cast_error(PType target) const;
  TarnelError read_error(PType target) const;

  PType ptype_;
  std::uint64_t bits_;
};

// ---- Template definitions ------------------------------------------------------

template <NativePType T>
TarnelResult<T> PValue::cast() const {
  if constexpr (std::is_same_v<T, f16>) {
    return cast_f16();
  } else if constexpr (std::is_same_v<T, float>) {
    return cast_f32();
  } else if constexpr (std::is_same_v<T, double>) {
    return cast_f64();
  } else {
    const std::optional<T> out = visit([]<class S>(S v) -> std::optional<T> {
      if constexpr (std::is_integral_v<S>) {
        if (!std::in_range<T>(v)) return std::nullopt;
        return static_cast<T>(v);
      } else {
        // f16 never converts to a signed integer, not even 0.
        if constexpr (std::is_same_v<S, f16>) {
          if constexpr (std::is_signed_v<T>) return std::nullopt;
        }
        // Truncate, then check [min, max + 1): both bounds are 0 or powers of
        // two, exact as doubles, and NaN fails the test.
        const double t = std::trunc(static_cast<double>(v));
        constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
        constexpr double hi = 2.0 * static_cast<double>(std::numeric_limits<T>::max() / 2 + 1);
        if (!(t >= lo && t < hi)) return std::nullopt;
        return static_cast<T>(t);
      }
    });
    if (!out) return cast_error(ptype_of<T>);
    return *out;
  }
}

template <NativeInt T>
TarnelResult<T> PValue::try_into() const {
  if (ptype_is_float(ptype_)) return read_error(ptype_of<T>);
  return cast<T>();
}

}  // namespace tarnel
