// Primitive casts: values and range errors per (source, target) pair, the
// float-to-integer bounds, rounding into floats, what each validity form
// stores at null rows, and cached statistics that change none of it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive_cast.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/zip/cast_to.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "array/device_buffer_fake.hpp"

namespace tarnel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Validity valid_where(std::initializer_list<bool> bits) {
  return Validity::from_array(BoolArray::from_bools(bits, Validity::non_nullable()).into_array());
}

template <class T>
ArrayRef array_of(std::vector<T> values, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(std::span<const T>(values), std::move(validity)).into_array();
}

template <class T>
void set_extremes(const ArrayRef& a, T min, T max) {
  a.statistics().set(Stat::Min, StatValue{Scalar::primitive(min, Nullability::NonNullable), Precision::Exact});
  a.statistics().set(Stat::Max, StatValue{Scalar::primitive(max, Nullability::NonNullable), Precision::Exact});
}

void set_no_nans(const ArrayRef& a) {
  a.statistics().set(Stat::NaNCount, StatValue{Scalar::from_u64(0), Precision::Exact});
}

// The cast as a query takes it: the lazy cast function, optimized and executed.
TarnelResult<ArrayRef> cast_to(const ArrayRef& a, PType target, Nullability n = Nullability::NonNullable) {
  ExecutionCtx ctx(array_library_session());
  TN_ASSIGN_OR_RETURN(ArrayRef lazy, ::tarnel::cast_to(a, DType::primitive(target, n), &array_library_session()));
  return execute_until_canonical(std::move(lazy), ctx);
}

template <class T>
std::vector<T> values_of(const ArrayRef& a) {
  const std::span<const T> s = PrimitiveArray::as_slice<T>(a.data<Primitive>());
  return {s.begin(), s.end()};
}

template <class F, class T>
void expect_cast(std::vector<F> in, std::vector<T> expected) {
  SCOPED_TRACE(std::string(ptype_name(ptype_of<F>)) + " -> " + std::string(ptype_name(ptype_of<T>)));
  TarnelResult<ArrayRef> cast = cast_to(array_of<F>(std::move(in)), ptype_of<T>);
  ASSERT_TRUE(cast.ok()) << cast.error().to_string();
  const std::vector<T> got = values_of<T>(*cast);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(expected[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << "at " << i;
        continue;
      }
    }
    EXPECT_EQ(std::memcmp(&got[i], &expected[i], sizeof(T)), 0) << "at " << i;
  }
}

std::string range_error(std::string_view from, std::string_view to) {
  return "Compute error: Cannot cast " + std::string(from) + " to " + std::string(to) +
         " \u2014 value exceeds target range";
}

// Each value alone, valid, fails the cast with the pair's range error.
template <class F, class T>
void expect_rejects(std::vector<F> values) {
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(std::string(ptype_name(ptype_of<F>)) + " -> " + std::string(ptype_name(ptype_of<T>)) + ", value " +
                 std::to_string(i));
    TarnelResult<ArrayRef> cast = cast_to(array_of<F>({F(), values[i]}), ptype_of<T>);
    ASSERT_FALSE(cast.ok());
    EXPECT_EQ(cast.error().kind(), ErrorKind::Compute);
    EXPECT_EQ(cast.error().to_string(), range_error(ptype_name(ptype_of<F>), ptype_name(ptype_of<T>)));
  }
}

f16 half(float v) { return f16::from_f32(v); }

TEST(PrimitiveCast, IntegerPairs) {
  expect_cast<int64_t, int32_t>({2147483647, -2147483648LL, 7}, {2147483647, -2147483647 - 1, 7});
  expect_rejects<int64_t, int32_t>({2147483648LL, -2147483649LL});
  expect_cast<int64_t, uint8_t>({0, 255}, {0, 255});
  expect_rejects<int64_t, uint8_t>({-1, 256});
  expect_cast<uint64_t, int32_t>({2147483647}, {2147483647});
  expect_rejects<uint64_t, int32_t>({2147483648ULL, 4294967295ULL, std::numeric_limits<uint64_t>::max()});
  expect_cast<int8_t, uint16_t>({0, 127}, {0, 127});
  expect_rejects<int8_t, uint16_t>({-1, -128});
  expect_cast<int16_t, uint32_t>({32767}, {32767});
  expect_rejects<int16_t, uint32_t>({-32768});
  expect_cast<uint32_t, int8_t>({127}, {127});
  expect_rejects<uint32_t, int8_t>({128, 4294967295U});
  // Unsigned to wider signed never fails.
  expect_cast<uint8_t, int16_t>({255}, {255});
  expect_cast<uint32_t, int64_t>({4294967295U}, {4294967295LL});
  // Lossless widening.
  expect_cast<int8_t, int64_t>({-128}, {-128});
  expect_cast<uint16_t, uint32_t>({65535}, {65535});
}

// The accepted range of every float-to-integer bound: both sides of each bound.
TEST(PrimitiveCast, FloatToIntegerBounds) {
  expect_cast<double, int8_t>({127.9, -128.9, -0.0, -0.5}, {127, -128, 0, 0});
  expect_rejects<double, int8_t>({128.0, -129.0, kNaN, kInf, -kInf});
  expect_cast<float, uint8_t>({-0.99f, 255.99f}, {0, 255});
  expect_rejects<float, uint8_t>({-1.0f, 256.0f});
  expect_cast<double, int32_t>({-2147483648.9, 2147483647.9999998, 2.9, -2.9}, {-2147483647 - 1, 2147483647, 2, -2});
  expect_rejects<double, int32_t>({-2147483649.0, 2147483648.0});
  expect_cast<float, int32_t>({-2147483648.0f, 2147483520.0f}, {-2147483647 - 1, 2147483520});
  expect_rejects<float, int32_t>({2147483648.0f, std::nextafter(-2147483648.0f, -std::numeric_limits<float>::infinity())});
  expect_cast<float, int64_t>({-9223372036854775808.0f, 9223371487098961920.0f},
                              {std::numeric_limits<int64_t>::min(), 9223371487098961920LL});
  expect_rejects<float, int64_t>({9223372036854775808.0f});
  expect_cast<double, int64_t>({-9223372036854775808.0, 9223372036854774784.0},
                               {std::numeric_limits<int64_t>::min(), 9223372036854774784LL});
  expect_rejects<double, int64_t>({9223372036854775808.0, std::nextafter(-9223372036854775808.0, -kInf)});
  expect_cast<double, uint64_t>({-0.5, 18446744073709549568.0}, {0, 18446744073709549568ULL});
  expect_rejects<double, uint64_t>({-1.0, 18446744073709551616.0, kNaN});
  expect_cast<float, uint32_t>({4294967040.0f, -0.99f}, {4294967040U, 0});
  expect_rejects<float, uint32_t>({4294967296.0f, -1.0f});
  expect_cast<f16, uint16_t>({half(65504), half(-0.5f)}, {65504, 0});
  expect_rejects<f16, uint16_t>({half(-1), f16::nan(), f16::infinity()});
  expect_cast<f16, int16_t>({half(32752), half(-32768)}, {32752, -32768});
  expect_rejects<f16, int16_t>({half(32768), half(-32800)});
  expect_cast<f16, int64_t>({half(-65504), f16::min_positive_subnormal()}, {-65504, 0});
  expect_rejects<f16, int64_t>({f16::neg_infinity()});
}

TEST(PrimitiveCast, IntoFloatsRoundToNearestEven) {
  const float inf = std::numeric_limits<float>::infinity();
  expect_cast<int32_t, f16>({65519, 65520, -65520, 2049, 2051},
                            {half(65504), f16::infinity(), f16::neg_infinity(), half(2048), half(2052)});
  expect_cast<uint16_t, f16>({65535, 2049}, {f16::infinity(), half(2048)});
  expect_cast<int16_t, f16>({32767, 4099}, {half(32768), half(4100)});
  expect_cast<int64_t, f16>({std::numeric_limits<int64_t>::max()}, {f16::infinity()});
  expect_cast<uint64_t, float>({std::numeric_limits<uint64_t>::max()}, {18446744073709551616.0f});
  expect_cast<int64_t, double>({(1LL << 53) + 1, (1LL << 53) + 3}, {9007199254740992.0, 9007199254740996.0});
  expect_cast<double, float>({1e39, -1e39, -0.0, 1e-46}, {inf, -inf, -0.0f, 0.0f});
  expect_cast<float, f16>({65520.0f, std::ldexp(1.0f, -25), std::ldexp(3.0f, -26)},
                          {f16::infinity(), f16::zero(), f16::min_positive_subnormal()});
  expect_cast<f16, double>({f16::min_positive_subnormal()}, {std::ldexp(1.0, -24)});
}

// f64 to f16 rounds once: through f32 the first value would become the f32
// tie 1 + 3 * 2^-11 and then round up to 1 + 2^-9.
TEST(PrimitiveCast, DoubleToHalfRoundsOnce) {
  const double near_tie = 1.0 + 3 * std::ldexp(1.0, -11) - std::ldexp(1.0, -30);
  const double above_half_ulp = 1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40);
  expect_cast<double, f16>({near_tie, above_half_ulp, 1e300, kNaN},
                           {half(1.0f + std::ldexp(1.0f, -10)), half(1.0f + std::ldexp(1.0f, -10)), f16::infinity(),
                            f16::nan()});
}

TEST(PrimitiveCast, RangeErrorTexts) {
  EXPECT_EQ(cast_range_error(PType::U8, PType::I8).to_string(),
            "Compute error: Cannot cast u8 to i8 \u2014 value exceeds target range");
  EXPECT_EQ(cast_reinterpret_range_error(PType::I32, PType::U32).to_string(),
            "Compute error: Cannot cast i32 to u32 \u2014 values exceed target range");
  // The em dash is one character of three bytes.
  EXPECT_EQ(std::string("Cannot cast u8 to i8 \u2014 value exceeds target range").size(), 51u);
}

// One table row: a source array whose null rows hold values the target cannot
// hold, and what the cast stores: 0 for a rejected value, and nothing
// converted when no row is valid. Exact statistics that say the valid values
// fit change nothing: every valid value is tested all the same.
struct NullRowsCase {
  std::string name;
  ArrayRef (*make)(Validity);
  void (*claim)(const ArrayRef&);  // caches exact statistics of the valid row
  PType target;
  std::vector<std::string> tested;  // row 0 valid, rows 1 and 2 null
};

template <class T>
std::vector<std::string> texts_of(const ArrayRef& a) {
  std::vector<std::string> out;
  for (T v : values_of<T>(a)) out.push_back(fmt::format("{}", v));
  return out;
}

std::vector<std::string> stored(const ArrayRef& a) {
  switch (a.dtype().as_ptype()) {
    case PType::I32: return texts_of<int32_t>(a);
    case PType::I8: return texts_of<int8_t>(a);
    case PType::U64: return texts_of<uint64_t>(a);
    case PType::U8: return texts_of<uint8_t>(a);
    case PType::U16: return texts_of<uint16_t>(a);
    case PType::I64: return texts_of<int64_t>(a);
    case PType::I16: return texts_of<int16_t>(a);
    case PType::F32: return texts_of<float>(a);
    default: ADD_FAILURE() << "no reader for " << a.dtype().to_string(); return {};
  }
}

TEST(PrimitiveCast, NullRowsDependOnTheValidityAlone) {
  const NullRowsCase cases[] = {
      {"i64 to i32", [](Validity v) { return array_of<int64_t>({5, 4294967297LL, -4294967296LL}, std::move(v)); },
       [](const ArrayRef& a) { set_extremes<int64_t>(a, 5, 5); }, PType::I32, {"5", "0", "0"}},
      {"u64 to i8", [](Validity v) { return array_of<uint64_t>({5, 200, 300}, std::move(v)); },
       [](const ArrayRef& a) { set_extremes<uint64_t>(a, 5, 5); }, PType::I8, {"5", "0", "0"}},
      {"f64 to i32", [](Validity v) { return array_of<double>({1.5, kNaN, 1e10}, std::move(v)); },
       [](const ArrayRef& a) {
         set_extremes<double>(a, 1.5, 1.5);
         set_no_nans(a);
       },
       PType::I32, {"1", "0", "0"}},
      {"f64 to u64", [](Validity v) { return array_of<double>({3.7, -1e300, 1e300}, std::move(v)); },
       [](const ArrayRef& a) {
         set_extremes<double>(a, 3.7, 3.7);
         set_no_nans(a);
       },
       PType::U64, {"3", "0", "0"}},
      {"f16 to u8", [](Validity v) { return array_of<f16>({half(3), f16::neg_infinity(), half(300)}, std::move(v)); },
       [](const ArrayRef& a) {
         set_extremes<f16>(a, half(3), half(3));
         set_no_nans(a);
       },
       PType::U8, {"3", "0", "0"}},
      {"i8 to u16", [](Validity v) { return array_of<int8_t>({1, -1, -128}, std::move(v)); },
       [](const ArrayRef& a) { set_extremes<int8_t>(a, 1, 1); }, PType::U16, {"1", "0", "0"}},
      // Pairs that reject no value still read the validity.
      {"u8 to i64", [](Validity v) { return array_of<uint8_t>({0, 128, 255}, std::move(v)); },
       [](const ArrayRef& a) { set_extremes<uint8_t>(a, 0, 0); }, PType::I64, {"0", "128", "255"}},
      {"i32 to f32", [](Validity v) { return array_of<int32_t>({7, 16777217, -3}, std::move(v)); },
       [](const ArrayRef& a) { set_extremes<int32_t>(a, 7, 7); }, PType::F32, {"7", "16777216", "-3"}},
  };
  for (const NullRowsCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows_of = [&](ArrayRef source) -> std::vector<std::string> {
      TarnelResult<ArrayRef> cast = cast_to(source, c.target, Nullability::Nullable);
      EXPECT_TRUE(cast.ok()) << cast.error().to_string();
      return cast.ok() ? stored(*cast) : std::vector<std::string>{};
    };
    EXPECT_EQ(rows_of(c.make(valid_where({true, false, false}))), c.tested);
    EXPECT_EQ(rows_of(c.make(valid_where({false, false, false}))), (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_EQ(rows_of(c.make(Validity::all_invalid())), (std::vector<std::string>{"0", "0", "0"}));
    ArrayRef claimed = c.make(valid_where({true, false, false}));
    c.claim(claimed);
    EXPECT_EQ(rows_of(claimed), c.tested);
    ArrayRef claimed_null = c.make(Validity::all_invalid());
    c.claim(claimed_null);
    EXPECT_EQ(rows_of(claimed_null), (std::vector<std::string>{"0", "0", "0"}));
  }
}

// A target that holds every source value exactly converts every row as
// stored: the validity is not read.
TEST(PrimitiveCast, LosslessPairsConvertNullRowsAsStored) {
  const std::tuple<ArrayRef, PType, std::vector<std::string>> cases[] = {
      {array_of<int8_t>({1, -2}, Validity::all_invalid()), PType::I32, {"1", "-2"}},
      {array_of<uint16_t>({1, 65535}, Validity::all_invalid()), PType::U64, {"1", "65535"}},
      {array_of<int32_t>({1, -2}, Validity::all_invalid()), PType::I64, {"1", "-2"}},
      {array_of<uint16_t>({3, 65535}, Validity::all_invalid()), PType::F32, {"3", "65535"}},
  };
  for (const auto& [source, target, expected] : cases) {
    SCOPED_TRACE(source.dtype().to_string());
    TarnelResult<ArrayRef> cast = cast_to(source, target, Nullability::Nullable);
    ASSERT_TRUE(cast.ok()) << cast.error().to_string();
    EXPECT_EQ(stored(*cast), expected);
  }
}

// Pairs that reject no value but are not lossless still read the validity,
// statistics or none, so an all-null source comes out as zeros there.
TEST(PrimitiveCast, PairsThatCannotFailReadTheValidityUnlessLossless) {
  struct Case {
    const char* name;
    ArrayRef (*make)();  // [1, 2], all null
    void (*claim)(const ArrayRef&);
    PType target;
  };
  const Case cases[] = {
      {"u8 to i16", [] { return array_of<uint8_t>({1, 2}, Validity::all_invalid()); },
       [](const ArrayRef& a) { set_extremes<uint8_t>(a, 1, 2); }, PType::I16},
      {"u32 to f32", [] { return array_of<uint32_t>({1, 2}, Validity::all_invalid()); },
       [](const ArrayRef& a) { set_extremes<uint32_t>(a, 1, 2); }, PType::F32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef source = c.make();
    for (bool claimed : {false, true}) {
      if (claimed) c.claim(source);
      TarnelResult<ArrayRef> cast = cast_to(source, c.target, Nullability::Nullable);
      ASSERT_TRUE(cast.ok()) << cast.error().to_string();
      EXPECT_EQ(stored(*cast), (std::vector<std::string>{"0", "0"})) << claimed;
    }
  }
}

// A value the target cannot hold is stored as 0 at a null row as well; a
// value it can hold keeps its conversion.
TEST(PrimitiveCast, NullRowsHoldZeroWhereTheValueIsRejected) {
  TarnelResult<ArrayRef> cast = cast_to(array_of<uint64_t>({5, 200, 300, 7}, valid_where({true, false, false, false})),
                                        PType::I8, Nullability::Nullable);
  ASSERT_TRUE(cast.ok()) << cast.error().to_string();
  EXPECT_EQ(values_of<int8_t>(*cast), (std::vector<int8_t>{5, 0, 0, 7}));
  cast = cast_to(array_of<double>({3.7, kNaN, -kInf, -2.5}, valid_where({true, false, false, false})), PType::I16,
                 Nullability::Nullable);
  ASSERT_TRUE(cast.ok()) << cast.error().to_string();
  EXPECT_EQ(values_of<int16_t>(*cast), (std::vector<int16_t>{3, 0, 0, -2}));
}

// Statistics that claim the values fit, and no NaN among them, let no value
// through: the cast tests every one.
TEST(PrimitiveCast, FloatToIntegerTestsWhateverTheStatisticsClaim) {
  ArrayRef a = array_of<double>({1.5, kNaN, 1e10});
  set_extremes<double>(a, 1.5, 1.5);
  set_no_nans(a);
  TarnelResult<ArrayRef> cast = cast_to(a, PType::I32);
  ASSERT_FALSE(cast.ok());
  EXPECT_EQ(cast.error().to_string(), range_error("f64", "i32"));
  ArrayRef ints = array_of<int64_t>({1, 1LL << 40});
  set_extremes<int64_t>(ints, 1, 1);
  EXPECT_EQ(cast_to(ints, PType::I32).error().to_string(), range_error("i64", "i32"));
}

// A rejected value anywhere counts, the final partial block and a validity
// word at a bit offset included; the same value at a null row does not, and
// is stored as 0.
TEST(PrimitiveCast, TestedRouteBlocksAndMasks) {
  for (size_t bad : {size_t{0}, size_t{63}, size_t{64}, size_t{129}}) {
    std::vector<int32_t> values(130, 1);
    values[bad] = -7;
    SCOPED_TRACE(bad);
    EXPECT_FALSE(cast_to(array_of<int32_t>(values), PType::U16).ok());
    std::vector<bool> bits(131, true);
    bits[bad + 1] = false;  // shifted by one: the validity starts at bit 1
    std::unique_ptr<bool[]> raw(new bool[bits.size()]);
    std::copy(bits.begin(), bits.end(), raw.get());
    BoolArray all = BoolArray::from_bools(std::span<const bool>(raw.get(), bits.size()), Validity::non_nullable());
    TarnelResult<ArrayRef> shifted = std::move(all).into_array().slice(1, 131);
    ASSERT_TRUE(shifted.ok());
    ExecutionCtx ctx(array_library_session());
    TarnelResult<ArrayRef> validity = execute_until_canonical(*shifted, ctx);
    ASSERT_TRUE(validity.ok());
    TarnelResult<ArrayRef> cast =
        cast_to(array_of<int32_t>(values, Validity::from_array(*validity)), PType::U16, Nullability::Nullable);
    ASSERT_TRUE(cast.ok()) << cast.error().to_string();
    EXPECT_EQ(values_of<uint16_t>(*cast)[bad], 0);
  }
}

TEST(PrimitiveCast, SameWidthIntegersReinterpret) {
  ArrayRef a = array_of<int32_t>({0, 7, 9});
  set_extremes<int32_t>(a, 0, 9);
  TarnelResult<ArrayRef> cast = cast_to(a, PType::U32);
  ASSERT_TRUE(cast.ok());
  EXPECT_EQ(cast->data<Primitive>().buffer.as_host()->data(), a.data<Primitive>().buffer.as_host()->data());
  EXPECT_EQ(cast->dtype(), DType::primitive(PType::U32, Nullability::NonNullable));

  // Every valid value is read: statistics that leave out a negative one change nothing.
  for (bool claimed : {false, true}) {
    ArrayRef negative = array_of<int32_t>({3, -1});
    if (claimed) set_extremes<int32_t>(negative, 0, 3);
    cast = cast_to(negative, PType::U32);
    ASSERT_FALSE(cast.ok()) << claimed;
    EXPECT_EQ(cast.error().to_string(), "Compute error: Cannot cast i32 to u32 \u2014 values exceed target range");
  }
  // Values beyond the signed maximum, at null rows only, do not count.
  EXPECT_TRUE(cast_to(array_of<uint8_t>({1, 200}, valid_where({true, false})), PType::I8, Nullability::Nullable).ok());
  EXPECT_FALSE(cast_to(array_of<uint8_t>({1, 200}, valid_where({false, true})), PType::I8, Nullability::Nullable).ok());

  // No valid value: fits.
  EXPECT_TRUE(cast_to(array_of<int64_t>({-1, -2}, Validity::all_invalid()), PType::U64, Nullability::Nullable).ok());
}

// A validity that cannot be executed: a lazy cast of a u8 column to Bool,
// for which no kernel exists.
Validity broken_validity(uint64_t len) {
  std::vector<uint8_t> zeros(len, 1);
  ArrayRef bytes = array_of<uint8_t>(zeros);
  return Validity::from_array(*bytes.cast(DType::boolean(Nullability::NonNullable)));
}

// Errors while reading the validity fail the cast; they never count as "the
// values fit".
TEST(PrimitiveCast, ValidityAndExtremesErrorsFailTheCast) {
  ArrayRef reinterpreted = array_of<int32_t>({-1, 2}, broken_validity(2));
  TarnelResult<ArrayRef> cast = cast_to(reinterpreted, PType::U32, Nullability::Nullable);
  ASSERT_FALSE(cast.ok());
  EXPECT_NE(cast.error().to_string().find("No CastKernel"), std::string::npos) << cast.error().to_string();

  ArrayRef converted = array_of<int64_t>({-1, 2}, broken_validity(2));
  EXPECT_FALSE(cast_to(converted, PType::U16, Nullability::Nullable).ok());
  // Statistics do not stand in for the validity.
  set_extremes<int64_t>(converted, 2, 2);
  EXPECT_FALSE(cast_to(converted, PType::U16, Nullability::Nullable).ok());
}

TEST(PrimitiveCast, ValidityIsCastFirst) {
  TarnelResult<ArrayRef> cast = cast_to(array_of<int64_t>({1, 1LL << 40}, valid_where({true, false})), PType::I32);
  ASSERT_FALSE(cast.ok());
  EXPECT_EQ(cast.error().to_string().find("Compute error"), std::string::npos) << cast.error().to_string();

  cast = cast_to(array_of<uint8_t>({1, 2}), PType::F64, Nullability::Nullable);
  ASSERT_TRUE(cast.ok());
  EXPECT_EQ(cast->dtype(), DType::primitive(PType::F64, Nullability::Nullable));
  EXPECT_EQ(cast->validity()->kind(), Validity::Kind::AllValid);
}

TEST(PrimitiveCast, EmptyAndNonPrimitiveTargets) {
  TarnelResult<ArrayRef> cast = cast_to(array_of<double>({}), PType::I8);
  ASSERT_TRUE(cast.ok());
  EXPECT_EQ(cast->len(), 0u);
  ExecutionCtx ctx(array_library_session());
  TarnelResult<std::optional<ArrayRef>> none = cast_primitive(array_of<int8_t>({1}), DType::utf8(Nullability::Nullable), ctx);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

// Values held on a device reach the cast as a host copy of their own: a pair
// of one width converts that copy where it stands, with every test of the
// copying route, and the device's values stay as they were.
TEST(PrimitiveCast, SameWidthPairsConvertTheirOwnCopyInPlace) {
  const ByteBuffer bytes = Buffer<float>::copy_from({1.5f, -2.5f, 3e9f, 7.0f}).into_byte_buffer();
  const auto on_device = [&](Validity validity) {
    return PrimitiveArray::new_from_buffer_handle(test::FakeDevice::handle(bytes), PType::F32, std::move(validity))
        .into_array();
  };
  EXPECT_EQ(cast_to(on_device(Validity::non_nullable()), PType::I32).error().to_string(), range_error("f32", "i32"));
  TarnelResult<ArrayRef> cast =
      cast_to(on_device(valid_where({true, true, false, true})), PType::I32, Nullability::Nullable);
  ASSERT_TRUE(cast.ok()) << cast.error().to_string();
  EXPECT_EQ(values_of<int32_t>(*cast), (std::vector<int32_t>{1, -2, 0, 7}));
  // A pair that rejects nothing converts every value.
  const ByteBuffer ints = Buffer<int32_t>::copy_from({16777217, -3}).into_byte_buffer();
  cast = cast_to(PrimitiveArray::new_from_buffer_handle(test::FakeDevice::handle(ints), PType::I32,
                                                        Validity::non_nullable())
                     .into_array(),
                 PType::F32);
  ASSERT_TRUE(cast.ok()) << cast.error().to_string();
  EXPECT_EQ(values_of<float>(*cast), (std::vector<float>{16777216.0f, -3.0f}));
  EXPECT_EQ(Buffer<float>::from_byte_buffer(bytes), Buffer<float>::copy_from({1.5f, -2.5f, 3e9f, 7.0f}));
}

// The source is never written, also by pairs of one width.
TEST(PrimitiveCast, SourceStaysUnchanged) {
  ArrayRef a = array_of<double>({1.5, -2.5});
  ASSERT_TRUE(cast_to(a, PType::I64).ok());
  EXPECT_FALSE(cast_to(a, PType::U64).ok());
  EXPECT_EQ(values_of<double>(a), (std::vector<double>{1.5, -2.5}));
}

}  // namespace
}  // namespace tarnel
