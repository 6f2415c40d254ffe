// The bool encoding's fill-null kernel, reached through the kernels
// registered for ("tarnel.fill_null", "tarnel.bool"), against a row-by-row fill.
#include <gtest/gtest.h>

#include "../../scalar_fn/fns/binary/binary_test_util.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "zip_fill_null_between_oracles.hpp"

namespace tarnel {
namespace {

// Runs the kernels registered for a fill-null parent over a boolean input and compares the outcome
// with a fill computed row by row. A test builds an input column and a fill, joins them with
// test::parent_of and hands the parent to test::run_kernels with the fixture's context. One test
// covers fills that produce a value for each row; the other covers an input that is null
// throughout, a null fill value and a fill that is not a constant.
class BoolFillNull : public ::testing::Test {
 protected:
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(BoolFillNull, MatchesARowByRowFill) {
  struct Case {
    const char* name;
    test::Bools input;
    bool fill;
    Nullability fill_nullability;
  };
  const Case cases[] = {
      {"true into nulls, non-nullable result", {false, std::nullopt, std::nullopt}, true, Nullability::NonNullable},
      {"false into nulls", {false, std::nullopt, true}, false, Nullability::NonNullable},
      {"nullable fill keeps a nullable type", {std::nullopt, true, false}, false, Nullability::Nullable},
      {"no null row under a validity array", {true, false}, true, Nullability::NonNullable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayRef input = test::bool_column(c.input, true);
    // A column without nulls need not carry a validity array, so one is built here over the same
    // bits. The last case, {true, false}, then gets the validity {true, true}, and the kernel
    // meets an array that turns out to hold no null.
    if (!input.validity()->is_array()) {
      const ArrayRef all_set = test::bool_column(test::Bools(c.input.size(), true));
      input = BoolArray::make(BoolArray::from_array(input)->bit_buffer(), Validity::from_array(all_set)).into_array();
    }
    const Scalar fill = Scalar::boolean(c.fill, c.fill_nullability);
    const ArrayRef parent =
        test::parent_of(make_scalar_fn<FillNullFn>(), {input, ConstantArray::make(fill, input.len())});
    test::expect_rows(test::run_kernels(parent, ctx), parent, test::fill_null_rows(input, fill, ctx), ctx);
  }
}

TEST_F(BoolFillNull, EarlyAnswersAndDeclines) {
  const ArrayRef all_null = test::bool_column({std::nullopt, std::nullopt});
  const ArrayRef nulls_as_validity = BoolArray::make(BoolArray::from_array(all_null)->bit_buffer(),
                                                     Validity::all_invalid())
                                         .into_array();
  const Scalar fill = Scalar::boolean(true, Nullability::NonNullable);
  const ArrayRef parent =
      test::parent_of(make_scalar_fn<FillNullFn>(), {nulls_as_validity, ConstantArray::make(fill, 2)});
  // Both rows are null, so the result is the fill value twice, whatever bits lie underneath.
  test::expect_rows(test::run_kernels(parent, ctx), parent, {"true", "true"}, ctx);

  const ArrayRef input = test::bool_column({true, std::nullopt});
  const ArrayRef null_fill = test::parent_of(
      make_scalar_fn<FillNullFn>(), {input, ConstantArray::make(Scalar::null(DType::boolean(Nullability::Nullable)), 2)});
  EXPECT_EQ(test::run_kernels(null_fill, ctx).error().to_string(),
            "Other error: fill_null requires a non-null fill value");
  // A fill value that is not a constant is left to the function, which reports it.
  const ArrayRef column_fill = test::parent_of(make_scalar_fn<FillNullFn>(), {input, test::bool_column({true, true})});
  // An ok result with an empty optional means that no kernel took the parent, unlike the null fill
  // above, which is an error.
  EXPECT_FALSE(test::run_kernels(column_fill, ctx)->has_value());
}

}  // namespace
}  // namespace tarnel
