// Functions over dictionaries pushed into the values: when the rules apply,
// what they refuse, and that the rewritten forms compute the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/like/like.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include <tarnel/testing/log_capture.hpp>
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Without a validity the column's type is non-nullable. Validity::all_valid() gives a nullable
// type with no null in it, a difference that several cases below depend on.
template <class T>
ArrayRef prim(std::vector<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values(std::span<const T>(v), std::move(validity)).into_array();
}

// True marks a valid row, false a null one.
Validity valid_rows(std::initializer_list<bool> rows) {
  return Validity::from_array(BoolArray::from_bools(rows, Validity::non_nullable()).into_array());
}

// Builds the function array and runs the optimizer over it, but does not execute it. The encoding
// that comes back therefore tells whether a rule fired: a dictionary when the function was pushed
// into the values, still a function array when it was refused.
ArrayRef apply(ScalarFnRef fn, std::vector<ArrayRef> args) {
  ArrayRef array = tarnel_expect(ScalarFnArray::try_new(std::move(fn), std::move(args)), "function array");
  return tarnel_expect(array.optimized(), "optimize");
}

// Executes the array and prints each row, so rewritten and unrewritten forms can be compared
// whatever their encoding. Integers print with their type, as in 1i32, and booleans as true or
// false.
std::vector<std::string> rows(const ArrayRef& a) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef canonical = tarnel_expect(execute_until_canonical(a, ctx), "execute");
  std::vector<std::string> out;
  for (uint64_t i = 0; i < canonical.len(); ++i) out.push_back(canonical.scalar_at(i, test::LibraryCtx())->to_string());
  return out;
}

// The comparison turns the values 10, 20 into false, true, and the codes 0, 1, 1, 0 then spread
// these over the four rows. Two values in the result, not four, show that the work was done per
// value.
TEST(DictPushDown, ComparisonWithConstantRunsOnTheValues) {
  const ArrayRef dict = DictArray::new_unchecked(prim<uint8_t>({0, 1, 1, 0}), prim<int32_t>({10, 20}));
  const ArrayRef eq = apply(binary_fn(Operator::Eq), {dict, ConstantArray::make(Scalar::from_i32(20), 4)});
  ASSERT_TRUE(eq.is<Dict>());
  EXPECT_EQ(DictArray::from_array(eq)->values().len(), 2u);
  EXPECT_EQ(rows(eq), (std::vector<std::string>{"false", "true", "true", "false"}));
}

// A pattern match over a dictionary is matched once per value and keeps the
// codes; where the dictionary holds more values than rows, or the pattern
// varies by row, it stays over the dictionary.
TEST(DictPushDown, LikeWithAConstantPatternRunsOnTheValues) {
  // The codes 2, 1, 3, 2 read apricot, banana, cherry, apricot, of which the first and last match
  // ap%. No code names apple, yet it is matched along with the others, since the rule works on the
  // values as a whole.
  const std::vector<std::optional<std::string_view>> words = {"apple", "banana", "apricot", "cherry"};
  const ArrayRef values = VarBinViewArray::from_values(words, DType::utf8(Nullability::NonNullable)).into_array();
  const ArrayRef dict = DictArray::new_unchecked(prim<uint8_t>({2, 1, 3, 2}), values);
  const ArrayRef pattern = ConstantArray::make(Scalar::from_str("ap%"), 4);
  struct Case {
    LikeOptions options;
    std::vector<std::string> expected;
  };
  // Negation is part of the function's options, so it has to be carried along when the function
  // moves onto the values.
  const Case cases[] = {
      {LikeOptions{}, {"true", "false", "false", "true"}},
      {LikeOptions{.negated = true}, {"false", "true", "true", "false"}},
  };
  for (const Case& c : cases) {
    const ArrayRef matched = apply(make_scalar_fn<LikeFn>(c.options), {dict, pattern});
    ASSERT_TRUE(matched.is<Dict>()) << matched.encoding_id().as_str();
    // All four values remain. Four values for four rows is still accepted; only more values than
    // rows is refused.
    EXPECT_EQ(DictArray::from_array(matched)->values().len(), 4u);
    EXPECT_EQ(rows(matched), c.expected);
  }

  // Two rows over four values: matching the rows is less work than matching the values. The
  // refusal must not change the result, so the rows are checked as well.
  const ArrayRef fewer_rows = DictArray::new_unchecked(prim<uint8_t>({2, 1}), values);
  const ArrayRef over_fewer_rows =
      apply(make_scalar_fn<LikeFn>(LikeOptions{}), {fewer_rows, ConstantArray::make(Scalar::from_str("ap%"), 2)});
  EXPECT_TRUE(over_fewer_rows.is<ScalarFn>()) << over_fewer_rows.encoding_id().as_str();
  EXPECT_EQ(rows(over_fewer_rows), (std::vector<std::string>{"true", "false"}));

  // With one pattern per row a value has no single answer: apricot meets ap% in row 0, banana
  // meets ban% in row 1 and cherry meets x in row 2. Only the rows can be matched.
  const std::vector<std::optional<std::string_view>> per_row = {"ap%", "ban%", "x", "ap%"};
  const ArrayRef patterns = VarBinViewArray::from_values(per_row, DType::utf8(Nullability::NonNullable)).into_array();
  const ArrayRef stays = apply(make_scalar_fn<LikeFn>(LikeOptions{}), {dict, patterns});
  EXPECT_TRUE(stays.is<ScalarFn>());
  EXPECT_EQ(rows(stays), (std::vector<std::string>{"true", "true", "false", "true"}));
}

TEST(DictPushDown, RefusesWhereTheRewriteWouldBeWrongOrSlower) {
  struct Case {
    const char* name;
    ArrayRef dict;
    ScalarFnRef fn;
    bool pushed;
  };
  // The code stored under the null in row 1 is 1, a position that exists, so only its validity
  // makes the row null.
  const ArrayRef nullable_codes_with_null = prim<uint8_t>({0, 1, 0}, valid_rows({true, false, true}));
  // The same nullable type without a null. The rule has to look at the nulls present, not just at
  // the type.
  const ArrayRef nullable_codes_no_null = prim<uint8_t>({0, 1, 0}, Validity::all_valid());
  // Pushed into the values 1, 2, is_null would give false, false. The null code of the first case
  // would then make its row null, where the answer has to be true; hence the refusal.
  const Case cases[] = {
      {"null-sensitive over null codes", DictArray::new_unchecked(nullable_codes_with_null, prim<int32_t>({1, 2})),
       make_scalar_fn<IsNullFn>(), false},
      {"null-sensitive over nullable codes without nulls",
       DictArray::new_unchecked(nullable_codes_no_null, prim<int32_t>({1, 2})), make_scalar_fn<IsNullFn>(), true},
      {"more values than rows", DictArray::new_unchecked(prim<uint8_t>({0, 1}), prim<int32_t>({1, 2, 3, 4})),
       make_scalar_fn<IsNullFn>(), false},
  };
  for (const Case& c : cases) {
    const ArrayRef out = apply(c.fn, {c.dict});
    EXPECT_EQ(out.is<ScalarFn>(), !c.pushed) << c.name;
    // A dictionary with nullable codes has a nullable type, but is_null never yields null, so the
    // pushed form must not pass on the nullability of its codes.
    EXPECT_EQ(out.dtype(), DType::boolean(Nullability::NonNullable)) << c.name;
    // The rewritten form computes what the row-wise one does.
    std::vector<std::string> expected;
    // None of the values in these cases is null, so a row is null exactly when its code is, and
    // the codes alone give the expected rows.
    const ArrayRef codes = DictArray::from_array(c.dict)->codes();
    for (uint64_t i = 0; i < codes.len(); ++i) expected.push_back(codes.scalar_at(i, test::LibraryCtx())->is_null() ? "true" : "false");
    EXPECT_EQ(rows(out), expected) << c.name;
  }
}

// No code names the value 2. An addition that failed on such a value would raise an error for
// something that is in no row, so the push is refused until all values are said to be referenced.
TEST(DictPushDown, FallibleFunctionNeedsEveryValueReferenced) {
  const ArrayRef dict = DictArray::new_unchecked(prim<uint8_t>({0, 0}), prim<int32_t>({1, 2}));
  const ArrayRef one = ConstantArray::make(Scalar::from_i32(1), 2);
  EXPECT_TRUE(apply(binary_fn(Operator::Add), {dict, one}).is<ScalarFn>());
  // Code 1 is still unused: the rule goes by the claim on the array and does not count the codes
  // again.
  const ArrayRef referenced = DictArray::new_with_all_values_referenced(dict, true);
  EXPECT_TRUE(apply(binary_fn(Operator::Add), {referenced, one}).is<Dict>());
}

TEST(DictPushDown, RefusalsAreTraced) {
  // The capture has to be in place before the arrays are optimized, since the messages are written
  // while the rules run.
  testing::LogCapture trace(spdlog::level::trace, 8);

  const ArrayRef sparse = DictArray::new_unchecked(prim<uint8_t>({0, 0}), prim<int32_t>({1, 2}));
  (void)apply(binary_fn(Operator::Add), {sparse, ConstantArray::make(Scalar::from_i32(1), 2)});
  // One null code among three, the same shape as the first refused case above.
  const ArrayRef null_codes =
      DictArray::new_unchecked(prim<uint8_t>({0, 1, 0}, valid_rows({true, false, true})), prim<int32_t>({1, 2}));
  (void)apply(make_scalar_fn<IsNullFn>(), {null_codes});
  // Stopped before the lines are looked up, so that nothing is added to them meanwhile.
  trace.stop();

  // Each message names the function and the encoding, and the text has to match in full: the first
  // refusal is for values no code names, the second for null codes.
  EXPECT_TRUE(trace.logged("tarnel_array::arrays::dict::compute::rules: Not pushing down fallible scalar function "
                           "tarnel.binary(+) over dictionary with sparse codes tarnel.dict"))
      << ::testing::PrintToString(trace.lines());
  EXPECT_TRUE(trace.logged("tarnel_array::arrays::dict::compute::rules: Not pushing down null-sensitive scalar function "
                     "tarnel.is_null() over dictionary with null codes tarnel.dict"));
}

// Two dictionaries whose codes agree can be combined value by value: 5 = 5 and 6 = 7 give true,
// false, and the codes 1, 0, 1 turn that into false, true, false. The codes of b are a separate
// array with the same contents, so they are matched by what they hold.
TEST(DictPushDown, SharedCodesCombineTheValues) {
  const ArrayRef codes = prim<uint8_t>({1, 0, 1});
  const ArrayRef a = DictArray::new_unchecked(codes, prim<int32_t>({5, 6}));
  const ArrayRef b = DictArray::new_unchecked(prim<uint8_t>({1, 0, 1}), prim<int32_t>({5, 7}));
  const ArrayRef eq = apply(binary_fn(Operator::Eq), {a, b});
  ASSERT_TRUE(eq.is<Dict>());
  EXPECT_EQ(rows(eq), (std::vector<std::string>{"false", "true", "false"}));

  // These codes have the same length but differ in the first row, so position 0 on one side no
  // longer meets position 0 on the other and the function stays over the rows.
  const ArrayRef other_codes = DictArray::new_unchecked(prim<uint8_t>({0, 0, 1}), prim<int32_t>({5, 7}));
  EXPECT_TRUE(apply(binary_fn(Operator::Eq), {a, other_codes}).is<ScalarFn>());
}

// Chunks that share one values array need only their codes joined: 0, 1 and then 1 give 1, 2, 2.
// Only the second chunk claims that all values are referenced, and that is enough for the merged
// array, because joining codes never takes a reference away.
TEST(DictPushDown, ChunksOverOneValuesArrayMerge) {
  const ArrayRef values = prim<int32_t>({1, 2});
  const ArrayRef first = DictArray::new_unchecked(prim<uint8_t>({0, 1}), values);
  const ArrayRef second = DictArray::new_with_all_values_referenced(
      DictArray::new_unchecked(prim<uint8_t>({1}), values), true);
  const DType dtype = first.dtype();
  const ArrayRef merged = tarnel_expect(
      tarnel_expect(ChunkedArray::try_new({first, second}, dtype), "chunked").optimized(), "optimize");
  ASSERT_TRUE(merged.is<Dict>());
  EXPECT_TRUE(DictArray::from_array(merged)->all_values_referenced());
  EXPECT_EQ(rows(merged), (std::vector<std::string>{"1i32", "2i32", "2i32"}));

  // The values are equal but held in another array, and the chunks are kept apart. Unlike shared
  // codes above, values have to be the very same array to be merged.
  const ArrayRef equal_copy = DictArray::new_unchecked(prim<uint8_t>({1}), prim<int32_t>({1, 2}));
  const ArrayRef kept = tarnel_expect(
      tarnel_expect(ChunkedArray::try_new({first, equal_copy}, dtype), "chunked").optimized(), "optimize");
  EXPECT_TRUE(kept.is<Chunked>());
}

}  // namespace
}  // namespace tarnel
