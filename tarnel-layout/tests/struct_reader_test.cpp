/*
 * Builds struct layouts over small in-memory columns and checks what their readers give back for
 * filters, projections and split points, and in some tests which columns were read to get there.
 * Evaluation has two stages: the evaluate call returns a result that can already hold an error
 * about the expression, and the future inside it must then be run on the test environment to yield
 * a mask or an array. Tests therefore assert on the stage where a failure is expected. The columns
 * double as probes, through their read counters and a hook that can delay or fail a read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include <asio/steady_timer.hpp>
#include <fmt/format.h>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/executor/mask_array.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/is_null/is_null.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/array/scalar_fn/fns/not/not.hpp>
#include <tarnel/array/scalar_fn/fns/pack/pack.hpp>
#include <tarnel/array/scalar_fn/fns/select/select.hpp>

#include "layouts/partitioned/partitioned.hpp"
#include "tarnel/layout/layouts/struct_/struct_layout.hpp"
#include "test_env.hpp"

namespace tarnel {
namespace {

using testing::i32_array;
using testing::MemoryLayout;
using testing::TestEnv;

// Searches the array and, recursively, its slots, so a struct buried under other encodings is
// found too. A slot may be empty, hence the null test before descending.
bool holds_a_struct(const ArrayRef& array) {
  if (array.is<Struct>()) return true;
  const ArraySlots& slots = array.slots();
  return std::any_of(slots.begin(), slots.end(), [](const ArrayRef& s) { return s && holds_a_struct(s); });
}

Expression i32_lit(int32_t v) { return lit(Scalar::primitive<int32_t>(v, Nullability::NonNullable)); }

// Two six-row columns running in opposite directions, with b equal to 70 - 10 * a, so a row picked
// from the wrong column shows up in the values. The reader is declared last and so is destroyed
// before the columns and the environment it was built from.
struct StructFixture {
  TestEnv env;
  Ref<const MemoryLayout> a = MemoryLayout::make(i32_array({1, 2, 3, 4, 5, 6}));
  Ref<const MemoryLayout> b = MemoryLayout::make(i32_array({60, 50, 40, 30, 20, 10}));
  LayoutReaderRef reader;

  StructFixture() {
    DType dtype = DType::struct_(
        StructFields::from_pairs({{"a", a->dtype()}, {"b", b->dtype()}}), Nullability::NonNullable);
    // Children are given in the order of the fields in the dtype. This struct is not nullable, so
    // no validity child comes before them.
    LayoutRef layout = *StructLayout::build(dtype, 6, OwnedLayoutChildren::make({a, b}));
    reader = *layout->new_reader(ReaderArgs{"", nullptr, env.session, empty_reader_map()});
  }

  // Runs both stages for a filter and returns the mask. The input mask is as long as the range,
  // not the whole column: {2, 6} takes four trues.
  Mask filter(const Expression& e, RowRange rows) {
    auto future = reader->evaluate_filter(rows, e, MaskFuture::new_true(rows.len()));
    EXPECT_TRUE(future.ok()) << future.error().to_string();
    auto mask = env.run(future->get());
    EXPECT_TRUE(mask.ok()) << mask.error().to_string();
    return *mask;
  }
};

TEST(StructReader, OneColumnFilterIsAnsweredByThatColumnAlone) {
  StructFixture f;
  Mask mask = f.filter(gt_expr(get_item("a", root()), i32_lit(3)), {0, 6});
  // Rows 3, 4 and 5 hold 4, 5 and 6.
  EXPECT_EQ(mask.true_count(), 3u);
  EXPECT_EQ(mask.first(), std::optional<uint64_t>(3));
  EXPECT_EQ(f.a->reads.load(), 1);
  EXPECT_EQ(f.b->reads.load(), 0);
}

TEST(StructReader, TwoColumnFilterCombinesThePartitions) {
  StructFixture f;
  // a > 1 and b > 20: rows 1, 2, 3
  Mask mask = f.filter(and_expr(gt_expr(get_item("a", root()), i32_lit(1)), gt_expr(get_item("b", root()), i32_lit(20))),
                       {0, 6});
  // Alone, a > 1 keeps rows 1 to 5 and b > 20 keeps rows 0 to 3. Losing either half would change
  // the count and one of the two ends.
  EXPECT_EQ(mask.true_count(), 3u);
  EXPECT_EQ(mask.first(), std::optional<uint64_t>(1));
  EXPECT_EQ(mask.last(), std::optional<uint64_t>(3));
  // A sub-range.
  Mask part = f.filter(gt_expr(get_item("a", root()), get_item("b", root())), {2, 6});
  // Rows 2 to 5 compare 3, 4, 5, 6 with 40, 30, 20, 10, so none passes.
  EXPECT_EQ(part.true_count(), 0u);
}

// An expression the caller hands over that the struct's fields cannot be
// split by is the caller's error, on every road into the reader.
TEST(StructReader, ASelectionOfFieldsTheStructLacksIsAnError) {
  StructFixture f;
  const Expression missing = select(FieldNames{"a", "zz"}, root());
  auto projected = f.reader->evaluate_projection({0, 6}, missing, MaskFuture::new_true(6));
  auto filtered = f.reader->evaluate_filter({0, 6}, is_null(missing), MaskFuture::new_true(6));
  // A null pointer stands for a call that wrongly succeeded, which the assertion turns into a
  // failure. Both errors must come from the evaluate call itself, as no future is run here.
  for (const auto* error : {projected.ok() ? nullptr : &projected.error(), filtered.ok() ? nullptr : &filtered.error()}) {
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->to_string().find("zz"), std::string::npos) << *error;
  }
}

// Sleeps on the runtime without holding a worker.
asio::awaitable<void> pause(std::chrono::milliseconds time) {
  // The timer lives in the coroutine frame, so it stays alive while the wait is suspended.
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::use_awaitable);
}

// A filter that compares two columns needs both columns' values: they are
// read at once, and the first failing column in field order decides.
TEST(StructReader, AFilterOverTwoColumnsReadsThemAtOnce) {
  StructFixture f;
  // Each column waits until both have started: one after another, the
  // first would wait alone.
  auto started = std::make_shared<std::atomic<int>>(0);
  for (const auto& column : {f.a, f.b}) {
    // A coroutine lambda reads its captures through the closure object, not from its own frame, so
    // the closure has to outlive the suspended coroutine. The hooks are replaced further down only
    // after this filter has finished.
    column->before_project = [started]() -> asio::awaitable<TarnelResult<void>> {
      started->fetch_add(1);
      // The wait is bounded at 5000 pauses of at least 1 ms, so reading the columns in sequence
      // ends in an error after some seconds instead of hanging the test.
      for (int i = 0; i < 5000 && started->load() < 2; ++i) co_await pause(std::chrono::milliseconds(1));
      if (started->load() < 2) co_return TarnelError::other("a column was read alone");
      co_return ok();
    };
  }
  // a * 10 < b: rows 0, 1, 2 (10 < 60, 20 < 50, 30 < 40).
  const Expression compared = lt_expr(binary_expr(Operator::Mul, get_item("a", root()), i32_lit(10)), get_item("b", root()));
  Mask mask = f.filter(compared, {0, 6});
  EXPECT_EQ(mask.true_count(), 3u);
  EXPECT_EQ(mask.last(), std::optional<uint64_t>(2));

  // Column a fails about 20 ms after b, so completion order is the reverse of field order.
  // Reporting whichever error arrived first would name b.
  f.a->before_project = []() -> asio::awaitable<TarnelResult<void>> {
    co_await pause(std::chrono::milliseconds(20));
    co_return TarnelError::other("column a failed");
  };
  f.b->before_project = []() -> asio::awaitable<TarnelResult<void>> { co_return TarnelError::other("column b failed"); };
  auto failed = f.reader->evaluate_filter({0, 6}, compared, MaskFuture::new_true(6));
  // The expression itself is valid, so the failure appears only when the future is run.
  ASSERT_TRUE(failed.ok()) << failed.error();
  auto error = f.env.run(failed->get());
  ASSERT_FALSE(error.ok());
  EXPECT_NE(error.error().to_string().find("column a failed"), std::string::npos) << error.error();
}

TEST(StructReader, ProjectionOfFieldsAndOfTheWholeStruct) {
  StructFixture f;
  auto field = f.reader->evaluate_projection({1, 4}, get_item("b", root()), MaskFuture::new_true(3));
  ASSERT_TRUE(field.ok());
  auto b = f.env.run(std::move(field).value());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(testing::i32_values(*b, f.env.session), (std::vector<int32_t>{50, 40, 30}));
  // Projecting b must leave a unread.
  EXPECT_EQ(f.a->reads.load(), 0);

  // The mask keeps rows 0 and 5, and the result holds just those two rows, not six with gaps.
  auto whole = f.reader->evaluate_projection({0, 6}, root(), MaskFuture::ready(Mask::from_indices(6, {0, 5})));
  ASSERT_TRUE(whole.ok());
  auto rows = f.env.run(std::move(whole).value());
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  EXPECT_EQ(rows->len(), 2u);
  EXPECT_EQ(rows->dtype(), f.reader->dtype());
  // Each field of the whole struct is that field's own array, not a lookup
  // into a struct of every field.
  const StructArray fields = *StructArray::from_array(*rows);
  const std::vector<int32_t> expected[] = {{1, 6}, {60, 10}};
  for (size_t i = 0; i < fields.nfields(); ++i) {
    EXPECT_FALSE(holds_a_struct(fields.field(i))) << i;
    EXPECT_EQ(testing::i32_values(fields.field(i), f.env.session), expected[i]) << i;
  }
}

// A projection of every field of a wide struct, and one that names a field
// twice: the joining expression is walked for the fields it names twice
// once, as it is split, not once per field of every row range (which grew
// with the square of the fields).
TEST(StructReader, AWideProjectionIsWalkedOnceForTheFieldsItNamesTwice) {
  constexpr int kFields = 48;
  TestEnv env;
  std::vector<std::pair<FieldName, DType>> pairs;
  std::vector<LayoutRef> columns;
  std::vector<Expression> every;
  std::vector<FieldName> names;
  for (int k = 0; k < kFields; ++k) {
    const std::string name = fmt::format("f{}", k);
    // Row r of column k holds k + 100 * r, so each value tells both its row and its column.
    auto column = MemoryLayout::make(i32_array({k, k + 100, k + 200, k + 300, k + 400, k + 500}));
    pairs.emplace_back(name, column->dtype());
    columns.push_back(column);
    every.push_back(get_item(name, root()));
    names.emplace_back(name);
  }
  const DType dtype = DType::struct_(StructFields::from_pairs(std::move(pairs)), Nullability::NonNullable);
  LayoutRef layout = *StructLayout::build(dtype, 6, OwnedLayoutChildren::make(std::move(columns)));
  LayoutReaderRef reader = *layout->new_reader(ReaderArgs{"", nullptr, env.session, empty_reader_map()});

  // Built before the two lists grow by a 49th entry, so this projection names each field once.
  const Expression plain = pack(FieldNames(names), Nullability::NonNullable, every);
  names.emplace_back("sum");
  // Uses f0 and f1 a second time, next to their own entries in the pack.
  every.push_back(binary_expr(Operator::Add, get_item("f0", root()), get_item("f1", root())));
  const Expression f0_twice = pack(FieldNames(names), Nullability::NonNullable, every);

  for (const Expression& projection : {plain, f0_twice}) {
    const bool twice = projection.nchildren() > kFields;
    // The counter is a running total, so the work of one projection is the difference taken around
    // all three row ranges.
    const uint64_t walked_before = partition_use_nodes_walked();
    for (const RowRange rows : {RowRange{0, 2}, RowRange{2, 4}, RowRange{4, 6}}) {
      auto future = reader->evaluate_projection(rows, projection, MaskFuture::new_true(rows.len()));
      ASSERT_TRUE(future.ok()) << future.error();
      auto projected = env.run(std::move(future).value());
      ASSERT_TRUE(projected.ok()) << projected.error();
      ExecutionCtx ctx(env.session);
      auto executed = to_struct(*projected, ctx);
      ASSERT_TRUE(executed.ok()) << executed.error();
      const int32_t first = static_cast<int32_t>(rows.start) * 100;
      // The step of 47 visits just the first and last columns, 0 and 47. For rows 2 and 3, first
      // is 200 and column 47 must give 247 and 347.
      for (int k = 0; k < kFields; k += 47) {
        EXPECT_EQ(testing::i32_values(executed->field(k), env.session),
                  (std::vector<int32_t>{first + k, first + 100 + k}));
      }
      if (twice) {
        // f0 + f1 in row r is 200 * r + 1: rows 2 and 3 give 401 and 601.
        EXPECT_EQ(testing::i32_values(executed->field(kFields), env.session),
                  (std::vector<int32_t>{2 * first + 1, 2 * first + 201}));
      }
    }
    // About two nodes a field: the pack, and each field's read of its partition.
    const uint64_t walked = partition_use_nodes_walked() - walked_before;
    // The lower bound shows that the counter moves at all, without which the upper bound would
    // prove nothing. Repeating a walk of about 96 nodes for each of the three ranges would reach
    // 288, over the limit of 192.
    EXPECT_GT(walked, uint64_t{kFields});
    EXPECT_LT(walked, uint64_t{4 * kFields});
  }
}

// Rows 1 and 4 of the struct are null while its field stores values there.
TEST(StructReader, ANullableStructAnswersWithItsOwnNulls) {
  TestEnv env;
  auto validity = MemoryLayout::make(mask_into_bool_array(Mask::from_indices(6, {0, 2, 3, 5})));
  auto a = MemoryLayout::make(i32_array({1, 2, 3, 4, 5, 6}));
  DType dtype = DType::struct_(StructFields::from_pairs({{"a", a->dtype()}}), Nullability::Nullable);
  // For a nullable struct the validity column goes first, ahead of the fields.
  LayoutRef layout = *StructLayout::build(dtype, 6, OwnedLayoutChildren::make({validity, a}));
  LayoutReaderRef reader = *layout->new_reader(ReaderArgs{"", nullptr, env.session, empty_reader_map()});
  // Turns the mask into row numbers by asking for the position of each true in turn.
  auto rows_of = [&](const Expression& e) {
    auto future = reader->evaluate_filter({0, 6}, e, MaskFuture::new_true(6));
    EXPECT_TRUE(future.ok()) << future.error().to_string();
    auto mask = env.run(future->get());
    EXPECT_TRUE(mask.ok()) << mask.error().to_string();
    std::vector<uint64_t> rows;
    for (uint64_t n = 0; n < mask->true_count(); ++n) rows.push_back(mask->rank(n));
    return rows;
  };
  EXPECT_EQ(rows_of(is_null(root())), (std::vector<uint64_t>{1, 4}));
  EXPECT_EQ(rows_of(is_not_null(root())), (std::vector<uint64_t>{0, 2, 3, 5}));
  EXPECT_EQ(rows_of(is_null(get_item("a", root()))), (std::vector<uint64_t>{1, 4}));
  // The stored 2 and 5 in rows 1 and 4 would pass, but the struct's null hides them, and a null
  // comparison does not keep its row.
  EXPECT_EQ(rows_of(gt_expr(get_item("a", root()), i32_lit(1))), (std::vector<uint64_t>{2, 3, 5}));
  // Filters that fail where the struct is null are the field's own over the
  // valid rows; the others see the nulls.
  const Expression field = get_item("a", root());
  // Treating a null comparison as false before negating it would wrongly add rows 1 and 4.
  EXPECT_EQ(rows_of(not_expr(gt_expr(field, i32_lit(1)))), (std::vector<uint64_t>{0}));
  EXPECT_EQ(rows_of(is_not_null(field)), (std::vector<uint64_t>{0, 2, 3, 5}));
  EXPECT_EQ(rows_of(and_expr(gt_expr(field, i32_lit(4)), is_not_null(field))), (std::vector<uint64_t>{5}));
  EXPECT_EQ(rows_of(or_expr(lt_expr(field, i32_lit(2)), gt_expr(field, i32_lit(5)))), (std::vector<uint64_t>{0, 5}));
  // Here the nulls must survive: rows 1 and 4 come from is_null, and row 5 from its value 6.
  EXPECT_EQ(rows_of(or_expr(gt_expr(field, i32_lit(4)), is_null(field))), (std::vector<uint64_t>{1, 4, 5}));
  EXPECT_EQ(rows_of(not_expr(is_null(field))), (std::vector<uint64_t>{0, 2, 3, 5}));
}

TEST(StructReader, SplitsVisitOnlySelectedFields) {
  StructFixture f;
  std::vector<uint64_t> splits;
  ASSERT_TRUE(f.reader->collect_splits({}, *SplitRange::make(10, 0, 6), splits).ok());
  // The split is the range's end shifted by the offset, 10 + 6, and is reported even when no field
  // is selected.
  EXPECT_EQ(splits, std::vector<uint64_t>{16});
  splits.clear();
  const FieldMask all[] = {FieldMask(FieldMask::All{})};
  ASSERT_TRUE(f.reader->collect_splits(all, *SplitRange::make(10, 0, 6), splits).ok());
  // Selecting both fields adds one more 16 for each, and duplicates are kept.
  EXPECT_EQ(splits, (std::vector<uint64_t>{16, 16, 16}));
  splits.clear();
  const FieldMask missing[] = {FieldMask(FieldMask::Exact{FieldPath({Field(FieldName("zz"))})})};
  auto error = f.reader->collect_splits(missing, *SplitRange::make(10, 0, 6), splits);
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().message(), "Field not found: zz");
}

TEST(StructReader, UnknownFieldIsAnError) {
  StructFixture f;
  auto future = f.reader->evaluate_filter({0, 6}, gt_expr(get_item("zz", root()), i32_lit(1)),
                                          MaskFuture::new_true(6));
  // An unknown field is refused by the evaluate call, before there is a future to run.
  EXPECT_FALSE(future.ok());
}

}  // namespace
}  // namespace tarnel
