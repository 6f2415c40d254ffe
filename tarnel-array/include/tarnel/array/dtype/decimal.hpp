#pragma once
// Decimal logical types: precision and scale, and the integer width that a
// precision needs for storage.

#include <cstdint>
#include <optional>
#include <string>

#include "tarnel/error/error.hpp"

namespace tarnel {

class DebugWriter;
class DType;

inline constexpr uint8_t kDecimalMaxPrecision = 76;
inline constexpr int8_t kDecimalMaxScale = 76;

class DecimalDType {
 public:
  // Checks precision 1..76, scale at most 76 and, when positive, at most the precision.
  static TarnelResult<DecimalDType> try_new(uint8_t precision, int8_t scale);
  // For arguments known to be valid; anything else stops the program.
  DecimalDType(uint8_t precision, int8_t scale);
  // The decimal type of a Decimal `DType`; "Cannot convert DType {} into
  // DecimalType" for any other kind.
  static TarnelResult<DecimalDType> try_from_dtype(const DType& dtype);

  uint8_t precision() const { return precision_; }
  int8_t scale() const { return scale_; }

  // The decimal type that holds the values of both, if one exists.
  static std::optional<DecimalDType> least_supertype(DecimalDType a, DecimalDType b);

  // "decimal(10,2)"
  std::string to_string() const;
  void fmt_debug(DebugWriter& w) const;

  friend bool operator==(DecimalDType a, DecimalDType b) = default;

 private:
  struct Unchecked {};
  DecimalDType(Unchecked, uint8_t precision, int8_t scale) : precision_(precision), scale_(scale) {}
  uint8_t precision_;
  int8_t scale_;
};

// Storage width of decimal values; kernels exist once per width.
enum class DecimalType : uint8_t { I8 = 0, I16 = 1, I32 = 2, I64 = 3, I128 = 4, I256 = 5 };

// The smallest width whose range holds every value of `precision` digits (0 gives I8).
DecimalType decimal_type_for_precision(uint8_t precision);
// Whether `type` is at least as wide as the width `precision` needs.
bool decimal_type_holds_precision(DecimalType type, uint8_t precision);
constexpr uint32_t decimal_type_byte_width(DecimalType type) { return 1u << static_cast<uint8_t>(type); }
std::string_view decimal_type_name(DecimalType type);
void fmt_debug(DebugWriter& w, DecimalType type);

}  // namespace tarnel
