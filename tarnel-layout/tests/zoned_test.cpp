#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <numeric>

#include <tarnel/array/aggregate_fn/fns/is_constant.hpp>
#include <tarnel/array/aggregate_fn/fns/min_max.hpp>
#include <tarnel/array/aggregate_fn/session.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/builders/array_builder.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/dynamic/dynamic.hpp>
#include <tarnel/array/scalar_fn/fns/is_null/is_null.hpp>
#include <tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/proto/encode.hpp>

#include <tarnel/testing/trace_recorder.hpp>

#include "tarnel/layout/layouts/chunked/chunked_strategy.hpp"
#include "tarnel/layout/layouts/zoned/zoned_layout.hpp"
#include "tarnel/layout/layouts/zoned/zoned_strategy.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/trace_recorder.hpp"
#include "test_env.hpp"

namespace tarnel {
namespace {

using testing::i32_array;
using testing::MemoryStrategy;
using testing::TestEnv;

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

Expression i32_lit(int32_t v) { return lit(Scalar::primitive<int32_t>(v, Nullability::NonNullable)); }

std::vector<ArrayRef> i32_chunks(std::vector<uint64_t> sizes) {
  std::vector<ArrayRef> out;
  int32_t next = 0;
  for (uint64_t size : sizes) {
    std::vector<int32_t> values(size);
    std::iota(values.begin(), values.end(), next);
    next += static_cast<int32_t>(size);
    out.push_back(i32_array(values));
  }
  return out;
}

struct ZonedFixture {
  TestEnv env;
  std::shared_ptr<MemoryStrategy> data = std::make_shared<MemoryStrategy>();
  std::shared_ptr<MemoryStrategy> zones = std::make_shared<MemoryStrategy>();
  LayoutStrategyRef strategy;

  explicit ZonedFixture(uint64_t zone_len = 100) {
    strategy = std::make_shared<ZonedStrategy>(std::make_shared<ChunkedLayoutStrategy>(data), zones,
                                               ZonedStrategyOptions{.zone_len = zone_len});
  }

  LayoutRef write(std::vector<ArrayRef> chunks, DType dtype = kI32) {
    auto layout = testing::write_chunks(env, strategy, std::move(dtype), std::move(chunks));
    EXPECT_TRUE(layout.ok()) << layout.error().to_string();
    return *layout;
  }

  LayoutReaderRef reader(const LayoutRef& layout) {
    auto r = layout->new_reader(ReaderArgs{"col", nullptr, env.session, empty_reader_map()});
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return *r;
  }

  Mask prune(const LayoutReaderRef& reader, RowRange rows, const Expression& e) {
    auto future = reader->evaluate_pruning(rows, e, Mask::new_true(rows.len()));
    EXPECT_TRUE(future.ok());
    auto mask = env.run(future->get());
    EXPECT_TRUE(mask.ok()) << mask.error().to_string();
    return *mask;
  }
};

TEST(ZonedLayout, WriterBuildsTheZoneMapOfAnIntegerColumn) {
  ZonedFixture f;
  LayoutRef layout = f.write(i32_chunks({100, 100, 50}));
  const auto* zoned = layout->as<ZonedLayout>();
  ASSERT_NE(zoned, nullptr);
  EXPECT_EQ(zoned->zone_len(), 100u);
  EXPECT_EQ(zoned->row_count(), 250u);
  EXPECT_EQ(zoned->zone_count(), 3u);
  EXPECT_EQ(zoned->stats_table_dtype().to_string(),
            "{tarnel.max()=i32?, tarnel.min()=i32?, tarnel.null_count()=u64?, tarnel.sum()=i64?}");
  EXPECT_EQ(layout->child_type(0), LayoutChildType::transparent("data"));
  EXPECT_EQ(layout->child(2).error().message(), "Invalid child index: 2");
  EXPECT_STOPS((void)layout->child_type(2), "Invalid child index: 2");
  EXPECT_EQ(aggregate_names(zoned->schema()),
            (std::vector<std::string>{"tarnel.max()", "tarnel.min()", "tarnel.null_count()", "tarnel.sum()"}));
  const std::string debug = to_debug_string(*zoned);
  EXPECT_TRUE(debug.starts_with("ZonedLayout { dtype: ")) << debug;
  EXPECT_NE(debug.find(", zone_len: 100, zone_map_schema: AggregateFns([AggregateFnRef {"), std::string::npos) << debug;
}

// A column of `dtype` holding `values` (none: null).
ArrayRef column_of(const DType& dtype, const std::vector<std::optional<Scalar>>& values) {
  auto builder = builder_with_capacity(dtype, values.size());
  for (const auto& value : values) {
    if (value) {
      EXPECT_TRUE(builder->append_scalar(*value).ok());
    } else {
      builder->append_null();
    }
  }
  return builder->finish();
}

// The default statistics by column type, in field-name order; functions
// without a partial type for the column, or null in every zone, are dropped.
TEST(ZonedStrategy, DefaultStatisticsByColumnType) {
  const DType f64 = DType::primitive(PType::F64, Nullability::NonNullable);
  const DType utf8 = DType::utf8(Nullability::Nullable);
  const DType nullable_i32 = kI32.as_nullable();
  struct Case {
    const char* name;
    DType dtype;
    std::vector<std::optional<Scalar>> values;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"f64", f64, {Scalar::from_f64(1.5), Scalar::from_f64(-2)},
       {"tarnel.max()", "tarnel.min()", "tarnel.nan_count()", "tarnel.null_count()", "tarnel.sum()"}},
      {"utf8", utf8, {*Scalar::from_str("a").cast(utf8), std::nullopt},
       {"tarnel.bounded_max(64)", "tarnel.bounded_min(64)", "tarnel.null_count()"}},
      {"all null", nullable_i32, {std::nullopt, std::nullopt}, {"tarnel.null_count()", "tarnel.sum()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZonedFixture f(2);
    LayoutRef layout = f.write({column_of(c.dtype, c.values)}, c.dtype);
    const auto* zoned = layout->as<ZonedLayout>();
    ASSERT_NE(zoned, nullptr);
    EXPECT_EQ(aggregate_names(zoned->schema()), c.fields);
    EXPECT_EQ(zoned->stats_table_dtype().as_struct_fields().names().size(), c.fields.size());
  }
  // Only a maximum, null in every zone: no zone map at all, just the data's layout.
  TestEnv env;
  auto data = std::make_shared<MemoryStrategy>();
  auto zones = std::make_shared<MemoryStrategy>();
  auto strategy = std::make_shared<ZonedStrategy>(
      std::make_shared<ChunkedLayoutStrategy>(data), zones,
      ZonedStrategyOptions{.zone_len = 2,
                           .aggregates = std::vector<AggregateFnRef>{
                               make_aggregate_fn<MaxAggregate>(NumericalAggregateOpts{true})}});
  auto layout = testing::write_chunks(env, strategy, nullable_i32, {column_of(nullable_i32, {std::nullopt, std::nullopt})});
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();
  EXPECT_EQ((*layout)->as<ZonedLayout>(), nullptr);
  EXPECT_EQ((*layout)->row_count(), 2u);
  EXPECT_TRUE(zones->written.empty());
}

// The older statistics map to aggregate functions one by one; the flags without one are left out.
TEST(ZonedLayout, LegacyStatisticsMapToAggregateFunctions) {
  const ZoneMapSchema legacy = std::vector<Stat>{Stat::IsSorted, Stat::Max, Stat::IsConstant, Stat::NullCount};
  EXPECT_EQ(aggregate_names(legacy), (std::vector<std::string>{"tarnel.max()", "tarnel.null_count()"}));
  EXPECT_EQ(to_debug_string(legacy), "LegacyStats([IsSorted, Max, IsConstant, NullCount])");
}

TEST(ZonedLayout, MetadataBytes) {
  ZonedFixture f;
  LayoutRef layout = f.write(i32_chunks({100, 50}));
  const std::vector<uint8_t> metadata = layout->metadata();
  // Version 1, zone_len 100 (0x08 0x64), then one spec per function sorted by
  // field name, the first "tarnel.max" with the options {skip_nans: true}.
  const std::vector<uint8_t> prefix = {0x01, 0x08, 0x64, 0x12, 0x10, 0x0a, 0x0a, 't', 'a', 'r', 'n', 'e', 'l',
                                       '.',  'm',  'a',  'x',  0x12, 0x02, 0x08, 0x01, 0x12};
  ASSERT_GE(metadata.size(), prefix.size());
  EXPECT_EQ(std::vector<uint8_t>(metadata.begin(), metadata.begin() + prefix.size()), prefix);
  struct Case {
    std::vector<uint8_t> bytes;
    std::string message;
  };
  const Case cases[] = {{{}, "Zoned metadata missing protobuf version"},
                        {{0x01}, "Zoned metadata missing protobuf"},
                        {{0x02, 0x08}, "Unsupported zoned metadata version: 2"}};
  auto encoding = layout->encoding();
  for (const Case& c : cases) {
    auto built = encoding->build(kI32, 150, c.bytes, {}, layout->as<ZonedLayout>()->children_container(),
                                 LayoutBuildCtx{f.env.session, ReadContext({})});
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message(), c.message);
  }
}

TEST(ZonedReader, PruningClearsRulesOutZonesAndSkipsTheirData) {
  ZonedFixture f;
  LayoutRef layout = f.write(i32_chunks({100, 100, 50}));
  LayoutReaderRef reader = f.reader(layout);
  // value < 50: only zone 0 can match.
  Mask pruned = f.prune(reader, {0, 250}, lt_expr(root(), i32_lit(50)));
  EXPECT_EQ(pruned.true_count(), 100u);
  EXPECT_EQ(pruned.last(), std::optional<uint64_t>(99));
  // Whole zones come back as runs, which callers slice and count by run.
  ASSERT_EQ(pruned.kind(), Mask::Kind::Values);
  EXPECT_EQ(pruned.values()->slices_if_computed() ? *pruned.values()->slices_if_computed() : std::vector<MaskSlice>{},
            (std::vector<MaskSlice>{{0, 100}}));
  // Partial zones at both ends: [150, 250) touches zones 1 and 2; value >= 220 rules out zone 1.
  Mask partial = f.prune(reader, {150, 250}, gte_expr(root(), i32_lit(220)));
  EXPECT_EQ(partial.true_count(), 50u);
  EXPECT_EQ(partial.first(), std::optional<uint64_t>(50));

  // The filter over the pruned mask never reads the pruned zones' data.
  auto filter = reader->evaluate_filter({0, 250}, lt_expr(root(), i32_lit(50)), MaskFuture::ready(pruned));
  ASSERT_TRUE(filter.ok());
  auto matches = f.env.run(filter->get());
  ASSERT_TRUE(matches.ok());
  EXPECT_EQ(matches->true_count(), 50u);
  // The chunks are written concurrently, in any order: each is known by its first value.
  ASSERT_EQ(f.data->written.size(), 3u);
  std::map<int32_t, int> reads_by_first_value;
  for (const auto& chunk : f.data->written) {
    reads_by_first_value[testing::i32_values(chunk->array(), f.env.session).front()] = chunk->reads.load();
  }
  EXPECT_EQ(reads_by_first_value, (std::map<int32_t, int>{{0, 1}, {100, 0}, {200, 0}}));
}

// Where the zone map proves every row of a zone passes a filter, the filter
// is not evaluated there: those zones' data is never read, and their rows of
// the given mask pass as they are.
TEST(ZonedReader, FilteringSkipsTheZonesWhereEveryRowPasses) {
  struct Case {
    const char* name;
    Expression filter;
    uint64_t kept;                  // of the rows the even-row mask keeps
    std::map<int32_t, int> reads;   // by each chunk's first value
  };
  const Case cases[] = {
      {"value >= 50: zone 0 alone", gte_expr(root(), i32_lit(50)), 100, {{0, 1}, {100, 0}, {200, 0}}},
      {"value < 300: none", lt_expr(root(), i32_lit(300)), 125, {{0, 0}, {100, 0}, {200, 0}}},
      {"value > -1 and value < 120: zones 1 and 2", and_expr(gt_expr(root(), i32_lit(-1)), lt_expr(root(), i32_lit(120))),
       60, {{0, 0}, {100, 1}, {200, 1}}},
      {"value < 10 or value >= 100", or_expr(lt_expr(root(), i32_lit(10)), gte_expr(root(), i32_lit(100))), 80,
       {{0, 1}, {100, 0}, {200, 0}}},
      {"value != 1000: none", not_eq_expr(root(), i32_lit(1000)), 125, {{0, 0}, {100, 0}, {200, 0}}},
      {"value = 7: every zone", eq_expr(root(), i32_lit(7)), 0, {{0, 1}, {100, 1}, {200, 1}}},
  };
  for (const Case& c : cases) {
    ZonedFixture f;
    LayoutReaderRef reader = f.reader(f.write(i32_chunks({100, 100, 50})));
    std::vector<MaskSlice> even;
    for (uint64_t row = 0; row < 250; row += 2) even.emplace_back(row, row + 1);
    auto filtered = reader->evaluate_filter({0, 250}, c.filter, MaskFuture::ready(Mask::from_slices(250, even)));
    ASSERT_TRUE(filtered.ok()) << c.name;
    auto kept = f.env.run(filtered->get());
    ASSERT_TRUE(kept.ok()) << c.name << ": " << kept.error().to_string();
    // Asked again once the zone map is known, the answer is the same.
    auto again = reader->evaluate_filter({0, 250}, c.filter, MaskFuture::ready(Mask::from_slices(250, even)));
    ASSERT_TRUE(again.ok()) << c.name;
    auto kept_again = f.env.run(again->get());
    ASSERT_TRUE(kept_again.ok()) << c.name;
    EXPECT_EQ(kept->true_count(), c.kept) << c.name;
    EXPECT_EQ(kept_again->true_count(), c.kept) << c.name;
    std::map<int32_t, int> reads;
    for (const auto& chunk : f.data->written) {
      reads[testing::i32_values(chunk->array(), f.env.session).front()] = chunk->reads.load();
    }
    for (auto& [first, count] : reads) count = count > 0 ? 1 : 0;  // read at all
    EXPECT_EQ(reads, c.reads) << c.name;
  }
}

// A null fails every comparison: a zone holding one is filtered row by row.
TEST(ZonedReader, AZoneWithANullIsFilteredRowByRow) {
  ZonedFixture f;
  const DType nullable = kI32.as_nullable();
  std::vector<int32_t> values(100, 7);
  const auto chunk = [&](bool with_null) {
    bool bits[100];
    for (size_t i = 0; i < 100; ++i) bits[i] = !(with_null && i == 42);
    const ArrayRef validity = BoolArray::from_bools(std::span<const bool>(bits, 100), Validity::non_nullable()).into_array();
    return PrimitiveArray::from_values(std::span<const int32_t>(values), Validity::from_array(validity)).into_array();
  };
  LayoutReaderRef reader = f.reader(f.write({chunk(false), chunk(true)}, nullable));
  auto filtered = reader->evaluate_filter({0, 200}, gt_expr(root(), i32_lit(0)), MaskFuture::new_true(200));
  ASSERT_TRUE(filtered.ok());
  auto kept = f.env.run(filtered->get());
  ASSERT_TRUE(kept.ok()) << kept.error().to_string();
  EXPECT_EQ(kept->true_count(), 199u);
  EXPECT_EQ(f.data->written.size(), 2u);
  int read = 0;
  for (const auto& written : f.data->written) read += written->reads.load() > 0 ? 1 : 0;
  EXPECT_EQ(read, 1);
}

// A column of `values` of type T, nullable, with a null wherever one is none.
template <class T>
ArrayRef nullable_column(const std::vector<std::optional<T>>& values) {
  std::vector<T> filled;
  std::vector<bool> valid;
  for (const std::optional<T>& value : values) {
    filled.push_back(value.value_or(T{}));
    valid.push_back(value.has_value());
  }
  std::unique_ptr<bool[]> bits(new bool[valid.size()]);
  std::copy(valid.begin(), valid.end(), bits.get());
  const ArrayRef validity =
      BoolArray::from_bools(std::span<const bool>(bits.get(), valid.size()), Validity::non_nullable()).into_array();
  return PrimitiveArray::from_values(std::span<const T>(filled), Validity::from_array(validity)).into_array();
}

// Zone maps another writer could make: bounds wider than the values, and
// statistics it left unknown (null), or no null counts at all. A zone passes
// a filter unread only where its known statistics prove every row passes.
TEST(ZonedReader, HandBuiltZoneMapsSkipOnlyZonesTheirKnownStatisticsProve) {
  using I32s = std::vector<std::optional<int32_t>>;
  // Zones of 0..99, 100..199 with a null at 150, and 200..249.
  const auto data_chunks = [] {
    std::vector<ArrayRef> chunks;
    for (int32_t start : {0, 100, 200}) {
      I32s values;
      for (int32_t v = start; v < std::min(start + 100, 250); ++v) values.push_back(v == 150 ? std::nullopt : std::optional(v));
      chunks.push_back(nullable_column(values));
    }
    return chunks;
  };
  struct Case {
    const char* name;
    Expression filter;
    uint64_t kept;
    std::map<int32_t, int> reads;  // by each chunk's first value
  };
  // Zone 0 claims [-10, 200] and no null, zone 1 its exact bounds and an
  // unknown null count, zone 2 an unknown minimum and no null.
  const Case with_null_counts[] = {
      {"value >= -10", gte_expr(root(), i32_lit(-10)), 249, {{0, 0}, {100, 1}, {200, 1}}},
      {"value < 300", lt_expr(root(), i32_lit(300)), 249, {{0, 0}, {100, 1}, {200, 0}}},
      {"value <= 200", lte_expr(root(), i32_lit(200)), 200, {{0, 0}, {100, 1}, {200, 1}}},
      {"value > 150", gt_expr(root(), i32_lit(150)), 99, {{0, 1}, {100, 1}, {200, 1}}},
      {"value is not null", is_not_null(root()), 249, {{0, 0}, {100, 1}, {200, 0}}},
  };
  // The same bounds, exact, and no null counts: no zone proves it holds no null.
  const Case without_null_counts[] = {
      {"value >= 0", gte_expr(root(), i32_lit(0)), 249, {{0, 1}, {100, 1}, {200, 1}}},
      {"value is not null", is_not_null(root()), 249, {{0, 1}, {100, 1}, {200, 1}}},
  };
  for (const bool null_counts : {true, false}) {
    ZonedFixture f;
    LayoutRef written = f.write(data_chunks(), kI32.as_nullable());
    std::vector<AggregateFnRef> fns;
    for (const AggregateFnRef& fn : std::get<std::vector<AggregateFnRef>>(written->as<ZonedLayout>()->schema())) {
      const std::string name = aggregate_field_name(fn);
      if (name == "tarnel.max()" || name == "tarnel.min()" || (null_counts && name == "tarnel.null_count()")) {
        fns.push_back(fn);
      }
    }
    std::vector<ArrayRef> columns = {
        nullable_column(null_counts ? I32s{200, 199, 249} : I32s{99, 199, 249}),
        nullable_column(null_counts ? I32s{-10, 100, std::nullopt} : I32s{0, 100, 200})};
    if (null_counts) columns.push_back(nullable_column(std::vector<std::optional<uint64_t>>{0, std::nullopt, 0}));
    const DType table_dtype = stats_table_dtype(kI32.as_nullable(), fns);
    auto table = StructArray::new_unchecked(table_dtype.as_struct_fields().names(), std::move(columns), 3,
                                            Validity::non_nullable());
    ASSERT_TRUE(table.ok()) << table.error().to_string();
    auto zoned = ZonedLayout::try_new(*written->child(0), testing::MemoryLayout::make(*table), 100, fns);
    ASSERT_TRUE(zoned.ok()) << zoned.error().to_string();
    LayoutReaderRef reader = f.reader(*zoned);
    for (const Case& c : null_counts ? std::span<const Case>(with_null_counts) : std::span<const Case>(without_null_counts)) {
      for (auto& chunk : f.data->written) chunk->reads = 0;
      auto filtered = reader->evaluate_filter({0, 250}, c.filter, MaskFuture::new_true(250));
      ASSERT_TRUE(filtered.ok()) << c.name;
      auto kept = f.env.run(filtered->get());
      ASSERT_TRUE(kept.ok()) << c.name << ": " << kept.error().to_string();
      EXPECT_EQ(kept->true_count(), c.kept) << c.name;
      std::map<int32_t, int> reads;
      for (const auto& chunk : f.data->written) {
        reads[testing::i32_values(chunk->array(), f.env.session).front()] = chunk->reads.load() > 0 ? 1 : 0;
      }
      EXPECT_EQ(reads, c.reads) << c.name << (null_counts ? "" : ", no null counts");
    }
  }
}

// The older "tarnel.stats" form: its statistics table names its columns by
// statistic ("max", "min" with their truncation flags), which pruning reads;
// a zone length of 0 leaves pruning to the data child and the table unread.
TEST(ZonedReader, LegacyZoneMapsPruneByTheirStatisticNames) {
  ZonedFixture f;
  LayoutRef data = *f.write(i32_chunks({100, 100, 50}))->child(0);
  const DType table_dtype = legacy_stats_table_dtype(kI32, std::vector<Stat>{Stat::Max, Stat::Min});
  EXPECT_EQ(table_dtype.to_string(), "{max=i32?, max_is_truncated=bool, min=i32?, min_is_truncated=bool}");
  const ArrayRef flags = BoolArray::from_bools({false, false, false}, Validity::non_nullable()).into_array();
  auto table = StructArray::new_unchecked(
      table_dtype.as_struct_fields().names(),
      {nullable_column<int32_t>({99, 199, 249}), flags, nullable_column<int32_t>({0, 100, 200}), flags}, 3,
      Validity::non_nullable());
  ASSERT_TRUE(table.ok()) << table.error().to_string();
  auto zones = testing::MemoryLayout::make(*table);
  const std::optional<LayoutEncodingRef> legacy = layout_registry(f.env.session).find(Id("tarnel.stats"));
  ASSERT_TRUE(legacy.has_value());
  // Bits 3 and 4 of the statistics set: the maximum and the minimum.
  for (const uint8_t zone_len : {100, 0}) {
    SCOPED_TRACE(static_cast<int>(zone_len));
    const std::vector<uint8_t> metadata = {zone_len, 0, 0, 0, 0x18, 0x00};
    auto layout = (*legacy)->build(kI32, 250, metadata, {}, OwnedLayoutChildren::make({data, zones}),
                                   LayoutBuildCtx{f.env.session, ReadContext({})});
    ASSERT_TRUE(layout.ok()) << layout.error().to_string();
    EXPECT_EQ((*layout)->metadata(), metadata);
    EXPECT_TRUE(to_debug_string(**layout).starts_with("LegacyStatsLayout(ZonedLayout { ")) << to_debug_string(**layout);
    zones->reads = 0;
    const Mask kept = f.prune(f.reader(*layout), {0, 250}, lt_expr(root(), i32_lit(50)));
    EXPECT_EQ(kept.true_count(), zone_len == 0 ? 250u : 100u);
    EXPECT_EQ(zones->reads.load(), zone_len == 0 ? 0 : 1);
  }
}

// Null counts are compared with every zone's row count (full zones, then a
// shorter last one): a zone of nulls only is ruled out for "is not null".
TEST(ZonedReader, AllNullZonesAreRuledOutByTheirRowCounts) {
  ZonedFixture f;
  const DType nullable = kI32.as_nullable();
  const auto column = [&](uint64_t rows, bool all_null) {
    std::vector<int32_t> values(rows, 7);
    return PrimitiveArray::from_values(std::span<const int32_t>(values),
                                       all_null ? Validity::all_invalid() : Validity::all_valid())
        .into_array();
  };
  LayoutReaderRef reader = f.reader(f.write({column(100, false), column(100, true), column(50, true)}, nullable));
  Mask kept = f.prune(reader, {0, 250}, is_not_null(root()));
  EXPECT_EQ(kept.true_count(), 100u);
  EXPECT_EQ(kept.last(), std::optional<uint64_t>(99));
  // The short last zone alone, and the full middle one alone.
  EXPECT_EQ(f.prune(reader, {200, 250}, is_not_null(root())).true_count(), 0u);
  EXPECT_EQ(f.prune(reader, {50, 150}, is_not_null(root())).true_count(), 50u);
}

// A top-N bound changes while a scan runs: each change prunes anew, and
// until there is a value every zone is kept.
TEST(ZonedReader, DynamicComparisonsPruneWithTheirCurrentValue) {
  ZonedFixture f;
  LayoutReaderRef reader = f.reader(f.write(i32_chunks({100, 100, 50})));
  auto bound = std::make_shared<std::atomic<int32_t>>(-1);  // -1: no value yet
  auto rhs = std::make_shared<const Rhs>(Rhs{kI32, [bound]() -> std::optional<ScalarValue> {
                                               const int32_t value = bound->load();
                                               if (value < 0) return std::nullopt;
                                               return Scalar::primitive<int32_t>(value, Nullability::NonNullable).into_value();
                                             }});
  const Expression below = dynamic_expr(DynamicComparisonExpr{CompareOperator::Lt, rhs, true}, root());
  testing::TraceRecorder recorder;
  struct Step {
    int32_t bound;
    uint64_t kept;
  };
  // None, a loose bound, tighter ones, and one in the middle of the first zone.
  for (const Step step : {Step{-1, 250}, Step{230, 250}, Step{150, 200}, Step{100, 100}, Step{1, 100}, Step{0, 0}}) {
    bound->store(step.bound);
    EXPECT_EQ(f.prune(reader, {0, 250}, below).true_count(), step.kept) << "bound " << step.bound;
    EXPECT_EQ(f.prune(reader, {100, 250}, below).true_count(), step.kept > 100 ? step.kept - 100 : 0)
        << "bound " << step.bound;
  }
  // The zone mask is computed again once per change of the value, not per request.
  std::vector<uint64_t> versions;
  for (const auto& e : recorder.events()) {
    if (e.target != "tarnel_layout::layouts::zoned::pruning" || e.message != "recomputing pruning mask") continue;
    ASSERT_EQ(e.fields.size(), 2u);
    EXPECT_EQ(e.fields[1].name, "predicate");
    versions.push_back(std::get<uint64_t>(e.fields[0].value));
  }
  EXPECT_EQ(versions, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
}

// Nothing is in an empty list, whatever the zone's statistics: every zone
// goes, of a float column (whose other proofs need its NaN counts) too.
TEST(ZonedReader, MembershipOfAnEmptyListRulesOutEveryZone) {
  for (const PType ptype : {PType::I32, PType::F64}) {
    SCOPED_TRACE(ptype_name(ptype));
    ZonedFixture f;
    const DType dtype = DType::primitive(ptype, Nullability::NonNullable);
    std::vector<ArrayRef> chunks = i32_chunks({100, 100, 50});
    if (ptype == PType::F64) {
      for (ArrayRef& chunk : chunks) {
        std::vector<double> values;
        for (const int32_t v : testing::i32_values(chunk, f.env.session)) values.push_back(v);
        chunk = PrimitiveArray::from_values<double>(values, Validity::non_nullable()).into_array();
      }
    }
    LayoutReaderRef reader = f.reader(f.write(std::move(chunks), dtype));
    const Expression none = list_contains_expr(lit(Scalar::list(dtype, {}, Nullability::NonNullable)), root());
    EXPECT_EQ(f.prune(reader, {0, 250}, none).true_count(), 0u);
  }
}

TEST(ZonedReader, UnprunableExpressionsKeepTheMask) {
  ZonedFixture f;
  LayoutReaderRef reader = f.reader(f.write(i32_chunks({100, 100, 50})));
  Mask kept = f.prune(reader, {0, 250}, root());  // not a predicate
  EXPECT_EQ(kept.true_count(), 250u);
  Mask empty = f.prune(reader, {0, 0}, lt_expr(root(), i32_lit(50)));
  EXPECT_EQ(empty.len(), 0u);
}

// The zoned reader's trace events, as (target suffix, message) in order.
std::vector<std::pair<std::string, std::string>> zoned_events(const testing::TraceRecorder& recorder) {
  constexpr std::string_view prefix = "tarnel_layout::layouts::zoned::";
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : recorder.events()) {
    if (e.target.starts_with(prefix)) out.emplace_back(e.target.substr(prefix.size()), e.message);
  }
  return out;
}

// A pruning request reports its steps; an expression that cannot be
// rewritten over statistics is not rewritten again when asked again.
TEST(ZonedReader, PruningStepsAreTraced) {
  ZonedFixture f;
  LayoutReaderRef reader = f.reader(f.write(i32_chunks({100, 100, 50})));
  testing::TraceRecorder recorder;
  const Expression below = lt_expr(root(), i32_lit(50));
  const std::string e = below.to_string();
  EXPECT_EQ(f.prune(reader, {0, 250}, below).true_count(), 100u);
  (void)f.prune(reader, {0, 250}, root());
  (void)f.prune(reader, {0, 250}, root());
  using Events = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(zoned_events(recorder),
            (Events{{"reader", "Stats pruning evaluation: col - " + e},
                    {"pruning", "constructed pruning predicate"},
                    {"reader", "Invoking stats pruning evaluation col: " + e},
                    {"reader", "Stats evaluation approx col - " + e + " (mask = 1) => 0.4"},
                    {"reader", "Stats pruning evaluation: col - $"},
                    {"pruning", "failed to construct stats rewrite predicate"},
                    {"reader", "Stats pruning evaluation: not prune-able $"},
                    {"reader", "Stats pruning evaluation: col - $"},
                    {"reader", "Stats pruning evaluation: not prune-able $"}}));
}

TEST(ZonedStrategy, ChunksOfAnotherLengthThanTheZoneFailTheWrite) {
  ZonedFixture f;
  auto short_first = testing::write_chunks(f.env, f.strategy, kI32, i32_chunks({50, 100}));
  ASSERT_FALSE(short_first.ok());
  auto too_long = testing::write_chunks(f.env, f.strategy, kI32, i32_chunks({150}));
  ASSERT_FALSE(too_long.ok());
  EXPECT_TRUE(testing::write_chunks(f.env, f.strategy, kI32, i32_chunks({100, 100, 1})).ok());
}

TEST(ZonedReader, ZoneCountMustMatchTheRows) {
  ZonedFixture f;
  LayoutRef good = f.write(i32_chunks({100, 100, 50}));
  const auto* zoned = good->as<ZonedLayout>();
  // The same zone map over fewer data rows: two zones' worth of rows.
  LayoutRef short_data = testing::MemoryLayout::make(i32_array(std::vector<int32_t>(150)));
  auto mismatched = ZonedLayout::try_new(short_data, *good->child(1), 100,
                                         std::get<std::vector<AggregateFnRef>>(zoned->schema()));
  ASSERT_TRUE(mismatched.ok());
  auto reader = (*mismatched)->new_reader(ReaderArgs{"", nullptr, f.env.session, empty_reader_map()});
  EXPECT_FALSE(reader.ok());
}

// Zoned metadata (version 1) holding `specs`, as a file stores it.
std::vector<uint8_t> zoned_metadata(std::vector<AggregateSpecProto> specs) {
  std::vector<uint8_t> out{0x01};
  proto::encode_append(ZonedMetadataProto{100, std::move(specs)}, out);
  return out;
}

// Registered under an id of its own, but rebuilds the max function.
const AggregateFnPlugin kAliasPlugin{
    []() { return Id("test.alias"); },
    [](std::span<const uint8_t>, const TarnelSession&) -> TarnelResult<AggregateFnRef> {
      return make_aggregate_fn<MaxAggregate>(NumericalAggregateOpts{true});
    }};

// A zoned layout read back rebuilds its functions through the session's
// registry, in stored order; the first specification that cannot be rebuilt
// fails the layout.
TEST(ZonedLayout, StoredSpecificationsRebuildTheirFunctionsThroughTheRegistry) {
  ZonedFixture f;
  LayoutRef layout = f.write(i32_chunks({100, 50}));
  const auto* zoned = layout->as<ZonedLayout>();
  f.env.session.get_or_insert_default<AggregateFnSession>()->register_plugin(AggregateFnPluginRef(&kAliasPlugin));
  auto build = [&](std::vector<uint8_t> metadata) {
    return layout->encoding()->build(kI32, 150, metadata, {}, zoned->children_container(),
                                     LayoutBuildCtx{f.env.session, ReadContext({})});
  };

  auto again = build(layout->metadata());
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  EXPECT_EQ(aggregate_fns((*again)->as<ZonedLayout>()->schema()), aggregate_fns(zoned->schema()));

  auto none = build(zoned_metadata({}));
  ASSERT_TRUE(none.ok()) << none.error().to_string();
  EXPECT_EQ(aggregate_names((*none)->as<ZonedLayout>()->schema()), std::vector<std::string>{});

  struct Case {
    std::vector<AggregateSpecProto> specs;
    std::string message;
  };
  const Case cases[] = {
      {{{"tarnel.max", {0x08, 0x01}}, {"tarnel.nope", {}}}, "unknown aggregate function id: tarnel.nope"},
      {{{"test.alias", {}}}, "Aggregate function ID mismatch: expected test.alias, got tarnel.max"},
  };
  for (const Case& c : cases) {
    auto built = build(zoned_metadata(c.specs));
    ASSERT_FALSE(built.ok()) << c.message;
    EXPECT_EQ(built.error().message(), c.message);
  }
}

// A zone map is only built from functions whose options can be stored; the
// function's own serialization error passes unchanged.
TEST(ZonedStrategy, FunctionsWithoutAStoredFormFailTheWrite) {
  struct Case {
    AggregateFnRef fn;
    std::string message;
  };
  const Case cases[] = {
      {make_aggregate_fn<MinMaxAggregate>({true}), "Aggregate function 'tarnel.min_max' is not serializable"},
      {make_aggregate_fn<IsConstantAggregate>(), "not implemented: IsConstant is not yet serializable"},
  };
  for (const Case& c : cases) {
    testing::TestEnv env;
    auto strategy = std::make_shared<ZonedStrategy>(
        std::make_shared<ChunkedLayoutStrategy>(std::make_shared<testing::MemoryStrategy>()),
        std::make_shared<testing::MemoryStrategy>(),
        ZonedStrategyOptions{.zone_len = 100, .aggregates = std::vector<AggregateFnRef>{c.fn}});
    auto written = testing::write_chunks(env, strategy, kI32, i32_chunks({100, 20}));
    ASSERT_FALSE(written.ok()) << c.message;
    EXPECT_EQ(written.error().message(), c.message);
  }
}

TEST(ZonedLayout, ZonesMustHaveTheStatisticsTableTypeNullabilityIncluded) {
  ZonedFixture f;
  LayoutRef layout = f.write(i32_chunks({100, 50}));
  const auto fns = std::get<std::vector<AggregateFnRef>>(layout->as<ZonedLayout>()->schema());
  ASSERT_EQ(f.zones->written.size(), 1u);
  const ArrayRef zones = f.zones->written.front()->array();
  auto nullable = zones.cast(zones.dtype().as_nullable());
  ASSERT_TRUE(nullable.ok()) << nullable.error().to_string();
  auto built = ZonedLayout::try_new(*layout->child(0), LayoutRef(testing::MemoryLayout::make(*nullable)), 100, fns);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message(), "Invalid zone map layout: zones dtype does not match expected dtype");
  EXPECT_TRUE(ZonedLayout::try_new(*layout->child(0), LayoutRef(testing::MemoryLayout::make(zones)), 100, fns).ok());
}

}  // namespace
}  // namespace tarnel
