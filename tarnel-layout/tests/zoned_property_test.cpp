// Random columns written through the zoned writer: for random predicates no
// row of a pruned zone may match, and the rows read back are the rows written.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <tarnel/array/builders/array_builder.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>

#include "tarnel/layout/layouts/chunked/chunked_strategy.hpp"
#include "tarnel/layout/layouts/zoned/zoned_strategy.hpp"
#include "test_env.hpp"

namespace tarnel {
namespace {

using testing::MemoryStrategy;
using testing::TestEnv;

// The test casts `round % 3` to this type, so the values must stay 0 to 2 without gaps.
enum class Kind { I64, F64, Utf8 };

struct Column {
  DType dtype;
  std::vector<Scalar> values;  // one per row, nulls included
};

Scalar random_value(Kind kind, std::mt19937_64& rng, int spread) {
  std::uniform_int_distribution<int> pick(-spread, spread);
  switch (kind) {
    case Kind::I64: return Scalar::primitive<int64_t>(pick(rng), Nullability::Nullable);
    case Kind::F64: {
      // NaN and the two zeros get a case of their own because they are where bounds go wrong: NaN
      // is unordered, and -0.0 equals 0.0 although their bits differ.
      switch (rng() % 12) {
        case 0: return Scalar::primitive<double>(std::numeric_limits<double>::quiet_NaN(), Nullability::Nullable);
        case 1: return Scalar::primitive<double>(-0.0, Nullability::Nullable);
        case 2: return Scalar::primitive<double>(0.0, Nullability::Nullable);
        default: return Scalar::primitive<double>(pick(rng) / 4.0, Nullability::Nullable);
      }
    }
    case Kind::Utf8: {
      // Lengths 0 to 4 over four letters make 341 possible strings, the empty one included, so
      // ties and shared prefixes are common.
      std::string text(rng() % 5, 'a');
      for (char& c : text) c = static_cast<char>('a' + rng() % 4);
      return Scalar::from_str(text).cast(DType::utf8(Nullability::Nullable)).value();
    }
  }
  std::abort();
}

DType dtype_of(Kind kind) {
  switch (kind) {
    case Kind::I64: return DType::primitive(PType::I64, Nullability::Nullable);
    case Kind::F64: return DType::primitive(PType::F64, Nullability::Nullable);
    case Kind::Utf8: return DType::utf8(Nullability::Nullable);
  }
  std::abort();
}

Column random_column(Kind kind, uint64_t rows, std::mt19937_64& rng) {
  Column column{dtype_of(kind), {}};
  const int spread = 1 + static_cast<int>(rng() % 50);
  // Sorted runs make pruning bite; shuffled ones make it rare. Both must hold.
  const bool drifting = rng() % 2 == 0;
  for (uint64_t i = 0; i < rows; ++i) {
    if (rng() % 10 == 0) {
      column.values.push_back(Scalar::null(column.dtype));
    } else if (drifting && kind == Kind::I64) {
      // Values climb with the row and jitter by 0 to 2. With spread 10, rows 30 to 34 lie within
      // 20 to 26, so a zone covers a narrow range.
      column.values.push_back(Scalar::primitive<int64_t>(static_cast<int64_t>(i) - spread + static_cast<int64_t>(rng() % 3),
                                                         Nullability::Nullable));
    } else {
      column.values.push_back(random_value(kind, rng, spread));
    }
  }
  return column;
}

ArrayRef build(const DType& dtype, std::span<const Scalar> values) {
  auto builder = builder_with_capacity(dtype, values.size());
  for (const Scalar& value : values) {
    if (value.is_null()) {
      builder->append_null();
    } else {
      // `EXPECT_TRUE`, since gtest's `ASSERT_` macros return without a value and so need a void
      // function.
      EXPECT_TRUE(builder->append_scalar(value).ok());
    }
  }
  return builder->finish();
}

Expression random_predicate(Kind kind, const Column& column, std::mt19937_64& rng) {
  // Undrifted integers and floats are drawn with a spread of at most 50, so 60 also gives literals
  // beyond their values.
  Scalar literal = random_value(kind, rng, 60);
  if (rng() % 2 == 0) {
    const Scalar& from_data = column.values[rng() % column.values.size()];
    // A literal taken from the data can fall right on a zone's bound, where `<` and `<=` part
    // ways. If the drawn value is null, the random literal stays.
    if (!from_data.is_null()) literal = from_data;
  }
  Expression value = lit(literal.cast(literal.dtype().as_nonnullable()).value());
  switch (rng() % 6) {
    case 0: return lt_expr(root(), value);
    case 1: return lte_expr(root(), value);
    case 2: return gt_expr(root(), value);
    case 3: return gte_expr(root(), value);
    case 4: return eq_expr(root(), value);
    default: return not_eq_expr(root(), value);
  }
}

bool same_value(const Scalar& a, const Scalar& b) {
  if (a.is_null() || b.is_null()) return a.is_null() == b.is_null();
  // Compares the printed form because NaN is not equal to itself under `==`, and a NaN that reads
  // back as NaN must pass.
  return a.to_string() == b.to_string();
}

TEST(ZonedProperty, PrunedZonesHoldNoMatchAndRowsReadBack) {
  TestEnv env;
  // The fixed seed makes the engine's sequence repeatable, so the round in a failure message can
  // be run again. `std::uniform_int_distribution` may still differ between standard libraries.
  std::mt19937_64 rng(20261217);
  uint64_t pruned_rows = 0;  // the property must not hold only because nothing is pruned
  for (int round = 0; round < 40; ++round) {
    const Kind kind = static_cast<Kind>(round % 3);
    const uint64_t zone_len = 1 + rng() % 40;
    const uint64_t rows = rng() % 400;
    Column column = random_column(kind, rows, rng);
    std::vector<ArrayRef> chunks;
    // The zoned writer takes chunks of exactly one zone, with a shorter one allowed at the end: 95
    // rows with `zone_len` 40 become 40, 40 and 15.
    for (uint64_t start = 0; start < rows; start += zone_len) {
      const uint64_t end = std::min(rows, start + zone_len);
      chunks.push_back(build(column.dtype, std::span<const Scalar>(column.values).subspan(start, end - start)));
    }
    auto data = std::make_shared<MemoryStrategy>();
    LayoutStrategyRef strategy = std::make_shared<ZonedStrategy>(std::make_shared<ChunkedLayoutStrategy>(data),
                                                                 std::make_shared<MemoryStrategy>(),
                                                                 ZonedStrategyOptions{.zone_len = zone_len});
    auto layout = testing::write_chunks(env, strategy, column.dtype, chunks);
    ASSERT_TRUE(layout.ok()) << layout.error().to_string();
    auto reader = (*layout)->new_reader(ReaderArgs{"", nullptr, env.session, empty_reader_map()});
    ASSERT_TRUE(reader.ok()) << reader.error().to_string();

    // The same values as one plain array, with no layout involved, serve as the reference for the
    // predicates.
    const ArrayRef whole = build(column.dtype, column.values);
    ExecutionCtx ctx(env.session);
    for (int p = 0; p < 8; ++p) {
      Expression predicate = random_predicate(kind, column, rng);
      const uint64_t start = rows == 0 ? 0 : rng() % rows;
      // The end is drawn from `start` to `rows` inclusive, so empty ranges and ranges that begin
      // or end inside a zone both occur.
      const uint64_t end = start + (rows == start ? 0 : rng() % (rows - start + 1));
      // Starting from an all-true mask means that a cleared bit can come from pruning alone.
      auto pruning = (*reader)->evaluate_pruning({start, end}, predicate, Mask::new_true(end - start));
      ASSERT_TRUE(pruning.ok());
      auto kept = env.run(pruning->get());
      ASSERT_TRUE(kept.ok()) << kept.error().to_string() << " for " << predicate.to_string();
      pruned_rows += (end - start) - kept->true_count();
      auto slice = whole.slice(start, end);
      auto evaluated = predicate.evaluate(*slice);
      ASSERT_TRUE(evaluated.ok());
      auto matches = execute_mask_nullable(*evaluated, ctx);
      ASSERT_TRUE(matches.ok());
      // Counts rows that match but were pruned: matches 0110 and kept 0011 leave 0100, one
      // violation. A kept row that does not match is fine, since pruning may keep too much but
      // must not drop a match.
      EXPECT_EQ(bitand_not(std::move(*matches), *kept).true_count(), 0u)
          << "a pruned row matches " << predicate.to_string() << " in round " << round;
    }

    auto projection = (*reader)->evaluate_projection({0, rows}, root(), MaskFuture::new_true(rows));
    ASSERT_TRUE(projection.ok());
    auto read = env.run(std::move(projection).value());
    ASSERT_TRUE(read.ok()) << read.error().to_string();
    // Stops here on a wrong length, so that the loop below does not index past the rows read.
    ASSERT_EQ(read->len(), rows);
    for (uint64_t i = 0; i < rows; ++i) {
      auto value = read->scalar_at(i, ctx);
      ASSERT_TRUE(value.ok());
      ASSERT_TRUE(same_value(*value, column.values[i])) << "row " << i << " in round " << round;
    }
  }
  // Summed over all rounds, as a single round may well prune nothing.
  EXPECT_GT(pruned_rows, 0u);
}

}  // namespace
}  // namespace tarnel
