// The between function: types, options, text, and its evaluation routes.
#include <gtest/gtest.h>

#include "../zip/value_columns.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/between/between.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"

namespace tarnel {
namespace {

using test::Bools;
using test::bools_of;

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
// Differs from kI32 in nullability alone, which the bounds check ignores but the result type
// reflects.
const DType kI32Null = DType::primitive(PType::I32, Nullability::Nullable);

ArrayRef i32(int32_t v, uint64_t n) { return ConstantArray::make(Scalar::from_i32(v), n); }

// Builds the between array, brings it to canonical form and reads the rows as optional booleans.
// The three arrays need equal lengths, which is why the constants are given a row count. Default
// options include both bounds.
Bools evaluate(ArrayRef array, ArrayRef lower, ArrayRef upper, BetweenOptions o = {}) {
  return bools_of(test::canonical(between_array(std::move(array), std::move(lower), std::move(upper), o).value()));
}

TEST(BetweenFn, ReturnTypeNeedsMatchingBounds) {
  const ScalarFnRef f = make_scalar_fn<BetweenFn>();
  const DType kI64 = DType::primitive(PType::I64, Nullability::NonNullable);
  // The arguments are ordered array, lower, upper, and the message must name the bound that
  // differs.
  EXPECT_EQ(f.return_dtype(std::vector<DType>{kI32, kI64, kI32}).error().to_string(),
            "Other error: Array dtype i32 does not match lower dtype i64");
  EXPECT_EQ(f.return_dtype(std::vector<DType>{kI32, kI32, kI64}).error().to_string(),
            "Other error: Array dtype i32 does not match upper dtype i64");
  EXPECT_EQ(f.return_dtype(std::vector<DType>{kI32, kI32, kI32}).value(), DType::boolean(Nullability::NonNullable));
  // One nullable operand is enough to make the result nullable, here the lower bound.
  EXPECT_EQ(f.return_dtype(std::vector<DType>{kI32, kI32Null, kI32}).value(), DType::boolean(Nullability::Nullable));
}

TEST(BetweenFn, OptionsTextAndBytes) {
  struct Case {
    BetweenOptions options;
    std::vector<uint8_t> bytes;
    std::string sql;
  };
  // Each strict bound adds a field tag and the value 1: 0x08 is field 1, the lower bound, and 0x10
  // is field 2, the upper. Non-strict bounds are left out, so the default options serialize to no
  // bytes, and reading must accept that empty input.
  const Case cases[] = {
      {{Strictness::NonStrict, Strictness::NonStrict}, {}, "($ <= $ <= $)"},
      {{Strictness::NonStrict, Strictness::Strict}, {0x10, 0x01}, "($ <= $ < $)"},
      {{Strictness::Strict, Strictness::Strict}, {0x08, 0x01, 0x10, 0x01}, "($ < $ < $)"},
  };
  for (const Case& c : cases) {
    const Expression e = between(root(), root(), root(), c.options);
    EXPECT_EQ(*e.scalar_fn().serialize().value(), c.bytes);
    // Comparing functions covers the options too, so a bound read back with the wrong strictness
    // fails here.
    EXPECT_EQ(BetweenFn::deserialize(c.bytes, array_library_session()).value(), e.scalar_fn());
    EXPECT_EQ(e.to_string(), c.sql);
  }
  EXPECT_EQ(make_scalar_fn<BetweenFn>(BetweenOptions{Strictness::Strict, Strictness::NonStrict}).to_string(),
            "tarnel.between(lower_strict: <, upper_strict: <=)");
  // The validity expression names the three operands in order, although they all print as the
  // root.
  EXPECT_EQ(validity_expr(between(root(), root(), root(), {})).value().to_string(),
            "((is_not_null($) and is_not_null($)) and is_not_null($))");
}

TEST(BetweenFn, EvaluatesPrimitivesStringsAndNulls) {
  // Constant bounds over primitive values: the kernel.
  EXPECT_EQ(evaluate(test::column<int32_t>({1, 5, std::nullopt, 9}), i32(2, 4), i32(9, 4),
                     {Strictness::NonStrict, Strictness::Strict}),
            (Bools{false, true, std::nullopt, false}));
  // Strings compare through the fallback.
  const ArrayRef words = test::utf8_column({"apple", "kiwi", "pear"});
  // "pear" is above the bound "p" because a longer string sorts after its own prefix, which leaves
  // "kiwi" as the one match.
  EXPECT_EQ(evaluate(words, ConstantArray::make(Scalar::from_str("b"), 3), ConstantArray::make(Scalar::from_str("p"), 3)),
            (Bools{false, true, false}));
  // A null constant bound makes every row null.
  const ArrayRef null_bound = ConstantArray::make(Scalar::null(kI32Null), 2);
  EXPECT_EQ(evaluate(test::column<int32_t>({1, 2}), null_bound, i32(5, 2)), (Bools{std::nullopt, std::nullopt}));
  // The null bound is sliced to zero rows to match the empty column, and no row may come out of
  // it.
  EXPECT_EQ(evaluate(test::column<int32_t>({}), null_bound.slice(0, 0).value(), i32(5, 0)), (Bools{}));
}

// Bounds that vary by row are two comparisons joined by the three-valued
// And, as in SQL: a null bound gives a null row only where the other
// comparison holds; where it fails the row is false.
TEST(BetweenFn, BoundsByRowAreJoinedByTheThreeValuedAnd) {
  // Row 0 has no lower bound, but 10 <= 5 already fails, so it is false and not null. Row 1 has
  // both bounds and fails the upper one. In rows 2 and 3 the upper comparison holds and the null
  // lower bound makes them null; row 4 is the mirror case with a null upper bound.
  const ArrayRef values = test::column<int32_t>({10, 10, 1, 3, 3});
  const ArrayRef lower = test::column<int32_t>({std::nullopt, 0, std::nullopt, std::nullopt, 0});
  const ArrayRef upper = test::column<int32_t>({5, 5, 5, 5, std::nullopt});
  EXPECT_EQ(evaluate(values, lower, upper), (Bools{false, false, std::nullopt, std::nullopt, std::nullopt}));
  // The roles are swapped: 5 <= 1 fails, so the null upper bound does not matter, while in the
  // second row 1 <= 20 holds and the null lower bound decides.
  const ArrayRef above = test::column<int32_t>({std::nullopt, 20});
  EXPECT_EQ(evaluate(test::column<int32_t>({1, 1}), test::column<int32_t>({5, std::nullopt}), above),
            (Bools{false, std::nullopt}));
}

TEST(BetweenFn, LazyInputIsExecutedFirst) {
  // The take selects 3, 6 and 9 but leaves them unmaterialised.
  const ArrayRef lazy = test::column<int32_t>({0, 3, 6, 9}).take(test::column<uint32_t>({1, 2, 3})).value();
  // Guards the premise: if take returned a canonical array, the case would no longer exercise
  // execution of the input.
  ASSERT_FALSE(lazy.is_canonical());
  EXPECT_EQ(evaluate(lazy, i32(3, 3), i32(6, 3)), (Bools{true, true, false}));
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// Literal bounds with nothing between them answer without the values: the
// optimized expression is false where the value is valid and null where it
// is not, and never computes the value (an overflowing product here).
TEST(BetweenFn, AnEmptyRangeIsAnsweredByTheValuesNullsAlone) {
  const DType scope = DType::struct_(StructFields::from_dtypes(FieldNames{"x"}, {kI32Null}), Nullability::NonNullable);
  // The last value times 3 does not fit in an i32, so evaluating the product would fail and make
  // the final expectation unreachable.
  const ArrayRef rows =
      StructArray::new_unchecked(FieldNames{"x"}, {test::column<int32_t>({1, std::nullopt, 2147483647})}, 3,
                                 Validity::non_nullable())
          .value();
  const Expression tripled = binary_expr(Operator::Mul, get_item(FieldName("x"), root()), lit(Scalar::from_i32(3)));
  struct Case {
    int32_t lower, upper;
    BetweenOptions options;
    bool empty;
  };
  // An upper bound below the lower one leaves no values, and equal bounds leave none as soon as
  // one side is strict. With both sides inclusive, 5 to 5 still admits the value 5, so it must not
  // be treated as empty.
  const Case cases[] = {
      {0, -20, {}, true},
      {5, 5, {Strictness::Strict, Strictness::NonStrict}, true},
      {5, 5, {Strictness::NonStrict, Strictness::Strict}, true},
      {5, 5, {}, false},
      {-20, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lower << " .. " << c.upper);
    const Expression range =
        between(tripled, lit(Scalar::from_i32(c.lower)), lit(Scalar::from_i32(c.upper)), c.options);
    const Expression optimized = range.optimize(scope).value();
    if (!c.empty) {
      // A range that can match must come back from the optimizer unchanged.
      EXPECT_EQ(optimized, range);
      continue;
    }
    // The first and third rows are false, including the one whose product overflows. The second
    // stays null, so the answer cannot be a plain constant false.
    EXPECT_EQ(bools_of(test::canonical(optimized.evaluate(rows).value())), (Bools{false, std::nullopt, false}));
  }
  // Floats are left to the kernels.
  const Expression floats = between(lit(Scalar::primitive<double>(1.0, Nullability::NonNullable)),
                                    lit(Scalar::primitive<double>(2.0, Nullability::NonNullable)),
                                    lit(Scalar::primitive<double>(1.0, Nullability::NonNullable)), {});
  // The bounds 2.0 and 1.0 are reversed as well, yet the expression is returned as it was.
  EXPECT_EQ(floats.optimize(scope).value(), floats);
}

}  // namespace
}  // namespace tarnel
