/*
 * Implements the arithmetic and conversions of unscaled decimal values. Each value is held as an
 * i256 together with a storage width, and narrowing checks that the number fits and then changes
 * only the width. The scale is not part of the value, so conversions take it as an argument. A
 * cast to another decimal rescales first, then checks the precision, then picks the width; a cast
 * to a primitive goes through a double. Input that does not fit gives an error or an empty
 * optional, while misuse by the caller panics.
 */
#include "tarnel/array/scalar/decimal_value.hpp"

#include <array>
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

constexpr std::uint32_t kMaxPow10 = 76;  // 10^77 exceeds i256

// Entry n is 10^n, computed at compile time. Users must check n against kMaxPow10 before indexing.
constexpr std::array<i256, kMaxPow10 + 1> kPow10 = [] {
  std::array<i256, kMaxPow10 + 1> t{};
  t[0] = i256::one();
  for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * i256{10};
  return t;
}();

// The double nearest to 10^n for every |scale| an i8 can hold; parsed once,
// since std::pow is not guaranteed to round correctly.
double pow10_f64(unsigned n) {
  // Scales run from -128 to 127, so the largest magnitude is 128 and the table needs 129 entries.
  static const std::array<double, 129> table = [] {
    std::array<double, 129> t{};
    for (unsigned i = 0; i < t.size(); ++i) {
      const std::string text = fmt::format("1e{}", i);
      std::from_chars(text.data(), text.data() + text.size(), t[i]);
    }
    return t;
  }();
  return table[n];
}

// The display name of a storage width: "i8" ... "i256".
std::string decimal_type_display(DecimalType d) { return fmt::format("i{}", 8u << static_cast<unsigned>(d)); }

}  // namespace

namespace decimal_detail {
void dispatch_invalid(DecimalType d) {
  tarnel_panic(TarnelError::assertion_failed(fmt::format("invalid DecimalType code {}", static_cast<unsigned>(d))));
}
}  // namespace decimal_detail

TarnelResult<i256> pow10_i256(std::uint32_t n) {
  if (n > kMaxPow10) {
    return TarnelError::other(fmt::format("decimal scale factor 10^{} cannot be represented in i256", n));
  }
  return kPow10[n];
}

TarnelResult<i256> rescale_i256(const i256& value, std::int8_t from, std::int8_t to) {
  // Zero is the same at every scale. Returning early lets it pass even where the power of ten
  // would be too large for the table.
  if (from == to || value.is_zero()) return value;
  // Computed as int, because two i8 scales can differ by up to 255.
  const int diff = static_cast<int>(to) - static_cast<int>(from);
  if (diff > 0) {
    TN_ASSIGN_OR_RETURN(const i256 factor, pow10_i256(static_cast<std::uint32_t>(diff)));
    const std::optional<i256> scaled = value.checked_mul(factor);
    if (!scaled) return TarnelError::other(fmt::format("Rescaling decimal from scale {} to {} overflows", from, to));
    return *scaled;
  }
  TN_ASSIGN_OR_RETURN(const i256 factor, pow10_i256(static_cast<std::uint32_t>(-diff)));
  // The factor is positive and at least 10, so the division cannot overflow;
  // a product check is cheaper than a second division for the remainder.
  const i256 quotient = value / factor;
  // From scale 3 to 2 the factor is 10: 1250 becomes 125, while 1255 also divides to 125 but
  // multiplies back to 1250 and is refused. Nothing is ever rounded.
  if (quotient * factor != value) {
    return TarnelError::other(fmt::format("Rescaling decimal value {} from scale {} to {} would lose precision",
                                          value.to_string(), from, to));
  }
  return quotient;
}

DecimalValue DecimalValue::zero(DecimalType width) noexcept { return DecimalValue{width, i256{}}; }

void DecimalValue::mismatch(DecimalType requested) const {
  tarnel_panic(TarnelError::assertion_failed(fmt::format(
      "DecimalValue of width {} read as {}", decimal_type_name(type_), decimal_type_name(requested))));
}

std::optional<DecimalValue> DecimalValue::to_width(DecimalType width) const noexcept {
  const bool fits = match_each_decimal_type(width, [&]<class T>() { return to_native<T>().has_value(); });
  if (!fits) return std::nullopt;
  return DecimalValue{width, value_};
}

// The result has the wider of the two widths and is not widened further: 100 + 100 in i8 gives
// 200, which does not fit, so the sum is empty.
std::optional<DecimalValue> DecimalValue::checked_add(const DecimalValue& other) const noexcept {
  const DecimalType width = std::max(type_, other.type_);
  if (width == DecimalType::I256) {
    // At full width there is no larger type to hold the exact sum, so the overflow has to be
    // caught by the addition itself.
    const auto sum = value_.checked_add(other.value_);
    if (!sum) return std::nullopt;
    return DecimalValue{width, *sum};
  }
  // Below 256 bits the exact sum is computed first and then fitted.
  return DecimalValue{width, value_ + other.value_}.to_width(width);
}

std::optional<DecimalValue> DecimalValue::checked_mul(const DecimalValue& other) const noexcept {
  const DecimalType width = std::max(type_, other.type_);
  if (width == DecimalType::I256) {
    const auto product = value_.checked_mul(other.value_);
    if (!product) return std::nullopt;
    return DecimalValue{width, *product};
  }
  // Two values of at most 128 bits multiply exactly within 256 bits.
  return DecimalValue{width, value_ * other.value_}.to_width(width);
}

// The bound is exclusive on both sides: precision 3 gives 1000 and admits -999 to 999. A precision
// above 76 has no table entry and counts as a caller's error.
bool DecimalValue::fits_in_precision(std::uint8_t precision) const {
  const i256 bound = tarnel_expect(
      precision <= kMaxPow10 ? std::optional<i256>{kPow10[precision]} : std::nullopt, "precision must exist in i256");
  return -bound < value_ && value_ < bound;
}

TarnelResult<DecimalValue> DecimalValue::from_i256(const i256& value, DecimalDType type) {
  const std::uint8_t precision = type.precision();
  const DecimalValue wide{DecimalType::I256, value};
  // Precision is the stricter limit and is tested first: 200 would fit the bits of an i16 but not
  // a precision of 2.
  if (!wide.fits_in_precision(precision)) {
    return TarnelError::other(
        fmt::format("decimal value {} does not fit in precision of {}", wide.to_string(), precision));
  }
  const DecimalType width = decimal_type_for_precision(precision);
  const std::optional<DecimalValue> narrowed = wide.to_width(width);
  if (!narrowed) {
    return TarnelError::other(fmt::format("decimal value {} cannot be represented as {}", wide.to_string(),
                                          decimal_type_display(width)));
  }
  return *narrowed;
}

TarnelResult<PValue> DecimalValue::to_primitive(std::int8_t scale, PType target) const {
  // The limit applies to the unscaled number, so one beyond 128 bits is refused even if its scale
  // would make the result small.
  const std::optional<__int128> unscaled = value_.to_i128();
  if (!unscaled) return TarnelError::other("Decimal value too large to cast to primitive");
  // From here on the value is a double, so unscaled numbers beyond 2^53 may be rounded. 12345 at
  // scale 2 becomes 123.45, which an integer target cuts to 123.
  double t = static_cast<double>(*unscaled);
  if (scale >= 0) {
    t /= pow10_f64(static_cast<unsigned>(scale));
  } else {
    t *= pow10_f64(static_cast<unsigned>(-static_cast<int>(scale)));
  }
  return match_each_ptype(target, [&]<class T>() -> TarnelResult<PValue> {
    if constexpr (std::is_same_v<T, f16>) {
      return PValue{f16::from_f64(t)};
    } else if constexpr (std::is_floating_point_v<T>) {
      return PValue{static_cast<T>(t)};
    } else {
      // The bounds as doubles: the maxima of u64 and i64 round up to 2^64
      // and 2^63, which is why t is clamped before it is converted.
      constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
      constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
      // The test is on the value before truncation, so for u8 both 255.5 and -0.5 are refused,
      // although cutting the fraction would bring them into range.
      if (t < lo || t > hi) {
        return TarnelError::other(
            fmt::format("Decimal value {} out of range for {}", display_float(t), ptype_name(target)));
      }
      // Only t equal to hi gets here. For i64 that is 2^63, one above the maximum, and converting
      // it directly would be undefined behaviour.
      if (t >= hi) return PValue{std::numeric_limits<T>::max()};
      if (t <= lo) return PValue{std::numeric_limits<T>::min()};
      return PValue{static_cast<T>(t)};
    }
  });
}

TarnelResult<DecimalValue> DecimalValue::to_decimal(std::int8_t scale, DecimalDType target) const {
  // Rescaling must come before the precision check, since it changes the digit count: 999 at scale
  // 0 becomes 99900 at scale 2 and no longer fits a precision of 4.
  TN_ASSIGN_OR_RETURN(const i256 rescaled, rescale_i256(value_, scale, target.scale()));
  return from_i256(rescaled, target);
}

std::string DecimalValue::to_string() const {
  return fmt::format("decimal{}({})", 8u << static_cast<unsigned>(type_), value_.to_string());
}

void DecimalValue::fmt_debug(DebugWriter& w) const {
  visit([&]<class T>(const T& v) { w.tuple(decimal_type_name(type_)).field(v).finish(); });
}

}  // namespace tarnel
