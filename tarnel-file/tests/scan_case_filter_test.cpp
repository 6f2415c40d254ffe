// A scan's filter holding boolean CASEs keeps the rows the filter keeps
// evaluated over the whole table, and fails on no row the CASE's branches
// never see.

#include <gtest/gtest.h>

#include <vector>

#include "file_io_support.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/validity/mask_execute.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/case_when/case_when.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/not/not.hpp"
#include "tarnel/file/open/open_options.hpp"
#include "tarnel/io/session.hpp"

namespace tarnel {
namespace {

using namespace file_test;

// Enough rows for x to pass the highest bound in the filters, 12, and to run well beyond 7, so a
// branch evaluated on rows outside its own would meet the overflowing product.
constexpr uint32_t kRows = 20;

// Reads the stream to its end and returns its values in order of arrival. The stream and session
// are taken by value, so they live in the coroutine's frame across every suspension. The first
// error ends the loop and becomes the result, and the values read until then are dropped.
asio::awaitable<TarnelResult<std::vector<int32_t>>> kept_values(ScanItemStream stream, TarnelSession session) {
  std::vector<int32_t> values;
  ExecutionCtx ctx(session);
  for (;;) {
    // An empty optional ends the stream; an array of no rows only adds no values.
    TN_CO_ASSIGN_OR_RETURN(std::optional<ArrayRef> array, co_await stream.next());
    if (!array) co_return values;
    for (uint64_t i = 0; i < array->len(); ++i) {
      TN_CO_ASSIGN_OR_RETURN(Scalar s, array->scalar_at(i, ctx));
      // The value is dereferenced unchecked, so the scan may project only an i32 column without
      // nulls.
      values.push_back(*s.as_primitive().typed_value<int32_t>());
    }
  }
}

Expression i32(int32_t v) { return lit(Scalar::from_i32(v)); }
Expression boolean(bool v) { return lit(Scalar::boolean(v, Nullability::NonNullable)); }
Expression null_boolean() { return lit(Scalar::null(DType::boolean(Nullability::Nullable))); }

// Each filter runs twice: over the table in memory for the expected rows, and in a scan of the
// same table written to a byte vector and opened again. An error on either side fails the test, so
// an overflow in a branch that should not see a row shows up as well as a wrong row.
TEST(ScanCaseFilter, KeepsTheRowsOfTheFilterOverTheTable) {
  Runtime runtime{RuntimeOptions{2, 2}};
  TarnelSession session = TarnelSession::empty();
  with_runtime(session, runtime.handle());
  // x: the row's number; b: true, false, null in turn.
  bool b_values[kRows], b_valid[kRows];
  for (uint32_t i = 0; i < kRows; ++i) {
    b_values[i] = i % 3 == 0;
    b_valid[i] = i % 3 != 2;
  }
  const ArrayRef valid = BoolArray::from_bools(std::span<const bool>(b_valid), Validity::non_nullable()).into_array();
  const ArrayRef b = BoolArray::from_bools(std::span<const bool>(b_values), Validity::from_array(valid)).into_array();
  const StructFields fields =
      StructFields::from_pairs({{"x", i32_type()}, {"b", DType::boolean(Nullability::Nullable)}});
  const DType dtype = DType::struct_(fields, Nullability::NonNullable);
  auto table = StructArray::try_new_with_fields({i32_chunk(kRows), b}, fields, kRows, Validity::non_nullable());
  ASSERT_TRUE(table.ok()) << table.error();
  std::vector<TarnelResult<ArrayRef>> chunks;
  chunks.push_back(*table);
  VectorWrite target;
  auto written = block_on(runtime.handle(), TarnelWriteOptions(session).write(target, array_stream_of(dtype, std::move(chunks))));
  ASSERT_TRUE(written.ok()) << written.error();
  auto file = block_on(runtime.handle(), TarnelOpenOptions(session).open(std::make_shared<CountingReadAt>(target.bytes)));
  ASSERT_TRUE(file.ok()) << file.error();

  // Serves both as a part of the filters and as the scan's projection.
  const Expression x = get_item("x", root());
  const Expression flag = get_item("b", root());
  // x * 300000000 overflows 32 bits from x = 8 on: only rows below 7 may reach it.
  const Expression product_above = gt_expr(binary_expr(Operator::Mul, x, i32(300000000)), i32(600000000));
  // By hand, the first keeps x = 3 to 19 and the next two 3 to 6, as 2 * 300000000 equals the
  // bound and is not above it. The fourth keeps 5 to 10: below 5 NOT of null stays null. The IS
  // NULL keeps the rows that are not multiples of 3, the comparison keeps the multiples. The last
  // two keep 13, 14, 16, 17, 19 and 7, 8, 10, 11, 13, 14, 16, 17, 19.
  const Expression cases[] = {
      // A CASE in the ELSE, whose branch may fail, is evaluated on the ELSE's rows only.
      nested_case_when({{gte_expr(x, i32(7)), boolean(true)}},
                       nested_case_when({{eq_expr(x, i32(0)), boolean(false)}}, product_above)),
      nested_case_when({{lt_expr(x, i32(7)), nested_case_when({{eq_expr(x, i32(0)), boolean(false)}}, product_above)}},
                       boolean(false)),
      nested_case_when({{gte_expr(x, i32(7)), boolean(false)}},
                       nested_case_when({{eq_expr(x, i32(0)), boolean(false)}, {product_above, boolean(true)}},
                                        boolean(false))),
      // Null branches and conditions under NOT, IS NULL and a comparison.
      not_expr(nested_case_when({{lt_expr(x, i32(5)), null_boolean()}}, gt_expr(x, i32(10)))),
      is_null(nested_case_when({{flag, boolean(true)}}, std::nullopt)),
      eq_expr(nested_case_when({{flag, boolean(false)}}, boolean(true)), boolean(false)),
      nested_case_when({{flag, null_boolean()}, {gt_expr(x, i32(12)), boolean(true)}}, boolean(false)),
      not_expr(nested_case_when({{flag, boolean(true)}, {lt_expr(x, i32(6)), null_boolean()}}, boolean(false))),
  };
  ExecutionCtx ctx(session);
  for (const Expression& filter : cases) {
    SCOPED_TRACE(filter.to_string());
    auto evaluated = filter.evaluate(*table);
    ASSERT_TRUE(evaluated.ok()) << evaluated.error();
    auto mask = execute_mask_nullable(*evaluated, ctx);
    ASSERT_TRUE(mask.ok()) << mask.error();
    std::vector<int32_t> expected;
    // The position of the n-th kept row is also its x, since x counts the rows from 0, so
    // positions compare directly with the scanned values.
    for (uint64_t n = 0; n < mask->true_count(); ++n) expected.push_back(static_cast<int32_t>(mask->rank(n)));

    auto scan = file->scan();
    ASSERT_TRUE(scan.ok()) << scan.error();
    // Only x is projected, though some filters also read b.
    scan->with_projection(x).with_filter(filter);
    auto stream = std::move(scan).value().into_stream();
    ASSERT_TRUE(stream.ok()) << stream.error();
    auto kept = block_on(runtime.handle(), kept_values(std::move(stream).value(), session));
    // Not an ASSERT, so a failed scan is reported and the remaining filters still run; the check
    // below keeps the error from being read as a value.
    EXPECT_TRUE(kept.ok()) << kept.error();
    if (kept.ok()) {
      EXPECT_EQ(*kept, expected);
    }
  }
}

}  // namespace
}  // namespace tarnel
