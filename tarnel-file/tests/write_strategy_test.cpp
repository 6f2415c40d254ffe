// The default chain of write strategies, assembled over a stand-in leaf.

#include <gtest/gtest.h>

#include "file_io_support.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/file/footer/deserializer.hpp"
#include "tarnel/file/strategy/file_encoding_ids.hpp"
#include "tarnel/file/strategy/write_strategy.hpp"
#include "tarnel/array/executor/settings.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/file/open/open_options.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/testing/stops.hpp"

#include <atomic>
#include <functional>
#include <set>

namespace tarnel {
namespace {

using namespace file_test;

// Exercises the write chain that the builder assembles, mostly end to end: struct chunks go in as
// a stream, the write options drive them through the strategy into an in-memory target, and the
// tests then look at the resulting bytes, the row counts or the error. Each writing test makes its
// own runtime and session, and attaches the runtime's handle to the session before any write. Two
// stub compressors stand in for the real one, one counting the rows it sees and one returning
// chunks of a wrong type. The first two tests write nothing and check the list of permitted
// encodings and a rejected setting.
TEST(FileEncodingIds, ThirtyTwoDistinctIdentifiers) {
  const auto& ids = file_encoding_ids(array_library_session());
  ASSERT_EQ(ids.size(), 32u);
  EXPECT_EQ(ids[0].as_str(), "tarnel.null");
  EXPECT_EQ(ids[31].as_str(), "tarnel.zstd");
  std::set<std::string_view> names;
  for (Id id : ids) names.insert(id.as_str());
  // The set drops repeated names, so equal sizes mean that no identifier occurs twice.
  EXPECT_EQ(names.size(), ids.size());
  // The file lists the experimental patched array, and the leaf accepts it,
  // only where the session switches it on.
  std::vector<Id> writable = ids;
  // Appended last because the comparisons below cover order as well as membership: the extra
  // encoding has to follow the 32 standard ones.
  writable.emplace_back("tarnel.patched");
  EXPECT_EQ(WriteStrategyBuilder().allowed_encodings(), ids);
  EXPECT_EQ(WriteStrategyBuilder(array_library_session()).allowed_encodings(), ids);
  const TarnelSession patched = TarnelSession::empty();
  // The setting has to be in the session before the identifiers are asked for, since both calls
  // below take them from this session.
  patched.replace(ExecutorSettings{.experimental_patched_array = true});
  EXPECT_EQ(file_encoding_ids(patched), writable);
  EXPECT_EQ(WriteStrategyBuilder(patched).allowed_encodings(), writable);
}

TEST(WriteStrategyBuilder, RowBlockSizeZeroStops) {
  // The statement runs in a child process that must exit with code 101 and print the message to
  // stderr. The test passes whether the zero is caught by the setter or by the final build.
  EXPECT_EXIT((void)WriteStrategyBuilder().with_leaf_strategy(std::make_shared<RawSegmentsStrategy>()).with_row_block_size(0).build(),
              ::testing::ExitedWithCode(101), "must be non 0");
}

TEST(WriteStrategyBuilder, TheDefaultChainWritesATableThatOpensAgain) {
  // Declared before the session and the strategy, so it is destroyed after them.
  Runtime runtime{RuntimeOptions{4, 4}};
  TarnelSession session = TarnelSession::empty();
  with_runtime(session, runtime.handle());
  const StructFields fields = StructFields::from_pairs({{"a", i32_type()}, {"b", i32_type()}});
  const DType dtype = DType::struct_(fields, Nullability::NonNullable);
  std::vector<TarnelResult<ArrayRef>> chunks;
  // Two chunks of unequal length; the file must report their sum, 5000 + 20000 = 25000 rows.
  // Within a chunk both columns have the same length, which is also the length given to the
  // struct.
  for (uint32_t rows : {5000u, 20000u}) {
    auto table = StructArray::try_new_with_fields({i32_chunk(rows), i32_chunk(rows)}, fields, rows,
                                                  Validity::non_nullable());
    // A failed ASSERT leaves the test here, so the value below is taken only from a successful
    // result.
    ASSERT_TRUE(table.ok()) << table.error();
    chunks.push_back(std::move(table).value());
  }
  LayoutStrategyRef strategy =
      WriteStrategyBuilder().with_leaf_strategy(std::make_shared<RawSegmentsStrategy>()).build();
  VectorWrite target;
  auto written = block_on(runtime.handle(), TarnelWriteOptions(session).with_strategy(strategy)
                                                .write(target, array_stream_of(dtype, std::move(chunks))));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->file_layout.row_count(), 25000u);
  // The deserializer is given the whole file and its total size, so a single step is expected to
  // finish. Any other outcome of that step makes std::get throw, which fails the test.
  FooterDeserializer d(ByteBuffer::copy_from(std::span<const uint8_t>(target.bytes)), session);
  d.with_size(target.bytes.size());
  auto step = d.deserialize();
  ASSERT_TRUE(step.ok()) << step.error();
  // The type was not handed to the deserializer, so a match shows that it was recovered through
  // the written bytes.
  EXPECT_EQ(std::get<FileLayout>(step.value()).dtype(), dtype);
}

// Hands every chunk back unchanged and counts the rows it was given.
class CountingCompressor final : public compressor::Compressor {
 public:
  TarnelResult<ArrayRef> compress(const ArrayRef& chunk, ExecutionCtx&) const override {
    // Counts per call, not per distinct row: a chunk that passes through two steps is added twice.
    rows += chunk.len();
    return chunk;
  }
  // Mutable because compress is const, and atomic so that overlapping calls lose no additions.
  mutable std::atomic<uint64_t> rows{0};
};

// Takes the stream by value, so the coroutine owns it across its suspensions. An empty optional
// marks the end, and a stream without chunks gives 0.
asio::awaitable<TarnelResult<uint64_t>> count_rows(ScanItemStream stream) {
  uint64_t rows = 0;
  for (;;) {
    // An error from the stream ends the count with that error, and the partial sum is dropped.
    TN_CO_ASSIGN_OR_RETURN(std::optional<ArrayRef> array, co_await stream.next());
    if (!array) co_return rows;
    rows += array->len();
  }
}

// Unlike the tests that plug in a raw leaf, this one keeps the builder's own leaf, so the file can
// be opened and scanned.
TEST(WriteStrategyBuilder, AFileWrittenByTheDefaultChainScansBack) {
  Runtime runtime{RuntimeOptions{2, 2}};
  TarnelSession session = TarnelSession::empty();
  with_runtime(session, runtime.handle());
  const StructFields fields = StructFields::from_pairs({{"a", i32_type()}});
  std::vector<TarnelResult<ArrayRef>> chunks;
  for (int i = 0; i < 2; ++i) {
    auto table = StructArray::try_new_with_fields({i32_chunk(3000)}, fields, 3000, Validity::non_nullable());
    ASSERT_TRUE(table.ok()) << table.error();
    chunks.push_back(std::move(table).value());
  }
  // Chunks stay canonical, so that the session of the array library reads them.
  LayoutStrategyRef strategy =
      WriteStrategyBuilder().with_finished_compressor(std::make_shared<CountingCompressor>()).build();
  VectorWrite target;
  const DType dtype = DType::struct_(fields, Nullability::NonNullable);
  auto written = block_on(runtime.handle(), TarnelWriteOptions(session).with_strategy(strategy)
                                                .write(target, array_stream_of(dtype, std::move(chunks))));
  ASSERT_TRUE(written.ok()) << written.error();
  auto file = block_on(runtime.handle(),
                       TarnelOpenOptions(session).open(std::make_shared<CountingReadAt>(target.bytes)));
  ASSERT_TRUE(file.ok()) << file.error();

  // Starts a fresh scan on each call, so one filter does not carry over to the next. The lambda
  // returns a value, which rules out gtest's ASSERT macros, hence the EXPECT checks.
  auto rows_of = [&](std::optional<Expression> filter) -> uint64_t {
    auto scan = file->scan();
    EXPECT_TRUE(scan.ok()) << scan.error();
    if (filter) scan->with_filter(std::move(*filter));
    auto stream = std::move(scan).value().into_stream();
    EXPECT_TRUE(stream.ok()) << stream.error();
    auto rows = block_on(runtime.handle(), count_rows(std::move(stream).value()));
    EXPECT_TRUE(rows.ok()) << rows.error();
    // The 0 for a failed scan cannot pass unnoticed where 0 rows are expected, because the check
    // above has already recorded the failure.
    return rows.ok() ? *rows : 0;
  };
  EXPECT_EQ(rows_of(std::nullopt), 6000u);
  // Both chunks hold the same values. With 0 to 2999 in each, 2990 to 2999 pass the filter, which
  // is 10 rows per chunk and 20 in all.
  EXPECT_EQ(rows_of(gt_expr(get_item("a", root()), lit(Scalar::from_i32(2989)))), 20u);
  // No value reaches the bound, so the scan must succeed and yield no rows.
  EXPECT_EQ(rows_of(gt_expr(get_item("a", root()), lit(Scalar::from_i32(5000)))), 0u);
}

// Options given no strategy write with the standard one, byte for byte.
TEST(WriteStrategyBuilder, OptionsWithoutAStrategyWriteWithTheStandardOne) {
  Runtime runtime{RuntimeOptions{2, 2}};
  TarnelSession session = TarnelSession::empty();
  with_runtime(session, runtime.handle());
  const StructFields fields = StructFields::from_pairs({{"a", i32_type()}});
  const DType dtype = DType::struct_(fields, Nullability::NonNullable);
  // Builds its input anew on each call, because the write consumes the chunks; both calls
  // therefore start from equal data.
  auto write = [&](TarnelWriteOptions options) {
    std::vector<TarnelResult<ArrayRef>> chunks;
    auto table = StructArray::try_new_with_fields({i32_chunk(3000)}, fields, 3000, Validity::non_nullable());
    EXPECT_TRUE(table.ok()) << table.error();
    chunks.push_back(std::move(table).value());
    VectorWrite target;
    auto written = block_on(runtime.handle(), std::move(options).write(target, array_stream_of(dtype, std::move(chunks))));
    EXPECT_TRUE(written.ok()) << written.error();
    return target.bytes;
  };
  const auto standard = write(TarnelWriteOptions(session).with_strategy(WriteStrategyBuilder(session).build()));
  // Keeps the comparison below from being met by two empty outputs.
  EXPECT_FALSE(standard.empty());
  // Equality of the bytes also requires that writing the same input twice gives the same file.
  EXPECT_EQ(write(TarnelWriteOptions(session)), standard);
}

TEST(WriteStrategyBuilder, AFinishedCompressorIsTheOneEveryStepCalls) {
  Runtime runtime{RuntimeOptions{2, 2}};
  TarnelSession session = TarnelSession::empty();
  with_runtime(session, runtime.handle());
  const StructFields fields = StructFields::from_pairs({{"a", i32_type()}, {"b", i32_type()}});
  const DType dtype = DType::struct_(fields, Nullability::NonNullable);
  std::vector<TarnelResult<ArrayRef>> chunks;
  auto table = StructArray::try_new_with_fields({i32_chunk(3000), i32_chunk(3000)}, fields, 3000,
                                                Validity::non_nullable());
  ASSERT_TRUE(table.ok()) << table.error();
  chunks.push_back(std::move(table).value());
  // The test keeps its own reference so that it can read the counter after the write. Two columns
  // of 3000 rows compressed separately give 6000, whereas a single call on the whole struct chunk
  // would count only 3000.
  auto compressor = std::make_shared<CountingCompressor>();
  LayoutStrategyRef strategy = WriteStrategyBuilder()
                                   .with_leaf_strategy(std::make_shared<RawSegmentsStrategy>())
                                   .with_finished_compressor(compressor)
                                   .build();
  VectorWrite target;
  auto written = block_on(runtime.handle(), TarnelWriteOptions(session).with_strategy(strategy)
                                                .write(target, array_stream_of(dtype, std::move(chunks))));
  ASSERT_TRUE(written.ok()) << written.error();
  // Both columns' rows at least (zone maps and dictionaries pass it too).
  EXPECT_GE(compressor->rows.load(), 6000u);
}

// Returns every chunk as another array of the same rows: a compressor's fault.
class RetypingCompressor final : public compressor::Compressor {
 public:
  explicit RetypingCompressor(std::function<ArrayRef(uint32_t)> make) : make_(std::move(make)) {}
  TarnelResult<ArrayRef> compress(const ArrayRef& chunk, ExecutionCtx&) const override {
    // Keeps the length and changes only the array, so the type is what the write has to object to.
    return make_(static_cast<uint32_t>(chunk.len()));
  }

 private:
  std::function<ArrayRef(uint32_t)> make_;
};

// A compressing step that hands on chunks of another type than its stream's
// fails the write at the first stream they leave, whichever step made them.
TEST(WriteStrategyBuilder, ACompressorThatChangesAChunksTypeFailsTheWrite) {
  Runtime runtime{RuntimeOptions{2, 2}};
  TarnelSession session = TarnelSession::empty();
  with_runtime(session, runtime.handle());
  const StructFields fields = StructFields::from_pairs({{"a", i32_type()}});
  const DType dtype = DType::struct_(fields, Nullability::NonNullable);
  const auto nullable_i32 = [](uint32_t rows) {
    BufferMut<int32_t> values = BufferMut<int32_t>::with_capacity(rows);
    for (uint32_t i = 0; i < rows; ++i) values.push(static_cast<int32_t>(i));
    // No row is null, yet the type becomes nullable: the values match an i32 column and only the
    // i32? type differs.
    return PrimitiveArray::from_buffer_mut(std::move(values), Validity::all_valid()).into_array();
  };
  const auto u8s = [](uint32_t rows) {
    BufferMut<uint8_t> values = BufferMut<uint8_t>::with_capacity(rows);
    // The cast wraps, so row 256 stores 0 again. That does no harm, as the test looks at the type
    // and not at the values.
    for (uint32_t i = 0; i < rows; ++i) values.push(static_cast<uint8_t>(i));
    return PrimitiveArray::from_buffer_mut(std::move(values), Validity::non_nullable()).into_array();
  };
  const struct {
    const char* what;
    std::function<ArrayRef(uint32_t)> make;
    const char* message;
  } cases[] = {
      {"nullability changed", nullable_i32, "Sequential stream of i32 got chunk of i32?."},
      {"width changed", u8s, "Sequential stream of i32 got chunk of u8."},
  };
  for (const auto& c : cases) {
    // Adds the case's label to any failure reported inside the loop body.
    SCOPED_TRACE(c.what);
    std::vector<TarnelResult<ArrayRef>> chunks;
    auto table = StructArray::try_new_with_fields({i32_chunk(3000)}, fields, 3000, Validity::non_nullable());
    ASSERT_TRUE(table.ok()) << table.error();
    chunks.push_back(std::move(table).value());
    LayoutStrategyRef strategy = WriteStrategyBuilder()
                                     .with_leaf_strategy(std::make_shared<RawSegmentsStrategy>())
                                     .with_finished_compressor(std::make_shared<RetypingCompressor>(c.make))
                                     .build();
    VectorWrite target;
    auto written = block_on(runtime.handle(), TarnelWriteOptions(session).with_strategy(strategy)
                                                  .write(target, array_stream_of(dtype, std::move(chunks))));
    // The mismatch must come back as an error value. Its outer message names the column, and the
    // error nested in it names the two types.
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "While writing column \"a\"");
    // Stops the test on a missing inner error, since the next line dereferences it.
    ASSERT_NE(written.error().inner(), nullptr);
    EXPECT_EQ(written.error().inner()->message(), c.message);
  }
}

}  // namespace
}  // namespace tarnel
