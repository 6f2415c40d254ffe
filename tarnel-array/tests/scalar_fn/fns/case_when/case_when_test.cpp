// CASE WHEN: types, the order of conditions, the assembly paths, text and the fill-null rewrite.
#include <gtest/gtest.h>

#include <limits>

#include "tarnel/testing/stops.hpp"

#include "../zip/value_columns.hpp"
#include "executor/test_encodings.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/case_when/case_when.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"

namespace tarnel {
namespace {

using test::Bools;
using test::Vals;

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI32Null = kI32.as_nullable();

ScalarFnRef case_fn(uint32_t pairs, bool has_else) { return make_scalar_fn<CaseWhenFn>(CaseWhenOptions{pairs, has_else}); }

ArrayRef i32s(uint64_t n, int32_t base) {
  std::vector<std::optional<int32_t>> v;
  for (uint64_t i = 0; i < n; ++i) v.push_back(base + static_cast<int32_t>(i));
  return test::column<int32_t>(v);
}

class CaseWhen : public ::testing::Test {
 protected:
  TarnelResult<ArrayRef> run(uint32_t pairs, bool has_else, std::vector<ArrayRef> args, uint64_t rows) {
    return test::run(case_fn(pairs, has_else), std::move(args), rows, ctx);
  }
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(CaseWhen, ReturnType) {
  const DType b = DType::boolean(Nullability::NonNullable);
  const DType i64 = DType::primitive(PType::I64, Nullability::NonNullable);
  struct Case {
    uint32_t pairs;
    bool has_else;
    std::vector<DType> args;
    std::string expected;
  };
  const Case cases[] = {
      {0, true, {kI32}, "Other error: CaseWhen must have at least one WHEN/THEN pair"},
      {1, true, {b, kI32}, "Other error: CaseWhen expects 3 argument dtypes, got 2"},
      {2, false, {b, kI32, b, i64}, "Other error: CaseWhen THEN dtypes must match (ignoring nullability), got i32 and i64"},
      {1, true, {b, kI32, i64}, "Other error: CaseWhen THEN and ELSE dtypes must match (ignoring nullability), got i32 and i64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(case_fn(c.pairs, c.has_else).return_dtype(c.args).error().to_string(), c.expected);
  }
  EXPECT_EQ(case_fn(1, true).return_dtype(std::vector<DType>{b, kI32, kI32Null}).value(), kI32Null);
  EXPECT_EQ(case_fn(1, true).return_dtype(std::vector<DType>{b, kI32, kI32}).value(), kI32);
  EXPECT_EQ(case_fn(1, false).return_dtype(std::vector<DType>{b, kI32}).value(), kI32Null);
}

TEST_F(CaseWhen, FirstTrueValidConditionWins) {
  const ArrayRef when0 = test::bool_column({true, std::nullopt, false, true});
  const ArrayRef when1 = test::bool_column({true, true, false, false});
  const ArrayRef result =
      run(2, true, {when0, i32s(4, 10), when1, i32s(4, 20), i32s(4, 30)}, 4).value();
  EXPECT_EQ(test::values_of<int32_t>(result), (Vals<int32_t>{10, 21, 32, 13}));
  // Without an ELSE unmatched rows are null.
  const ArrayRef no_else = run(1, false, {test::bool_column({false, true}), i32s(2, 10)}, 2).value();
  EXPECT_EQ(test::values_of<int32_t>(no_else), (Vals<int32_t>{std::nullopt, 11}));
  const ArrayRef nothing = run(1, false, {test::bool_constant(false, 2), i32s(2, 10)}, 2).value();
  EXPECT_EQ(nothing.dtype(), kI32Null);
  EXPECT_EQ(test::values_of<int32_t>(nothing), (Vals<int32_t>{std::nullopt, std::nullopt}));
}

// Constant branches have no bytes behind their rows (lists of 16384 values
// over a million rows): null ones give null rows without any row being
// made, and a value that memory cannot hold on every row it is asked for is
// an error, not a stop.
TEST_F(CaseWhen, BranchesOfMoreRowsThanMemoryHoldsAreNullsOrAnError) {
  constexpr uint64_t kRows = uint64_t{1} << 20;
  const DType wide = DType::fixed_size_list(
      DType::fixed_size_list(DType::primitive(PType::I64, Nullability::NonNullable), 128, Nullability::NonNullable),
      128, Nullability::Nullable);
  const ArrayRef nulls = ConstantArray::make(Scalar::null(wide), kRows);
  const auto row = [&](uint64_t r) {
    return BoolArray::from_bit_buffer(BitBufferMut::from_indices(kRows, std::vector<uint64_t>{r}).freeze()).into_array();
  };
  const TarnelResult<ArrayRef> null_rows = run(2, true, {row(3), nulls, row(9), nulls, nulls}, kRows);
  ASSERT_TRUE(null_rows.ok()) << null_rows.error();
  const TarnelResult<ArrayRef> columnar = execute_until_columnar(*null_rows, ctx);
  ASSERT_TRUE(columnar.ok()) << columnar.error();
  ASSERT_TRUE(as_constant(*columnar).has_value());
  EXPECT_TRUE(as_constant(*columnar)->is_null());

  const ArrayRef zeros = ConstantArray::make(Scalar::zero_value(wide), kRows);
  const TarnelResult<ArrayRef> lazy = run(2, true, {row(3), zeros, row(9), nulls, nulls}, kRows);
  ASSERT_TRUE(lazy.ok()) << lazy.error();
  const TarnelResult<ArrayRef> result = execute_until_columnar(*lazy, ctx);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().to_string().find("memory allocation of"), std::string::npos) << result.error().to_string();
}

TEST_F(CaseWhen, StopsOnceEveryRowHasAValue) {
  // The second WHEN is not boolean: evaluating it would fail.
  const ArrayRef result =
      run(2, true, {test::bool_constant(true, 2), i32s(2, 10), i32s(2, 0), i32s(2, 20), i32s(2, 30)}, 2).value();
  EXPECT_EQ(test::values_of<int32_t>(result), (Vals<int32_t>{10, 11}));
  const ArrayRef empty = run(1, false, {i32s(0, 0), i32s(0, 0)}, 0).value();
  EXPECT_EQ(empty.len(), 0u);
}

TEST_F(CaseWhen, UnmatchedNullableThenDoesNotWidenTheResult) {
  const ArrayRef then0 = test::column<int32_t>({std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  const ArrayRef result = run(2, true,
                              {test::bool_constant(false, 4), then0, test::bool_column({true, false, true, false}),
                               i32s(4, 20), i32s(4, 30)},
                              4)
                              .value();
  EXPECT_EQ(test::values_of<int32_t>(result), (Vals<int32_t>{20, 31, 22, 33}));
  EXPECT_FALSE(result.dtype().is_nullable());
}

// `array` executed one step at a time until it is canonical.
TarnelResult<ArrayRef> execute_in_steps(ArrayRef array, ExecutionCtx& ctx) {
  for (int step = 0; step < 10 && !array.is_canonical(); ++step) {
    TN_ASSIGN_OR_RETURN(array, std::move(array).execute(ctx));
  }
  return array;
}

// Such a CASE below a parent that executes it (a filter, a dictionary's
// values, a column's chunks, each appended to the column's builder) goes
// back under its slot's type, one step at a time and in the executor's
// loop: the parent's type and checks, and the builder, were made for it.
TEST_F(CaseWhen, ANarrowerResultKeepsItsParentsType) {
  const auto narrower = [&] {
    const ArrayRef then0 = test::column<int32_t>({std::nullopt, 1, std::nullopt, 3});
    return ScalarFnArray::try_new_with_len(case_fn(1, true), {test::bool_constant(false, 4), then0, i32s(4, 30)}, 4)
        .value();
  };
  struct Case {
    std::string name;
    ArrayRef parent;
    Vals<int32_t> expected;
  };
  const Case cases[] = {
      {"filter", FilterArray::try_new(narrower(), Mask::from_indices(4, {0, 2, 3})).value(), {30, 32, 33}},
      {"dictionary values",
       DictArray::try_new(PrimitiveArray::from_values<uint8_t>({3, 0, 2}, Validity::non_nullable()).array(), narrower())
           .value(),
       {33, 30, 32}},
      {"chunks", ChunkedArray::try_new({narrower(), narrower()}, kI32Null).value(), {30, 31, 32, 33, 30, 31, 32, 33}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.parent.dtype(), kI32Null) << c.name;
    for (const TarnelResult<ArrayRef>& result : {execute_in_steps(c.parent, ctx), execute_until_canonical(c.parent, ctx)}) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      EXPECT_TRUE(result->is_canonical()) << c.name;
      EXPECT_EQ(result->dtype(), kI32Null) << c.name;
      EXPECT_EQ(test::values_of<int32_t>(*result), c.expected) << c.name;
    }
  }
}

// The same where a level below the top admits fewer nulls: a struct's
// field, a list's elements (a list, not canonical, which the filter's own
// kernel takes), a date's days.
TEST_F(CaseWhen, ANarrowerNestedResultKeepsItsParentsType) {
  const ArrayRef nulls = test::column<int32_t>({std::nullopt, 1, std::nullopt, 3});
  const ArrayRef values = i32s(4, 30);
  const auto record = [&](const ArrayRef& x) {
    return StructArray::try_new_with_fields({x}, StructFields::from_pairs({{"x", x.dtype()}}), 4,
                                            Validity::non_nullable())
        .value();
  };
  const auto lists = [&](const ArrayRef& elements) {
    const ArrayRef offsets = PrimitiveArray::from_values<int32_t>({0, 1, 2, 3, 4}, Validity::non_nullable()).array();
    return ListArray::try_new(elements, offsets, Validity::non_nullable(), ctx)->array();
  };
  const auto days = [&](const ArrayRef& storage) {
    return ExtensionArray::make(Date::dtype(TimeUnit::Days, storage.dtype().nullability())->as_extension(), storage);
  };
  struct Case {
    std::string name;
    ArrayRef then0, otherwise;
  };
  const Case cases[] = {
      {"struct field", record(nulls), record(values)},
      {"list elements", lists(nulls), lists(values)},
      {"date", days(nulls), days(values)},
  };
  const Mask rows = Mask::from_indices(4, {0, 2, 3});
  for (const Case& c : cases) {
    const ArrayRef narrower =
        ScalarFnArray::try_new_with_len(case_fn(1, true), {test::bool_constant(false, 4), c.then0, c.otherwise}, 4)
            .value();
    const ArrayRef parent = FilterArray::try_new(narrower, rows).value();
    ASSERT_EQ(parent.dtype(), c.then0.dtype()) << c.name;
    const ArrayRef expected = c.otherwise.filter(rows).value();
    for (const TarnelResult<ArrayRef>& result : {execute_in_steps(parent, ctx), execute_until_canonical(parent, ctx)}) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      EXPECT_TRUE(result->is_canonical()) << c.name;
      EXPECT_EQ(result->dtype().to_string(), c.then0.dtype().to_string()) << c.name;
      for (uint64_t row = 0; row < expected.len(); ++row) {
        EXPECT_EQ(result->scalar_at(row, ctx).value().to_string(), expected.scalar_at(row, ctx).value().to_string())
            << c.name << ", row " << row;
      }
    }
  }
}

TEST_F(CaseWhen, RowAndSliceCopiesAgree) {
  // 100 rows: WHEN 0 true on every m-th row, WHEN 1 on rows ending in 5. With
  // m = 10 there are 20 ranges (copied by slices), with m = 4 there are 35
  // (more than 100 / 4, copied row by row).
  for (uint64_t m : {10u, 4u}) {
    std::vector<std::optional<bool>> w0, w1;
    for (uint64_t i = 0; i < 100; ++i) {
      w0.push_back(i % m == 0);
      w1.push_back(i % 10 == 5);
    }
    const ArrayRef result =
        run(2, true, {test::bool_column(w0), i32s(100, 1000), test::bool_column(w1), i32s(100, 2000), i32s(100, 0)}, 100)
            .value();
    const Vals<int32_t> got = test::values_of<int32_t>(result);
    for (uint64_t i = 0; i < 100; ++i) {
      const int32_t expected = static_cast<int32_t>(i) + (i % m == 0 ? 1000 : i % 10 == 5 ? 2000 : 0);
      EXPECT_EQ(got[i], expected) << "m " << m << " row " << i;
    }
  }
}

// A branch stands for an encoded column: decoding it costs its whole length.
// However many runs the conditions cut the rows into, short or long, with
// one pair or more, each branch is executed once.
TEST_F(CaseWhen, EachBranchIsExecutedOnceHoweverManyRunsTheConditionsCut) {
  constexpr uint64_t kRows = 300;
  struct Case {
    std::string name;
    std::vector<uint64_t> periods;  // WHEN k holds on rows where row % periods[k] == k
  };
  const Case cases[] = {
      {"one pair, a run every row or two", {3}},
      {"two pairs, copied row by row", {3, 5}},
      {"two pairs, copied range by range", {50, 50}},
  };
  for (const Case& c : cases) {
    std::vector<ArrayRef> args;
    for (size_t k = 0; k < c.periods.size(); ++k) {
      std::vector<std::optional<bool>> when;
      for (uint64_t i = 0; i < kRows; ++i) when.push_back(i % c.periods[k] == k);
      args.push_back(test::bool_column(when));
      args.push_back(test::Lazy::make(i32s(kRows, 1000 * static_cast<int32_t>(k + 1))));
    }
    args.push_back(test::Lazy::make(i32s(kRows, 0)));
    const auto pairs = static_cast<uint32_t>(c.periods.size());
    test::Lazy::executions = 0;
    const ArrayRef array = ScalarFnArray::try_new_with_len(case_fn(pairs, true), std::move(args), kRows).value();
    const TarnelResult<ArrayRef> result = execute_until_canonical(array, ctx);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ(test::Lazy::executions, static_cast<int>(pairs) + 1) << c.name;
    const Vals<int32_t> got = test::values_of<int32_t>(*result);
    for (uint64_t i = 0; i < kRows; ++i) {
      int32_t expected = static_cast<int32_t>(i);
      for (size_t k = 0; k < c.periods.size(); ++k) {
        if (i % c.periods[k] == k) {
          expected += 1000 * static_cast<int32_t>(k + 1);
          break;
        }
      }
      ASSERT_EQ(got[i], expected) << c.name << ", row " << i;
    }
  }
}

// Whatever a branch holds (a date, a decimal, a string, a struct's field,
// which the struct's validity masks, a function that may fail on the rows
// it does not give), and whatever the shape of the CASE, the encoded
// column under it is decoded once, and each row takes the value of the
// first pair that holds. The conditions cut a run every row or two.
TEST_F(CaseWhen, EachBranchIsDecodedOnceWhateverItHolds) {
  constexpr uint64_t kRows = 200;
  // The branch of `kind` over a lazy column of values `base` + i, and the same rows uncomputed.
  const auto branch = [&](const std::string& kind, int32_t base) -> std::pair<ArrayRef, ArrayRef> {
    const ArrayRef ints = i32s(kRows, base);
    if (kind == "i32") return {test::Lazy::make(ints), ints};
    if (kind == "date") {
      const ExtDTypeRef date = Date::dtype(TimeUnit::Days, Nullability::NonNullable)->as_extension();
      return {ExtensionArray::make(date, test::Lazy::make(ints)), ints};  // compared by its days
    }
    if (kind == "decimal") {
      std::vector<int64_t> unscaled;
      for (uint64_t i = 0; i < kRows; ++i) unscaled.push_back(base + static_cast<int64_t>(i));
      const ArrayRef decimals = DecimalArray::make<int64_t>(Buffer<int64_t>::copy_from(std::span<const int64_t>(unscaled)),
                                                            DecimalDType(12, 2), Validity::non_nullable());
      return {test::Lazy::make(decimals), decimals};
    }
    if (kind == "string") {
      test::Strs values;
      for (uint64_t i = 0; i < kRows; ++i) values.push_back("https://example.org/item/" + std::to_string(base + i));
      const ArrayRef strings = test::utf8_column(values);
      return {test::Lazy::make(strings), strings};
    }
    if (kind == "struct field") {
      // As a struct's reader gives a field: chunk by chunk, each masked by the struct's validity.
      std::vector<std::optional<bool>> valid;
      for (uint64_t i = 0; i < kRows / 2; ++i) valid.push_back(i % 7 != 3);
      const ArrayRef validity = test::bool_column(valid);
      const auto chunked = [&](auto leaf) {
        std::vector<ArrayRef> chunks;
        for (uint64_t start : {uint64_t{0}, kRows / 2}) {
          chunks.push_back(mask_array(leaf(ints.slice(start, start + kRows / 2).value()), validity).value());
        }
        const DType dtype = chunks[0].dtype();
        return ChunkedArray::try_new(std::move(chunks), dtype).value();
      };
      return {chunked([](ArrayRef a) { return test::Lazy::make(std::move(a)); }), chunked([](ArrayRef a) { return a; })};
    }
    // i + 1, checked: a function that may fail, evaluated on its own rows.
    const ArrayRef one = ConstantArray::make(Scalar::primitive(int32_t{1}, Nullability::NonNullable), kRows);
    return {binary_array(test::Lazy::make(ints), one, Operator::Add).value(), binary_array(ints, one, Operator::Add).value()};
  };
  struct Shape {
    std::string name;
    uint32_t pairs;
    bool has_else;
  };
  const Shape shapes[] = {{"one pair", 1, false}, {"one pair and an ELSE", 1, true}, {"three pairs and an ELSE", 3, true}};
  for (const std::string kind : {"i32", "date", "decimal", "string", "struct field", "fallible"}) {
    for (const Shape& shape : shapes) {
      const std::string name = kind + ", " + shape.name;
      std::vector<ArrayRef> args;
      std::vector<ArrayRef> plain;
      for (uint32_t k = 0; k < shape.pairs; ++k) {
        std::vector<std::optional<bool>> when;
        for (uint64_t i = 0; i < kRows; ++i) when.push_back(i % (shape.pairs + 1) == k);
        args.push_back(test::bool_column(when));
        auto [lazy, rows] = branch(kind, 1000 * static_cast<int32_t>(k + 1));
        args.push_back(std::move(lazy));
        plain.push_back(std::move(rows));
      }
      if (shape.has_else) {
        auto [lazy, rows] = branch(kind, 0);
        args.push_back(std::move(lazy));
        plain.push_back(std::move(rows));
      }
      test::Lazy::executions = 0;
      const ArrayRef array =
          ScalarFnArray::try_new_with_len(case_fn(shape.pairs, shape.has_else), std::move(args), kRows).value();
      TarnelResult<ArrayRef> result = execute_until_canonical(array, ctx);
      ASSERT_TRUE(result.ok()) << name << ": " << result.error();
      // A date is canonical over any storage: its days are what is decoded.
      if (std::optional<ExtensionArray> ext = ExtensionArray::from_array(*result)) {
        result = execute_until_canonical(ext->storage(), ctx);
        ASSERT_TRUE(result.ok()) << name << ": " << result.error();
      }
      const int leaves = kind == "struct field" ? 2 : 1;  // one a chunk
      EXPECT_EQ(test::Lazy::executions, leaves * static_cast<int>(shape.pairs + (shape.has_else ? 1 : 0))) << name;
      const auto text = [&](const ArrayRef& a, uint64_t row) {
        const Scalar value = a.scalar_at(row, ctx).value();
        return value.is_null() ? std::string("null") : value.to_string();
      };
      for (uint64_t i = 0; i < kRows; ++i) {
        size_t taken = plain.size();
        const size_t k = i % (shape.pairs + 1);
        if (k < shape.pairs || shape.has_else) taken = k;
        ASSERT_EQ(text(*result, i), taken == plain.size() ? "null" : text(plain[taken], i)) << name << ", row " << i;
      }
    }
  }
}

// IS NOT NULL of a CASE is the CASE of its branches' validities: no value
// of any branch is computed.
TEST_F(CaseWhen, ItsNullsAreFoundWithoutComputingAValue) {
  const ArrayRef then = test::Lazy::make(test::column<int32_t>({1, std::nullopt, 3, 4}));
  const ArrayRef otherwise = test::Lazy::make(i32s(4, 0));
  const ArrayRef when = test::bool_column({true, true, false, std::nullopt});
  struct Case {
    const char* name;
    std::vector<ArrayRef> args;
    bool has_else;
    Bools expected;
  };
  const Case cases[] = {
      {"with an ELSE", {when, then, otherwise}, true, {true, false, true, true}},
      {"without one", {when, then}, false, {true, false, false, false}},
  };
  for (const Case& c : cases) {
    const ArrayRef array = ScalarFnArray::try_new_with_len(case_fn(1, c.has_else), c.args, 4).value();
    test::Lazy::executions = 0;
    const ArrayRef valid = ScalarFnArray::try_new(make_scalar_fn<IsNotNullFn>(), {array}).value();
    const ArrayRef result = execute_until_canonical(valid, ctx).value();
    EXPECT_EQ(test::Lazy::executions, 0) << c.name;
    Bools got;
    for (uint64_t i = 0; i < result.len(); ++i) got.push_back(result.scalar_at(i, ctx).value().as_bool().value());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// A CASE guards a branch that fails on the rows it does not take: the
// branch is evaluated only on the rows that take it, however the rows are
// assembled (one pair, range copies, row copies), and an ELSE that no row
// takes is not evaluated.
TEST_F(CaseWhen, ABranchIsNotEvaluatedOnRowsItDoesNotTake) {
  constexpr uint64_t kRows = 100;
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // i + (max - 9): overflows on rows 10 and after.
  const auto overflows_from_10 = [&] {
    return binary_array(i32s(kRows, 0), ConstantArray::make(Scalar::primitive(kMax - 9, Nullability::NonNullable), kRows),
                        Operator::Add)
        .value();
  };
  const auto when = [&](auto holds) {
    std::vector<std::optional<bool>> v;
    for (uint64_t i = 0; i < kRows; ++i) v.push_back(holds(i));
    return test::bool_column(v);
  };
  const auto below_10 = [](uint64_t i) { return i < 10; };
  const auto from_10 = [](uint64_t i) { return i >= 10; };
  const auto odd_below_10 = [](uint64_t i) { return i < 10 && i % 2 == 1; };
  struct Case {
    std::string name;
    uint32_t pairs;
    std::vector<ArrayRef> args;
  };
  const Case cases[] = {
      {"one pair", 1, {when(below_10), overflows_from_10(), i32s(kRows, 0)}},
      {"one pair, without ELSE", 1, {when(below_10), overflows_from_10()}},
      {"two pairs by ranges, an ELSE no row takes", 2,
       {when(below_10), overflows_from_10(), when(from_10), i32s(kRows, 0), overflows_from_10()}},
      {"two pairs row by row", 2,
       {when(odd_below_10), overflows_from_10(), when([](uint64_t i) { return i % 2 == 0; }), i32s(kRows, 0),
        i32s(kRows, 0)}},
  };
  for (const Case& c : cases) {
    const bool has_else = c.args.size() % 2 == 1;
    const ArrayRef array = ScalarFnArray::try_new_with_len(case_fn(c.pairs, has_else), c.args, kRows).value();
    const TarnelResult<ArrayRef> result = execute_until_canonical(array, ctx);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    const Vals<int32_t> got = test::values_of<int32_t>(*result);
    ASSERT_EQ(got.size(), kRows) << c.name;
    for (uint64_t i = 0; i < 10; ++i) {
      if (c.name == "two pairs row by row" && i % 2 == 0) continue;
      EXPECT_EQ(got[i], kMax - 9 + static_cast<int32_t>(i)) << c.name << ", row " << i;
    }
  }
}

// A condition true on every row gives the THEN itself: a constant stays one.
TEST_F(CaseWhen, AConditionTrueOnEveryRowKeepsAConstantThen) {
  const ArrayRef then = ConstantArray::make(Scalar::primitive(int32_t{7}, Nullability::NonNullable), 4);
  const ArrayRef array =
      ScalarFnArray::try_new_with_len(case_fn(1, true), {test::bool_constant(true, 4), then, i32s(4, 0)}, 4).value();
  const ArrayRef result = execute_until_columnar(array, ctx).value();
  EXPECT_TRUE(result.is<Constant>());
  EXPECT_EQ(test::values_of<int32_t>(result), (Vals<int32_t>{7, 7, 7, 7}));
}

// A CASE compared with a literal becomes the CASE of its branches compared
// with it, on either side, with or without an ELSE; one about to become a
// fill-null, or compared with another value, stays as it is.
TEST(CaseWhenExpr, AComparisonWithALiteralMovesIntoTheBranches) {
  struct Ctx final : SimplifyCtx {
    TarnelResult<DType> return_dtype(const Expression&) const override { return kI32Null; }
  };
  const auto simplify = [](const Expression& e) { return e.scalar_fn().simplify(e, Ctx()).value(); };
  const Expression x = get_item(FieldName("x"), root());
  const Expression y = get_item(FieldName("y"), root());
  const Expression c = get_item(FieldName("c"), root());
  const Expression k = lit(Scalar::from_i32(5));
  EXPECT_EQ(simplify(gt_expr(nested_case_when({{c, x}}, y), k)),
            std::optional<Expression>(nested_case_when({{c, gt_expr(x, k)}}, gt_expr(y, k))));
  EXPECT_EQ(simplify(lt_expr(k, nested_case_when({{c, x}, {is_null(y), y}}, std::nullopt))),
            std::optional<Expression>(nested_case_when({{c, lt_expr(k, x)}, {is_null(y), lt_expr(k, y)}}, std::nullopt)));
  EXPECT_FALSE(simplify(gt_expr(nested_case_when({{is_not_null(x), x}}, k), k)).has_value());
  EXPECT_FALSE(simplify(gt_expr(nested_case_when({{c, x}}, y), x)).has_value());
}

TEST(CaseWhenExpr, TextOptionsAndRewrite) {
  struct Ctx final : SimplifyCtx {
    TarnelResult<DType> return_dtype(const Expression&) const override { return kI32Null; }
  };
  const auto simplify = [](const Expression& e) { return e.scalar_fn().simplify(e, Ctx()).value(); };
  const Expression x = root();
  const Expression y = lit(Scalar::from_i32(0));
  const Expression null_y = lit(Scalar::null(kI32Null));

  const Expression when_null = nested_case_when({{is_null(x), y}}, x);
  EXPECT_EQ(when_null.to_string(), "CASE WHEN tarnel.is_null($) THEN 0i32 ELSE $ END");
  EXPECT_EQ(simplify(when_null), std::optional<Expression>(fill_null(x, y)));
  EXPECT_EQ(simplify(nested_case_when({{is_not_null(x), x}}, y)), std::optional<Expression>(fill_null(x, y)));
  EXPECT_EQ(simplify(nested_case_when({{is_null(x), null_y}}, x)), std::optional<Expression>(x));
  EXPECT_FALSE(simplify(nested_case_when({{is_null(x), y}}, std::nullopt)).has_value());
  EXPECT_FALSE(simplify(nested_case_when({{is_null(x), y}, {is_null(x), y}}, x)).has_value());
  EXPECT_FALSE(simplify(nested_case_when({{is_null(y), y}}, x)).has_value());
  // The last pairs giving the ELSE go; with all of them, the ELSE is the CASE.
  const Expression c = get_item(FieldName("c"), root());
  EXPECT_EQ(simplify(nested_case_when({{c, x}, {is_null(x), x}}, x)), std::optional<Expression>(x));
  EXPECT_EQ(simplify(nested_case_when({{c, y}, {is_null(x), x}}, x)),
            std::optional<Expression>(nested_case_when({{c, y}}, x)));
  EXPECT_FALSE(simplify(nested_case_when({{c, x}, {is_null(x), y}}, x)).has_value());
  // The fill-null takes only a constant fill, and only of a type with a kernel.
  const Expression other = get_item(FieldName("b"), root());
  EXPECT_FALSE(simplify(nested_case_when({{is_null(x), other}}, x)).has_value());
  EXPECT_FALSE(simplify(nested_case_when({{is_not_null(x), x}}, other)).has_value());
  struct Strings final : SimplifyCtx {
    TarnelResult<DType> return_dtype(const Expression&) const override { return DType::utf8(Nullability::Nullable); }
  };
  const Expression text = nested_case_when({{is_null(x), lit(Scalar::from_str("zz"))}}, x);
  EXPECT_FALSE(text.scalar_fn().simplify(text, Strings()).value().has_value());

  EXPECT_EQ(when_null.scalar_fn().serialize().error().to_string(), "Other error: cannot serialize");
  EXPECT_STOPS((void)nested_case_when({}, x), "assertion failed: nested_case_when requires at least one when/then pair");
  std::string options;
  when_null.scalar_fn().fmt_options(options);
  EXPECT_EQ(options, "case_when(pairs=1, else=true)");
  EXPECT_EQ(when_null.scalar_fn().child_name(1).as_str(), "then_0");
  EXPECT_EQ(when_null.scalar_fn().child_name(2).as_str(), "else");
}

}  // namespace
}  // namespace tarnel
