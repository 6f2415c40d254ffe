#pragma once
// The primitive numeric types, their compile-time traits, and the dispatch
// helpers that let a kernel be written once as a template over the native
// type and instantiated per primitive type.
//
//     match_each_ptype(ptype, [&]<class T>() { sum_values<T>(buf); });
//     match_each_integer_ptype(ptype, [&]<class T>() -> Out { ... });

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <limits>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "tarnel/error/error.hpp"
#include "tarnel/error/bare_formatter.hpp"
#include "tarnel/utils/f16.hpp"

namespace tarnel {

class DebugWriter;

// One byte; the value is the type's code, which the serialized forms use.
enum class PType : std::uint8_t {
  U8 = 0,
  U16 = 1,
  U32 = 2,
  U64 = 3,
  I8 = 4,
  I16 = 5,
  I32 = 6,
  I64 = 7,
  F16 = 8,
  F32 = 9,
  F64 = 10,
};

inline constexpr std::size_t kPTypeCount = 11;

inline constexpr PType kAllPTypes[kPTypeCount] = {PType::U8,  PType::U16, PType::U32, PType::U64,
                                                   PType::I8,  PType::I16, PType::I32, PType::I64,
                                                   PType::F16, PType::F32, PType::F64};

constexpr std::uint8_t ptype_code(PType p) noexcept { return static_cast<std::uint8_t>(p); }

// Readers of stored types go through this; anything above 10 is corrupt input.
inline TarnelResult<PType> ptype_try_from_code(std::uint8_t code) {
  if (code > 10) return TarnelError::serialization("Unknown PType variant");
  return static_cast<PType>(code);
}

// ---- Native types ----------------------------------------------------------

namespace ptype_detail {
template <PType P> struct Native;
template <> struct Native<PType::U8> { using type = std::uint8_t; };
template <> struct Native<PType::U16> { using type = std::uint16_t; };
template <> struct Native<PType::U32> { using type = std::uint32_t; };
template <> struct Native<PType::U64> { using type = std::uint64_t; };
template <> struct Native<PType::I8> { using type = std::int8_t; };
template <> struct Native<PType::I16> { using type = std::int16_t; };
template <> struct Native<PType::I32> { using type = std::int32_t; };
template <> struct Native<PType::I64> { using type = std::int64_t; };
template <> struct Native<PType::F16> { using type = f16; };
template <> struct Native<PType::F32> { using type = float; };
template <> struct Native<PType::F64> { using type = double; };

template <class T> struct Of { static constexpr bool valid = false; };
template <> struct Of<std::uint8_t> { static constexpr bool valid = true; static constexpr PType value = PType::U8; };
template <> struct Of<std::uint16_t> { static constexpr bool valid = true; static constexpr PType value = PType::U16; };
template <> struct Of<std::uint32_t> { static constexpr bool valid = true; static constexpr PType value = PType::U32; };
template <> struct Of<std::uint64_t> { static constexpr bool valid = true; static constexpr PType value = PType::U64; };
template <> struct Of<std::int8_t> { static constexpr bool valid = true; static constexpr PType value = PType::I8; };
template <> struct Of<std::int16_t> { static constexpr bool valid = true; static constexpr PType value = PType::I16; };
template <> struct Of<std::int32_t> { static constexpr bool valid = true; static constexpr PType value = PType::I32; };
template <> struct Of<std::int64_t> { static constexpr bool valid = true; static constexpr PType value = PType::I64; };
template <> struct Of<f16> { static constexpr bool valid = true; static constexpr PType value = PType::F16; };
template <> struct Of<float> { static constexpr bool valid = true; static constexpr PType value = PType::F32; };
template <> struct Of<double> { static constexpr bool valid = true; static constexpr PType value = PType::F64; };
}  // namespace ptype_detail

// The native type of a primitive type: native_t<PType::I32> is int32_t.
template <PType P>
using native_t = typename ptype_detail::Native<P>::type;

// Exactly the eleven native types (long long, char and bool are not among them).
template <class T>
concept NativePType = ptype_detail::Of<std::remove_cv_t<T>>::valid;

template <class T>
concept NativeInt = NativePType<T> && std::is_integral_v<T>;

template <class T>
concept NativeFloat = NativePType<T> && !std::is_integral_v<T>;

// The primitive type of a native type: ptype_of<double> is PType::F64.
template <NativePType T>
inline constexpr PType ptype_of = ptype_detail::Of<std::remove_cv_t<T>>::value;

// ---- Properties --------------------------------------------------------------

constexpr std::size_t ptype_byte_width(PType p) noexcept {
  constexpr std::uint8_t widths[kPTypeCount] = {1, 2, 4, 8, 1, 2, 4, 8, 2, 4, 8};
  return widths[ptype_code(p)];
}
constexpr bool ptype_is_unsigned_int(PType p) noexcept { return ptype_code(p) <= 3; }
constexpr bool ptype_is_signed_int(PType p) noexcept { return ptype_code(p) >= 4 && ptype_code(p) <= 7; }
constexpr bool ptype_is_int(PType p) noexcept { return ptype_code(p) <= 7; }
constexpr bool ptype_is_float(PType p) noexcept { return ptype_code(p) >= 8; }
// Floats count as signed.
constexpr bool ptype_is_signed(PType p) noexcept { return ptype_code(p) >= 4; }

// The integer type of the same width with the other signedness; floats are
// returned unchanged.
constexpr PType ptype_to_signed(PType p) noexcept {
  return ptype_is_unsigned_int(p) ? static_cast<PType>(ptype_code(p) + 4) : p;
}
constexpr PType ptype_to_unsigned(PType p) noexcept {
  return ptype_is_signed_int(p) ? static_cast<PType>(ptype_code(p) - 4) : p;
}

// Display name: "u8" ... "f64", as types print in messages.
constexpr std::string_view ptype_name(PType p) noexcept {
  constexpr std::string_view names[kPTypeCount] = {"u8", "u16", "u32", "u64", "i8", "i16",
                                                   "i32", "i64", "f16", "f32", "f64"};
  return names[ptype_code(p)];
}

// Debug name: "U8" ... "F64".
constexpr std::string_view ptype_debug_name(PType p) noexcept {
  constexpr std::string_view names[kPTypeCount] = {"U8", "U16", "U32", "U64", "I8", "I16",
                                                   "I32", "I64", "F16", "F32", "F64"};
  return names[ptype_code(p)];
}

void fmt_debug(DebugWriter& w, PType p);

// The smallest primitive type into which values of both convert, if any.
std::optional<PType> ptype_least_supertype(PType a, PType b);

// Compile-time limits of a native type; for f16 these are the finite extremes.
template <NativePType T>
constexpr T native_min() noexcept {
  if constexpr (std::is_same_v<T, f16>) {
    return f16::lowest();
  } else {
    return std::numeric_limits<T>::lowest();
  }
}
template <NativePType T>
constexpr T native_max() noexcept {
  if constexpr (std::is_same_v<T, f16>) {
    return f16::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}

// ---- Dispatch ------------------------------------------------------------------
// `f` is a lambda with an explicit template parameter list, called as
// f.template operator()<T>() for the native type T of `p`. Every branch must
// return the same type. The integer and float variants stop the program for
// a type outside their class: callers check the class first.

namespace ptype_detail {
[[noreturn]] void dispatch_mismatch(const char* what, PType p);
}  // namespace ptype_detail

template <class F>
constexpr decltype(auto) match_each_ptype(PType p, F&& f) {
  switch (p) {
    case PType::U8: return f.template operator()<std::uint8_t>();
    case PType::U16: return f.template operator()<std::uint16_t>();
    case PType::U32: return f.template operator()<std::uint32_t>();
    case PType::U64: return f.template operator()<std::uint64_t>();
    case PType::I8: return f.template operator()<std::int8_t>();
    case PType::I16: return f.template operator()<std::int16_t>();
    case PType::I32: return f.template operator()<std::int32_t>();
    case PType::I64: return f.template operator()<std::int64_t>();
    case PType::F16: return f.template operator()<f16>();
    case PType::F32: return f.template operator()<float>();
    case PType::F64: return f.template operator()<double>();
  }
  ptype_detail::dispatch_mismatch("a primitive type", p);
}

template <class F>
constexpr decltype(auto) match_each_integer_ptype(PType p, F&& f) {
  switch (p) {
    case PType::U8: return f.template operator()<std::uint8_t>();
    case PType::U16: return f.template operator()<std::uint16_t>();
    case PType::U32: return f.template operator()<std::uint32_t>();
    case PType::U64: return f.template operator()<std::uint64_t>();
    case PType::I8: return f.template operator()<std::int8_t>();
    case PType::I16: return f.template operator()<std::int16_t>();
    case PType::I32: return f.template operator()<std::int32_t>();
    case PType::I64: return f.template operator()<std::int64_t>();
    default: break;
  }
  ptype_detail::dispatch_mismatch("an integer type", p);
}

template <class F>
constexpr decltype(auto) match_each_unsigned_integer_ptype(PType p, F&& f) {
  switch (p) {
    case PType::U8: return f.template operator()<std::uint8_t>();
    case PType::U16: return f.template operator()<std::uint16_t>();
    case PType::U32: return f.template operator()<std::uint32_t>();
    case PType::U64: return f.template operator()<std::uint64_t>();
    default: break;
  }
  ptype_detail::dispatch_mismatch("an unsigned integer type", p);
}

template <class F>
constexpr decltype(auto) match_each_float_ptype(PType p, F&& f) {
  switch (p) {
    case PType::F16: return f.template operator()<f16>();
    case PType::F32: return f.template operator()<float>();
    case PType::F64: return f.template operator()<double>();
    default: break;
  }
  ptype_detail::dispatch_mismatch("a float type", p);
}

}  // namespace tarnel

// Formats as the display name ("i32"), unpadded.
template <>
struct fmt::formatter<tarnel::PType> : tarnel::BareFormatter {
  template <class Ctx>
  auto format(tarnel::PType p, Ctx& ctx) const {
    return write(tarnel::ptype_name(p), ctx);
  }
};
