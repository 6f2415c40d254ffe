// A flat layout reads the few rows a mask keeps as byte ranges of its
// segment: the rows must come out exactly as from a read of the whole
// segment, for every type, whether the array tree is inline or at the end of
// the segment.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/builders/array_builder.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>
#include <tarnel/array/serde/row_fetch_stats.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>

#include "tarnel/layout/layouts/flat/flat_layout.hpp"
#include "tarnel/layout/layouts/flat/flat_strategy.hpp"
#include "tarnel/layout/layouts/flat/partial_reads.hpp"
#include "test_env.hpp"
#include "test_segments.hpp"

namespace tarnel {
namespace {

using testing::MemorySegments;
using testing::TestEnv;

// Long enough that every column's segment is read by parts (a bool column
// takes a bit per row) where the whole read would read `kBytesPerRow` for
// each row asked.
constexpr uint64_t kRows = 200'000;
constexpr uint64_t kBytesPerRow = 10;

// Segments whose lengths are known and whose ranges can be read; counts
// whole-segment requests (awaited or not), whole reads and range reads, and
// can fail every range read.
class RangedSegments final : public SegmentSource {
 public:
  explicit RangedSegments(std::vector<ByteBuffer> segments) : segments_(std::move(segments)) {}

  // Reads count when awaited: an abandoned request reads nothing.
  SegmentFuture request(SegmentId id) override {
    ++requests;
    return read_whole(this, id);
  }
  SegmentFuture request_range(SegmentId id, uint64_t offset, uint64_t length) override {
    return read_range(this, id, offset, length);
  }
  std::optional<uint64_t> segment_len(SegmentId id) const override { return segments_.at(id.value()).len(); }

  std::atomic<int> requests{0};
  std::atomic<int> whole_reads{0};
  std::atomic<int> range_reads{0};
  std::atomic<uint64_t> range_bytes{0};
  bool fail_ranges = false;

 private:
  static SegmentFuture read_whole(RangedSegments* self, SegmentId id) {
    ++self->whole_reads;
    co_return BufferHandle(self->segments_.at(id.value()));
  }
  static SegmentFuture read_range(RangedSegments* self, SegmentId id, uint64_t offset, uint64_t length) {
    ++self->range_reads;
    self->range_bytes += length;
    if (self->fail_ranges) co_return TarnelError::other("range read failed");
    const ByteBuffer& segment = self->segments_.at(id.value());
    if (offset + length > segment.len()) co_return segment_range_error(id, offset, length, segment.len());
    TN_CO_ASSIGN_OR_RETURN(ByteBuffer bytes, segment.try_slice_with_alignment(offset, offset + length, Alignment(1)));
    co_return BufferHandle(std::move(bytes));
  }
  std::vector<ByteBuffer> segments_;
};

struct Column {
  std::string name;
  DType dtype;
  std::function<Scalar(uint64_t)> value;  // of row i
};

// Every seventh row is null in the nullable columns.
bool null_row(const DType& dtype, uint64_t i) { return dtype.is_nullable() && i % 7 == 0 && i > 0; }

std::vector<Column> columns() {
  const auto n = Nullability::Nullable;
  const auto nn = Nullability::NonNullable;
  return {
      {"i64", DType::primitive(PType::I64, nn),
       [](uint64_t i) { return Scalar::primitive<int64_t>(static_cast<int64_t>(i * 3) - 7, Nullability::NonNullable); }},
      {"u8?", DType::primitive(PType::U8, n),
       [](uint64_t i) { return Scalar::primitive<uint8_t>(static_cast<uint8_t>(i), Nullability::Nullable); }},
      {"f64?", DType::primitive(PType::F64, n),
       [](uint64_t i) { return Scalar::primitive<double>(static_cast<double>(i) / 4, Nullability::Nullable); }},
      {"bool", DType::boolean(nn), [](uint64_t i) { return Scalar::boolean(i % 3 == 0, Nullability::NonNullable); }},
      {"bool?", DType::boolean(n), [](uint64_t i) { return Scalar::boolean(i % 2 == 0, Nullability::Nullable); }},
      // Short values live in their views, long ones in the data buffer.
      {"utf8?", DType::utf8(n),
       [](uint64_t i) {
         return Scalar::from_str(i % 2 == 0 ? fmt::format("s{}", i % 100)
                                            : fmt::format("a value too long for its view {}", i));
       }},
  };
}

ArrayRef column_array(const Column& column) {
  auto builder = builder_with_capacity(column.dtype, kRows);
  for (uint64_t i = 0; i < kRows; ++i) {
    TarnelResult<Scalar> value = null_row(column.dtype, i) ? Scalar::null(column.dtype) : column.value(i).cast(column.dtype);
    if (!value.ok()) {
      ADD_FAILURE() << value.error().to_string();
      break;
    }
    TarnelResult<void> appended = builder->append_scalar(*value);
    if (!appended.ok()) ADD_FAILURE() << appended.error().to_string();
  }
  return builder->finish();
}

struct Written {
  Ref<const FlatLayout> layout;         // array tree at the end of the segment
  Ref<const FlatLayout> inline_layout;  // the same, its tree inline
  std::shared_ptr<MemorySegments> whole;
  std::vector<ByteBuffer> segments;

  std::shared_ptr<RangedSegments> ranged() const { return std::make_shared<RangedSegments>(segments); }
};

Written write_array(TestEnv& env, const ArrayRef& array) {
  auto segments = std::make_shared<MemorySegments>();
  ArrayContext ctx;
  auto work = [&]() -> asio::awaitable<TarnelResult<LayoutRef>> {
    auto [first, eof] = SequenceId::split(SequenceId::root());
    auto stream = chunks_stream(array.dtype(), std::move(first), {array});
    auto awaited = co_await std::make_shared<FlatLayoutStrategy>()->write_stream(ctx, segments, std::move(stream),
                                                                                std::move(eof), env.session);
    co_return awaited;
  };
  TarnelResult<LayoutRef> layout = env.run(work());
  if (!layout.ok()) ADD_FAILURE() << layout.error().to_string();
  auto flat = Ref<const FlatLayout>::share(dynamic_cast<const FlatLayout*>(layout->get()));
  TarnelResult<BufferHandle> bytes = env.run(segments->request(flat->segment_id()));
  const ByteBuffer segment = bytes->expect_host();
  uint32_t tree_len = 0;
  std::memcpy(&tree_len, segment.data() + segment.len() - 4, 4);
  ByteBuffer tree =
      segment.try_slice_with_alignment(segment.len() - 4 - tree_len, segment.len() - 4, Alignment(1)).value();
  auto inline_layout = FlatLayout::make(flat->row_count(), flat->dtype(), flat->segment_id(), flat->array_ctx(),
                                        ByteBuffer::copy_from(tree.as_slice()));
  std::vector<ByteBuffer> all(flat->segment_id().value() + 1);
  all.back() = segment;
  return {flat, inline_layout, segments, std::move(all)};
}

Written write_column(TestEnv& env, const Column& column) { return write_array(env, column_array(column)); }

TarnelResult<ArrayRef> project(TestEnv& env, const Layout& layout, SegmentSourceRef source, RowRange rows,
                               const Mask& mask) {
  TN_ASSIGN_OR_RETURN(LayoutReaderRef reader, layout.new_reader(ReaderArgs{"", std::move(source), env.session,
                                                                           empty_reader_map()}));
  TN_ASSIGN_OR_RETURN(ArrayFuture future, reader->evaluate_projection(rows, root(), MaskFuture::ready(mask)));
  return env.run(std::move(future));
}

void expect_same_rows(TestEnv& env, const ArrayRef& expected, const ArrayRef& actual, const std::string& where) {
  ASSERT_EQ(actual.len(), expected.len()) << where;
  ASSERT_EQ(actual.dtype(), expected.dtype()) << where;
  ExecutionCtx ctx(env.session);
  for (uint64_t i = 0; i < expected.len(); ++i) {
    TarnelResult<Scalar> want = expected.scalar_at(i, ctx);
    TarnelResult<Scalar> got = actual.scalar_at(i, ctx);
    ASSERT_TRUE(want.ok() && got.ok()) << where;
    ASSERT_EQ(*got, *want) << where << ", row " << i << ": " << got->to_string() << " vs " << want->to_string();
  }
}

struct Selection {
  std::string name;
  RowRange rows;
  std::vector<uint64_t> kept;  // within `rows`
  bool all = false;
  bool by_parts = true;  // expected to be read as ranges
  uint64_t bytes_per_row = kBytesPerRow;  // what the whole read must read per row for parts
};

std::vector<Selection> selections() {
  return {
      {"first row", {0, kRows}, {0}},
      {"last row", {0, kRows}, {kRows - 1}},
      {"runs and lone rows", {0, kRows}, {0, 8, 9, 10, 11, 50'001, kRows - 1}},
      {"null rows", {0, kRows}, {7, 14, 70'000}},
      {"rows of a range", {1'000, 3'000}, {0, 1, 1'999}},
      {"every fourth row of a range", {0, 8'000}, {}},  // filled below; their ranges merge
      {"no row", {0, kRows}, {}, false, false},
      {"every row of a range", {500, 600}, {}, true, false},
      // Filled below: all but the last; read whole where the whole read
      // costs what it takes by default.
      {"too many rows", {0, 26'001}, {}, false, false, PartialReads::kDefaultWholeBytesPerRow},
  };
}

Mask selection_mask(const Selection& s) {
  const uint64_t len = s.rows.end - s.rows.start;
  if (s.all) return Mask::new_true(len);
  std::vector<uint64_t> kept = s.kept;
  if (s.name == "every fourth row of a range") {
    for (uint64_t i = 0; i < len; i += 4) kept.push_back(i);
  }
  if (s.name == "too many rows") {
    for (uint64_t i = 0; i + 1 < len; ++i) kept.push_back(i);
  }
  return Mask::from_indices(len, std::move(kept));
}

TEST(FlatRowFetch, SelectedRowsReadByPartsEqualTheWholeRead) {
  TestEnv env;
  for (const Column& column : columns()) {
    Written written = write_column(env, column);
    for (const Selection& selection : selections()) {
      env.session.replace(PartialReads{selection.bytes_per_row});
      const Mask mask = selection_mask(selection);
      TarnelResult<ArrayRef> expected = project(env, *written.layout, written.whole, selection.rows, mask);
      ASSERT_TRUE(expected.ok()) << expected.error().to_string();
      for (const bool tree_inline : {false, true}) {
        const std::string where = column.name + ", " + selection.name + (tree_inline ? ", inline tree" : "");
        auto source = written.ranged();
        const Layout& layout = tree_inline ? static_cast<const Layout&>(*written.inline_layout) : *written.layout;
        TarnelResult<ArrayRef> actual = project(env, layout, source, selection.rows, mask);
        ASSERT_TRUE(actual.ok()) << where << ": " << actual.error().to_string();
        expect_same_rows(env, *expected, *actual, where);
        if (selection.by_parts) {
          // Rows known when the projection is asked for: the whole segment is not even requested.
          EXPECT_EQ(source->requests.load(), 0) << where;
          EXPECT_EQ(source->whole_reads.load(), 0) << where;
          EXPECT_GT(source->range_reads.load(), 0) << where;
          // The tail read for the tree, then less than an eighth of the segment.
          EXPECT_LT(source->range_bytes.load(), 4096 + *source->segment_len(written.layout->segment_id()) / 8) << where;
        } else {
          EXPECT_EQ(source->whole_reads.load(), mask.all_false() ? 0 : 1) << where;
        }
      }
    }
  }
}

// A reader keeps the array tree it read from the segment's end: a second
// fetch of other rows reads only their bytes, and the session's counts say
// so (one tree, the reads and bytes the source saw).
TEST(FlatRowFetch, ASecondFetchReadsNoTreeAgain) {
  TestEnv env;
  Written written = write_column(env, columns()[0]);
  auto source = written.ranged();
  TarnelResult<LayoutReaderRef> reader =
      written.layout->new_reader(ReaderArgs{"", source, env.session, empty_reader_map()});
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();
  const std::vector<std::vector<uint64_t>> fetches = {{3, 40'000}, {5, 7, 90'000}};
  std::vector<ArrayRef> expected;
  for (const std::vector<uint64_t>& rows : fetches) {
    TarnelResult<ArrayRef> whole = project(env, *written.layout, written.whole, {0, kRows}, Mask::from_indices(kRows, rows));
    ASSERT_TRUE(whole.ok()) << whole.error().to_string();
    expected.push_back(*whole);
  }
  const RowFetchStats stats = *env.session.get_or_insert_default<RowFetchStats>();
  const RowFetchCounts before = stats.counts();
  for (size_t i = 0; i < fetches.size(); ++i) {
    TarnelResult<ArrayFuture> future = (*reader)->evaluate_projection(
        {0, kRows}, root(), MaskFuture::ready(Mask::from_indices(kRows, fetches[i])));
    ASSERT_TRUE(future.ok()) << future.error().to_string();
    TarnelResult<ArrayRef> got = env.run(std::move(*future));
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    expect_same_rows(env, expected[i], *got, "rows of fetch " + std::to_string(i));
  }
  const RowFetchCounts after = stats.counts();
  EXPECT_EQ(after.fetches - before.fetches, 2u);
  EXPECT_EQ(after.trees_read - before.trees_read, 1u);
  EXPECT_EQ(after.whole_reads, before.whole_reads);
  // The tail, then one round of values for each fetch; the source sees each
  // range of a round as a read of its own.
  EXPECT_EQ(after.reads - before.reads, 3u);
  EXPECT_EQ(after.ranges - before.ranges, static_cast<uint64_t>(source->range_reads.load()));
  EXPECT_EQ(after.bytes - before.bytes, source->range_bytes.load());
  EXPECT_EQ(source->whole_reads.load(), 0);
}

// A short segment is read whole in one read, even for a row or two: its
// tree and its levels would each cost a read of their own.
TEST(FlatRowFetch, AShortSegmentIsReadWhole) {
  TestEnv env;
  Column column = columns()[1];  // u8 with nulls: a few KiB at this length
  auto segments = std::make_shared<MemorySegments>();
  ArrayContext ctx;
  const uint64_t rows = 8'000;
  auto builder = builder_with_capacity(column.dtype, rows);
  for (uint64_t i = 0; i < rows; ++i) {
    ASSERT_TRUE(builder->append_scalar(*column.value(i).cast(column.dtype)).ok());
  }
  auto work = [&]() -> asio::awaitable<TarnelResult<LayoutRef>> {
    auto [first, eof] = SequenceId::split(SequenceId::root());
    auto stream = chunks_stream(column.dtype, std::move(first), {builder->finish()});
    auto awaited = co_await std::make_shared<FlatLayoutStrategy>()->write_stream(ctx, segments, std::move(stream),
                                                                                std::move(eof), env.session);
    co_return awaited;
  };
  TarnelResult<LayoutRef> layout = env.run(work());
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();
  const auto* flat = dynamic_cast<const FlatLayout*>(layout->get());
  ASSERT_NE(flat, nullptr);
  TarnelResult<BufferHandle> segment = env.run(segments->request(flat->segment_id()));
  ASSERT_TRUE(segment.ok());
  std::vector<ByteBuffer> all(flat->segment_id().value() + 1);
  all.back() = segment->expect_host();
  auto source = std::make_shared<RangedSegments>(all);
  const Mask mask = Mask::from_indices(rows, {3, 7'000});
  TarnelResult<ArrayRef> got = project(env, **layout, source, {0, rows}, mask);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  TarnelResult<ArrayRef> expected = project(env, **layout, segments, {0, rows}, mask);
  ASSERT_TRUE(expected.ok()) << expected.error().to_string();
  expect_same_rows(env, *expected, *got, "rows of a short segment");
  EXPECT_EQ(source->whole_reads.load(), 1);
  EXPECT_EQ(source->range_reads.load(), 0);
}

TEST(FlatRowFetch, AFailedRangeReadIsTheProjectionsError) {
  TestEnv env;
  Written written = write_column(env, columns()[0]);
  for (const bool tree_inline : {false, true}) {
    auto source = written.ranged();
    source->fail_ranges = true;
    const Layout& layout = tree_inline ? static_cast<const Layout&>(*written.inline_layout) : *written.layout;
    TarnelResult<ArrayRef> rows = project(env, layout, source, {0, kRows}, Mask::from_indices(kRows, {3, 4, 90'000}));
    ASSERT_FALSE(rows.ok());
    EXPECT_NE(rows.error().to_string().find("range read failed"), std::string::npos) << rows.error().to_string();
    EXPECT_EQ(source->whole_reads.load(), 0);
  }
}

// A filter over few rows reads them by parts too, and matches as over the whole.
TEST(FlatRowFetch, SparseFilterMatchesAsOverTheWholeSegment) {
  TestEnv env;
  Written written = write_column(env, columns()[2]);  // f64 with nulls
  const Mask input = Mask::from_indices(kRows, {1, 2, 14, 400, 401, 99'998});
  Expression predicate = gte_expr(root(), lit(Scalar::primitive<double>(100.0, Nullability::NonNullable)));
  auto filter = [&](SegmentSourceRef source) -> TarnelResult<Mask> {
    TN_ASSIGN_OR_RETURN(LayoutReaderRef reader, written.layout->new_reader(ReaderArgs{"", std::move(source), env.session,
                                                                                      empty_reader_map()}));
    TN_ASSIGN_OR_RETURN(MaskFuture matches,
                        reader->evaluate_filter({0, kRows}, predicate, MaskFuture::ready(input)));
    return env.run(matches.get());
  };
  auto source = written.ranged();
  TarnelResult<Mask> by_parts = filter(source);
  TarnelResult<Mask> whole = filter(written.whole);
  ASSERT_TRUE(by_parts.ok() && whole.ok());
  EXPECT_EQ(by_parts->values()->indices(), (std::vector<uint64_t>{400, 401, 99'998}));
  EXPECT_EQ(whole->values()->indices(), by_parts->values()->indices());
  EXPECT_EQ(source->whole_reads.load(), 0);
}

// The rows `mask` keeps, spread evenly over `len` rows.
Mask spread_rows(uint64_t len, uint64_t count) {
  std::vector<uint64_t> kept;
  for (uint64_t i = 0; i < count; ++i) kept.push_back(i * (len / count));
  return Mask::from_indices(len, std::move(kept));
}

// The line between the roads: as many rows as the whole read reads
// `PartialReads` bytes for are read by parts, one more row is read whole,
// and either way the rows are those of the whole read (nulls among them).
// The line lies where rows spread evenly are far enough apart for their
// ranges not to merge into the whole region.
TEST(FlatRowFetch, RowsAroundTheLineReadEitherWayAlike) {
  constexpr uint64_t kLineBytesPerRow = uint64_t{8} << 10;
  TestEnv env;
  env.session.replace(PartialReads{kLineBytesPerRow});
  Written written = write_column(env, columns()[2]);  // f64 with nulls
  const uint64_t line = *written.ranged()->segment_len(written.layout->segment_id()) / kLineBytesPerRow;
  ASSERT_GT(line, 7u);
  for (const uint64_t count : {line - 7, line, line + 1, 2 * line}) {
    const std::string where = std::to_string(count) + " rows, " + std::to_string(line) + " on the line";
    const Mask mask = spread_rows(kRows, count);
    TarnelResult<ArrayRef> expected = project(env, *written.layout, written.whole, {0, kRows}, mask);
    ASSERT_TRUE(expected.ok()) << expected.error().to_string();
    auto source = written.ranged();
    TarnelResult<ArrayRef> actual = project(env, *written.layout, source, {0, kRows}, mask);
    ASSERT_TRUE(actual.ok()) << where << ": " << actual.error().to_string();
    expect_same_rows(env, *expected, *actual, where);
    EXPECT_EQ(source->whole_reads.load(), count <= line ? 0 : 1) << where;
    EXPECT_EQ(source->range_reads.load() > 0, count <= line) << where;
  }
}

// Hooks of the session's encodings with one step that declines (a later
// round's ranges, the planning of the children that wait for others, or the
// cut), as another encoding's hook may where its node has a shape it does
// not fetch: the rows are then read whole, never an error.
const RowFetchHook* g_declined = nullptr;  // the hook the declining one stands in for

TarnelResult<std::vector<BufferRange>> ranges_declining_later(const RowFetchInput& node, size_t round,
                                                              std::span<const BufferHandle> fetched) {
  if (round > 0) return TarnelError::other("declined in a later round");
  return g_declined->ranges(node, round, fetched);
}

TarnelResult<ChildFetch> child_fetch_declining_later(const RowFetchInput& node, size_t index) {
  if (!node.children.empty()) return TarnelError::other("declined the children planned later");
  return g_declined->child_fetch(node, index);
}

TarnelResult<RowFetchParts> cut_declining(const RowFetchInput&, std::span<const BufferHandle>) {
  return TarnelError::other("declined to cut");
}

// A dictionary of more values than are fetched whole, so that its values
// wait for its codes.
ArrayRef dictionary_column() {
  std::vector<uint16_t> codes(kRows);
  for (uint64_t i = 0; i < kRows; ++i) codes[i] = static_cast<uint16_t>((i * 7) % 1000);
  auto values = builder_with_capacity(DType::utf8(Nullability::NonNullable), 1000);
  for (int v = 0; v < 1000; ++v) EXPECT_TRUE(values->append_scalar(Scalar::from_str(fmt::format("value {}", v))).ok());
  return DictArray::try_new(
             PrimitiveArray::from_values(std::span<const uint16_t>(codes), Validity::non_nullable()).into_array(),
             values->finish())
      .value();
}

TEST(FlatRowFetch, ANodeDecliningInALaterRoundIsReadWhole) {
  struct Case {
    std::string name;
    Id encoding;
    std::function<ArrayRef()> column;
    std::function<RowFetchHook(const RowFetchHook&)> declining;
  };
  const std::vector<Case> cases = {
      {"ranges of the second round", Primitive::id(), [] { return column_array(columns()[0]); },
       [](const RowFetchHook& h) {
         RowFetchHook d = h;
         d.ranges = ranges_declining_later;
         return d;
       }},
      {"children planned later", DictArray::id(), dictionary_column,
       [](const RowFetchHook& h) {
         RowFetchHook d = h;
         d.child_fetch = child_fetch_declining_later;
         return d;
       }},
      {"the cut", Primitive::id(), [] { return column_array(columns()[0]); },
       [](const RowFetchHook& h) {
         RowFetchHook d = h;
         d.cut = cut_declining;
         return d;
       }},
  };
  for (const Case& c : cases) {
    TestEnv env;
    const Registry<RowFetchHookRef>& hooks = env.session.get_or_insert_default<RowFetchSession>()->hooks;
    const std::optional<RowFetchHookRef> own = hooks.find(c.encoding);
    ASSERT_TRUE(own) << c.name;
    g_declined = own->hook;
    const RowFetchHook declining = c.declining(*own->hook);
    hooks.register_plugin(c.encoding, RowFetchHookRef{&declining});
    Written written = write_array(env, c.column());
    const Mask mask = Mask::from_indices(kRows, {3, 4, 50'001, kRows - 1});
    TarnelResult<ArrayRef> expected = project(env, *written.layout, written.whole, {0, kRows}, mask);
    ASSERT_TRUE(expected.ok()) << expected.error().to_string();
    auto source = written.ranged();
    TarnelResult<ArrayRef> actual = project(env, *written.layout, source, {0, kRows}, mask);
    ASSERT_TRUE(actual.ok()) << c.name << ": " << actual.error().to_string();
    expect_same_rows(env, *expected, *actual, c.name);
    EXPECT_GT(source->range_reads.load(), 0) << c.name;  // tried by parts first
    EXPECT_EQ(source->whole_reads.load(), 1) << c.name;
    hooks.register_plugin(c.encoding, *own);
  }
}

// A column that the filter reads whole and the projection returns is read
// once, for a projection of many rows (read whole itself otherwise) and of
// few (read by parts otherwise); rows kept for a projection that is dropped
// before it runs are not kept at all.
TEST(FlatRowFetch, AColumnFilteredAndProjectedIsReadOnce) {
  TestEnv env;
  Written written = write_column(env, columns()[0]);  // i64: i * 3 - 7
  struct Case {
    std::string name;
    int64_t at_least;
  };
  for (const Case& c : std::vector<Case>{{"many rows", 300'000}, {"few rows", 3 * int64_t{kRows} - 20}}) {
    auto source = written.ranged();
    TarnelResult<LayoutReaderRef> reader = written.layout->new_reader(ReaderArgs{"", source, env.session,
                                                                                empty_reader_map()});
    ASSERT_TRUE(reader.ok());
    const Expression predicate = gte_expr(root(), lit(Scalar::primitive<int64_t>(c.at_least, Nullability::NonNullable)));
    TarnelResult<MaskFuture> filtered =
        (*reader)->evaluate_filter({0, kRows}, predicate, MaskFuture::new_true(kRows));
    ASSERT_TRUE(filtered.ok());
    TarnelResult<ArrayFuture> projected = (*reader)->evaluate_projection({0, kRows}, root(), *filtered);
    ASSERT_TRUE(projected.ok());
    TarnelResult<ArrayRef> rows = env.run(std::move(*projected));
    ASSERT_TRUE(rows.ok()) << rows.error().to_string();
    TarnelResult<Mask> mask = env.run(filtered->get());
    ASSERT_TRUE(mask.ok());
    TarnelResult<ArrayRef> expected = project(env, *written.layout, written.whole, {0, kRows}, *mask);
    ASSERT_TRUE(expected.ok());
    expect_same_rows(env, *expected, *rows, c.name);
    EXPECT_EQ(source->whole_reads.load(), 1) << c.name;
    EXPECT_EQ(source->range_reads.load(), 0) << c.name;
  }

  auto source = written.ranged();
  TarnelResult<LayoutReaderRef> reader = written.layout->new_reader(ReaderArgs{"", source, env.session,
                                                                              empty_reader_map()});
  ASSERT_TRUE(reader.ok());
  { TarnelResult<ArrayFuture> dropped = (*reader)->evaluate_projection({0, kRows}, root(), MaskFuture::new_true(kRows)); }
  const Expression everything = gte_expr(root(), lit(Scalar::primitive<int64_t>(-7, Nullability::NonNullable)));
  TarnelResult<MaskFuture> filtered =
      (*reader)->evaluate_filter({0, kRows}, everything, MaskFuture::new_true(kRows));
  ASSERT_TRUE(filtered.ok());
  ASSERT_TRUE(env.run(filtered->get()).ok());
  TarnelResult<ArrayFuture> projected = (*reader)->evaluate_projection({0, kRows}, root(), *filtered);
  ASSERT_TRUE(projected.ok());
  ASSERT_TRUE(env.run(std::move(*projected)).ok());
  EXPECT_EQ(source->whole_reads.load(), 2);
}

}  // namespace
}  // namespace tarnel
