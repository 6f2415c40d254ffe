// Selections and comparisons of date and timestamp columns: each keeps the
// extension type and picks the same rows as the plain storage would. A take
// used to read the storage's type after handing the storage over.
#include <gtest/gtest.h>

#include "../struct/cast_compare_testing.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {
namespace {

using namespace cast_compare_test;
using Rows = std::vector<std::string>;

struct Column {
  const char* name;
  ArrayRef array;
  ArrayRef storage;
};

template <NativePType T>
Column column(const char* name, const DType& dtype, const std::vector<std::optional<T>>& values) {
  const ArrayRef storage = prims<T>(values, Nullability::Nullable);
  return {name, ExtensionArray::make(dtype.as_extension(), storage), storage};
}

std::vector<Column> columns() {
  const auto utc = std::make_shared<const std::string>("UTC");
  return {
      column<int32_t>("date", *Date::dtype(TimeUnit::Days, Nullability::Nullable), {19000, std::nullopt, 3, -7, 0}),
      column<int64_t>("timestamp", Timestamp::dtype(TimeUnit::Microseconds, nullptr, Nullability::Nullable),
                      {5, 1700000000000000, std::nullopt, -1, 42}),
      column<int64_t>("timestamp with zone", Timestamp::dtype(TimeUnit::Milliseconds, utc, Nullability::Nullable),
                      {std::nullopt, 0, 86400000, 7, 1}),
  };
}

class TemporalSelection : public ::testing::Test {
 protected:
  // The rows at `picks` of `all`.
  static Rows pick(const Rows& all, std::initializer_list<size_t> picks) {
    Rows out;
    for (size_t i : picks) out.push_back(all.at(i));
    return out;
  }
  // The result keeps the column's type and holds the expected rows.
  void expect_rows(const Column& c, const char* op, TarnelResult<ArrayRef> result, const Rows& expected) {
    ASSERT_TRUE(result.ok()) << c.name << " " << op << ": " << result.error().to_string();
    TarnelResult<ArrayRef> canonical = execute_until_canonical(*result, ctx);
    ASSERT_TRUE(canonical.ok()) << c.name << " " << op << ": " << canonical.error().to_string();
    EXPECT_EQ(canonical->dtype(), c.array.dtype()) << c.name << " " << op;
    EXPECT_EQ(rows(*canonical, ctx), expected) << c.name << " " << op;
  }
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(TemporalSelection, TakeFilterAndSliceKeepTheType) {
  const ArrayRef indices = prims<uint32_t>({4, 1, 0, 0, 2});
  for (const Column& c : columns()) {
    const Rows all = rows(c.array, ctx);
    ASSERT_EQ(all.size(), 5u) << c.name;
    expect_rows(c, "take", c.array.take(indices), pick(all, {4, 1, 0, 0, 2}));
    expect_rows(c, "take (function)", take(c.array, indices), pick(all, {4, 1, 0, 0, 2}));
    expect_rows(c, "filter", c.array.filter(Mask::from_indices(5, {1, 3, 4})), pick(all, {1, 3, 4}));
    expect_rows(c, "slice", c.array.slice(1, 4), pick(all, {1, 2, 3}));
    // A selection of a selection.
    TarnelResult<ArrayRef> sliced = c.array.slice(1, 5);
    ASSERT_TRUE(sliced.ok()) << c.name;
    expect_rows(c, "take of a slice", sliced->take(prims<uint8_t>({3, 0})), pick(all, {4, 1}));
  }
}

TEST_F(TemporalSelection, ComparisonsAreTheStoragesComparisons) {
  for (const Column& c : columns()) {
    TarnelResult<ArrayRef> reversed = c.array.take(prims<uint32_t>({4, 3, 2, 1, 0}));
    ASSERT_TRUE(reversed.ok()) << c.name;
    const ArrayRef reversed_storage = *c.storage.take(prims<uint32_t>({4, 3, 2, 1, 0}));
    for (const Operator op : {Operator::Eq, Operator::NotEq, Operator::Lt, Operator::Gte}) {
      EXPECT_EQ(rows(compare_parent(c.array, *reversed, op), ctx),
                rows(compare_parent(c.storage, reversed_storage, op), ctx))
          << c.name << " " << operator_symbol(op);
    }
  }
}

}  // namespace
}  // namespace tarnel
