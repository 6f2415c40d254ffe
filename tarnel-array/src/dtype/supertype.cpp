// Least common supertypes and fixed element sizes of logical types.
#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/dtype/extension.hpp"

namespace tarnel {

// After the equality check the pair is two integers, two floats or one of each, and each case is
// settled by byte width alone. The result is nullopt when no listed type is wide enough.
std::optional<PType> ptype_least_supertype(PType a, PType b) {
  if (a == b) return a;
  const size_t wa = ptype_byte_width(a), wb = ptype_byte_width(b);
  if (ptype_is_int(a) && ptype_is_int(b)) {
    if (ptype_is_signed_int(a) == ptype_is_signed_int(b)) return wa >= wb ? a : b;
    // Mixed signedness: a signed type twice as wide as the wider operand.
    switch (std::max(wa, wb)) {
      case 1: return PType::I16;
      case 2: return PType::I32;
      case 4: return PType::I64;
      default: return std::nullopt;
    }
  }
  if (ptype_is_float(a) && ptype_is_float(b)) return wa >= wb ? a : b;
  // One float and one integer remain, and the integer's width picks a float whose significand
  // holds it exactly. f16 keeps 11 bits, enough for 8-bit integers but not for 16-bit ones, so i16
  // with f16 gives f32, and u32 with f32 gives f64. An 8-byte integer exceeds the 53 bits of f64,
  // hence nullopt.
  const PType flt = ptype_is_float(a) ? a : b;
  const size_t int_width = ptype_is_float(a) ? wb : wa;
  switch (int_width) {
    case 1: return flt;
    case 2: return flt == PType::F16 ? PType::F32 : flt;
    case 4: return PType::F64;
    default: return std::nullopt;
  }
}

// Bytes per value, or nullopt when the kind has no fixed size or the total leaves 64 bits. Nested
// types recurse and nothing is added for padding or nullability: a struct of an i32 and a fixed
// list of three i16 gives 4 + 3 * 2 = 10.
std::optional<uint64_t> DType::element_size() const {
  switch (kind_) {
    case DTypeKind::Null: return 0;
    case DTypeKind::Bool: return 1;
    case DTypeKind::Primitive: return ptype_byte_width(ptype_);
    case DTypeKind::Decimal: return decimal_type_byte_width(decimal_type_for_precision(precision_));
    case DTypeKind::FixedSizeList: {
      auto element = element_type().element_size();
      if (!element) return std::nullopt;
      uint64_t total;
      if (__builtin_mul_overflow(*element, uint64_t{size_}, &total)) return std::nullopt;
      return total;
    }
    case DTypeKind::Struct: {
      uint64_t total = 0;
      for (const FieldDType& field : as_struct_fields().dtypes()) {
        auto size = tarnel_expect(field.value(), "Failed to parse FieldDType into DType").element_size();
        if (!size || __builtin_add_overflow(total, *size, &total)) return std::nullopt;
      }
      return total;
    }
    case DTypeKind::Extension: return as_extension()->storage_dtype().element_size();
    default: return std::nullopt;
  }
}

namespace {
// An integer as the decimal of scale 0 that holds all its values.
DecimalDType integer_as_decimal(PType p) {
  // Indexed by byte width, so the slots of widths that no integer type has stay 0. Width 2 gives 5
  // digits, since 65535 has five.
  static constexpr uint8_t kPrecisionByWidth[] = {0, 3, 5, 0, 10, 0, 0, 0, 19};
  return DecimalDType(kPrecisionByWidth[ptype_byte_width(p)], 0);
}
}  // namespace

std::optional<DType> DType::least_supertype(const DType& other) const {
  const DType& a = *this;
  const DType& b = other;
  // Stamped on the result of each branch below except the two for Null, which force a nullable
  // result instead.
  const Nullability n = a.nullability() | b.nullability();
  // Both list kinds come before the equality shortcut, so the recursion also merges the
  // nullability of the elements.
  if (a.is_fixed_size_list() && b.is_fixed_size_list()) {
    if (a.list_size() != b.list_size()) return std::nullopt;
    auto element = a.element_type().least_supertype(b.element_type());
    if (!element) return std::nullopt;
    return fixed_size_list(std::move(*element), a.list_size(), n);
  }
  if (a.is_list() && b.is_list()) {
    auto element = a.element_type().least_supertype(b.element_type());
    if (!element) return std::nullopt;
    return list(std::move(*element), n);
  }
  if (a.eq_ignore_nullability(b)) return a.with_nullability(n);
  // Null with Null was settled by the equality check, so the other side has a type of its own here
  // and needs only to admit nulls.
  if (a.is_null()) return b.as_nullable();
  if (b.is_null()) return a.as_nullable();
  if (a.is_boolean() && (b.is_primitive() || b.is_decimal())) return b.with_nullability(n);
  if (b.is_boolean() && (a.is_primitive() || a.is_decimal())) return a.with_nullability(n);
  if (a.is_primitive() && b.is_primitive()) {
    auto p = ptype_least_supertype(a.as_ptype(), b.as_ptype());
    if (!p) return std::nullopt;
    return primitive(*p, n);
  }
  // A float yields nullopt here, so a decimal and a float have no common supertype.
  auto as_decimal_operand = [](const DType& d) -> std::optional<DecimalDType> {
    if (d.is_decimal()) return d.as_decimal();
    if (d.is_int()) return integer_as_decimal(d.as_ptype());
    return std::nullopt;
  };
  auto da = as_decimal_operand(a), db = as_decimal_operand(b);
  if (da && db && (a.is_decimal() || b.is_decimal())) {
    auto d = DecimalDType::least_supertype(*da, *db);
    if (!d) return std::nullopt;
    return decimal(*d, n);
  }
  // An extension decides by its own rule; when both sides are extensions, the left one is asked.
  if (a.is_extension() || b.is_extension()) {
    auto result = a.is_extension() ? a.as_extension()->least_supertype(b) : b.as_extension()->least_supertype(a);
    if (!result) return std::nullopt;
    return result->with_nullability(n);
  }
  return std::nullopt;
}

}  // namespace tarnel
