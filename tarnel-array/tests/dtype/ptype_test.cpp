/*
 * Checks the PType enumeration at compile time, through a table of expected properties, and
 * through death tests. The table is walked by index, so a row's position doubles as the numeric
 * code it must carry. The match_each helpers take a runtime PType and call a templated lambda with
 * the corresponding native type, which lets the table test hold runtime answers against sizeof and
 * ptype_of.
 */
#include "tarnel/array/dtype/ptype.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

static_assert(std::is_same_v<native_t<PType::I32>, std::int32_t>);
static_assert(std::is_same_v<native_t<PType::F16>, f16>);
static_assert(ptype_of<double> == PType::F64);
// A const qualifier does not matter to the lookup: const std::uint16_t maps to the same code as
// the plain type.
static_assert(ptype_of<const std::uint16_t> == PType::U16);
// NativePType goes by exact type, not by width or by being integral: long long, char and bool are
// all integral types, yet none qualifies.
static_assert(!NativePType<long long> && !NativePType<char> && !NativePType<bool>);
static_assert(NativeInt<std::int8_t> && !NativeInt<f16> && NativeFloat<f16> && NativeFloat<float>);
static_assert(native_max<std::int8_t>() == 127 && native_min<std::int8_t>() == -128);
// 0x7bff is the largest finite half-precision value, 65504. The next pattern, 0x7c00, is infinity,
// so native_max stays finite for floats.
static_assert(native_max<f16>().to_bits() == 0x7bff);

struct PTypeRow {
  PType ptype;
  std::size_t width;
  bool is_int, is_signed_int, is_float;
  const char* name;
  const char* debug_name;
  // Floats have no signed or unsigned counterpart, so both conversions return them unchanged;
  // integers keep their width, as in U16 to I16.
  PType to_signed, to_unsigned;
};

// Row order matters: row i must describe code i. PType::I32 sits at index 6, for example, so its
// code must be 6.
const PTypeRow kRows[] = {
    {PType::U8, 1, true, false, false, "u8", "U8", PType::I8, PType::U8},
    {PType::U16, 2, true, false, false, "u16", "U16", PType::I16, PType::U16},
    {PType::U32, 4, true, false, false, "u32", "U32", PType::I32, PType::U32},
    {PType::U64, 8, true, false, false, "u64", "U64", PType::I64, PType::U64},
    {PType::I8, 1, true, true, false, "i8", "I8", PType::I8, PType::U8},
    {PType::I16, 2, true, true, false, "i16", "I16", PType::I16, PType::U16},
    {PType::I32, 4, true, true, false, "i32", "I32", PType::I32, PType::U32},
    {PType::I64, 8, true, true, false, "i64", "I64", PType::I64, PType::U64},
    {PType::F16, 2, false, false, true, "f16", "F16", PType::F16, PType::F16},
    {PType::F32, 4, false, false, true, "f32", "F32", PType::F32, PType::F32},
    {PType::F64, 8, false, false, true, "f64", "F64", PType::F64, PType::F64},
};

TEST(PType, PropertiesAndNamesPerCode) {
  // A fatal assertion, because the loop below indexes kRows up to kPTypeCount and would run past
  // the end of a shorter table.
  ASSERT_EQ(std::size(kRows), kPTypeCount);
  for (std::size_t code = 0; code < kPTypeCount; ++code) {
    const PTypeRow& row = kRows[code];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ptype_code(row.ptype), code);
    EXPECT_EQ(kAllPTypes[code], row.ptype);
    EXPECT_EQ(ptype_byte_width(row.ptype), row.width);
    EXPECT_EQ(ptype_is_int(row.ptype), row.is_int);
    EXPECT_EQ(ptype_is_signed_int(row.ptype), row.is_signed_int);
    // The is_int part is needed because floats are not signed integers either and would otherwise
    // count as unsigned.
    EXPECT_EQ(ptype_is_unsigned_int(row.ptype), row.is_int && !row.is_signed_int);
    EXPECT_EQ(ptype_is_float(row.ptype), row.is_float);
    EXPECT_EQ(ptype_name(row.ptype), row.name);
    EXPECT_EQ(fmt::format("{}", row.ptype), row.name);
    EXPECT_EQ(to_debug_string(row.ptype), row.debug_name);
    EXPECT_EQ(ptype_to_signed(row.ptype), row.to_signed);
    EXPECT_EQ(ptype_to_unsigned(row.ptype), row.to_unsigned);
    // The native type agrees with the code, its width and its class.
    match_each_ptype(row.ptype, [&]<class T>() {
      EXPECT_EQ(ptype_of<T>, row.ptype);
      EXPECT_EQ(sizeof(T), row.width);
    });
  }
}

TEST(PType, TryFromCode) {
  // 10 is the last valid code, F64; 11 below is the first one past it, and 255 is the largest
  // value a byte can hold.
  for (std::uint8_t code = 0; code <= 10; ++code) {
    auto p = ptype_try_from_code(code);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(ptype_code(*p), code);
  }
  for (int code : {11, 12, 255}) {
    auto p = ptype_try_from_code(static_cast<std::uint8_t>(code));
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().kind(), ErrorKind::Serialization);
    EXPECT_EQ(p.error().message(), "Unknown PType variant");
  }
}

TEST(PType, DispatchReturnsValuesAndFiltersByClass) {
  EXPECT_EQ(match_each_ptype(PType::I16, []<class T>() { return sizeof(T); }), 2u);
  EXPECT_EQ(match_each_integer_ptype(PType::U64, []<class T>() { return std::is_signed_v<T>; }), false);
  EXPECT_EQ(match_each_unsigned_integer_ptype(PType::U32, []<class T>() { return sizeof(T); }), 4u);
  EXPECT_EQ(match_each_float_ptype(PType::F16, []<class T>() { return ptype_of<T>; }), PType::F16);
}

TEST(PTypeDeathTest, DispatchOutsideTheClassStops) {
  // The statement runs in a child process that must exit with status 101, and the text is matched
  // against its standard error.
  EXPECT_EXIT(match_each_integer_ptype(PType::F32, []<class T>() {}), testing::ExitedWithCode(101),
              "expected an integer type, got f32");
  EXPECT_EXIT(match_each_float_ptype(PType::I8, []<class T>() {}), testing::ExitedWithCode(101),
              "expected a float type, got i8");
  // I8 is an integer but a signed one, so the unsigned dispatcher must turn it down although
  // match_each_integer_ptype covers its class.
  EXPECT_EXIT(match_each_unsigned_integer_ptype(PType::I8, []<class T>() {}), testing::ExitedWithCode(101),
              "expected an unsigned integer type, got i8");
}

}  // namespace
}  // namespace tarnel
