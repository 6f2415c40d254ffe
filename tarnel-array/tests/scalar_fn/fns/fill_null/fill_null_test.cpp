// The fill-null function, its early answers and the primitive and boolean kernels.
#include <gtest/gtest.h>

#include <cmath>

#include "../zip/value_columns.hpp"
#include "tarnel/array/arrays/primitive/primitive_fill_null.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"

namespace tarnel {
namespace {

using test::Bools;
using test::Vals;

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI32Null = DType::primitive(PType::I32, Nullability::Nullable);

class FillNull : public ::testing::Test {
 protected:
  TarnelResult<ArrayRef> run(ArrayRef input, ArrayRef fill) {
    const uint64_t n = input.len();
    return test::run(make_scalar_fn<FillNullFn>(), {std::move(input), std::move(fill)}, n, ctx);
  }
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(FillNull, ReturnTypeTakesTheFillNullability) {
  const ScalarFnRef f = make_scalar_fn<FillNullFn>();
  EXPECT_EQ(f.return_dtype(std::vector<DType>{kI32Null, kI32}).value(), kI32);
  EXPECT_EQ(f.return_dtype(std::vector<DType>{kI32, kI32Null}).value(), kI32Null);
  EXPECT_EQ(f.return_dtype(std::vector<DType>{kI32Null, DType::primitive(PType::I64, Nullability::NonNullable)})
                .error()
                .to_string(),
            "Other error: fill_null requires input and fill value to have the same base type, got i32? and i64");
}

TEST_F(FillNull, RejectsFillValuesThatAreNotNonNullConstants) {
  const ArrayRef input = test::column<int32_t>({1, std::nullopt});
  EXPECT_EQ(run(input, test::column<int32_t>({7, 7})).error().to_string(),
            "Other error: fill_null fill_value must be a constant/scalar");
  EXPECT_EQ(run(input, ConstantArray::make(Scalar::null(kI32Null), 2)).error().to_string(),
            "Other error: fill_null requires a non-null fill value");
}

TEST_F(FillNull, ConstantInputs) {
  const ArrayRef filled = run(ConstantArray::make(Scalar::null(kI32Null), 5), ConstantArray::make(Scalar::from_i32(7), 5)).value();
  ASSERT_TRUE(filled.is<Constant>());
  EXPECT_EQ(filled.dtype(), kI32);
  EXPECT_EQ(test::values_of<int32_t>(filled), (Vals<int32_t>(5, 7)));
  const ArrayRef kept =
      run(ConstantArray::make(Scalar::primitive<int32_t>(3, Nullability::Nullable), 2), ConstantArray::make(Scalar::from_i32(7), 2))
          .value();
  EXPECT_EQ(kept.dtype(), kI32);
  EXPECT_EQ(test::values_of<int32_t>(kept), (Vals<int32_t>{3, 3}));
}

TEST_F(FillNull, FillsPrimitiveAndBooleanNulls) {
  const ArrayRef ints = run(test::column<int32_t>({std::nullopt, 2, std::nullopt}), ConstantArray::make(Scalar::from_i32(7), 3)).value();
  EXPECT_EQ(ints.dtype(), kI32);
  EXPECT_EQ(test::values_of<int32_t>(ints), (Vals<int32_t>{7, 2, 7}));
  for (bool fill : {true, false}) {
    const ArrayRef bools = run(test::bool_column({true, std::nullopt, false}), test::bool_constant(fill, 3)).value();
    EXPECT_EQ(test::bools_of(bools), (Bools{true, fill, false}));
    EXPECT_FALSE(bools.dtype().is_nullable());
  }
}

TEST_F(FillNull, EarlyAnswers) {
  const Scalar seven = Scalar::from_i32(7);
  // No nulls: the input, cast to the fill's type.
  const ArrayRef plain = test::column<int32_t>({1, 2});
  EXPECT_TRUE(fill_null_precondition(plain, seven).value()->ptr_eq(plain));
  // All null: a constant of the fill.
  const ArrayRef none = PrimitiveArray::from_values<int32_t>({1, 2}, Validity::all_invalid()).into_array();
  const ArrayRef constant = fill_null_precondition(none, seven).value().value();
  EXPECT_TRUE(constant.is<Constant>());
  // A validity array goes to the kernel even without a null row.
  const ArrayRef no_nulls = PrimitiveArray::from_values<int32_t>({1, 2}, Validity::from_array(test::bool_column({true, true})))
                                .into_array();
  EXPECT_FALSE(fill_null_precondition(no_nulls, seven).value().has_value());
  EXPECT_EQ(fill_null_precondition(no_nulls, Scalar::null(kI32Null)).error().to_string(),
            "Other error: fill_null requires a non-null fill value");
}

TEST_F(FillNull, StringsWithNullsHaveNoKernel) {
  const ArrayRef words = test::utf8_column({"a", std::nullopt});
  EXPECT_EQ(run(words, ConstantArray::make(Scalar::from_str("z"), 2)).error().to_string(),
            "Other error: No FillNullKernel for canonical array tarnel.varbinview");
}

TEST_F(FillNull, PrimitiveKernelKeepsSharedValuesAndValidBits) {
  const double nan = std::nan("7");
  const ArrayRef input = PrimitiveArray::from_values<double>(
                             {nan, 1.0, -0.0}, Validity::from_array(test::bool_column({true, false, true})))
                             .into_array();
  const Scalar fill = Scalar::primitive<double>(std::nan("3"), Nullability::Nullable);
  const ArrayRef filled = primitive_fill_null(*PrimitiveArray::from_array(input), fill, ctx).value().value();
  EXPECT_EQ(filled.dtype(), DType::primitive(PType::F64, Nullability::Nullable));
  EXPECT_EQ(filled.validity().value().kind(), Validity::Kind::AllValid);
  const std::span<const double> out = PrimitiveArray::from_array(filled)->as_slice<double>();
  EXPECT_EQ(std::bit_cast<uint64_t>(out[0]), std::bit_cast<uint64_t>(nan));
  EXPECT_EQ(std::bit_cast<uint64_t>(out[1]), std::bit_cast<uint64_t>(std::nan("3")));
  EXPECT_TRUE(std::signbit(out[2]));
  // The input still holds its own value at the filled row.
  EXPECT_EQ(PrimitiveArray::from_array(input)->as_slice<double>()[1], 1.0);
}

TEST_F(FillNull, LazyFillIsSteppedThroughTheExecutor) {
  const ArrayRef lazy = fill_null_array(test::column<int32_t>({std::nullopt, 4}), Scalar::from_i32(0)).value();
  EXPECT_EQ(test::values_of<int32_t>(test::canonical(lazy)), (Vals<int32_t>{0, 4}));
}

TEST_F(FillNull, ANonNullableInputIsOnlyCastToTheFillType) {
  const ArrayRef input = test::column<int32_t>({1, 2});  // no nulls: non-nullable
  for (const Scalar& fill : {Scalar::null(kI32Null), Scalar::primitive<int32_t>(7, Nullability::Nullable)}) {
    const ArrayRef filled = fill_null_array(input, fill).value();
    EXPECT_EQ(filled.dtype(), kI32Null);
    EXPECT_NE(filled.encoding_id(), FillNullFn::id());
    EXPECT_EQ(test::values_of<int32_t>(test::canonical(filled)), (Vals<int32_t>{1, 2}));
  }
  // A nullable input is filled.
  EXPECT_EQ(fill_null_array(test::column<int32_t>({1, std::nullopt}), Scalar::from_i32(7)).value().encoding_id(),
            FillNullFn::id());
}

TEST(FillNullExpr, SimplifiesOnlyNonNullableInputsAndKeepsTheFillValidity) {
  struct Ctx final : SimplifyCtx {
    explicit Ctx(DType d) : dtype(std::move(d)) {}
    TarnelResult<DType> return_dtype(const Expression&) const override { return dtype; }
    DType dtype;
  };
  const Expression e = fill_null(root(), lit(Scalar::from_i32(1)));
  EXPECT_EQ(e.scalar_fn().simplify(e, Ctx(kI32)).value(), std::optional<Expression>(root()));
  EXPECT_FALSE(e.scalar_fn().simplify(e, Ctx(kI32Null)).value().has_value());
  EXPECT_FALSE(e.scalar_fn().simplify(e, Ctx(DType::null())).value().has_value());
  EXPECT_EQ(validity_expr(e).value(), lit(Scalar::boolean(true, Nullability::NonNullable)));
}

}  // namespace
}  // namespace tarnel
