// List membership: folded constants, the constant-needle kernel and the Or
// of comparisons for a constant list.
#include <gtest/gtest.h>

#include <cmath>

#include "../binary/binary_test_util.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using test::Bools;
using test::bools_of;

// Checks list membership at three levels: the scalar function run on arrays, the constant-needle
// kernel called directly, and the helper that answers for lists without elements. Inputs are built
// from plain vectors or repeated scalars, and results are read back as optional booleans, where an
// empty optional is a null row. Some tests also look at the shape of the answer, since a constant
// or a lazy Or tree is part of what is expected. Each test makes the execution context it needs,
// so the tests share nothing but the constant types declared here.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI32Nullable = DType::primitive(PType::I32, Nullability::Nullable);
const DType kBool = DType::boolean(Nullability::NonNullable);
const DType kBoolNullable = DType::boolean(Nullability::Nullable);

// The nullability passed here belongs to the list value itself; whether its items may be null is
// decided by the element type.
Scalar list_of(const DType& element, std::vector<Scalar> items, Nullability n = Nullability::NonNullable) {
  return Scalar::list(element, std::move(items), n);
}

ArrayRef constant(Scalar value, uint64_t rows) { return ConstantArray::make(std::move(value), rows); }

TarnelResult<ArrayRef> run(ArrayRef list, ArrayRef needle) {
  ExecutionCtx ctx(array_library_session());
  // The row count is read before the list is moved into the arguments. Written inline in the call
  // below, the length could be taken from an already moved-from array, as C++ does not fix the
  // order in which arguments are evaluated.
  const uint64_t rows = list.len();
  return make_scalar_fn<ListContainsFn>().execute(ExecutionArgs({std::move(list), std::move(needle)}, rows), ctx);
}

// Rows over elements 0..9 of i32: [0,1,2,3,4,5,6,7,8,9].
ArrayRef list_view(std::vector<std::optional<uint32_t>> offsets_with_nulls, std::vector<uint32_t> sizes,
                   bool nullable = false) {
  // Each element equals its own position, so a row with offset o and size s holds the needle n
  // exactly when o <= n < o + s. Expected results can be worked out from the ranges alone.
  std::vector<std::optional<int32_t>> elements;
  for (int32_t i = 0; i < 10; ++i) elements.push_back(i);
  std::vector<std::optional<uint32_t>> offsets;
  Bools valid;
  bool any_null = false;
  for (const auto& o : offsets_with_nulls) {
    // A null row gets offset 0 but keeps its given size, so it still covers real elements. With
    // size 10 it spans all of 0..9, which lets a test put a match underneath a null.
    offsets.push_back(o.value_or(0));
    valid.push_back(o.has_value());
    any_null |= !o.has_value();
  }
  std::vector<std::optional<uint32_t>> size_column(sizes.begin(), sizes.end());
  // One missing offset is enough to switch to a validity array, and the flag then plays no part.
  // Without nulls the flag picks between a nullable type whose rows are all valid and a
  // non-nullable type, which in turn shows in the result type.
  Validity validity = any_null ? Validity::from_array(test::bool_column(valid))
                               : (nullable ? Validity::all_valid() : Validity::non_nullable());
  return ListViewArray::try_new(test::column<int32_t>(elements), test::column<uint32_t>(offsets),
                                test::column<uint32_t>(size_column), std::move(validity), test::LibraryCtx())
      .value()
      .into_array();
}

// Counts the Or nodes of a lazy boolean tree.
size_t or_nodes(const ArrayRef& array) {
  std::optional<ScalarFnArray> node = ScalarFnArray::from_array(array);
  // An array that is not a function node, such as a plain column or a constant, is a leaf and ends
  // the recursion.
  if (!node) return 0;
  size_t count = 0;
  // Other nodes, the comparisons among them, add nothing themselves but are still descended into,
  // so an Or below them would be counted.
  if (const BinaryOpts* opts = node->scalar_fn().options_if<BinaryFn>(); opts && opts->op == Operator::Or) ++count;
  for (const ArrayRef& child : node->children()) count += or_nodes(child);
  return count;
}

// With both sides constant the answer is one value for all rows, so the result must itself be a
// constant array.
TEST(ListContains, TwoConstantsFoldIntoOne) {
  const DType f64 = DType::primitive(PType::F64, Nullability::NonNullable);
  const DType i64 = DType::primitive(PType::I64, Nullability::NonNullable);
  const Scalar one_two_three = list_of(kI32, {Scalar::from_i32(1), Scalar::from_i32(2), Scalar::from_i32(3)});
  // The null belongs to the list as a whole; its element type stays non-nullable.
  const DType null_list_type = DType::list(kI32, Nullability::Nullable);
  struct Case {
    const char* name;
    Scalar list;
    Scalar needle;
    std::optional<bool> expected;
    DType dtype;
  };
  // The result type is nullable just in the two cases where the list or the needle is null. An
  // empty list is a definite false, not null. The float rows fix equality apart from the C++
  // operator: NaN == NaN is false there and 0.0 == -0.0 is true, yet here the first matches and
  // the second does not.
  const Case cases[] = {
      {"found", one_two_three, Scalar::from_i32(2), true, kBool},
      {"not found", one_two_three, Scalar::from_i32(4), false, kBool},
      {"null list", Scalar::null(null_list_type), Scalar::from_i32(1), std::nullopt, kBoolNullable},
      {"null needle", one_two_three, Scalar::null(kI32Nullable), std::nullopt, kBoolNullable},
      {"empty list", list_of(kI32, {}), Scalar::from_i32(1), false, kBool},
      {"NaN matches the same NaN", list_of(f64, {Scalar::from_f64(1.0), Scalar::from_f64(std::nan(""))}),
       Scalar::from_f64(std::nan("")), true, kBool},
      {"0.0 is not -0.0", list_of(f64, {Scalar::from_f64(-0.0)}), Scalar::from_f64(0.0), false, kBool},
      {"another element type never matches", list_of(i64, {Scalar::from_i64(2)}), Scalar::from_i32(2), false, kBool},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef result = run(constant(c.list, 3), constant(c.needle, 3)).value();
    ASSERT_TRUE(result.is<Constant>());
    EXPECT_EQ(result.dtype(), c.dtype);
    // The parentheses in Bools(3, x) pick the constructor that repeats x three times; braces would
    // build a two-item vector instead.
    EXPECT_EQ(bools_of(result), (Bools(3, c.expected)));
  }
}

TEST(ListContains, AConstantListBecomesABalancedOrOfComparisons) {
  // The list holds 1 and a null. Against the needles 1, null and 3 this covers a match, a null
  // needle and a needle that is compared with the null element without finding anything.
  const Scalar with_null = list_of(kI32Nullable, {Scalar::primitive<int32_t>(1, Nullability::Nullable),
                                                  Scalar::null(kI32Nullable)});
  const ArrayRef needles = test::column<int32_t>({1, std::nullopt, 3});
  // A null needle, or a null element, is no match here (false, not null).
  EXPECT_EQ(bools_of(run(constant(with_null, 3), needles).value()), (Bools{true, false, false}));

  // The lazy tree the function answers with executes like any other array.
  ExecutionCtx ctx(array_library_session());
  // A literal list stays lazy until the function runs.
  const TarnelResult<ArrayRef> lazy = list_contains_expr(lit(with_null), root()).evaluate(needles);
  // The result is dereferenced on the next line, so a failure has to stop the test here instead of
  // being merely recorded.
  ASSERT_TRUE(lazy.ok()) << lazy.error().to_string();
  // Evaluating the expression puts the needles in place of the root. Running the outcome to
  // canonical form must give the same three answers as calling the function directly.
  const TarnelResult<ArrayRef> executed = execute_until_canonical(*lazy, ctx);
  ASSERT_TRUE(executed.ok()) << executed.error().to_string();
  EXPECT_EQ(bools_of(*executed), (Bools{true, false, false}));

  // With no items there is nothing to compare, so the answer is a constant false. That includes
  // the second row, whose needle is null.
  const ArrayRef none = run(constant(list_of(kI32, {}), 3), needles).value();
  ASSERT_TRUE(none.is<Constant>());
  EXPECT_EQ(bools_of(none), (Bools{false, false, false}));

  // The items are the odd numbers 1 to 2k - 1. For k = 3 the list is {1, 3, 5} and the needles are
  // 1, 2 and 5: the first item, a value between items, and the last item. Losing a comparison at
  // either end would turn an expected true into false.
  for (const size_t k : {size_t{3}, size_t{4}, size_t{5}}) {
    std::vector<Scalar> items;
    for (size_t i = 0; i < k; ++i) items.push_back(Scalar::from_i32(static_cast<int32_t>(i * 2 + 1)));
    const ArrayRef tree = run(constant(list_of(kI32, items), 3), test::column<int32_t>({1, 2, 2 * int32_t(k) - 1}))
                              .value();
    // Joining k comparisons in pairs takes k - 1 Ors however they are grouped, so 3, 4 and 5 items
    // give 2, 3 and 4. A count above zero also shows that the function returned a lazy tree rather
    // than computed bits.
    EXPECT_EQ(or_nodes(tree), k - 1) << k;
    EXPECT_EQ(bools_of(tree), (Bools{true, false, true})) << k;
  }
}

// A needle column made up of nulls gives null rows, unlike the mixed column in the previous test,
// where a single null needle gave false.
TEST(ListContains, AllNullArgumentsGiveANullConstant) {
  const ArrayRef null_needles = test::column<int32_t>({std::nullopt, std::nullopt});
  const ArrayRef result = run(constant(list_of(kI32, {Scalar::from_i32(1)}), 2), null_needles).value();
  ASSERT_TRUE(result.is<Constant>());
  EXPECT_EQ(result.dtype(), kBoolNullable);
  EXPECT_EQ(bools_of(result), (Bools{std::nullopt, std::nullopt}));
  // Both rows get offset 0 and size 1, so each covers element 0, which equals the needle. The
  // nulls must win over that match.
  const ArrayRef null_lists = list_view({std::nullopt, std::nullopt}, {1, 1});
  EXPECT_EQ(bools_of(run(null_lists, constant(Scalar::from_i32(0), 2)).value()), (Bools{std::nullopt, std::nullopt}));
}

TEST(ListContains, AConstantNeedleTestsEachRowsOwnRange) {
  // Overlapping and unordered ranges, an empty row, a null row over a match,
  // and elements no row refers to.
  const ArrayRef lists = list_view({4, 0, 2, 9, std::nullopt, 3}, {3, 5, 0, 1, 10, 1});
  // With needle 4 the rows cover [4,7), [0,5), nothing, [9,10), a null over [0,10) and [3,4). The
  // first starts on the match and the second ends just after it, while the last stops just before
  // it, so both range ends are checked.
  const ArrayRef result = run(lists, constant(Scalar::from_i32(4), 6)).value();
  EXPECT_EQ(result.dtype(), kBoolNullable);
  EXPECT_EQ(bools_of(result), (Bools{true, true, false, false, std::nullopt, false}));
  // The ranges [0,5) and [5,10) meet without overlap and 7 lies in the second. With no null row
  // the list type is non-nullable, and so is the result.
  const ArrayRef plain = run(list_view({0, 5}, {5, 5}), constant(Scalar::from_i32(7), 2)).value();
  EXPECT_EQ(plain.dtype(), kBool);
  EXPECT_EQ(bools_of(plain), (Bools{false, true}));
}

// Offsets and sizes may have different integer types within one array. Both variants describe the
// ranges [0,2) and [2,4) over 5, 6, 7, 8, so the needle 7 is found in the second row alone.
TEST(ListContains, SignedOffsetsAndSizesReadAsTheirUnsignedTwins) {
  const ArrayRef elements = test::column<int32_t>({5, 6, 7, 8});
  const auto with = [&](ArrayRef offsets, ArrayRef sizes) {
    return ListViewArray::try_new(elements, std::move(offsets), std::move(sizes), Validity::non_nullable(), test::LibraryCtx())
        .value()
        .into_array();
  };
  const ArrayRef i_lists = with(test::column<int32_t>({0, 2}), test::column<int8_t>({2, 2}));
  const ArrayRef u_lists = with(test::column<uint64_t>({0, 2}), test::column<uint16_t>({2, 2}));
  for (const ArrayRef& lists : {i_lists, u_lists}) {
    EXPECT_EQ(bools_of(run(lists, constant(Scalar::from_i32(7), 2)).value()), (Bools{false, true}));
  }
}

// Matches sit at positions 0 and 130 among 200 elements, and 130 falls in the third group of 64. A
// search that reads whole words must still respect the exact ends of each range.
TEST(ListContains, RangesLongerThanAWord) {
  std::vector<std::optional<int32_t>> values(200, 0);
  values[0] = 1;
  values[130] = 1;
  const ArrayRef lists = ListViewArray::try_new(test::column<int32_t>(values), test::column<uint32_t>({0, 1, 131, 65}),
                                                test::column<uint32_t>({200, 129, 69, 66}), Validity::non_nullable(), test::LibraryCtx())
                             .value()
                             .into_array();
  // The rows cover [0,200), [1,130), [131,200) and [65,131). The second lies just between the two
  // matches and the third starts right after the later one, so both are false. The fourth is true
  // only through its last element, 130.
  EXPECT_EQ(bools_of(run(lists, constant(Scalar::from_i32(1), 4)).value()), (Bools{true, false, false, true}));
}

TEST(ListContains, MatchBitsAreReadAtTheElementsOwnOffset) {
  // Boolean elements sliced inside a byte: the comparison keeps their bit offset.
  const ArrayRef bits = test::bool_column({false, false, false, true, false, true, false});
  const ArrayRef elements = bits.slice(3, 7).value();  // true, false, true, false
  const ArrayRef lists = ListViewArray::try_new(elements, test::column<uint8_t>({0, 1, 3}),
                                                test::column<uint8_t>({1, 1, 1}), Validity::non_nullable(), test::LibraryCtx())
                             .value()
                             .into_array();
  // The rows read elements 0, 1 and 3, which are true, false and false. Reading the same positions
  // without the slice's offset of 3 would give false, false and true, so dropping the offset fails
  // at both ends.
  EXPECT_EQ(bools_of(run(lists, constant(Scalar::from_bool(true), 3)).value()), (Bools{true, false, false}));
}

TEST(ListContains, ANullElementIsNoMatchWhateverItStores) {
  // The null elements store the needle (4) and, in a second encoding of the
  // same rows, zero: both answer the same, a null element never matching.
  for (const int32_t under_null : {4, 0}) {
    SCOPED_TRACE(under_null);
    // Stored values and validity are passed separately, which makes it possible to choose what
    // lies under a null.
    const ArrayRef elements = test::prim<int32_t>({under_null, 4, under_null, 1}, test::validity_of({false, true, false, true}));
    const ArrayRef lists = ListViewArray::try_new(elements, test::column<uint8_t>({0, 1, 2}),
                                                  test::column<uint8_t>({1, 1, 2}), Validity::non_nullable(), test::LibraryCtx())
                               .value()
                               .into_array();
    // Row 0 holds just a null, row 1 a valid 4, and row 2 a null and 1. Comparing stored values
    // without looking at validity would answer true three times when 4 lies under the nulls.
    EXPECT_EQ(bools_of(run(lists, constant(Scalar::from_i32(4), 3)).value()), (Bools{false, true, false}));
  }
}

TEST(ListContains, TheKernelOnItsOwn) {
  ExecutionCtx ctx(array_library_session());
  // A constant list is answered from its value.
  const ArrayRef lists = constant(list_of(kI32, {Scalar::from_i32(3)}), 3);
  // The needle is a scalar here instead of an array, and the caller states the nullability of the
  // result.
  const ArrayRef folded = list_contains_constant(lists, Scalar::from_i32(3), Nullability::NonNullable, ctx).value();
  ASSERT_TRUE(folded.is<Constant>());
  EXPECT_EQ(bools_of(folded), (Bools{true, true, true}));
  const ArrayRef null_list = constant(Scalar::null(DType::list(kI32, Nullability::Nullable)), 2);
  // Null lists need a nullable result, as the answer for their rows is null.
  EXPECT_EQ(bools_of(list_contains_constant(null_list, Scalar::from_i32(3), Nullability::Nullable, ctx).value()),
            (Bools{std::nullopt, std::nullopt}));
  // The result may be nullable for a non-nullable list: every row valid.
  const ArrayRef nullable = list_contains_constant(list_view({0}, {2}), Scalar::from_i32(1), Nullability::Nullable, ctx)
                                .value();
  EXPECT_EQ(nullable.dtype(), kBoolNullable);
  EXPECT_EQ(bools_of(nullable), (Bools{true}));
  // A column without rows gives a result without rows, even though ten elements still lie behind
  // it.
  EXPECT_EQ(list_contains_constant(list_view({}, {}), Scalar::from_i32(1), Nullability::NonNullable, ctx)->len(), 0u);
}

// The helper takes no needle: without elements a valid row can only be false and a null row stays
// null.
TEST(ListContains, ListsWithoutElementsAreAllFalse) {
  const auto empty_lists = [](Validity validity, uint64_t rows) {
    // Zero offsets and sizes make each row the range [0,0), the one range that fits an element
    // column of length 0.
    std::vector<std::optional<uint32_t>> zeros(rows, 0);
    return ListViewArray::try_new(test::column<int32_t>({}), test::column<uint32_t>(zeros),
                                  test::column<uint32_t>(zeros), std::move(validity), test::LibraryCtx())
        .value()
        .into_array();
  };
  struct Case {
    const char* name;
    Validity validity;
    Nullability requested;
    DType dtype;
    Bools expected;
  };
  // The requested nullability may be wider than the validity needs, as in the second case. The
  // cases with null rows ask for a nullable result, since a non-nullable one could not hold them.
  const Case cases[] = {
      {"non-nullable", Validity::non_nullable(), Nullability::NonNullable, kBool, {false, false}},
      {"non-nullable, nullable result", Validity::non_nullable(), Nullability::Nullable, kBoolNullable, {false, false}},
      {"all valid", Validity::all_valid(), Nullability::Nullable, kBoolNullable, {false, false}},
      {"all invalid", Validity::all_invalid(), Nullability::Nullable, kBoolNullable, {std::nullopt, std::nullopt}},
      {"some null", Validity::from_array(test::bool_column({true, false})), Nullability::Nullable, kBoolNullable,
       {false, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef result = list_contains_all_false(empty_lists(c.validity, 2), c.requested).value();
    EXPECT_EQ(result.dtype(), c.dtype);
    EXPECT_EQ(bools_of(result), c.expected);
  }
  ExecutionCtx ctx(array_library_session());
  // The kernel must agree with the helper when it is given lists without elements.
  EXPECT_EQ(bools_of(list_contains_constant(empty_lists(Validity::non_nullable(), 2), Scalar::from_i32(1),
                                            Nullability::NonNullable, ctx)
                         .value()),
            (Bools{false, false}));
}

// Types are checked both when the return type is derived and when arrays are executed, and the two
// report a wrong list argument with different messages.
TEST(ListContains, TypeErrors) {
  const ScalarFnRef f = make_scalar_fn<ListContainsFn>();
  const DType fsl = DType::fixed_size_list(kI32, 2, Nullability::NonNullable);
  const DType fsl_args[] = {fsl, kI32};
  EXPECT_EQ(f.return_dtype(fsl_args).error().to_string(),
            "Other error: First argument to ListContains must be a List, got fixed_size_list(i32)[2]");
  const DType list_args[] = {DType::list(kI32, Nullability::Nullable), kI32};
  // A nullable list makes the result nullable even though the needle is not.
  EXPECT_EQ(f.return_dtype(list_args).value(), kBoolNullable);

  const ArrayRef fsl_column = FixedSizeListArray::new_(test::column<int32_t>({1, 2}), 2, Validity::non_nullable(), 1);
  EXPECT_EQ(run(fsl_column, constant(Scalar::from_i32(1), 1)).error().to_string(),
            "Other error: Array must be of List type");
  const ArrayRef i64_lists =
      ListViewArray::try_new(test::column<int64_t>({1}), test::column<uint32_t>({0}), test::column<uint32_t>({1}),
                             Validity::non_nullable(), test::LibraryCtx())
          .value()
          .into_array();
  // A needle column of another type is an error, whereas two constants of different types fold to
  // false in the first test.
  EXPECT_EQ(run(i64_lists, test::column<int32_t>({1})).error().to_string(),
            "Other error: Element type i64 of list does not match search value i32");
  // The types agree here, but neither side is constant, and that combination is reported as not
  // implemented.
  EXPECT_EQ(run(list_view({0}, {1}), test::column<int32_t>({1})).error().kind(), ErrorKind::NotImplemented);
  EXPECT_EQ(list_contains_expr(root(), root()).to_string(), "tarnel.list.contains($, $)");
}

}  // namespace
}  // namespace tarnel
