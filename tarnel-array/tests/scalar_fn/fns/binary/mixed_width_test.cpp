// Operands of two numeric types (widths or kinds apart) are not compared or
// added: the function refuses them with a typed error when the array is
// built, and so does the comparison entry itself. An extension operand is
// compared by its storage, so a mismatch there shows when it executes.
#include <gtest/gtest.h>

#include "binary_test_util.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

using test::column;

std::string outcome(const TarnelResult<ArrayRef>& result) { return result.ok() ? "ok" : result.error().to_string(); }

TEST(MixedWidthOperands, AreRefusedWithATypedError) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef f64s = column<double>({1.0, 2.5, std::nullopt});
  const ArrayRef f32s = column<float>({1.0F, 2.0F, 3.0F});
  const ArrayRef i32s = column<int32_t>({1, 2, 3});
  const ArrayRef u8s = column<uint8_t>({1, 2, 3});
  const ArrayRef f32_constant = ConstantArray::make(Scalar::from_f32(2.5F), 3);
  const ArrayRef f64_constant = ConstantArray::make(Scalar::from_f64(2.5), 3);
  const ArrayRef i64_constant = ConstantArray::make(Scalar::from_i64(2), 3);
  const ArrayRef i8_constant = ConstantArray::make(Scalar::from(int8_t{2}), 3);
  const DType date = *Date::dtype(TimeUnit::Days, Nullability::NonNullable);
  const ArrayRef days = ExtensionArray::make(date.as_extension(), column<int32_t>({1, 5, 3}));
  struct Case {
    const char* name;
    ArrayRef lhs, rhs;
    const char* types;  // as the errors show them
  };
  const Case cases[] = {
      {"f64 column, f32 constant", f64s, f32_constant, "f64? and f32"},
      {"f32 column, f64 constant", f32s, f64_constant, "f32 and f64"},
      {"f32 constant, f64 column", f32_constant, f64s, "f32 and f64?"},
      {"f64 column, f32 column", f64s, f32s, "f64? and f32"},
      {"i32 column, i64 constant", i32s, i64_constant, "i32 and i64"},
      {"u8 column, i8 constant", u8s, i8_constant, "u8 and i8"},
      {"i32 column, f64 constant", i32s, f64_constant, "i32 and f64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string types = c.types;
    std::string added = types;
    added.replace(added.find(" and "), 5, " ");
    EXPECT_EQ(outcome(binary_array(c.lhs, c.rhs, Operator::Lt)), "Other error: Cannot compare different DTypes " + types);
    EXPECT_EQ(outcome(binary_array(c.lhs, c.rhs, Operator::Eq)), "Other error: Cannot compare different DTypes " + types);
    EXPECT_EQ(outcome(binary_array(c.lhs, c.rhs, Operator::Add)),
              "Other error: incompatible types for arithmetic operation: " + added);
    EXPECT_EQ(outcome(execute_compare(c.lhs, c.rhs, CompareOperator::Gte, ctx)),
              "Other error: Cannot compare different DTypes " + types);
  }
  // Dates are compared by their i32 storage: against another storage type
  // the comparison fails when it runs.
  for (const ArrayRef& other : {i64_constant, f32_constant, f32s}) {
    SCOPED_TRACE(other.dtype().to_string());
    const TarnelResult<ArrayRef> lazy = binary_array(days, other, Operator::Lt);
    ASSERT_TRUE(lazy.ok()) << lazy.error().to_string();
    EXPECT_EQ(outcome(execute_until_canonical(*lazy, ctx)),
              "Other error: Cannot compare different DTypes tarnel.date[days](i32) and " + other.dtype().to_string());
  }
}

}  // namespace
}  // namespace tarnel
