// A patched array compared with a constant: the inner comparison with the
// patched rows recomputed from the patch values must agree with comparing
// the patched-in column, on either side, for sliced arrays too.
#include <gtest/gtest.h>

#include "../struct/cast_compare_testing.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/patched/patched_compare.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

using namespace cast_compare_test;

constexpr Operator kComparisons[] = {Operator::Eq, Operator::NotEq, Operator::Gt,
                                     Operator::Gte, Operator::Lt,    Operator::Lte};

template <NativePType T>
ArrayRef plain(std::vector<T> v) {
  return PrimitiveArray::from_values<T>(std::span<const T>(v), Validity::non_nullable()).into_array();
}

// `len` rows of `inner(i)` in two lanes per chunk; row 3 patched to `a`,
// row 1030 (when present) to `b`.
template <NativePType T>
ArrayRef patched(uint64_t len, T (*inner)(uint64_t), T a, T b) {
  std::vector<T> values(len);
  for (uint64_t i = 0; i < len; ++i) values[i] = inner(i);
  const bool second_chunk = len > 1024;
  return *PatchedArray::try_new(
      plain<T>(std::move(values)), 2, 0,
      second_chunk ? plain<uint32_t>({0, 0, 1, 2, 2}) : plain<uint32_t>({0, 0, 1}),
      second_chunk ? plain<uint16_t>({3, 6}) : plain<uint16_t>({3}), second_chunk ? plain<T>({a, b}) : plain<T>({a}));
}

class PatchedCompare : public ::testing::Test {
 protected:
  void expect_agrees(const ArrayRef& array, const Scalar& value, const char* name) {
    const ArrayRef constant = ConstantArray::make(value, array.len());
    for (const Operator op : kComparisons) {
      for (const bool left : {true, false}) {
        ArrayRef parent = left ? compare_parent(array, constant, op) : compare_parent(constant, array, op);
        auto answered = run_kernels(parent, left ? 0 : 1, ctx);
        ASSERT_TRUE(answered.ok()) << name << ": " << answered.error().to_string();
        ASSERT_TRUE(answered->has_value()) << name;
        EXPECT_EQ(rows(**answered, ctx), rows(over_canonical_children(parent, ctx), ctx))
            << name << " " << operator_symbol(op) << (left ? " left" : " right");
      }
    }
  }
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(PatchedCompare, AgreesWithThePatchedColumn) {
  const ArrayRef ints = patched<int32_t>(2000, [](uint64_t i) { return static_cast<int32_t>(i % 300); }, 100, -7);
  for (const int32_t v : {-7, 100}) expect_agrees(ints, Scalar::from_i32(v), "i32");
  // Slices move row 0 inside the first chunk and can end before a patch.
  expect_agrees(*ints.slice(2, 1031), Scalar::from_i32(100), "sliced into the second chunk");
  expect_agrees(*ints.slice(4, 1030), Scalar::from_i32(100), "sliced past the first patch");

  // An unsigned patch far above the inner value it replaces.
  const ArrayRef bytes = patched<uint8_t>(10, [](uint64_t) { return uint8_t{3}; }, 200, 0);
  expect_agrees(bytes, Scalar::from(uint8_t{100}), "u8");
  auto gt = run_kernels(compare_parent(bytes, ConstantArray::make(Scalar::from(uint8_t{100}), 10), Operator::Gt), 0,
                        ctx);
  ASSERT_TRUE(gt.ok() && gt->has_value());
  EXPECT_EQ(rows(**gt, ctx)[3], "true");

  // Floats order under totalOrder: -0.0 is below +0.0 and not equal to it.
  const ArrayRef floats = patched<double>(8, [](uint64_t i) { return static_cast<double>(i); }, -0.0, 0.0);
  for (const double v : {0.0, -0.0, 2.5}) expect_agrees(floats, Scalar::from(v), "f64");
}

TEST_F(PatchedCompare, AnArrayOperandDeclines) {
  const ArrayRef ints = patched<int32_t>(4, [](uint64_t i) { return static_cast<int32_t>(i); }, 9, 0);
  auto answered = run_kernels(compare_parent(ints, plain<int32_t>({0, 1, 2, 3}), Operator::Eq), 0, ctx);
  ASSERT_TRUE(answered.ok());
  EXPECT_FALSE(answered->has_value());
}

TEST_F(PatchedCompare, AConstantOfAnotherTypeFails) {
  const ArrayRef ints = patched<int32_t>(4, [](uint64_t i) { return static_cast<int32_t>(i); }, 9, 0);
  auto answered = patched_compare(ints, ConstantArray::make(Scalar::from_i64(3), 4), CompareOperator::Lt, ctx);
  ASSERT_FALSE(answered.ok());
  EXPECT_EQ(answered.error().to_string(), "Other error: Cannot compare different DTypes i32 and i64");
}

}  // namespace
}  // namespace tarnel
