#pragma once
// The unscaled integer of a decimal value, in one of the six storage widths.
// The number is that integer times 10^-scale; the scale lives in the type
// (DecimalDType), not here. A value built for a type uses the width that the
// precision selects; arithmetic results may be wider.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "tarnel/array/dtype/decimal.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/array/scalar/pvalue.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/utils/i256.hpp"

namespace tarnel {

class DebugWriter;

// ---- Native integers per storage width ------------------------------------------

namespace decimal_detail {
template <DecimalType D> struct Native;
template <> struct Native<DecimalType::I8> { using type = std::int8_t; };
template <> struct Native<DecimalType::I16> { using type = std::int16_t; };
template <> struct Native<DecimalType::I32> { using type = std::int32_t; };
template <> struct Native<DecimalType::I64> { using type = std::int64_t; };
template <> struct Native<DecimalType::I128> { using type = __int128; };
template <> struct Native<DecimalType::I256> { using type = i256; };

template <class T> struct Of { static constexpr bool valid = false; };
template <> struct Of<std::int8_t> { static constexpr bool valid = true; static constexpr DecimalType value = DecimalType::I8; };
template <> struct Of<std::int16_t> { static constexpr bool valid = true; static constexpr DecimalType value = DecimalType::I16; };
template <> struct Of<std::int32_t> { static constexpr bool valid = true; static constexpr DecimalType value = DecimalType::I32; };
template <> struct Of<std::int64_t> { static constexpr bool valid = true; static constexpr DecimalType value = DecimalType::I64; };
template <> struct Of<__int128> { static constexpr bool valid = true; static constexpr DecimalType value = DecimalType::I128; };
template <> struct Of<i256> { static constexpr bool valid = true; static constexpr DecimalType value = DecimalType::I256; };

[[noreturn]] void dispatch_invalid(DecimalType d);
}  // namespace decimal_detail

template <DecimalType D>
using decimal_native_t = typename decimal_detail::Native<D>::type;

template <class T>
concept DecimalNative = decimal_detail::Of<std::remove_cv_t<T>>::valid;

template <DecimalNative T>
inline constexpr DecimalType decimal_type_of = decimal_detail::Of<std::remove_cv_t<T>>::value;

// Calls f.template operator()<T>() with the native integer of the width, so a
// decimal kernel is written once per storage width.
template <class F>
constexpr decltype(auto) match_each_decimal_type(DecimalType d, F&& f) {
  switch (d) {
    case DecimalType::I8: return f.template operator()<std::int8_t>();
    case DecimalType::I16: return f.template operator()<std::int16_t>();
    case DecimalType::I32: return f.template operator()<std::int32_t>();
    case DecimalType::I64: return f.template operator()<std::int64_t>();
    case DecimalType::I128: return f.template operator()<__int128>();
    case DecimalType::I256: return f.template operator()<i256>();
  }
  decimal_detail::dispatch_invalid(d);
}

// ---- 256-bit helpers of decimal arithmetic -----------------------------------------

// 10^n; n above 76 fails with "decimal scale factor 10^{} cannot be represented in i256".
TarnelResult<i256> pow10_i256(std::uint32_t n);

// The unscaled `value` of scale `from` expressed in scale `to`: multiplying
// fails on overflow, dividing fails when a non-zero digit would be dropped.
// Equal scales and zero never compute a power, whatever the scale difference.
TarnelResult<i256> rescale_i256(const i256& value, std::int8_t from, std::int8_t to);

// ---- DecimalValue --------------------------------------------------------------------

class DecimalValue {
 public:
  // From the native integer of a width: DecimalValue(std::int16_t{5}) is I16 5.
  template <DecimalNative T>
  constexpr DecimalValue(T v) noexcept  // NOLINT(google-explicit-constructor): the variant is the width
      : type_(decimal_type_of<T>), value_(v) {}

  // The zero of a width.
  static DecimalValue zero(DecimalType width) noexcept;

  constexpr DecimalType decimal_type() const noexcept { return type_; }

  // The integer as its own width's native type; another width is a
  // programming error and stops.
  template <DecimalNative T>
  T get() const {
    if (type_ != decimal_type_of<T>) [[unlikely]]
      mismatch(decimal_type_of<T>);
    return narrow_unchecked<T>();
  }

  // Calls f(value) with the integer as its width's native type.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return match_each_decimal_type(type_, [&]<class T>() -> decltype(auto) { return f(narrow_unchecked<T>()); });
  }

  // Sign-extended to 256 bits; always exact.
  constexpr const i256& to_i256() const noexcept { return value_; }

  // The integer as a native type of any width; none when it does not fit.
  template <DecimalNative T>
  std::optional<T> to_native() const noexcept {
    if constexpr (std::is_same_v<T, i256>) {
      return value_;
    } else {
      return value_.to<T>();
    }
  }
  std::optional<std::int8_t> cast_i8() const noexcept { return to_native<std::int8_t>(); }
  std::optional<std::int16_t> cast_i16() const noexcept { return to_native<std::int16_t>(); }
  std::optional<std::int32_t> cast_i32() const noexcept { return to_native<std::int32_t>(); }
  std::optional<std::int64_t> cast_i64() const noexcept { return to_native<std::int64_t>(); }
  std::optional<__int128> cast_i128() const noexcept { return to_native<__int128>(); }

  // The same number held in another width; none when it does not fit there.
  std::optional<DecimalValue> to_width(DecimalType width) const noexcept;

  // Sum and product in the wider of the two widths; none when the result
  // overflows that width (no wider width is tried).
  std::optional<DecimalValue> checked_add(const DecimalValue& other) const noexcept;
  std::optional<DecimalValue> checked_mul(const DecimalValue& other) const noexcept;

  // -10^precision < value < 10^precision. A precision above 76 is a
  // programming error and stops.
  bool fits_in_precision(std::uint8_t precision) const;

  // The value in the storage width of the type's precision; fails with
  // "decimal value {} does not fit in precision of {}".
  static TarnelResult<DecimalValue> from_i256(const i256& value, DecimalDType type);

  // ---- Casts to numbers ------------------------------------------------------------
  // The number at `scale` as a value of the primitive type `target`: integer
  // targets truncate toward zero after a range check, float targets round.
  TarnelResult<PValue> to_primitive(std::int8_t scale, PType target) const;
  // The number at `scale` rescaled to the target type's scale and fitted to
  // its precision and width.
  TarnelResult<DecimalValue> to_decimal(std::int8_t scale, DecimalDType target) const;

  // ---- Text --------------------------------------------------------------------------
  // Display: "decimal8(-5)", "decimal256(12345)".
  std::string to_string() const;
  // Debug: "I8(-5)", "I256(i256(12345))".
  void fmt_debug(DebugWriter& w) const;

  // Values of different widths are equal when their numbers are.
  friend bool operator==(const DecimalValue& a, const DecimalValue& b) noexcept { return a.value_ == b.value_; }
  friend std::strong_ordering operator<=>(const DecimalValue& a, const DecimalValue& b) noexcept {
    return a.value_ <=> b.value_;
  }

 private:
  constexpr DecimalValue(DecimalType type, const i256& value) noexcept : type_(type), value_(value) {}

  template <DecimalNative T>
  T narrow_unchecked() const noexcept {
    if constexpr (std::is_same_v<T, i256>) {
      return value_;
    } else {
      return static_cast<T>(value_.as_i128_wrapping());
    }
  }
  [[noreturn]] void mismatch(DecimalType requested) const;

  // The width tag and the number, always kept sign-extended to 256 bits.
  DecimalType type_;
  i256 value_;
};

}  // namespace tarnel
