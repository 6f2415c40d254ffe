// Element counts of list, list-view and fixed-size-list columns.
#include <gtest/gtest.h>

#include "../binary/binary_test_util.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/fns/list_length/list_length.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using Lengths = std::vector<std::optional<uint64_t>>;

// Runs the list length function over list, list-view, fixed-size and constant inputs and compares
// both the result type and the lengths row by row. The count is always u64, whatever integer type
// the offsets or sizes use, and it is nullable when the list type is. The remaining tests cover a
// sliced input and the errors for inputs that are not lists.
const DType kU64 = DType::primitive(PType::U64, Nullability::NonNullable);
const DType kU64Nullable = DType::primitive(PType::U64, Nullability::Nullable);

Lengths lengths_of(const ArrayRef& a) {
  Lengths out;
  for (uint64_t i = 0; i < a.len(); ++i) {
    Scalar s = a.scalar_at(i, test::LibraryCtx()).value();
    // The null test comes first, so the conversion to an integer is tried only on a row that holds
    // a value.
    out.push_back(s.is_null() ? std::nullopt : std::optional<uint64_t>(s.try_into_u64().value()));
  }
  return out;
}

// True marks a valid row and false a null one.
Validity holes(test::Bools valid) { return Validity::from_array(test::bool_column(valid)); }

TarnelResult<ArrayRef> run(ArrayRef input) {
  ExecutionCtx ctx(array_library_session());
  // Taken before the input is moved into the arguments, since a moved-from array can no longer be
  // relied on for its length.
  const uint64_t rows = input.len();
  return make_scalar_fn<ListLengthFn>().execute(ExecutionArgs({std::move(input)}, rows), ctx);
}

TEST(ListLength, EachListEncodingGivesItsRowsElementCounts) {
  const ArrayRef elements = test::column<int32_t>({1, 2, 3, 4, 5, 6});
  struct Case {
    const char* name;
    ArrayRef input;
    DType dtype;
    Lengths expected;
  };
  // List offsets are one longer than the row count and lengths are their differences: {0, 2, 2, 5}
  // gives 2, 0 and 3, leaving the sixth element unused. A list view states its sizes directly. A
  // fixed-size list repeats one size, so six elements make two rows of 3 or three rows of 2. A
  // null row gives null, not the length of its range.
  const Case cases[] = {
      {"list", ListArray::try_new(elements, test::column<int32_t>({0, 2, 2, 5}), Validity::non_nullable(), test::LibraryCtx()).value().into_array(),
       kU64, {2, 0, 3}},
      {"list with a null row",
       ListArray::try_new(elements, test::column<int64_t>({0, 2, 2, 5}), holes({true, false, true}), test::LibraryCtx()).value().into_array(),
       kU64Nullable, {2, std::nullopt, 3}},
      {"list view, signed sizes",
       ListViewArray::try_new(elements, test::column<int8_t>({4, 0, 1}), test::column<int8_t>({2, 0, 5}),
                              Validity::all_valid(), test::LibraryCtx())
           .value().into_array(),
       kU64Nullable, {2, 0, 5}},
      {"fixed size", FixedSizeListArray::new_(elements, 3, Validity::non_nullable(), 2), kU64, {3, 3}},
      {"fixed size with a null row", FixedSizeListArray::new_(elements, 3, holes({false, true}), 2), kU64Nullable,
       {std::nullopt, 3}},
      {"fixed size, all null", FixedSizeListArray::new_(elements, 2, Validity::all_invalid(), 3), kU64Nullable,
       {std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef lengths = run(c.input).value();
    // The third case has no null row and still expects a nullable type, because its validity is
    // all valid rather than non-nullable.
    EXPECT_EQ(lengths.dtype(), c.dtype);
    EXPECT_EQ(lengths_of(lengths), c.expected);
  }
}

TEST(ListLength, LazyInputIsExecutedUntilItIsAList) {
  const ArrayRef elements = test::column<int32_t>({1, 2, 3, 4});
  const ArrayRef lists =
      ListArray::try_new(elements, test::column<uint32_t>({0, 1, 4, 4}), Validity::non_nullable(), test::LibraryCtx()).value().into_array();
  // The full column has lengths 1, 3 and 0, and the slice keeps rows 1 and 2. Lengths counted from
  // the start of the unsliced list would give 1 and 3 instead.
  const ArrayRef sliced = lists.slice(1, 3).value();
  EXPECT_EQ(lengths_of(run(sliced).value()), (Lengths{3, 0}));
}

TEST(ListLength, ConstantsAnswerFromTheScalar) {
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  // The list is empty but not null, so its length is 0. Its type is nullable, and that alone makes
  // the result type nullable.
  const Scalar empty = Scalar::list(i32, {}, Nullability::Nullable);
  const ArrayRef zero = run(ConstantArray::make(empty, 3)).value();
  ASSERT_TRUE(zero.is<Constant>());
  EXPECT_EQ(zero.dtype(), kU64Nullable);
  EXPECT_EQ(lengths_of(zero), (Lengths{0, 0, 0}));
  const Scalar pair = Scalar::list(i32, {Scalar::from_i32(1), Scalar::from_i32(2)}, Nullability::NonNullable);
  EXPECT_EQ(lengths_of(run(ConstantArray::make(pair, 1)).value()), (Lengths{2}));
  // A literal is answered as its constant, without expanding the list.
  const ArrayRef lazy = list_length_expr(lit(pair)).evaluate(test::column<int32_t>({7, 8})).value();
  ExecutionCtx ctx(array_library_session());
  // The column passed to evaluate supplies just the row count: its two rows give two answers of 2,
  // and the values 7 and 8 do not matter.
  EXPECT_EQ(lengths_of(execute_until_canonical(lazy, ctx).value()), (Lengths{2, 2}));
  // A null list has no length, so each row is null rather than 0.
  const ArrayRef null = run(ConstantArray::make(Scalar::null(DType::list(i32, Nullability::Nullable)), 2)).value();
  EXPECT_EQ(lengths_of(null), (Lengths{std::nullopt, std::nullopt}));
}

TEST(ListLength, OnlyListTypes) {
  const ScalarFnRef f = make_scalar_fn<ListLengthFn>();
  const DType utf8 = DType::utf8(Nullability::NonNullable);
  EXPECT_EQ(f.return_dtype(std::span<const DType>(&utf8, 1)).error().to_string(),
            "Other error: list_length() requires List or FixedSizeList, got utf8");
  // The strings inside are of no concern to the function; the nullability of the outer list is
  // what reaches the result.
  const DType fsl = DType::fixed_size_list(utf8, 2, Nullability::Nullable);
  EXPECT_EQ(f.return_dtype(std::span<const DType>(&fsl, 1)).value(), kU64Nullable);
  // Execution makes its own type check, with a message that differs from the one for the return
  // type.
  EXPECT_EQ(run(test::column<int32_t>({1})).error().to_string(),
            "Other error: list_length() requires List, ListView, or FixedSizeList but got i32");
  EXPECT_EQ(list_length_expr(root()).to_string(), "tarnel.list.length($)");
}

}  // namespace
}  // namespace tarnel
