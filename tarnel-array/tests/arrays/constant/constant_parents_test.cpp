// A constant child answers for its lazy parent with another constant, or
// leaves the parent alone: between, cast, fill-null, not and take parents.
#include <gtest/gtest.h>

#include "scalar_fn/fns/binary/binary_test_util.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/fns/between/between.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/array/scalar_fn/fns/not/not.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Builds lazy parents over constant children and asks one child at a time whether it can replace
// its parent. The answer is a new array, nothing when the rule does not apply, or an error when
// the operation is invalid in itself. Scalar function parents keep their operands as slots in
// argument order, while a dictionary has its codes in slot 0 and its values in slot 1, so the slot
// number decides which rule is asked. Where a fold is declined, the parent stays as it was and is
// left to execution.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI32N = DType::primitive(PType::I32, Nullability::Nullable);

// An absent value makes a null of the nullable type, and the nullability argument is then ignored.
ArrayRef i32_constant(std::optional<int32_t> v, uint64_t len, Nullability n = Nullability::NonNullable) {
  if (!v) return ConstantArray::make(Scalar::null(kI32N), len);
  return ConstantArray::make(Scalar::primitive<int32_t>(*v, n), len);
}

// The rule the constant in `slot` of `parent` gives.
std::optional<ArrayRef> reduced(const ArrayRef& parent, size_t slot) {
  // An empty answer means the rule declined, which is a normal outcome. An error is recorded as a
  // test failure and also comes back empty, so a test that expects an error has to call
  // reduce_parent directly.
  auto answer = parent.slots()[slot].reduce_parent(parent, slot);
  EXPECT_TRUE(answer.ok()) << answer.error();
  return answer.ok() ? *answer : std::nullopt;
}

// The children must be in the function's argument order, because the position becomes the slot
// that the rule is looked up by.
ArrayRef fn_array(ScalarFnRef f, std::vector<ArrayRef> children) {
  return ScalarFnArray::try_new(std::move(f), std::move(children)).value();
}

// The operands are value, lower, upper. With 5 between 1 and 5, the inclusive options give 1 <= 5
// <= 5, which is true, and a strict upper bound turns the last test into 5 < 5, which is false.
// One nullable operand makes the result type nullable even when no operand is null.
TEST(ConstantParents, BetweenOfConstantsFolds) {
  const BetweenOptions inclusive{Strictness::NonStrict, Strictness::NonStrict};
  const BetweenOptions upper_strict{Strictness::NonStrict, Strictness::Strict};
  struct Case {
    const char* name;
    ArrayRef value, lower, upper;
    BetweenOptions options;
    Scalar expected;
  };
  const Case cases[] = {
      {"inside, bounds included", i32_constant(5, 4), i32_constant(1, 4), i32_constant(5, 4), inclusive,
       Scalar::boolean(true, Nullability::NonNullable)},
      {"at a strict upper bound", i32_constant(5, 4), i32_constant(1, 4), i32_constant(5, 4), upper_strict,
       Scalar::boolean(false, Nullability::NonNullable)},
      {"nullable lower bound", i32_constant(5, 4), i32_constant(1, 4, Nullability::Nullable), i32_constant(9, 4),
       inclusive, Scalar::boolean(true, Nullability::Nullable)},
      {"null value", i32_constant(std::nullopt, 4), i32_constant(1, 4), i32_constant(9, 4), inclusive,
       Scalar::null(DType::boolean(Nullability::Nullable))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef parent = fn_array(make_scalar_fn<BetweenFn>(c.options), {c.value, c.lower, c.upper});
    const std::optional<ArrayRef> answer = reduced(parent, 0);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->len(), 4u);
    EXPECT_EQ(as_constant(*answer), c.expected);
    // Checked apart from the value, because comparing constants leaves nullability out and would
    // miss a wrong result type.
    EXPECT_EQ(answer->dtype(), c.expected.dtype());
  }
  // A bound that is not a constant, or the constant as a bound, gives nothing.
  const ArrayRef column = test::column<int32_t>({1, 2, 3, 4});
  // Folding needs all three operands constant, and only the constant in the value slot gives the
  // answer; a constant lower bound in slot 1 declines.
  EXPECT_FALSE(reduced(fn_array(make_scalar_fn<BetweenFn>(inclusive), {i32_constant(5, 4), column, i32_constant(9, 4)}), 0));
  EXPECT_FALSE(reduced(fn_array(make_scalar_fn<BetweenFn>(inclusive), {column, i32_constant(1, 4), i32_constant(9, 4)}), 1));
}

TEST(ConstantParents, CastFoldsOrGivesWay) {
  const ArrayRef five = i32_constant(5, 3);
  const std::optional<ArrayRef> same = reduced(fn_array(make_scalar_fn<CastFn>(kI32), {five}), 0);
  ASSERT_TRUE(same.has_value());
  // A cast to the type the constant already has returns the very same array, not an equal copy.
  EXPECT_TRUE(same->ptr_eq(five));
  const DType i64 = DType::primitive(PType::I64, Nullability::NonNullable);
  const std::optional<ArrayRef> wide = reduced(fn_array(make_scalar_fn<CastFn>(i64), {five}), 0);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(as_constant(*wide), Scalar::from_i64(5));
  // A null cannot become non-nullable: the parent is left to fail when it runs.
  EXPECT_FALSE(reduced(fn_array(make_scalar_fn<CastFn>(kI32), {i32_constant(std::nullopt, 3)}), 0));
}

TEST(ConstantParents, FillNullOfAConstant) {
  const ArrayRef parent = fn_array(make_scalar_fn<FillNullFn>(), {i32_constant(std::nullopt, 5), i32_constant(0, 5)});
  const std::optional<ArrayRef> filled = reduced(parent, 0);
  ASSERT_TRUE(filled.has_value());
  // Filling yields a constant of the fill value with the parent's length, and its type loses
  // nullability since no null can remain.
  EXPECT_EQ(as_constant(*filled), Scalar::from_i32(0));
  EXPECT_EQ(filled->dtype(), kI32);
  EXPECT_EQ(filled->len(), 5u);
  const ArrayRef null_fill = fn_array(make_scalar_fn<FillNullFn>(),
                                      {test::column<int32_t>({1, std::nullopt}), i32_constant(std::nullopt, 2)});
  // The fill value as the constant child is not this rule's business.
  EXPECT_FALSE(reduced(null_fill, 1));
  const ArrayRef both_null =
      fn_array(make_scalar_fn<FillNullFn>(), {i32_constant(std::nullopt, 2), i32_constant(std::nullopt, 2)});
  // Asked directly because an error is the expected result here. With the null input in slot 0 the
  // rule does apply, and a null fill value is an error, not a decline.
  EXPECT_EQ(both_null.slots()[0].reduce_parent(both_null, 0).error().to_string(),
            "Other error: fill_null requires a non-null fill value");
}

// Negation keeps the nullable type of its input, and a null stays null.
TEST(ConstantParents, NotOfAConstant) {
  const std::optional<ArrayRef> negated =
      reduced(fn_array(make_scalar_fn<NotFn>(), {test::bool_constant(true, 4, Nullability::Nullable)}), 0);
  ASSERT_TRUE(negated.has_value());
  EXPECT_EQ(as_constant(*negated), Scalar::boolean(false, Nullability::Nullable));
  const std::optional<ArrayRef> null =
      reduced(fn_array(make_scalar_fn<NotFn>(), {test::bool_constant(std::nullopt, 4)}), 0);
  ASSERT_TRUE(null.has_value());
  EXPECT_TRUE(as_constant(*null)->is_null());
}

// Taking from a single repeated value needs only the codes' validity. All valid codes give a plain
// constant; a mix such as {0, null, 0} gives a Masked array reading 9, null, 9; all null codes
// give a null constant. Null codes never look anything up, so they fold even when there are no
// values.
TEST(ConstantParents, TakeOfAConstant) {
  const ArrayRef nine = i32_constant(9, 1);
  struct Case {
    const char* name;
    ArrayRef codes;
    ArrayRef values;
    std::vector<std::optional<int32_t>> expected;
    bool masked;
  };
  const Case cases[] = {
      {"valid codes", test::column<uint32_t>({0, 0, 0, 0}), nine, {9, 9, 9, 9}, false},
      {"some null codes", test::column<uint32_t>({0, std::nullopt, 0}), nine, {9, std::nullopt, 9}, true},
      {"all null codes",
       ConstantArray::make(Scalar::null(DType::primitive(PType::U32, Nullability::Nullable)), 3), nine,
       {std::nullopt, std::nullopt, std::nullopt}, false},
      {"no codes", test::column<uint32_t>({}), nine, {}, false},
      {"null codes into no values", test::column<uint32_t>({std::nullopt, std::nullopt}), i32_constant(9, 0),
       {std::nullopt, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef dict = DictArray::try_new(c.codes, c.values).value();
    // Slot 1 holds the dictionary's values, the constant child in these cases.
    const std::optional<ArrayRef> taken = reduced(dict, 1);
    ASSERT_TRUE(taken.has_value());
    ASSERT_EQ(taken->len(), c.expected.size());
    EXPECT_EQ(taken->is<Masked>(), c.masked);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const Scalar row = taken->scalar_at(i, test::LibraryCtx()).value();
      EXPECT_EQ(row.is_null(), !c.expected[i].has_value()) << "row " << i;
      // A null row has no integer to compare, so the value is read only where one is expected.
      if (c.expected[i]) {
        EXPECT_EQ(row.as_primitive().as<int32_t>(), c.expected[i]) << "row " << i;
      }
    }
  }
  // A valid code past the end is not folded away: the executed take reports it.
  for (const ArrayRef& past : {test::column<uint32_t>({0, 1}), test::column<uint32_t>({std::nullopt, 5}),
                               ConstantArray::make(Scalar::from_u32(1), 2)}) {
    const ArrayRef dict = DictArray::try_new(past, nine).value();
    // The dictionary has one value, so only code 0 is in range. Codes 1 and 5 are past the end,
    // also when a null stands beside them or when the codes are themselves a constant.
    EXPECT_FALSE(reduced(dict, 1));
    EXPECT_FALSE(execute_until_canonical(dict, test::LibraryCtx()).ok());
  }
  // A constant as the codes is looked up by the dictionary, not folded here.
  const ArrayRef constant_codes = DictArray::try_new(ConstantArray::make(Scalar::from_u32(0), 3),
                                                     test::column<int32_t>({4})).value();
  EXPECT_FALSE(reduced(constant_codes, 0));
}

}  // namespace
}  // namespace tarnel
