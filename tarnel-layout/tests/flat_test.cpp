/*
 * Writes small columns through the flat, chunked and zoned layout strategies into in-memory
 * segments, then checks the returned layout tree, the errors, the rows read back and the trace
 * messages. The write helper carries the write path: it wraps the chunks in a sequenced stream and
 * runs the strategy's coroutine to its end in the TestEnv. The read path starts from the resulting
 * layout, whose new_reader is given the same MemorySegments object that the write filled. The
 * zoned tests then ask for pruning before the filter, because the pruning mask is the filter's
 * input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>

#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/builders/array_builder.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>

#include <tarnel/testing/trace_recorder.hpp>

#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/layout/display.hpp"
#include "tarnel/layout/layouts/chunked/chunked_strategy.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"
#include "tarnel/layout/layouts/flat/flat_strategy.hpp"
#include "tarnel/layout/layouts/zoned/zoned_strategy.hpp"
#include "tarnel/layout/serde.hpp"
#include "test_env.hpp"
#include "test_segments.hpp"

namespace tarnel {
namespace {

using testing::MemorySegments;
using testing::TestEnv;

const DType kI64 = DType::primitive(PType::I64, Nullability::NonNullable);

// Half-open range: i64_range(5, 7) holds 5 and 6. The length is a difference cast to size_t, so a
// from above to would wrap to a huge size.
ArrayRef i64_range(int64_t from, int64_t to) {
  std::vector<int64_t> values(static_cast<size_t>(to - from));
  std::iota(values.begin(), values.end(), from);
  return PrimitiveArray::from_values(std::span<const int64_t>(values), Validity::non_nullable()).into_array();
}

// Hands back the strategy's own result, so tests can inspect a failed write. The stream's dtype is
// passed apart from the chunks, which lets a test make the two disagree.
TarnelResult<LayoutRef> write(TestEnv& env, const LayoutStrategyRef& strategy, const std::shared_ptr<MemorySegments>& segments,
                              DType dtype, std::vector<ArrayRef> chunks, ArrayContext array_ctx = ArrayContext()) {
  // A coroutine lambda reaches its captures through the closure object, not through its own frame.
  // Keeping the closure in a named local makes it outlive the run call below.
  auto work = [&]() -> asio::awaitable<TarnelResult<LayoutRef>> {
    // Splitting one root gives the chunks and the end of the stream places in the same sequence.
    // The chunk stream uses up first, while eof goes to the strategy on its own.
    auto [first, eof] = SequenceId::split(SequenceId::root());
    auto stream = chunks_stream(dtype, std::move(first), std::move(chunks));
    auto awaited = co_await strategy->write_stream(array_ctx, segments, std::move(stream), std::move(eof), env.session);
    co_return awaited;
  };
  return env.run(work());
}

// Both the scalar lookup and the typed value are dereferenced unchecked, so i must be in range and
// the element a non-null i64.
int64_t i64_at(const ArrayRef& array, uint64_t i, const TarnelSession& session) {
  ExecutionCtx ctx(session);
  return *array.scalar_at(i, ctx)->as_primitive().typed_value<int64_t>();
}

TEST(FlatLayoutStrategy, AChunkOfAnotherTypeFailsTheWrite) {
  TestEnv env;
  auto segments = std::make_shared<MemorySegments>();
  // Only nullability differs here: the stream is declared i64? and the chunk is plain i64. That
  // alone is enough for a mismatch.
  auto layout = write(env, std::make_shared<FlatLayoutStrategy>(), segments, kI64.as_nullable(), {i64_range(0, 3)});
  ASSERT_FALSE(layout.ok());
  EXPECT_EQ(layout.error().message(), "Sequential stream of i64? got chunk of i64.");
}

TEST(FlatLayoutStrategy, OneChunkRoundTripsThroughOneSegment) {
  TestEnv env;
  auto segments = std::make_shared<MemorySegments>();
  auto layout = write(env, std::make_shared<FlatLayoutStrategy>(), segments, kI64, {i64_range(0, 100)});
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();
  EXPECT_EQ(segments->segment_count(), 1u);
  EXPECT_TRUE((*layout)->metadata().empty());
  auto reader = (*layout)->new_reader(ReaderArgs{"", segments, env.session, empty_reader_map()});
  ASSERT_TRUE(reader.ok());
  // The mask covers the requested range, not the whole layout, so its length is 20 - 10 = 10.
  // Since each row holds its own index, result 0 is 10 and result 9 is 19.
  auto rows = (*reader)->evaluate_projection({10, 20}, root(), MaskFuture::new_true(10));
  ASSERT_TRUE(rows.ok());
  auto array = env.run(std::move(rows).value());
  ASSERT_TRUE(array.ok()) << array.error().to_string();
  ASSERT_EQ(array->len(), 10u);
  EXPECT_EQ(i64_at(*array, 0, env.session), 10);
  EXPECT_EQ(i64_at(*array, 9, env.session), 19);
}

TEST(FlatLayoutStrategy, MoreThanOneChunkIsAnError) {
  TestEnv env;
  auto segments = std::make_shared<MemorySegments>();
  auto layout = write(env, std::make_shared<FlatLayoutStrategy>(), segments, kI64, {i64_range(0, 5), i64_range(5, 9)});
  ASSERT_FALSE(layout.ok());
  EXPECT_EQ(layout.error().message(), "flat layout received stream with more than a single chunk");
  // A stream without chunks succeeds, but the result is a chunked layout of zero rows. Callers
  // can't assume that this strategy returns a flat layout.
  auto empty = write(env, std::make_shared<FlatLayoutStrategy>(), segments, kI64, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)->row_count(), 0u);
  EXPECT_EQ((*empty)->encoding_id(), Id("tarnel.chunked"));
}

// With an allowed set, a chunk holding another encoding anywhere in its tree
// fails before anything is written; canonical nodes always pass.
TEST(FlatLayoutStrategy, AllowedEncodingsAreCheckedBeforeTheWrite) {
  TestEnv env;
  const ArrayRef codes = PrimitiveArray::from_values(std::span<const uint8_t>(std::vector<uint8_t>{0, 1, 0}),
                                                     Validity::non_nullable())
                             .into_array();
  // Codes 0, 1, 0 over the values 5, 6 stand for 5, 6, 5. Each code must be below the number of
  // values, here 2.
  const ArrayRef dict = DictArray::new_unchecked(codes, i64_range(5, 7));
  // An empty set still turns the check on: with it the dict chunk is refused and the plain i64
  // chunk passes.
  const auto strategy = [](std::unordered_set<Id> ids) {
    return std::make_shared<FlatLayoutStrategy>(FlatLayoutStrategy().with_allowed_encodings(std::move(ids)));
  };
  auto segments = std::make_shared<MemorySegments>();
  auto refused = write(env, strategy({}), segments, kI64, {dict});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "Assertion failed error: normalize forbids encoding (tarnel.dict)");
  // Counted before the next two writes, which share these segments and would hide whether the
  // refused write had added one.
  EXPECT_EQ(segments->segment_count(), 0u);
  auto allowed = write(env, strategy({Id("tarnel.dict")}), segments, kI64, {dict});
  ASSERT_TRUE(allowed.ok()) << allowed.error().to_string();
  auto canonical = write(env, strategy({}), segments, kI64, {i64_range(0, 3)});
  ASSERT_TRUE(canonical.ok()) << canonical.error().to_string();
}

TEST(FlatLayoutStrategy, LongStringStatisticsBecomeInexactBounds) {
  TestEnv env;
  const DType utf8 = DType::utf8(Nullability::NonNullable);
  auto builder = builder_with_capacity(utf8, 2);
  // The two strings sit on either side of a 64-byte limit: the minimum is one byte over it, the
  // maximum exactly on it.
  ASSERT_TRUE(builder->append_scalar(Scalar::from_str(std::string(65, 'a'))).ok());
  ASSERT_TRUE(builder->append_scalar(Scalar::from_str(std::string(64, 'z'))).ok());
  ArrayRef chunk = builder->finish();
  ExecutionCtx ctx(env.session);
  // Both bounds are computed up front, so the chunk goes into the write with statistics of full
  // length.
  ASSERT_TRUE(chunk.statistics().compute_stat(Stat::Min, ctx).ok());
  ASSERT_TRUE(chunk.statistics().compute_stat(Stat::Max, ctx).ok());
  auto segments = std::make_shared<MemorySegments>();
  ASSERT_TRUE(write(env, std::make_shared<FlatLayoutStrategy>(), segments, utf8, {chunk}).ok());
  // Read from the array that was handed to the write, because the write changes the statistics
  // seen through the caller's own reference. A shortened run of 'a' still sorts no higher than the
  // real minimum, so it stays a valid lower bound but is no longer exact.
  auto min = chunk.statistics().get(Stat::Min);
  ASSERT_TRUE(min.has_value());
  EXPECT_FALSE(min->is_exact());
  EXPECT_LE(min->value.as_utf8().value()->len(), 64u);
  auto max = chunk.statistics().get(Stat::Max);
  ASSERT_TRUE(max.has_value());
  EXPECT_TRUE(max->is_exact());  // exactly 64 bytes: kept
}

// The rows 0..250 in zones of 100, each zone a flat chunk, the zone map flat too.
TarnelResult<LayoutRef> write_zoned_column(TestEnv& env, const std::shared_ptr<MemorySegments>& segments,
                                           ArrayContext array_ctx = ArrayContext()) {
  auto flat = std::make_shared<FlatLayoutStrategy>();
  // The first strategy writes the data and the second the zone map. One flat strategy object
  // serves both the chunks and the map.
  LayoutStrategyRef strategy = std::make_shared<ZonedStrategy>(std::make_shared<ChunkedLayoutStrategy>(flat), flat,
                                                               ZonedStrategyOptions{.zone_len = 100});
  // Chunk borders fall on zone borders, so skipping a zone skips exactly one chunk. The last zone
  // is short, with 50 rows.
  return write(env, strategy, segments, kI64, {i64_range(0, 100), i64_range(100, 200), i64_range(200, 250)},
               std::move(array_ctx));
}

// A zoned column of flat chunks, written to segments and its tree stored and
// decoded as a file would be: a pruned zone's segment is never read.
TEST(ZonedFile, PrunedZonesAreNeverRead) {
  TestEnv env;
  auto segments = std::make_shared<MemorySegments>();
  ArrayContext array_ctx;
  // The array context is kept because its ids are needed again to decode the stored tree.
  auto written = write_zoned_column(env, segments, array_ctx);
  ASSERT_TRUE(written.ok()) << written.error().to_string();
  // Data segments first (sequence order), then the zone map.
  EXPECT_EQ(segments->segment_count(), 4u);

  LayoutContext ctx;
  ::flatbuffers::FlatBufferBuilder builder;
  // The tree must be written before ctx.ids() is read: ctx starts out fresh and is handed to this
  // call, and its ids then tell the decoder which layout encodings the tree refers to.
  builder.Finish(*write_layout_flatbuffer(**written, ctx, builder));
  auto root_layout = layout_from_flatbuffer(
      ByteBuffer::copy_from(std::span<const uint8_t>(builder.GetBufferPointer(), builder.GetSize())), kI64,
      ReadContext(ctx.ids()), ReadContext(array_ctx.ids()), env.session, false);
  ASSERT_TRUE(root_layout.ok()) << root_layout.error().to_string();
  auto reader = (*root_layout)->new_reader(ReaderArgs{"", segments, env.session, empty_reader_map()});
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();

  // The zones hold 0..99, 100..199 and 200..249, so only the last can contain a value of at least
  // 230. Pruning works on whole zones and keeps all 50 rows of it; the filter then finds the 20
  // rows 230..249.
  Expression predicate = gte_expr(root(), lit(Scalar::primitive<int64_t>(230, Nullability::NonNullable)));
  auto pruned = (*reader)->evaluate_pruning({0, 250}, predicate, Mask::new_true(250));
  ASSERT_TRUE(pruned.ok());
  auto mask = env.run(pruned->get());
  ASSERT_TRUE(mask.ok()) << mask.error().to_string();
  EXPECT_EQ(mask->true_count(), 50u);
  // Feeding the pruned mask in is what spares the first two chunks: they have no selected rows
  // left to test.
  auto filtered = (*reader)->evaluate_filter({0, 250}, predicate, MaskFuture::ready(*mask));
  ASSERT_TRUE(filtered.ok());
  auto matches = env.run(filtered->get());
  ASSERT_TRUE(matches.ok()) << matches.error().to_string();
  EXPECT_EQ(matches->true_count(), 20u);
  // Segments 0 to 2 are the three data zones in row order, so just the surviving zone was fetched,
  // and once.
  EXPECT_EQ(segments->reads(SegmentId(0)), 0);
  EXPECT_EQ(segments->reads(SegmentId(1)), 0);
  EXPECT_EQ(segments->reads(SegmentId(2)), 1);

  // Built after the read counts are checked, so nothing the display does with the segments can
  // disturb them.
  auto display = env.run(DisplayLayoutTree::with_segment_sizes(*root_layout, segments));
  ASSERT_TRUE(display.ok()) << display.error().to_string();
  const std::string text = display->to_string();
  // The searched texts stop before the metadata and buffer details, so changes in those sizes
  // don't break the test.
  EXPECT_NE(text.find("tarnel.zoned, dtype: i64, children: 2, metadata: "), std::string::npos) << text;
  EXPECT_NE(text.find("├── data: tarnel.chunked, dtype: i64, children: 3, rows: 250"), std::string::npos) << text;
  EXPECT_NE(text.find("│   ├── [0]: tarnel.flat, dtype: i64, rows: 100, segment 0, buffers=["), std::string::npos) << text;
}


// The readers tell a trace receiver, under their modules' targets, what each
// evaluation was asked and what it answered; a chunk's reader is named
// "chunked-child", the zoned reader's data child by the zoned reader's name
// and its zone map's by that name and ".zones".
TEST(ZonedFile, ReadersTraceTheirEvaluations) {
  TestEnv env;
  auto segments = std::make_shared<MemorySegments>();
  auto written = write_zoned_column(env, segments);
  ASSERT_TRUE(written.ok()) << written.error().to_string();
  auto reader = (*written)->new_reader(ReaderArgs{"col", segments, env.session, empty_reader_map()});
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();

  // Set up after the write and the reader's creation, so that the expected messages describe the
  // evaluations alone.
  testing::TraceRecorder recorder;
  const Expression predicate = gte_expr(root(), lit(Scalar::primitive<int64_t>(230, Nullability::NonNullable)));
  auto pruned = (*reader)->evaluate_pruning({0, 250}, predicate, Mask::new_true(250));
  ASSERT_TRUE(pruned.ok());
  auto mask = env.run(pruned->get());
  ASSERT_TRUE(mask.ok()) << mask.error().to_string();
  auto filtered = (*reader)->evaluate_filter({0, 250}, predicate, MaskFuture::ready(*mask));
  ASSERT_TRUE(filtered.ok());
  auto matches = env.run(filtered->get());
  ASSERT_TRUE(matches.ok()) << matches.error().to_string();
  ASSERT_EQ(matches->true_count(), 20u);
  // Projecting with the filter's matches makes the third kind of evaluation show up in the trace;
  // the rows themselves are not checked here.
  auto projected = (*reader)->evaluate_projection({0, 250}, root(), MaskFuture::ready(*matches));
  ASSERT_TRUE(projected.ok());
  ASSERT_TRUE(env.run(std::move(projected).value()).ok());
  // A filter that is not boolean has no pruning predicate.
  auto not_boolean = (*reader)->evaluate_pruning({0, 250}, root(), Mask::new_true(250));
  // The call still succeeds: without a predicate the reader can't rule out zones, but that is not
  // an error.
  ASSERT_TRUE(not_boolean.ok());
  ASSERT_TRUE(env.run(not_boolean->get()).ok());

  std::map<std::string, std::vector<std::string>> messages;  // sorted: chunks run concurrently
  std::vector<std::vector<std::string>> predicate_fields;
  for (const auto& e : recorder.events()) {
    if (!e.target.starts_with("tarnel_layout::layouts::")) continue;
    messages[e.target].push_back(e.message);
    if (e.target != "tarnel_layout::layouts::zoned::pruning") continue;
    // For the pruning target the field names are kept next to the message, in order of arrival.
    // The two pruning calls run one after the other, so this list needs no sorting.
    std::vector<std::string> fields{e.message};
    for (const auto& field : e.fields) fields.push_back(field.name);
    predicate_fields.push_back(std::move(fields));
  }
  for (auto& [target, list] : messages) std::sort(list.begin(), list.end());
  // The predicate's printed form comes from the formatter, so the test doesn't fix its spelling.
  // The root expression prints as $.
  const std::string e = fmt::format("{}", predicate);
  std::vector<std::string> zoned_reader = {
      fmt::format("Invoking stats pruning evaluation col: {}", e),
      fmt::format("Stats evaluation approx col - {} (mask = 1) => 0.2", e),
      fmt::format("Stats pruning evaluation: col - {}", e),
      "Stats pruning evaluation: col - $",
      "Stats pruning evaluation: not prune-able $",
  };
  // The order depends on how the predicate prints, so the expected list is sorted the same way as
  // the recorded one.
  std::sort(zoned_reader.begin(), zoned_reader.end());
  EXPECT_EQ(messages["tarnel_layout::layouts::zoned::reader"], zoned_reader);
  EXPECT_EQ(predicate_fields, (std::vector<std::vector<std::string>>{
                                  {"constructed pruning predicate", "expr", "predicate"},
                                  {"failed to construct stats rewrite predicate", "expr", "error"}}));
  // The data child is asked to prune with what the zone map left: 50 of 250 rows gives 0.2. The
  // non-boolean expression removed nothing, so its call arrives with mask 1.
  EXPECT_EQ(messages["tarnel_layout::layouts::chunked::reader"],
            (std::vector<std::string>{"Chunked mask evaluation col", "Chunked pruning evaluation col (mask = 0.2)",
                                      "Chunked pruning evaluation col (mask = 1)"}));
  // The projection evaluates all three chunks, and the zone map is evaluated once, for the boolean
  // predicate. In the filter the first two chunks get mask 0, while the last gets all its 50 rows
  // and keeps 20, hence 0.4. The entries are written in sorted order to match the sorted messages.
  EXPECT_EQ(messages["tarnel_layout::layouts::flat::reader"],
            (std::vector<std::string>{"Flat array evaluation chunked-child - $", "Flat array evaluation chunked-child - $",
                                      "Flat array evaluation chunked-child - $", "Flat array evaluation col.zones - $",
                                      fmt::format("Flat mask evaluation chunked-child - {} (mask = 0) => 0", e),
                                      fmt::format("Flat mask evaluation chunked-child - {} (mask = 0) => 0", e),
                                      fmt::format("Flat mask evaluation chunked-child - {} (mask = 1) => 0.4", e)}));
}

}  // namespace
}  // namespace tarnel
