/*
 * Validates decimal types, finds a common type for two of them and maps a precision to the
 * narrowest integer storage. Checks sit in try_new, and both the throwaway-free constructor and
 * least_supertype go through it, so they share one set of limits. The storage helpers work on the
 * precision alone.
 */
#include "tarnel/array/dtype/decimal.hpp"

#include <algorithm>

#include "tarnel/utils/debug.hpp"

namespace tarnel {

TarnelResult<DecimalDType> DecimalDType::try_new(uint8_t precision, int8_t scale) {
  if (precision == 0) {
    return TarnelError::other(
        fmt::format("decimal precision must be between 1 and {} (inclusive)", kDecimalMaxPrecision));
  }
  if (precision > kDecimalMaxPrecision) {
    return TarnelError::other(
        fmt::format("decimal precision {} exceeds MAX_PRECISION {}", precision, kDecimalMaxPrecision));
  }
  if (scale > kDecimalMaxScale) {
    return TarnelError::other(fmt::format("decimal scale {} exceeds MAX_SCALE {}", scale, kDecimalMaxScale));
  }
  // Only a positive scale is held against the precision: (5, -2) passes, while (3, 5) is rejected.
  if (scale > 0 && scale > precision) {
    return TarnelError::other(fmt::format("decimal scale {} is greater than precision {}", scale, precision));
  }
  return DecimalDType(Unchecked{}, precision, scale);
}

DecimalDType::DecimalDType(uint8_t precision, int8_t scale)
    : DecimalDType(tarnel_expect(try_new(precision, scale), "Failed to create DecimalDType")) {}

// Keeps the larger number of integer digits and the larger scale, so neither side loses digits.
// For (10, 2) and (8, 4) the integer digits are 8 and 4 and the scale is 4, giving (12, 4).
std::optional<DecimalDType> DecimalDType::least_supertype(DecimalDType a, DecimalDType b) {
  int16_t a_int = int16_t{a.precision_} - a.scale_;
  int16_t b_int = int16_t{b.precision_} - b.scale_;
  int16_t scale = std::max<int16_t>(a.scale_, b.scale_);
  int32_t precision = int32_t{std::max(a_int, b_int)} + scale;
  // Checked before the narrowing cast, where 260 would wrap to 4 and look valid. try_new then
  // applies the real limits, so (76, 0) with (76, 76) needs 152 digits and yields nothing.
  if (precision < 0 || precision > 255) return std::nullopt;
  auto result = try_new(static_cast<uint8_t>(precision), static_cast<int8_t>(scale));
  if (!result.ok()) return std::nullopt;
  return *result;
}

std::string DecimalDType::to_string() const { return fmt::format("decimal({},{})", precision_, scale_); }

void DecimalDType::fmt_debug(DebugWriter& w) const {
  w.record("DecimalDType").field("precision", precision_).field("scale", scale_).finish();
}

namespace {
[[noreturn]] void precision_too_large(uint8_t precision) {
  tarnel_panic(TarnelError::other(fmt::format(
      "internal error: entered unreachable code: precision larger than 76 is invalid found precision {}",
      precision)));
}
}  // namespace

DecimalType decimal_type_for_precision(uint8_t precision) {
  if (precision > kDecimalMaxPrecision) precision_too_large(precision);
  // Each limit is the number of decimal digits that fit in full: 99 fits I8 but 999 does not, so
  // precision 3 moves on to I16.
  if (precision < 3) return DecimalType::I8;
  if (precision < 5) return DecimalType::I16;
  if (precision < 10) return DecimalType::I32;
  if (precision < 19) return DecimalType::I64;
  if (precision < 39) return DecimalType::I128;
  return DecimalType::I256;
}

bool decimal_type_holds_precision(DecimalType type, uint8_t precision) {
  // Relies on the enumerators being declared from narrowest to widest. I64 holds precision 9,
  // whose narrowest type is I32. A precision above the maximum panics.
  return static_cast<uint8_t>(type) >= static_cast<uint8_t>(decimal_type_for_precision(precision));
}

std::string_view decimal_type_name(DecimalType type) {
  // Indexed by the enumerator's value, so the order must match DecimalType.
  static constexpr std::string_view kNames[] = {"I8", "I16", "I32", "I64", "I128", "I256"};
  return kNames[static_cast<uint8_t>(type)];
}

void fmt_debug(DebugWriter& w, DecimalType type) { w.unit(decimal_type_name(type)); }

}  // namespace tarnel
