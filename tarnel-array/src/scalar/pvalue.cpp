/*
 * Holds the operations on a primitive value kept as a type tag and one word of raw bits. Three
 * families of conversion differ in strictness: `cast_` functions convert by number and may round,
 * `coerce_` functions read unsigned integers as float bit patterns and refuse signed ones, and
 * `reinterpret` changes just the tag. Comparison reads integers through 64 bits and orders floats
 * by their bit patterns. Equality is built on that comparison, so it follows the same rules.
 */
#include "tarnel/array/scalar/pvalue.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

template <class F>
std::string display_float_impl(F v) {
  // Handled before `to_chars` so that the text is the same everywhere and a NaN shows no sign.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];  // the widest fixed form of a double is about 330 characters
  // Fixed form without a precision writes the shortest digits that read back to the same value,
  // and no exponent: 1.0 gives `1` and 1e21 gives a 1 with 21 zeros.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return {buf, r.ptr};
}

// The IEEE total order through the bit pattern: negative values flip their
// magnitude bits so that a signed compare of the patterns orders them.
template <class S, class F>
S total_key(F v) {
  const auto s = std::bit_cast<S>(v);
  using U = std::make_unsigned_t<S>;
  // The signed shift spreads the sign bit over the word, and the unsigned shift then clears the
  // top bit, so the mask is 0 for positives and 0x7fffffff for negative 32-bit values. -0.0
  // (0x80000000) becomes 0xffffffff, or -1, just below +0.0 at 0.
  return static_cast<S>(s ^ static_cast<S>(static_cast<U>(s >> (sizeof(S) * 8 - 1)) >> 1));
}

}  // namespace

std::string display_float(double v) { return display_float_impl(v); }
std::string display_float(float v) { return display_float_impl(v); }

void PValue::mismatch(PType requested) const {
  tarnel_panic(TarnelError::assertion_failed(
      fmt::format("PValue of type {} read as {}", ptype_name(ptype_), ptype_name(requested))));
}

TarnelError PValue::cast_error(PType target) const {
  return TarnelError::other(fmt::format("Cannot cast {} to {}", to_string(), ptype_name(target)));
}

TarnelError PValue::read_error(PType target) const {
  return TarnelError::other(
      fmt::format("Cannot read primitive value {} as {}", to_debug_string(*this), ptype_name(target)));
}

// A double converts directly, so that it is rounded once. A float takes the last branch, where the
// cast to float changes nothing.
f16 PValue::cast_f16() const noexcept {
  return visit([]<class S>(S v) -> f16 {
    if constexpr (std::is_same_v<S, f16>) {
      return v;
    } else if constexpr (std::is_same_v<S, double>) {
      return f16::from_f64(v);
    } else {
      // Integers go through f32 first; those below 2^24 are exact there.
      return f16::from_f32(static_cast<float>(v));
    }
  });
}

// Rounds without an error: the integer 16777217 becomes 16777216.
float PValue::cast_f32() const noexcept {
  return visit([]<class S>(S v) { return static_cast<float>(v); });
}

double PValue::cast_f64() const noexcept {
  return visit([]<class S>(S v) { return static_cast<double>(v); });
}

// An empty result means the value cannot be read as this type; the reason is dropped.
std::optional<std::int64_t> PValue::as_i64() const {
  auto r = try_into<std::int64_t>();
  if (!r) return std::nullopt;
  return *r;
}

std::optional<std::uint64_t> PValue::as_u64() const {
  auto r = try_into<std::uint64_t>();
  if (!r) return std::nullopt;
  return *r;
}

// Widths must be equal, or this stops. `bits_` is carried over as it is, so callers with unchecked
// types compare the widths first, as `Scalar::reinterpret` does.
PValue PValue::reinterpret(PType target) const {
  if (target == ptype_) return *this;
  const std::size_t target_width = ptype_byte_width(target), own_width = ptype_byte_width(ptype_);
  assert_eq(target_width, own_width, "Cannot reinterpret cast between types of different widths");
  return PValue{target, bits_};
}

bool PValue::is_zero() const noexcept {
  return visit([]<class S>(S v) {
    if constexpr (std::is_same_v<S, f16>) {
      return v.is_zero();
    } else {
      // -0.0 counts as zero here, although `==` between two values tells it from +0.0.
      return v == S{0};
    }
  });
}

// Unsigned input is a bit pattern, not a number: U16 0x3c00 gives 1.0, not 15360.
TarnelResult<f16> PValue::coerce_f16() const {
  switch (ptype_) {
    case PType::U8:
    case PType::U16:
      return f16::from_bits(static_cast<std::uint16_t>(bits_));
    case PType::U32:
    case PType::U64:
      // A wider integer may still carry a half's pattern if its upper bits are clear: 0xffff
      // passes and 0x10000 is refused.
      if (bits_ > 0xffff) {
        return TarnelError::other(
            fmt::format("Cannot coerce {} value to f16: value out of range", ptype_debug_name(ptype_)));
      }
      return f16::from_bits(static_cast<std::uint16_t>(bits_));
    case PType::I8:
    case PType::I16:
    case PType::I32:
    case PType::I64:
      return TarnelError::other(
          fmt::format("Cannot coerce {} to f16: type not supported for coercion", to_debug_string(*this)));
    case PType::F16:
      return get<f16>();
    case PType::F32:
      return f16::from_f32(get<float>());
    case PType::F64:
      // Rounded once, as casts to f16 round: through f32 a value just above
      // a tie between two halves would become the tie and go to the even one.
      return f16::from_f64(get<double>());
  }
  // Reached when the tag is none of the types above; the stop also spares a return value here.
  mismatch(ptype_);
}

TarnelResult<float> PValue::coerce_f32() const {
  switch (ptype_) {
    case PType::U8:
    case PType::U16:
    case PType::U32:
      return std::bit_cast<float>(static_cast<std::uint32_t>(bits_));
    case PType::U64:
      // The pattern must fit in 32 bits; cutting off set upper bits would yield an unrelated
      // float.
      if (bits_ > 0xffff'ffff) return TarnelError::other("Cannot coerce U64 value to f32: value out of range");
      return std::bit_cast<float>(static_cast<std::uint32_t>(bits_));
    case PType::I8:
    case PType::I16:
    case PType::I32:
    case PType::I64:
      return TarnelError::other(fmt::format("Unsupported PValue {} type for f32", to_debug_string(*this)));
    case PType::F16:
    case PType::F32:
    case PType::F64:
      // Float sources convert by number, so a double may lose digits here without an error.
      return cast_f32();
  }
  mismatch(ptype_);
}

TarnelResult<double> PValue::coerce_f64() const {
  switch (ptype_) {
    case PType::U8:
    case PType::U16:
    case PType::U32:
    case PType::U64:
      // No range check is needed, since any 64-bit word is a double's pattern: U64
      // 0x3ff0000000000000 gives 1.0.
      return std::bit_cast<double>(bits_);
    case PType::I8:
    case PType::I16:
    case PType::I32:
    case PType::I64:
      return TarnelError::other(fmt::format("Unsupported PValue {} type for f64", to_debug_string(*this)));
    case PType::F16:
    case PType::F32:
    case PType::F64:
      return cast_f64();
  }
  mismatch(ptype_);
}

std::string PValue::to_string() const {
  std::string number = visit([]<class S>(S v) -> std::string {
    if constexpr (std::is_same_v<S, f16>) {
      // Goes through f32, which holds each half exactly, so no digits are lost.
      return display_float(v.to_f32());
    } else if constexpr (std::is_floating_point_v<S>) {
      return display_float(v);
    } else {
      return fmt::format("{}", v);
    }
  });
  // The type name follows the number directly, with no space, so equal numbers of different types
  // print differently.
  number += ptype_name(ptype_);
  return number;
}

void PValue::fmt_debug(DebugWriter& w) const {
  visit([&]<class S>(S v) {
    auto t = w.tuple(ptype_debug_name(ptype_));
    if constexpr (std::is_same_v<S, f16>) {
      t.field(v.to_f32());
    } else {
      t.field(v);
    }
    t.finish();
  });
}

bool operator==(const PValue& a, const PValue& b) { return a.partial_cmp(b) == std::partial_ordering::equivalent; }

std::partial_ordering PValue::partial_cmp(const PValue& other) const {
  // Values that the left side's integer type cannot read are not comparable
  // (values from files must never reach a stop here).
  if (ptype_is_unsigned_int(ptype_)) {
    // Widths do not matter for integers: U8 5 and U64 5 are equal. The right side is read as 64
    // bits unsigned, so U8 5 against I32 -1 is unordered.
    auto right = other.try_into<std::uint64_t>();
    if (!right.ok()) return std::partial_ordering::unordered;
    // `as_u64` cannot be empty here, as the left side is known to be unsigned; the signed branch
    // relies on the same reasoning.
    return *as_u64() <=> *right;
  }
  if (ptype_is_signed_int(ptype_)) {
    auto right = other.try_into<std::int64_t>();
    if (!right.ok()) return std::partial_ordering::unordered;
    return *as_i64() <=> *right;
  }
  // Floats are not widened to meet each other: F32 1.0 and F64 1.0 are unordered, hence unequal.
  if (ptype_ != other.ptype_) return std::partial_ordering::unordered;
  switch (ptype_) {
    case PType::F16:
      return get<f16>().total_cmp(other.get<f16>());
    case PType::F32:
      return total_key<std::int32_t>(get<float>()) <=> total_key<std::int32_t>(other.get<float>());
    default:
      return total_key<std::int64_t>(get<double>()) <=> total_key<std::int64_t>(other.get<double>());
  }
}

}  // namespace tarnel
