// Mask: its type rule, constant and general masks, simplification and validity.
#include <gtest/gtest.h>

#include "../zip/value_columns.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"

namespace tarnel {
namespace {

using test::Vals;

// Runs the mask function, which keeps a row where the mask is true and turns it into null where
// the mask is false. The fixture pairs a context with a helper that takes the row count from the
// input before moving it. The tests go from the type rule through constant and mixed masks to the
// rewriting of mask expressions.
class MaskFnTest : public ::testing::Test {
 protected:
  TarnelResult<ArrayRef> run(ArrayRef input, ArrayRef mask) {
    const uint64_t n = input.len();
    return test::run(make_scalar_fn<MaskFn>(), {std::move(input), std::move(mask)}, n, ctx);
  }
  // The test framework builds a new fixture for each test, so no context is carried from one test
  // to the next.
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(MaskFnTest, ReturnType) {
  const ScalarFnRef f = make_scalar_fn<MaskFn>();
  const DType utf8 = DType::utf8(Nullability::NonNullable);
  // The result is nullable even for non-nullable input, as a mask can hide any row. The mask
  // itself must not be nullable, and this is settled from the types before any data is read.
  EXPECT_EQ(f.return_dtype(std::vector<DType>{utf8, DType::boolean(Nullability::NonNullable)}).value(),
            utf8.as_nullable());
  EXPECT_EQ(f.return_dtype(std::vector<DType>{utf8, DType::boolean(Nullability::Nullable)}).error().to_string(),
            "Other error: The mask argument to 'mask' must be a non-nullable boolean array, got bool?");
}

TEST_F(MaskFnTest, ConstantMasks) {
  const ArrayRef nullable = test::column<int32_t>({1, std::nullopt});
  // The input already has the nullable result type, so a mask that is true throughout can hand
  // back the very same array, not a copy.
  EXPECT_TRUE(run(nullable, test::bool_constant(true, 2))->ptr_eq(nullable));
  // Hiding every row leaves nothing of the values, so the result is a null constant, in the
  // nullable form of the input's type.
  const ArrayRef hidden = run(test::utf8_column({"a", "b"}), test::bool_constant(false, 2)).value();
  EXPECT_TRUE(hidden.is<Constant>());
  EXPECT_EQ(hidden.dtype(), DType::utf8(Nullability::Nullable));
  EXPECT_EQ(test::strings_of(hidden), (test::Strs{std::nullopt, std::nullopt}));
}

TEST_F(MaskFnTest, GeneralMaskHidesRowsAndKeepsNulls) {
  const ArrayRef values = test::column<int32_t>({1, std::nullopt, 3, 4});
  // Row 1 is kept by the mask but was null already, and row 2 is hidden by it. The mask can add
  // nulls but does not remove them.
  const ArrayRef masked = run(values, test::bool_column({true, true, false, true})).value();
  EXPECT_EQ(test::values_of<int32_t>(masked), (Vals<int32_t>{1, std::nullopt, std::nullopt, 4}));
  const ArrayRef words = run(test::utf8_column({"a", "b"}), test::bool_column({false, true})).value();
  EXPECT_EQ(test::strings_of(words), (test::Strs{std::nullopt, "b"}));
  EXPECT_EQ(words.dtype(), DType::utf8(Nullability::Nullable));
  const ArrayRef null_input = ConstantArray::make(Scalar::null(DType::utf8(Nullability::Nullable)), 2);
  EXPECT_TRUE(run(null_input, test::bool_column({false, true}))->is<Constant>());
}

TEST_F(MaskFnTest, SimplifyAndValidity) {
  // A minimal context that reports non-nullable i32 for whatever expression it is asked about. The
  // null literal expected for a false mask takes its type from here, made nullable.
  struct Ctx final : SimplifyCtx {
    TarnelResult<DType> return_dtype(const Expression&) const override {
      return DType::primitive(PType::I32, Nullability::NonNullable);
    }
  };
  const auto simplify = [](const Expression& e) { return e.scalar_fn().simplify(e, Ctx()).value(); };
  EXPECT_EQ(simplify(mask_expr(root(), lit(Scalar::from_bool(true)))), std::optional<Expression>(root()));
  EXPECT_EQ(simplify(mask_expr(root(), lit(Scalar::from_bool(false)))),
            std::optional<Expression>(lit(Scalar::null(DType::primitive(PType::I32, Nullability::Nullable)))));
  // A mask that is not a literal leaves nothing to decide in advance, so no replacement is
  // offered.
  EXPECT_FALSE(simplify(mask_expr(root(), root())).has_value());
  // A row is valid if the input is valid and the mask keeps it. The And stays as built, even with
  // a literal true on one side.
  EXPECT_EQ(validity_expr(mask_expr(root(), lit(Scalar::from_bool(true)))).value(),
            and_expr(is_not_null(root()), lit(Scalar::from_bool(true))));
}

}  // namespace
}  // namespace tarnel
