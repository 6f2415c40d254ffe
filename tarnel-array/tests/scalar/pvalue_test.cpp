/*
 * Checks PValue, a single number tagged with its primitive type, through the several ways to read
 * it as another type. The cast family converts numerically, the try_into integer reads refuse
 * floats, reinterpret keeps the bits at equal width, and the coerce family takes unsigned integers
 * as float bit patterns. get converts nothing and needs the exact stored type. Comparison follows
 * value for integers, but variant and bits for floats. Ordinary refusals return an error or an
 * empty optional, while misuse of get or reinterpret exits with code 101.
 */
#include "tarnel/array/scalar/pvalue.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Shorthand for f16 table entries, as there is no f16 literal; the argument is rounded to f16 on
// the way in.
f16 h(float v) { return f16::from_f32(v); }

// A conversion to an integer target: the expected value, or absent for a refusal.
struct CastCase {
  PValue value;
  PType target;
  std::optional<i64> expected;  // every accepted case in these tables fits i64
};

// Runs the cast to `target` and returns the accepted value widened to i64.
TarnelResult<i64> cast_to(const PValue& v, PType target) {
  // The target is known only at run time, so the dispatcher calls the lambda with the matching
  // native type T. A refused cast leaves through the macro with its error. A u64 above the i64
  // maximum wraps in the widening, so its expected value must be written through the same
  // conversion.
  return match_each_integer_ptype(target, [&]<class T>() -> TarnelResult<i64> {
    TN_ASSIGN_OR_RETURN(T out, v.cast<T>());
    return static_cast<i64>(out);
  });
}

TEST(PValue, IntegerCastsAreExactRangeChecks) {
  // Each limit is tried on both sides. Because truncation comes before the range check, -0.9
  // becomes 0 and is accepted for u8 while -1.0 is refused, and 255.9 gives 255 while 256.0 fails.
  // In the same way, -128.9 still fits i8.
  const CastCase cases[] = {
      {u64{9223372036854775807ULL}, PType::I64, 9223372036854775807LL},
      {u64{9223372036854775808ULL}, PType::I64, std::nullopt},
      {i8{-1}, PType::U8, std::nullopt},
      {i16{255}, PType::U8, 255},
      {i16{256}, PType::U8, std::nullopt},
      {i64{-1}, PType::U32, std::nullopt},
      {i64{std::numeric_limits<i64>::min()}, PType::I64, std::numeric_limits<i64>::min()},
      {u8{200}, PType::I8, std::nullopt},
      {u32{65535}, PType::U16, 65535},
      // Floats truncate toward zero, then range check.
      {-0.9f, PType::U8, 0},
      {-1.0f, PType::U8, std::nullopt},
      {255.9f, PType::U8, 255},
      {256.0f, PType::U8, std::nullopt},
      {-128.9, PType::I8, -128},
      {-129.0, PType::I8, std::nullopt},
      {2147483647.9, PType::I32, 2147483647},
      {-2147483648.0f, PType::I32, -2147483648LL},
      {2147483648.0f, PType::I32, std::nullopt},
      {-0x1p63, PType::I64, std::numeric_limits<i64>::min()},
      {0x1p63, PType::I64, std::nullopt},
      {0x1p63f, PType::U64, static_cast<i64>(0x8000000000000000ULL)},
      {0x1p64, PType::U64, std::nullopt},
      // f16 converts to unsigned targets only, never to a signed one.
      {h(2.0f), PType::U8, 2},
      {h(2.0f), PType::I8, std::nullopt},
      {h(0.0f), PType::I64, std::nullopt},
      {f16::max(), PType::U16, 65504},
      {f16::max(), PType::U8, std::nullopt},
      {f16::infinity(), PType::U64, std::nullopt},
      {h(-0.5f), PType::U32, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} to {}", c.value.to_string(), ptype_name(c.target)));
    auto r = cast_to(c.value, c.target);
    if (c.expected) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.expected);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), ErrorKind::Other);
      // The message is built from the display form, which carries the source type as a suffix, so
      // each refusal names both types.
      EXPECT_EQ(r.error().message(), fmt::format("Cannot cast {} to {}", c.value.to_string(), ptype_name(c.target)));
    }
  }
  // The named cast gives the same refusal as the generic one: 2^63 is one past the i64 maximum.
  EXPECT_EQ(PValue{u64{9223372036854775808ULL}}.cast_i64().error().message(),
            "Cannot cast 9223372036854775808u64 to i64");
  // The result really is the target type at its extremes.
  EXPECT_EQ(PValue{0x1p64 - 2048}.cast_u64().value(), 0xfffffffffffff800ULL);
}

// NaN and both infinities, in all three float widths, are tried against every integer type. A
// conversion without a check would be undefined behaviour in C++.
TEST(PValue, NonFiniteFloatsNeverBecomeIntegers) {
  const std::vector<PValue> values = {PValue{kNaN},  PValue{kInf},       PValue{-kInf},
                                      PValue{static_cast<float>(kNaN)}, PValue{static_cast<float>(kInf)},
                                      PValue{static_cast<float>(-kInf)}, PValue{f16::nan()},
                                      PValue{f16::infinity()}, PValue{f16::neg_infinity()}};
  for (const PValue& v : values) {
    for (PType target : kAllPTypes) {
      // cast_to dispatches over integer types only, so the float types have to be skipped first.
      if (!ptype_is_int(target)) continue;
      EXPECT_FALSE(cast_to(v, target).ok()) << v.to_string() << " to " << ptype_name(target);
    }
  }
}

TEST(PValue, FloatCastsRoundToNearestEven) {
  // Casts to a float return a plain value, not a result: nothing is refused, and a number that is
  // too large becomes infinity.
  EXPECT_TRUE(PValue{u32{70000}}.cast_f16().is_infinite());
  // 65520 is halfway between the largest finite f16, 65504, and the next step, 65536. The tie goes
  // to even, which is infinity; 65519 on the next line still rounds down to 65504.
  EXPECT_EQ(PValue{i32{-65520}}.cast_f16().to_bits(), f16::neg_infinity().to_bits());
  EXPECT_EQ(PValue{u16{65519}}.cast_f16().to_bits(), f16::max().to_bits());
  EXPECT_TRUE(PValue{static_cast<float>(kNaN)}.cast_f16().is_nan());
  // The smallest f16 above zero is 2^-24, about 6e-8. 1e-8 is less than half of that and rounds to
  // zero.
  EXPECT_EQ(PValue{1e-8f}.cast_f16().to_bits(), 0);
  EXPECT_EQ(PValue{u8{3}}.cast_f16().to_bits(), h(3.0f).to_bits());
  // u64 with the top bit set rounds, not truncates: 2^64 - 1 is 2^64.
  EXPECT_EQ(PValue{std::numeric_limits<u64>::max()}.cast_f64(), 0x1p64);
  EXPECT_EQ(PValue{std::numeric_limits<u64>::max()}.cast_f32(), 0x1p64f);
  // 2^24 + 1 is a tie in f32 and goes to the even neighbour.
  EXPECT_EQ(PValue{i32{16777217}}.cast_f32(), 16777216.0f);
  EXPECT_EQ(PValue{1e300}.cast_f32(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(PValue{h(0.5f)}.cast_f64(), 0.5);
  // Widening is exact, so the result is the double nearest to nothing but 0.1f itself, not the
  // double 0.1.
  EXPECT_EQ(PValue{0.1f}.cast_f64(), static_cast<double>(0.1f));
  EXPECT_EQ(PValue{0.1f}.cast<float>().value(), 0.1f);
}

TEST(PValue, IntegerOnlyReads) {
  // 2.0 would cast to 2, but this read accepts integer variants only. The message uses the debug
  // form to show that the value is a float.
  auto r = PValue{2.0}.try_into_i64();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Cannot read primitive value F64(2.0) as i64");
  EXPECT_EQ(PValue{h(1.0f)}.try_into_u8().error().message(), "Cannot read primitive value F16(1.0) as u8");
  // An integer out of range reports the cast's error instead.
  EXPECT_EQ(PValue{u64{1} << 63}.try_into_i64().error().message(), "Cannot cast 9223372036854775808u64 to i64");
  EXPECT_EQ(PValue{i16{-3}}.try_into_i8().value(), -3);

  // An empty optional stands for both reasons, a number out of range and a float, so the caller
  // cannot tell them apart.
  EXPECT_EQ(PValue{i8{-1}}.as_u64(), std::nullopt);
  EXPECT_EQ(PValue{1.0f}.as_u64(), std::nullopt);
  EXPECT_EQ(PValue{u32{7}}.as_i64(), 7);
}

TEST(PValue, Reinterpret) {
  // The bits stay and only the type changes: 32 set bits are -1 as i32 and 4294967295 as u32.
  EXPECT_EQ(PValue{i32{-1}}.reinterpret(PType::U32).get<u32>(), 4294967295u);
  // 1.0f has the bits 0x3f800000, which is 1065353216; a numeric cast would give 1.
  EXPECT_EQ(PValue{1.0f}.reinterpret(PType::U32).get<u32>(), 1065353216u);
  EXPECT_EQ(PValue{u16{0x3c00}}.reinterpret(PType::F16).get<f16>().to_bits(), 0x3c00);
  EXPECT_EQ(PValue{i8{-2}}.reinterpret(PType::U8).get<u8>(), 254);
  EXPECT_EQ(PValue{u64{1} << 63}.reinterpret(PType::I64).get<i64>(), std::numeric_limits<i64>::min());
  // Negative zero has only the sign bit set, so its pattern is 2^63.
  EXPECT_EQ(PValue{-0.0}.reinterpret(PType::U64).get<u64>(), u64{1} << 63);
  // A round trip keeps every bit, NaN payloads included.
  const PValue nan{std::bit_cast<float>(0x7fc00123u)};
  // The chain ends in an integer so that the payload can be compared exactly.
  EXPECT_EQ(nan.reinterpret(PType::I32).reinterpret(PType::F32).reinterpret(PType::U32).get<u32>(), 0x7fc00123u);
  EXPECT_EQ(PValue{2.5}.reinterpret(PType::F64).get<double>(), 2.5);
}

TEST(PValueDeathTest, ReinterpretAcrossWidthsStops) {
  // u8 has 8 bits and f16 has 16. There is no pattern for the missing bits, so the call stops
  // instead of padding.
  EXPECT_EXIT(PValue{u8{1}}.reinterpret(PType::F16), testing::ExitedWithCode(101),
              "Cannot reinterpret cast between types of different widths");
}

TEST(PValue, IsZero) {
  // Both zeros count, although equality tells them apart by their bits.
  EXPECT_TRUE(PValue{-0.0}.is_zero());
  EXPECT_TRUE(PValue{f16::from_bits(0x8000)}.is_zero());
  EXPECT_FALSE(PValue{static_cast<float>(kNaN)}.is_zero());
  EXPECT_TRUE(PValue{i64{0}}.is_zero());
  EXPECT_FALSE(PValue{u8{1}}.is_zero());
  // The smallest subnormal is tiny but not zero, so no tolerance may be applied.
  EXPECT_FALSE(PValue{f16::min_positive_subnormal()}.is_zero());
}

TEST(PValue, LenientFloatReads) {
  // Unsigned integers are taken as raw bits here: 0x3c00 is 1.0. By contrast cast_f16 treats them
  // as numbers and turns u8 3 into 3.0.
  EXPECT_EQ(PValue{u16{0x3c00}}.coerce_f16()->to_f32(), 1.0f);
  EXPECT_EQ(PValue{u8{1}}.coerce_f16()->to_bits(), f16::min_positive_subnormal().to_bits());
  // 65535 is the last pattern that fits 16 bits. It is accepted although it decodes to a NaN;
  // 65536 needs a 17th bit and is refused.
  EXPECT_EQ(PValue{u32{65535}}.coerce_f16()->to_bits(), 0xffff);
  EXPECT_TRUE(PValue{u32{65535}}.coerce_f16()->is_nan());
  EXPECT_EQ(PValue{u32{65536}}.coerce_f16().error().message(), "Cannot coerce U32 value to f16: value out of range");
  EXPECT_EQ(PValue{u64{65536}}.coerce_f16().error().message(), "Cannot coerce U64 value to f16: value out of range");
  // Signed integers are refused whatever their value, here as for f32 and f64.
  EXPECT_EQ(PValue{i16{1}}.coerce_f16().error().message(),
            "Cannot coerce I16(1) to f16: type not supported for coercion");
  EXPECT_EQ(PValue{2.5f}.coerce_f16()->to_f32(), 2.5f);
  // Float sources are converted numerically, so 1e10 overflows to infinity, whose f16 bits are
  // 0x7c00.
  EXPECT_EQ(PValue{1e10}.coerce_f16()->to_bits(), 0x7c00);
  // The nearest half: 1 + 2^-10, where rounding through f32 would give 1.
  EXPECT_EQ(PValue{1.0 + 0x1p-11 + 0x1p-40}.coerce_f16()->to_f32(), 1.0f + 0x1p-10f);

  // A narrower unsigned integer is zero-extended first, so u8 1 becomes the 32-bit pattern 1, the
  // smallest f32 subnormal.
  EXPECT_EQ(PValue{u8{1}}.coerce_f32().value(), std::bit_cast<float>(1u));
  EXPECT_EQ(PValue{u32{0x3f800000}}.coerce_f32().value(), 1.0f);
  EXPECT_EQ(PValue{u64{0x3f800000}}.coerce_f32().value(), 1.0f);
  // 2^32 needs 33 bits, so it cannot be an f32 pattern, while the u64 above it fits in the low 32
  // bits.
  EXPECT_EQ(PValue{u64{1} << 32}.coerce_f32().error().message(), "Cannot coerce U64 value to f32: value out of range");
  EXPECT_EQ(PValue{i32{1}}.coerce_f32().error().message(), "Unsupported PValue I32(1) type for f32");
  EXPECT_EQ(PValue{h(1.5f)}.coerce_f32().value(), 1.5f);
  EXPECT_EQ(PValue{0.1}.coerce_f32().value(), 0.1f);

  EXPECT_EQ(PValue{u64{0x3ff0000000000000ULL}}.coerce_f64().value(), 1.0);
  EXPECT_EQ(PValue{u16{1}}.coerce_f64().value(), std::bit_cast<double>(u64{1}));
  EXPECT_EQ(PValue{i64{-1}}.coerce_f64().error().message(), "Unsupported PValue I64(-1) type for f64");
  EXPECT_EQ(PValue{0.1f}.coerce_f64().value(), static_cast<double>(0.1f));
}

TEST(PValue, DisplayAndDebugForms) {
  struct Row {
    PValue value;
    const char* display;
    const char* debug;
  };
  // The display form never uses an exponent and adds the type as a suffix. The debug form names
  // the variant, keeps a trailing .0 on whole floats and writes 1e20 and 1e-5 with an exponent.
  // The f16 row prints the value that 0.1 rounds to, not 0.1.
  const Row rows[] = {
      {u8{5}, "5u8", "U8(5)"},
      {i64{-42}, "-42i64", "I64(-42)"},
      {u64{18446744073709551615ULL}, "18446744073709551615u64", "U64(18446744073709551615)"},
      {1.5f, "1.5f32", "F32(1.5)"},
      {2.0, "2f64", "F64(2.0)"},
      {1e20, "100000000000000000000f64", "F64(1e20)"},
      {1e-5, "0.00001f64", "F64(1e-5)"},
      {0.1f, "0.1f32", "F32(0.1)"},
      {h(0.1f), "0.099975586f16", "F16(0.099975586)"},
      {-0.0, "-0f64", "F64(-0.0)"},
      {kNaN, "NaNf64", "F64(NaN)"},
      {-kInf, "-inff64", "F64(-inf)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.value.to_string(), row.display);
    EXPECT_EQ(to_debug_string(row.value), row.debug);
  }
}

TEST(PValue, EqualityAndOrdering) {
  // Integers compare by value across widths and signedness.
  EXPECT_EQ(PValue{u8{5}}, PValue{i64{5}});
  EXPECT_EQ(PValue{i32{-1}}, PValue{i8{-1}});
  EXPECT_LT(PValue{u8{5}}, PValue{u64{6}});
  EXPECT_GT(PValue{i16{-1}}, PValue{i64{-2}});
  // Floats: same variant and same bits.
  EXPECT_NE(PValue{0.0}, PValue{-0.0});
  // For the same reason a NaN equals itself here, which the built-in float comparison would deny.
  EXPECT_EQ(PValue{kNaN}, PValue{kNaN});
  EXPECT_NE(PValue{1.0}, PValue{1.0f});
  // Floats of different widths have no order, even when they stand for the same number; the same
  // goes for a float against an integer.
  EXPECT_EQ(PValue{1.0} <=> PValue{1.0f}, std::partial_ordering::unordered);
  EXPECT_EQ(PValue{1.0} <=> PValue{i32{1}}, std::partial_ordering::unordered);
  // Total order within a variant.
  const double ordered[] = {-kNaN, -kInf, -1.0, -0.0, 0.0, 1.0, kInf, kNaN};
  // Checking neighbours is enough to show the listed order in each of the three widths. A NaN with
  // the sign bit set sorts below negative infinity, and a positive NaN sorts above infinity.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_EQ(PValue{ordered[i]} <=> PValue{ordered[i + 1]}, std::partial_ordering::less) << i;
    EXPECT_EQ(PValue{static_cast<float>(ordered[i])} <=> PValue{static_cast<float>(ordered[i + 1])},
              std::partial_ordering::less)
        << i;
    EXPECT_EQ(PValue{f16::from_f64(ordered[i])} <=> PValue{f16::from_f64(ordered[i + 1])},
              std::partial_ordering::less)
        << i;
  }
}

TEST(PValue, IntegerAgainstAValueItCannotReadIsNotComparable) {
  EXPECT_FALSE(PValue{u8{1}} == PValue{1.0});
  // u8 cannot hold -1, so the pair is unordered rather than greater. Code that sorts mixed integer
  // types cannot count on an answer.
  EXPECT_EQ(PValue{u8{1}} <=> PValue{i8{-1}}, std::partial_ordering::unordered);
  // 2^63 does not fit i8, so a large unsigned value fails in the same way.
  EXPECT_EQ(PValue{i8{1}} <=> PValue{u64{1} << 63}, std::partial_ordering::unordered);
  EXPECT_TRUE(PValue{u8{5}} == PValue{i64{5}});
}

TEST(PValueDeathTest, ReadingAsAnotherTypeStops) {
  // The number 1 would fit i8, but get checks the stored variant, not the value; cast is the
  // converting read.
  EXPECT_EXIT((void)PValue{u8{1}}.get<i8>(), testing::ExitedWithCode(101), "PValue of type u8 read as i8");
}

}  // namespace
}  // namespace tarnel
