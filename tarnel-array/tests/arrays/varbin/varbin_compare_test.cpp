// Comparison of offset arrays with constants.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "varbin_fixtures.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using test::ints;
using Bools = std::vector<std::optional<bool>>;

const DType kUtf8 = DType::utf8(Nullability::NonNullable);
const DType kUtf8Null = DType::utf8(Nullability::Nullable);

ArrayRef utf8_constant(std::string_view text, uint64_t len, Nullability n = Nullability::NonNullable) {
  Scalar s = Scalar::from_str(text);
  if (n == Nullability::Nullable) s = std::move(s).into_nullable();
  return ConstantArray::make(std::move(s), len);
}

Bools bools_of(const ArrayRef& a) {
  Bools out;
  for (uint64_t i = 0; i < a.len(); ++i) {
    Scalar s = a.scalar_at(i, test::LibraryCtx()).value();
    out.push_back(s.is_null() ? std::nullopt : std::optional<bool>(*s.as_bool().value()));
  }
  return out;
}

class VarBinCompare : public ::testing::Test {
 protected:
  Bools compare(const VarBinArray& a, const ArrayRef& rhs, CompareOperator op) {
    auto result = a.compare(rhs, op, ctx);
    EXPECT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_TRUE(result->has_value());
    return bools_of(**result);
  }
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(VarBinCompare, AgainstTheEmptyValue) {
  VarBinArray a = test::varbin({"", "a", std::nullopt}, kUtf8Null);
  ArrayRef empty = utf8_constant("", 3);
  const std::pair<CompareOperator, Bools> cases[] = {
      {CompareOperator::Eq, {true, false, std::nullopt}},  {CompareOperator::NotEq, {false, true, std::nullopt}},
      {CompareOperator::Gt, {false, true, std::nullopt}},  {CompareOperator::Lte, {true, false, std::nullopt}},
      {CompareOperator::Gte, {true, true, std::nullopt}},  {CompareOperator::Lt, {false, false, std::nullopt}},
  };
  for (const auto& [op, expected] : cases) EXPECT_EQ(compare(a, empty, op), expected) << compare_symbol(op);
}

TEST_F(VarBinCompare, ResultNullability) {
  VarBinArray a = test::varbin({"", "x"}, kUtf8);
  auto nullable = a.compare(utf8_constant("", 2, Nullability::Nullable), CompareOperator::Eq, ctx);
  EXPECT_TRUE((**nullable).dtype().is_nullable());
  EXPECT_EQ((**nullable).validity()->kind(), Validity::Kind::AllValid);
  auto plain = a.compare(utf8_constant("", 2), CompareOperator::Eq, ctx);
  EXPECT_FALSE((**plain).dtype().is_nullable());
}

TEST_F(VarBinCompare, EmptyRowBitsAcrossWordsAndOffsetTypes) {
  for (uint64_t rows : {1u, 63u, 64u, 65u, 130u}) {
    test::Strings values;
    Bools expected;
    for (uint64_t i = 0; i < rows; ++i) {
      values.emplace_back(i % 3 == 0 ? "" : "v");
      expected.emplace_back(i % 3 == 0);
    }
    const VarBinArray each[] = {test::varbin<uint8_t>(values, kUtf8), test::varbin<uint16_t>(values, kUtf8),
                                test::varbin<uint32_t>(values, kUtf8), test::varbin<uint64_t>(values, kUtf8),
                                test::varbin<int8_t>(values, kUtf8), test::varbin<int16_t>(values, kUtf8),
                                test::varbin<int32_t>(values, kUtf8), test::varbin<int64_t>(values, kUtf8)};
    for (const VarBinArray& a : each) EXPECT_EQ(compare(a, utf8_constant("", rows), CompareOperator::Eq), expected);
  }
  // A sliced array: offsets need not start at 0.
  VarBinArray sliced = VarBinArray::make(ints<int32_t>({5, 5, 8}), test::buffer_of("0123456789"), kUtf8,
                                         Validity::non_nullable());
  EXPECT_EQ(compare(sliced, utf8_constant("", 2), CompareOperator::Eq), (Bools{true, false}));
}

TEST_F(VarBinCompare, ByteWiseOrderAgainstAValue) {
  VarBinArray a = test::varbin({"a", "abc", "b"}, kUtf8);
  EXPECT_EQ(compare(a, utf8_constant("ab", 3), CompareOperator::Gt), (Bools{false, true, true}));
  EXPECT_EQ(compare(a, utf8_constant("ab", 3), CompareOperator::Lte), (Bools{true, false, false}));
  EXPECT_EQ(compare(a, utf8_constant("abc", 3), CompareOperator::Eq), (Bools{false, true, false}));
  VarBinArray with_null = test::varbin({"zz", std::nullopt}, kUtf8Null);
  EXPECT_EQ(compare(with_null, utf8_constant("ab", 2), CompareOperator::NotEq), (Bools{true, std::nullopt}));
}

TEST_F(VarBinCompare, OperandKinds) {
  VarBinArray a = test::varbin({"a", ""}, kUtf8);
  ArrayRef empty_binary = ConstantArray::make(*Scalar::try_new(DType::binary(Nullability::NonNullable),
                                                               ScalarValue::binary(ByteBuffer())), 2);
  EXPECT_EQ(compare(a, empty_binary, CompareOperator::Eq), (Bools{false, true}));
  ArrayRef binary = ConstantArray::make(*Scalar::try_new(DType::binary(Nullability::NonNullable),
                                                         ScalarValue::binary(test::buffer_of("a"))), 2);
  EXPECT_EQ(a.compare(binary, CompareOperator::Eq, ctx).error().to_string(),
            "Other error: Failed to compare VarBin array: Invalid argument error: Invalid comparison operation: "
            "Utf8 = Binary");
  EXPECT_EQ(a.compare(ConstantArray::make(Scalar::from_i32(1), 2), CompareOperator::Eq, ctx).error().to_string(),
            "Other error: VarBinArray can only have type of Binary or Utf8");
  EXPECT_FALSE(a.compare(test::varbin({"a", "b"}, kUtf8).array(), CompareOperator::Eq, ctx)->has_value());
  EXPECT_STOPS((void)a.compare(ConstantArray::make(Scalar::null(kUtf8Null), 2), CompareOperator::Eq, ctx),
               "Assertion failed error: RHS should not be null");
}

}  // namespace
}  // namespace tarnel
