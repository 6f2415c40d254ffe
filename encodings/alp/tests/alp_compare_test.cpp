// Comparisons and between with constants, answered on the encoded integers,
// against the comparison of every decoded value under the float order:
// constants at every decoded value and both its neighbours, +-0, +-inf and
// NaN of either sign, on arrays whose integers reach the type's limits.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/float_order.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/scalar/bool_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>

#include "alp_test_env.hpp"
#include "tarnel/alp/alp_compute.hpp"
#include "tarnel/alp/alp_math.hpp"

namespace tarnel::alp {
namespace {

using namespace testing;

using Bools = std::vector<std::optional<bool>>;

Bools bools_of(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  const ArrayRef canonical = *execute_until_canonical(array, ctx);
  Bools out;
  for (uint64_t i = 0; i < canonical.len(); ++i) out.push_back(canonical.scalar_at(i, ctx)->as_bool().value());
  return out;
}

template <class T>
std::vector<std::optional<T>> decoded_values(const ArrayRef& alp) {
  ExecutionCtx ctx(session());
  std::vector<std::optional<T>> out;
  for (uint64_t i = 0; i < alp.len(); ++i) {
    const Scalar s = *alp.scalar_at(i, ctx);
    out.push_back(s.is_null() ? std::nullopt : std::optional<T>(s.as_primitive().pvalue()->template get<T>()));
  }
  return out;
}

template <class T>
bool holds(CompareOperator op, T a, T b) {
  const auto ka = total_order_key<T>(a);
  const auto kb = total_order_key<T>(b);
  return compare_holds(op, ka < kb ? -1 : (ka > kb ? 1 : 0));
}

template <class T>
std::vector<T> constants_around(const std::vector<std::optional<T>>& values) {
  constexpr T inf = std::numeric_limits<T>::infinity();
  constexpr T nan = std::numeric_limits<T>::quiet_NaN();
  std::vector<T> out = {T(0), -T(0), inf, -inf, nan, -nan, T(0.3)};
  for (const auto& v : values) {
    if (!v) continue;
    out.push_back(*v);
    out.push_back(std::nextafter(*v, inf));
    out.push_back(std::nextafter(*v, -inf));
  }
  return out;
}

template <class T>
ArrayRef constant(T value, Nullability n, uint64_t len) {
  return ConstantArray::make(Scalar::primitive(PValue(value), ptype_of<T>, n), len);
}

template <class T>
void check_compares(const ArrayRef& alp) {
  const std::vector<std::optional<T>> values = decoded_values<T>(alp);
  ExecutionCtx ctx(session());
  for (const T c : constants_around(values)) {
    for (const Nullability n : {Nullability::NonNullable, Nullability::Nullable}) {
      const ArrayRef rhs = constant<T>(c, n, alp.len());
      for (uint8_t code = 0; code <= 5; ++code) {
        const auto op = static_cast<CompareOperator>(code);
        Bools expected;
        for (const auto& v : values) expected.push_back(v ? std::optional<bool>(holds<T>(op, *v, c)) : std::nullopt);
        SCOPED_TRACE(::testing::Message() << "c=" << c << " op=" << compare_symbol(op));
        const TarnelResult<std::optional<ArrayRef>> direct = alp_compare(alp, rhs, op, ctx);
        ASSERT_TRUE(direct.ok()) << direct.error().to_string();
        if (direct->has_value()) {
          EXPECT_EQ(bools_of(**direct), expected);
          EXPECT_EQ((*direct)->dtype().is_nullable(), alp.dtype().is_nullable() || n == Nullability::Nullable);
        } else {
          EXPECT_EQ(op, CompareOperator::NotEq) << "only a split not-equal may decline";
        }
        // The whole road, through the executor.
        EXPECT_EQ(bools_of(*binary_array(alp, rhs, to_operator(op))), expected);
      }
    }
  }
}

template <class T>
void check_betweens(const ArrayRef& alp) {
  const std::vector<std::optional<T>> values = decoded_values<T>(alp);
  const std::vector<T> constants = constants_around(values);
  for (size_t i = 0; i < constants.size(); i += 2) {
    for (size_t j = 1; j < constants.size(); j += 3) {
      const T lo = constants[i];
      const T hi = constants[j];
      for (const auto ls : {Strictness::Strict, Strictness::NonStrict}) {
        for (const auto us : {Strictness::Strict, Strictness::NonStrict}) {
          Bools expected;
          for (const auto& v : values) {
            if (!v) {
              expected.push_back(std::nullopt);
              continue;
            }
            const bool lower_ok = holds<T>(ls == Strictness::Strict ? CompareOperator::Lt : CompareOperator::Lte, lo, *v);
            const bool upper_ok = holds<T>(us == Strictness::Strict ? CompareOperator::Lt : CompareOperator::Lte, *v, hi);
            expected.push_back(lower_ok && upper_ok);
          }
          SCOPED_TRACE(::testing::Message() << lo << " .. " << hi);
          const ArrayRef lower = constant<T>(lo, Nullability::NonNullable, alp.len());
          const ArrayRef upper = constant<T>(hi, Nullability::Nullable, alp.len());
          const TarnelResult<std::optional<ArrayRef>> direct = alp_between(alp, lower, upper, BetweenOptions{ls, us});
          ASSERT_TRUE(direct.ok() && direct->has_value());
          EXPECT_EQ(bools_of(**direct), expected);
          EXPECT_TRUE((*direct)->dtype().is_nullable());
          EXPECT_EQ(bools_of(*between_array(alp, lower, upper, BetweenOptions{ls, us})), expected);
        }
      }
    }
  }
}

std::vector<int64_t> spread_i64() {
  std::vector<int64_t> out;
  for (int64_t i = -12; i <= 12; ++i) out.push_back(i);
  for (const int64_t edge : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() + 1,
                             std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() - 1,
                             int64_t{1} << 60, (int64_t{1} << 60) + 1}) {
    out.push_back(edge);
  }
  return out;
}

TEST(AlpCompare, EqualsTheDecodedComparison) {
  // Tenths: the third decodes to 0.30000000000000004, which 0.3 lies below.
  check_compares<double>(ALPArray::make(prim<int64_t>(spread_i64()), Exponents{1, 0}, std::nullopt));
  check_compares<double>(ALPArray::make(prim<int64_t>(spread_i64()), Exponents{0, 0}, std::nullopt));
  check_compares<double>(ALPArray::make(nullable<int64_t>({3, std::nullopt, -7, 125}), Exponents{2, 0}, std::nullopt));
  // Patched rows take their exact values' answers.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  check_compares<double>(encode(prim<double>({1.5, kNaN, -0.0, 2.25, std::numeric_limits<double>::infinity(), 0.3})));
  check_compares<double>(encode(nullable<double>({std::nullopt, -kNaN, 0.0, 7.5, -0.0})));
  check_compares<float>(ALPArray::make(prim<int32_t>({std::numeric_limits<int32_t>::min(), -3, 0, 3, 16777217,
                                                      std::numeric_limits<int32_t>::max()}),
                                       Exponents{3, 1}, std::nullopt));
}

TEST(AlpCompare, BetweenEqualsTheDecodedComparison) {
  check_betweens<double>(ALPArray::make(prim<int64_t>({-5, 0, 3, 4, 125}), Exponents{1, 0}, std::nullopt));
  check_betweens<double>(ALPArray::make(nullable<int64_t>({std::nullopt, 1, 2, std::numeric_limits<int64_t>::max()}),
                                        Exponents{0, 0}, std::nullopt));
  check_betweens<float>(ALPArray::make(prim<int32_t>({-1, 0, 7, 16777217}), Exponents{2, 1}, std::nullopt));
}

// The rewrite of x < 0.3 over tenths is n <= 2: 0.30000000000000004 is not below 0.3.
TEST(AlpCompare, InexactConstantMovesTheBound) {
  const ArrayRef alp = ALPArray::make(prim<int64_t>({1, 2, 3, 4}), Exponents{1, 0}, std::nullopt);
  EXPECT_EQ(bools_of(*binary_array(alp, constant<double>(0.3, Nullability::NonNullable, 4), Operator::Lt)),
            (Bools{true, true, false, false}));
  EXPECT_EQ(bools_of(*binary_array(alp, constant<double>(0.3, Nullability::NonNullable, 4), Operator::Eq)),
            (Bools{false, false, false, false}));
}

TEST(AlpCompare, Declines) {
  ExecutionCtx ctx(session());
  const ArrayRef alp = ALPArray::make(prim<int64_t>({1, 2}), Exponents{1, 0}, std::nullopt);
  const ArrayRef patched = encode(prim<double>({1.5, std::numeric_limits<double>::quiet_NaN()}));
  const struct {
    const char* name;
    ArrayRef array;
    ArrayRef other;
  } cases[] = {
      {"another float type", alp, constant<float>(1.0f, Nullability::NonNullable, 2)},
      {"an integer constant", alp, constant<int64_t>(1, Nullability::NonNullable, 2)},
      {"not a constant", alp, prim<double>({1.0, 2.0})},
  };
  for (const auto& c : cases) {
    const TarnelResult<std::optional<ArrayRef>> result = alp_compare(c.array, c.other, CompareOperator::Lt, ctx);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_FALSE(result->has_value()) << c.name;
  }
  // The generic road still answers the declined ones.
  EXPECT_EQ(bools_of(*binary_array(alp, prim<double>({0.15, 0.15}), Operator::Lt)), (Bools{true, false}));
}

}  // namespace
}  // namespace tarnel::alp
