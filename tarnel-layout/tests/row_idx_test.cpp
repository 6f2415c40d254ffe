/*
 * These tests run expressions over row numbers through a reader that wraps an ordinary data reader
 * and adds a fixed offset to each row position. Projection yields the numbers themselves, pruning
 * settles predicates on row numbers alone without touching the data, and filtering combines them
 * with predicates on values. The array of row numbers is tested on its own too, and serves as the
 * reference against which pruning by list is compared. Ranges are half-open positions in the data,
 * and masks are counted from the start of the range.
 */
#include <gtest/gtest.h>

#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/is_null/is_null.hpp>
#include <tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/array/validity/mask_execute.hpp>

#include <tarnel/array/session/array_library_session.hpp>

#include "tarnel/layout/layouts/row_idx/row_idx.hpp"
#include "test_env.hpp"

namespace tarnel {
namespace {

using testing::TestEnv;

Expression u64_lit(uint64_t v) { return lit(Scalar::primitive<uint64_t>(v, Nullability::NonNullable)); }
Expression i32_lit(int32_t v) { return lit(Scalar::primitive<int32_t>(v, Nullability::NonNullable)); }

// Eight rows whose value is their position plus 5. The data layout is kept beside the reader so
// that tests can look at its read counter after evaluating.
struct RowIdxFixture {
  TestEnv env;
  Ref<const testing::MemoryLayout> data = testing::MemoryLayout::make(testing::i32_array({5, 6, 7, 8, 9, 10, 11, 12}));
  LayoutReaderRef reader;
  explicit RowIdxFixture(uint64_t offset) {
    reader = new_row_idx_reader(offset, *data->new_reader(ReaderArgs{"", nullptr, env.session, empty_reader_map()}),
                                env.session);
  }
};

TEST(RowIdxReader, ProjectionOfTheRowNumbers) {
  RowIdxFixture f(100);
  // The mask has one entry for each row of the range, 6 - 1 = 5. Its entries 0, 2 and 4 are rows
  // 1, 3 and 5, which the offset of 100 turns into 101, 103 and 105.
  auto future = f.reader->evaluate_projection({1, 6}, row_idx(), MaskFuture::ready(Mask::from_indices(5, {0, 2, 4})));
  ASSERT_TRUE(future.ok());
  auto array = f.env.run(std::move(future).value());
  ASSERT_TRUE(array.ok()) << array.error().to_string();
  ExecutionCtx ctx(f.env.session);
  std::vector<uint64_t> values;
  for (uint64_t i = 0; i < array->len(); ++i) values.push_back(*array->scalar_at(i, ctx)->as_primitive().typed_value<uint64_t>());
  EXPECT_EQ(values, (std::vector<uint64_t>{101, 103, 105}));
}

TEST(RowIdxReader, RowIndexPredicatesArePrunedExactly) {
  RowIdxFixture f(0);
  Expression first_three = lt_expr(row_idx(), u64_lit(3));
  auto pruned = f.reader->evaluate_pruning({0, 8}, first_three, Mask::new_true(8));
  ASSERT_TRUE(pruned.ok());
  auto mask = f.env.run(pruned->get());
  ASSERT_TRUE(mask.ok()) << mask.error().to_string();
  EXPECT_EQ(mask->true_count(), 3u);
  EXPECT_EQ(mask->last(), std::optional<uint64_t>(2));
  // The pruned mask becomes the filter's input, the order in which the two steps follow each
  // other. The filter's future is created but not run, so the read count below covers the pruning
  // run and the making of both futures.
  MaskFuture input = MaskFuture::ready(*mask);
  auto filtered = f.reader->evaluate_filter({0, 8}, first_three, input);
  ASSERT_TRUE(filtered.ok());
  EXPECT_EQ(f.data->reads.load(), 0);
}

TEST(RowIdxReader, MixedPredicatesCombineBothParts) {
  RowIdxFixture f(0);
  // value > 6 (rows 2..7) and row index < 5 (rows 0..4): rows 2, 3, 4.
  Expression mixed = and_expr(gt_expr(root(), i32_lit(6)), lt_expr(row_idx(), u64_lit(5)));
  auto pruned = f.reader->evaluate_pruning({0, 8}, mixed, Mask::new_true(8));
  ASSERT_TRUE(pruned.ok());
  // Pruning keeps all eight rows here although the row number part alone would rule out rows 5 to
  // 7; the exact answer comes from the filter.
  EXPECT_EQ(f.env.run(pruned->get())->true_count(), 8u);
  auto filtered = f.reader->evaluate_filter({0, 8}, mixed, MaskFuture::new_true(8));
  ASSERT_TRUE(filtered.ok());
  auto mask = f.env.run(filtered->get());
  ASSERT_TRUE(mask.ok()) << mask.error().to_string();
  EXPECT_EQ(mask->true_count(), 3u);
  EXPECT_EQ(mask->first(), std::optional<uint64_t>(2));
}

// A listed set of row numbers prunes to exactly its rows, in the list's
// order or not, with duplicates and nulls, as evaluating it over the row
// numbers would, and reads nothing.
TEST(RowIdxReader, RowIndexListsArePrunedExactly) {
  // Nullable, because one of the cases puts a null among the listed numbers.
  const DType u64 = DType::primitive(PType::U64, Nullability::Nullable);
  auto list_of = [&](std::vector<std::optional<uint64_t>> rows) {
    std::vector<Scalar> items;
    for (const auto& row : rows) items.push_back(row ? Scalar::primitive<uint64_t>(*row, Nullability::Nullable) : Scalar::null(u64));
    return list_contains_expr(lit(Scalar::list(u64, std::move(items), Nullability::NonNullable)), row_idx());
  };
  struct Case {
    const char* name;
    std::vector<std::optional<uint64_t>> listed;
    Mask input;
    std::vector<uint64_t> kept;  // positions in rows 102..107
  };
  // With an offset of 100 and the range 2..8, a listed number n is kept at position n - 102. So
  // 107, 103 and 105 give 5, 1 and 3, reported in row order, and the repeated 103 counts once.
  // Under the mask only rows 102 to 104 remain, which leaves 103 alone.
  const Case cases[] = {
      {"unsorted, repeated", {107, 103, 103, 50, 105}, Mask::new_true(6), {1, 3, 5}},
      {"neighbours", {104, 102, 103}, Mask::new_true(6), {0, 1, 2}},
      {"under a mask", {107, 103, 105}, Mask::from_indices(6, {0, 1, 2}), {1}},
      {"a null element", {std::nullopt, 104}, Mask::new_true(6), {2}},
      {"outside the range", {0, 101, 108, 500}, Mask::new_true(6), {}},
      {"an empty list", {}, Mask::new_true(6), {}},
  };
  RowIdxFixture f(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expression listed = list_of(c.listed);
    auto pruned = f.reader->evaluate_pruning({2, 8}, listed, c.input);
    ASSERT_TRUE(pruned.ok()) << pruned.error();
    auto mask = f.env.run(pruned->get());
    ASSERT_TRUE(mask.ok()) << mask.error();
    std::vector<uint64_t> kept;
    // Turns the mask into the positions of its set rows, in ascending order, for comparison with
    // the expected list.
    for (uint64_t n = 0; n < mask->true_count(); ++n) kept.push_back(mask->rank(n));
    EXPECT_EQ(kept, c.kept);

    ExecutionCtx ctx(f.env.session);
    // The reference answer: the same expression with the row number replaced by the root,
    // evaluated over an array that holds the numbers 102 to 107.
    auto evaluated = listed.replace(row_idx(), root()).evaluate(*row_idx_array(f.env.session, 100, {2, 8}));
    ASSERT_TRUE(evaluated.ok()) << evaluated.error();
    auto matches = execute_mask_nullable(std::move(evaluated).value(), ctx);
    ASSERT_TRUE(matches.ok()) << matches.error();
    // The reference evaluation knows nothing of the input mask, so the mask is applied here. Under
    // a mask, three matches shrink to one.
    EXPECT_EQ((c.input & *matches).true_count(), mask->true_count());
  }
  // Checked after the loop, so it covers all the cases together.
  EXPECT_EQ(f.data->reads.load(), 0);
}

// The session's compact form of the row numbers (a sequence from the built-in
// session), or plain numbers from a session without one: the same rows.
TEST(RowIdxArray, RowNumbersInTheSessionsCompactForm) {
  const struct {
    const char* name;
    TarnelSession session;
    bool compact;
  } cases[] = {{"built-in", builtin_session(), true}, {"array library only", array_library_session(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef rows = *row_idx_array(c.session, 100, {5, 9});
    // The compact form is not canonical and the plain numbers are; the remaining checks have to
    // hold for both.
    EXPECT_EQ(rows.is_canonical(), !c.compact);
    EXPECT_EQ(rows.dtype(), DType::primitive(PType::U64, Nullability::NonNullable));
    ASSERT_EQ(rows.len(), 4u);
    ExecutionCtx ctx(c.session);
    for (uint64_t i = 0; i < 4; ++i) {
      EXPECT_EQ(*rows.scalar_at(i, ctx)->as_primitive().typed_value<uint64_t>(), 105u + i);
    }
    // An empty range is an empty array; a range whose numbers leave u64 is an error.
    const TarnelResult<ArrayRef> empty = row_idx_array(c.session, 7, {3, 3});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->len(), 0u);
    EXPECT_EQ(empty->dtype(), rows.dtype());
    // The last row of the range decides. Offset UINT64_MAX - 1 with rows 0 to 2 would need
    // UINT64_MAX + 1, and offset UINT64_MAX with row 1 overflows at once, while UINT64_MAX - 2
    // with rows 0 to 2 ends exactly on UINT64_MAX.
    EXPECT_FALSE(row_idx_array(c.session, UINT64_MAX - 1, {0, 3}).ok());
    EXPECT_FALSE(row_idx_array(c.session, UINT64_MAX, {1, 2}).ok());
    EXPECT_TRUE(row_idx_array(c.session, UINT64_MAX - 2, {0, 3}).ok());
  }
}

TEST(RowIdxReader, RowIndexEqualityKeepsOneRow) {
  RowIdxFixture f(100);
  // The range covers 102 to 107, so 104 sits at position 2, while 99 and 200 lie below and above
  // it and must leave an empty mask.
  for (const uint64_t k : {uint64_t{104}, uint64_t{99}, uint64_t{200}}) {
    auto pruned = f.reader->evaluate_pruning({2, 8}, eq_expr(row_idx(), u64_lit(k)), Mask::new_true(6));
    ASSERT_TRUE(pruned.ok());
    auto mask = f.env.run(pruned->get());
    ASSERT_TRUE(mask.ok()) << mask.error().to_string();
    EXPECT_EQ(mask->true_count(), k == 104 ? 1u : 0u) << k;
    if (k == 104) {
      EXPECT_EQ(mask->first(), std::optional<uint64_t>(2));
    }
  }
}

// An expression that does not type over the child's rows is the caller's
// error, beside the row numbers or alone.
TEST(RowIdxReader, AnExpressionThatDoesNotFitTheRowsIsAnError) {
  RowIdxFixture f(0);
  // The rows are plain i32 numbers, which have no field to take.
  const Expression field_of_a_number = get_item("zz", root());
  for (const Expression& e : {field_of_a_number, and_expr(is_null(field_of_a_number), lt_expr(row_idx(), u64_lit(3)))}) {
    SCOPED_TRACE(e.to_string());
    auto projected = f.reader->evaluate_projection({0, 8}, e, MaskFuture::new_true(8));
    // The error comes from the call itself, before there is a future to run.
    EXPECT_FALSE(projected.ok());
    auto filtered = f.reader->evaluate_filter({0, 8}, e, MaskFuture::new_true(8));
    EXPECT_FALSE(filtered.ok());
  }
}

TEST(RowIdxReader, EmptyRangeProjectsNoRows) {
  RowIdxFixture f(10);
  // The mask has to be as long as the range, here zero rows.
  auto future = f.reader->evaluate_projection({4, 4}, row_idx(), MaskFuture::ready(Mask::new_true(0)));
  ASSERT_TRUE(future.ok());
  auto array = f.env.run(std::move(future).value());
  ASSERT_TRUE(array.ok()) << array.error().to_string();
  EXPECT_EQ(array->len(), 0u);
}

TEST(RowIdxReader, RowIndexCannotBeExecutedDirectly) {
  RowIdxFixture f(0);
  auto evaluated = row_idx().evaluate(testing::i32_array({1, 2}));
  // Evaluation may refuse the expression itself; if it returns an array instead, executing that
  // array must give the error.
  if (evaluated.ok()) {
    ExecutionCtx ctx(f.env.session);
    auto executed = std::move(*evaluated).execute(ctx);
    ASSERT_FALSE(executed.ok());
    EXPECT_NE(executed.error().to_string().find("RowIdxExpr should not be executed directly"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarnel
