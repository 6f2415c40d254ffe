// The table strategy: one column writer task per field (validity first for a
// nullable struct), ids S.0, S.1, ... per chunk, end ids from the given one,
// overrides by field path, and failures of the input or of a column.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/testing/stops.hpp>

#include "strategy/strategy_test_support.hpp"
#include "tarnel/layout/layouts/chunked/chunked_strategy.hpp"
#include "tarnel/layout/layouts/flat/flat_strategy.hpp"
#include "tarnel/layout/strategy/repartition.hpp"
#include "tarnel/layout/strategy/table.hpp"
#include "test_env.hpp"
#include "test_segments.hpp"

namespace tarnel::testing {
namespace {

// What each write_stream call received, keyed by its end id (one per column).
struct Columns {
  std::mutex mutex;
  std::map<std::string, std::vector<Received>> by_eof;
  std::map<std::string, std::string> errors_by_eof;
};

class ColumnRecorder final : public LayoutStrategy {
 public:
  ColumnRecorder(std::shared_ptr<Columns> columns, bool fail_first = false)
      : columns_(std::move(columns)), fail_first_(fail_first) {}

  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext, SegmentSinkRef, SequentialArrayStreamPtr stream,
                                                        SequenceId eof, TarnelSession) const override {
    const std::string key = eof.to_string();
    uint64_t rows = 0;
    for (;;) {
      auto item = co_await stream->next();
      if (!item) break;
      std::lock_guard lock(columns_->mutex);
      if (!item->ok()) {
        columns_->errors_by_eof[key] = item->error().to_string();
        co_return std::move(*item).take_error();
      }
      if (fail_first_) co_return TarnelError::other("column writer broke");
      rows += (*item)->chunk.len();
      columns_->by_eof[key].push_back({(*item)->sequence_id.to_string(), (*item)->chunk.len(), 0, false, (*item)->chunk});
    }
    co_return FlatLayout::make(rows, stream->dtype(), SegmentId(0), ReadContext({}), std::nullopt);
  }
  uint64_t buffered_bytes() const override { return 0; }

 private:
  std::shared_ptr<Columns> columns_;
  bool fail_first_;
};

DType struct_type(std::vector<std::pair<std::string, DType>> fields, Nullability n) {
  std::vector<std::pair<FieldName, DType>> pairs;
  for (auto& [name, dtype] : fields) pairs.emplace_back(FieldName(name), dtype);
  return DType::struct_(StructFields::from_pairs(std::move(pairs)), n);
}

ArrayRef struct_chunk(std::vector<std::pair<std::string, ArrayRef>> fields, uint64_t len, Validity validity) {
  std::vector<std::pair<FieldName, DType>> pairs;
  std::vector<ArrayRef> arrays;
  for (auto& [name, array] : fields) {
    pairs.emplace_back(FieldName(name), array.dtype());
    arrays.push_back(array);
  }
  return *StructArray::try_new_with_fields(std::move(arrays), StructFields::from_pairs(std::move(pairs)), len,
                                           std::move(validity));
}

class TableStrategyTest : public ::testing::Test {
 protected:
  TableStrategyTest() : session_(session_on(runtime_)) {}

  TarnelResult<LayoutRef> write(const LayoutStrategy& strategy, DType dtype, std::vector<std::optional<ArrayRef>> chunks,
                                SegmentSinkRef sink = nullptr) {
    SequenceId counter = SequenceId::root();
    auto stream = numbered_stream(std::move(dtype), std::move(chunks), counter);
    SequenceId eof = counter.advance();
    return block_on(runtime_.handle(), strategy.write_stream(ArrayContext(), std::move(sink), std::move(stream),
                                                             std::move(eof), session_));
  }

  Runtime runtime_;
  TarnelSession session_;
  std::shared_ptr<Columns> columns_ = std::make_shared<Columns>();
  LayoutStrategyRef recorder_ = std::make_shared<ColumnRecorder>(columns_);
};

TEST_F(TableStrategyTest, NonStructGoesWholeToTheDefault) {
  TableStrategy table(recorder_, recorder_);
  auto layout = write(table, i32_type(), {i32_range(0, 3), i32_range(3, 2)});
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();
  ASSERT_EQ(columns_->by_eof.size(), 1u);
  EXPECT_EQ(columns_->by_eof.begin()->first, "[2]");
  EXPECT_EQ(columns_->by_eof.begin()->second.size(), 2u);
  EXPECT_EQ((*layout)->row_count(), 5u);
}

TEST_F(TableStrategyTest, ColumnIdsAndEndIds) {
  TableStrategy table(recorder_, recorder_);
  DType dtype = struct_type({{"a", i32_type()}, {"b", i32_type()}}, Nullability::Nullable);
  auto chunk = [](int32_t first) {
    return struct_chunk({{"a", i32_range(first, 2)}, {"b", i32_range(first, 2)}}, 2, Validity::all_valid());
  };
  auto layout = write(table, dtype, {chunk(0), chunk(10)});
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();
  // End id [2]: the columns end at [2, 0], [3, 0] and [4, 0].
  std::map<std::string, std::vector<std::string>> ids;
  for (const auto& [eof, chunks] : columns_->by_eof) {
    for (const auto& c : chunks) ids[eof].push_back(c.id);
  }
  EXPECT_EQ(ids, (std::map<std::string, std::vector<std::string>>{{"[2, 0]", {"[0, 0]", "[1, 0]"}},
                                                                  {"[3, 0]", {"[0, 1]", "[1, 1]"}},
                                                                  {"[4, 0]", {"[0, 2]", "[1, 2]"}}}));
  EXPECT_EQ((*layout)->nchildren(), 3u);
  EXPECT_EQ((*layout)->row_count(), 4u);
  EXPECT_EQ(i32_values(columns_->by_eof["[4, 0]"][1].array), (std::vector<int32_t>{10, 11}));
}

// Chunks reach the columns a few at a time: a count that is not a multiple of
// a send still arrives whole and in order.
TEST_F(TableStrategyTest, EveryColumnGetsEveryChunkInOrder) {
  TableStrategy table(recorder_, recorder_);
  DType dtype = struct_type({{"a", i32_type()}, {"b", i32_type()}}, Nullability::NonNullable);
  std::vector<std::optional<ArrayRef>> chunks;
  for (int32_t i = 0; i < 11; ++i) {
    chunks.emplace_back(struct_chunk({{"a", i32_range(i, 1)}, {"b", i32_range(100 + i, 1)}}, 1, Validity::non_nullable()));
  }
  auto layout = write(table, dtype, std::move(chunks));
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();
  ASSERT_EQ(columns_->by_eof.size(), 2u);
  int32_t first = 0;
  for (const auto& [eof, received] : columns_->by_eof) {
    std::vector<int32_t> values;
    std::vector<std::string> ids;
    for (const Received& chunk : received) {
      for (int32_t v : i32_values(chunk.array)) values.push_back(v);
      ids.push_back(chunk.id);
    }
    std::vector<int32_t> expected(11);
    for (int32_t i = 0; i < 11; ++i) expected[i] = first + i;
    EXPECT_EQ(values, expected) << eof;
    ASSERT_EQ(ids.size(), 11u) << eof;
    EXPECT_EQ(ids.front(), first == 0 ? "[0, 0]" : "[0, 1]");
    EXPECT_EQ(ids.back(), first == 0 ? "[10, 0]" : "[10, 1]");
    first += 100;
  }
  EXPECT_EQ((*layout)->row_count(), 11u);
}

TEST_F(TableStrategyTest, ValidityColumnComesFirst) {
  TableStrategy table(recorder_, recorder_);
  DType dtype = struct_type({{"a", i32_type()}}, Nullability::Nullable);
  auto layout = write(table, dtype,
                      {struct_chunk({{"a", i32_range(0, 3)}}, 3, Validity::all_valid()),
                       struct_chunk({{"a", i32_range(0, 2)}}, 2, Validity::all_invalid())});
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();
  const auto& validity = columns_->by_eof["[2, 0]"];
  ASSERT_EQ(validity.size(), 2u);
  EXPECT_EQ(validity[0].array.dtype(), DType::boolean(Nullability::NonNullable));
  auto all_true = ConstantArray::from_array(validity[0].array);
  ASSERT_TRUE(all_true.has_value());
  auto all_false = ConstantArray::from_array(validity[1].array);
  ASSERT_TRUE(all_false.has_value());
  ASSERT_EQ((*layout)->nchildren(), 2u);
  EXPECT_EQ((*layout)->child_types()[1].name(), "a");
}

// A boolean column reaches its writer in bytes of its own (it would hold the
// whole chunk's buffers for millions of rows otherwise), with the same values
// and nulls, whatever the bit offset it had (false under a null, as every
// value under a null row is cleared); other columns go as they are.
TEST_F(TableStrategyTest, BooleanColumnsLetGoOfTheChunksBuffers) {
  TableStrategy table(recorder_, recorder_);
  std::vector<bool> values;
  std::vector<bool> valid;
  for (int i = 0; i < 40; ++i) {
    values.push_back(i % 3 == 0);
    valid.push_back(i % 7 != 0);
  }
  auto bools = [](const std::vector<bool>& v) {
    std::unique_ptr<bool[]> b(new bool[v.size()]);
    std::copy(v.begin(), v.end(), b.get());
    return BoolArray::from_bools(std::span<const bool>(b.get(), v.size()), Validity::non_nullable());
  };
  const ArrayRef flags =
      *BoolArray::make(bools(values).bit_buffer(), Validity::from_array(bools(valid).into_array())).into_array().slice(3, 33);
  const ArrayRef numbers = i32_range(0, 30);
  DType dtype = struct_type({{"flag", flags.dtype()}, {"n", i32_type()}}, Nullability::NonNullable);
  auto layout = write(table, dtype, {struct_chunk({{"flag", flags}, {"n", numbers}}, 30, Validity::non_nullable())});
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();

  auto bits_of = [](const ArrayRef& a) { return BoolArray::from_array(a)->bit_buffer(); };
  const ArrayRef& got = columns_->by_eof["[1, 0]"].at(0).array;
  const BitBuffer in_bits = bits_of(flags);
  const BitBuffer out_bits = bits_of(got);
  EXPECT_NE(out_bits.buffer().as_slice().data(), in_bits.buffer().as_slice().data());
  const Validity in_valid = BoolArray::from_array(flags)->validity();
  const Validity out_valid = BoolArray::from_array(got)->validity();
  ASSERT_TRUE(out_valid.is_array());
  EXPECT_NE(bits_of(out_valid.array()).buffer().as_slice().data(), bits_of(in_valid.array()).buffer().as_slice().data());
  for (uint64_t i = 0; i < 30; ++i) {
    EXPECT_EQ(out_bits.value(i), values[i + 3] && valid[i + 3]) << i;
    EXPECT_EQ(bits_of(out_valid.array()).value(i), valid[i + 3]) << i;
  }
  EXPECT_EQ(i32_values(columns_->by_eof["[2, 0]"].at(0).array), i32_values(numbers));
}

// Segments are written in id order, so a column's finished block holds back
// every later segment, the other columns' too. Here a boolean block spans 512
// input chunks and an i32 block one: the i32 column must not fill its queue
// behind a boolean block that waits for input to be handed on.
TEST_F(TableStrategyTest, ColumnsWithBlocksOfVeryDifferentSpansAllGetWritten) {
  constexpr uint64_t kRows = 64;
  constexpr int kChunks = 4096;
  auto blocks_of = [](uint64_t min_block_bytes) {
    auto strategy = RepartitionStrategy::try_new(
        std::make_shared<ChunkedLayoutStrategy>(std::make_shared<FlatLayoutStrategy>()),
        {std::nullopt, min_block_bytes, kRows, true});
    EXPECT_TRUE(strategy.ok()) << strategy.error().to_string();
    return *strategy;
  };
  TableStrategy table = TableStrategy(blocks_of(kRows * 4), blocks_of(kRows * 4))
                            .with_override(FieldPath({Field(FieldName("flag"))}), blocks_of(kRows / 8 * 512));
  bool flags[kRows];
  for (uint64_t i = 0; i < kRows; ++i) flags[i] = i % 3 == 0;
  const ArrayRef flag = BoolArray::from_bools(std::span<const bool>(flags, kRows), Validity::non_nullable()).into_array();
  DType dtype = struct_type({{"n", i32_type()}, {"flag", flag.dtype()}}, Nullability::NonNullable);
  std::vector<std::optional<ArrayRef>> chunks;
  for (int i = 0; i < kChunks; ++i) {
    chunks.emplace_back(struct_chunk({{"n", i32_range(i, kRows)}, {"flag", flag}}, kRows, Validity::non_nullable()));
  }
  auto segments = std::make_shared<MemorySegments>();
  auto layout = write(table, dtype, std::move(chunks), segments);
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();
  EXPECT_EQ((*layout)->row_count(), kRows * kChunks);
  // One i32 block per chunk and eight boolean blocks of 512 chunks.
  EXPECT_EQ(segments->segment_count(), kChunks + 8u);
}

TEST_F(TableStrategyTest, StructWithoutFields) {
  TableStrategy table(recorder_, recorder_);
  DType empty = struct_type({}, Nullability::NonNullable);
  auto layout = write(table, empty,
                      {struct_chunk({}, 3, Validity::non_nullable()), struct_chunk({}, 5, Validity::non_nullable())});
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();
  EXPECT_EQ((*layout)->row_count(), 8u);
  EXPECT_EQ((*layout)->nchildren(), 0u);

  DType nullable_empty = struct_type({}, Nullability::Nullable);
  auto with_validity = write(table, nullable_empty, {struct_chunk({}, 4, Validity::all_valid())});
  ASSERT_TRUE(with_validity.ok()) << with_validity.error().to_string();
  EXPECT_EQ((*with_validity)->nchildren(), 1u);
  EXPECT_EQ((*with_validity)->row_count(), 4u);
}

TEST_F(TableStrategyTest, OverridesReachNestedFields) {
  auto special_columns = std::make_shared<Columns>();
  LayoutStrategyRef special = std::make_shared<ColumnRecorder>(special_columns);
  TableStrategy table = TableStrategy(recorder_, recorder_)
                            .with_override(FieldPath({Field(FieldName("s")), Field(FieldName("x"))}), special);
  DType inner = struct_type({{"x", i32_type()}, {"y", i32_type()}}, Nullability::NonNullable);
  DType dtype = struct_type({{"s", inner}}, Nullability::NonNullable);
  ArrayRef s = struct_chunk({{"x", i32_range(0, 2)}, {"y", i32_range(5, 2)}}, 2, Validity::non_nullable());
  auto layout = write(table, dtype, {struct_chunk({{"s", s}}, 2, Validity::non_nullable())});
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();
  // x went to the override, y to the default; s became a nested struct layout.
  ASSERT_EQ(special_columns->by_eof.size(), 1u);
  EXPECT_EQ(i32_values(special_columns->by_eof.begin()->second[0].array), (std::vector<int32_t>{0, 1}));
  ASSERT_EQ(columns_->by_eof.size(), 1u);
  EXPECT_EQ(i32_values(columns_->by_eof.begin()->second[0].array), (std::vector<int32_t>{5, 6}));
  auto children = (*layout)->children();
  ASSERT_TRUE(children.ok());
  EXPECT_EQ((*children)[0]->nchildren(), 2u);
}

// An override on a struct field itself takes the whole field: its writer
// gets the struct chunks, and no nested table splits them.
TEST_F(TableStrategyTest, AnOverrideOnAStructFieldWritesItWhole) {
  auto special_columns = std::make_shared<Columns>();
  LayoutStrategyRef special = std::make_shared<ColumnRecorder>(special_columns);
  TableStrategy table = TableStrategy(recorder_, recorder_).with_override(FieldPath({Field(FieldName("s"))}), special);
  DType inner = struct_type({{"x", i32_type()}}, Nullability::NonNullable);
  DType dtype = struct_type({{"s", inner}, {"t", i32_type()}}, Nullability::NonNullable);
  ArrayRef s = struct_chunk({{"x", i32_range(0, 2)}}, 2, Validity::non_nullable());
  auto layout = write(table, dtype, {struct_chunk({{"s", s}, {"t", i32_range(7, 2)}}, 2, Validity::non_nullable())});
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();
  ASSERT_EQ(special_columns->by_eof.size(), 1u);
  const auto& whole = special_columns->by_eof.begin()->second;
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].array.dtype(), inner);
  ASSERT_EQ(columns_->by_eof.size(), 1u);  // t alone
  EXPECT_EQ(i32_values(columns_->by_eof.begin()->second[0].array), (std::vector<int32_t>{7, 8}));
  auto children = (*layout)->children();
  ASSERT_TRUE(children.ok());
  EXPECT_EQ((*children)[0]->nchildren(), 0u);
}

// Two columns of one name cannot be told apart in a struct layout: the write
// fails before any chunk is read.
TEST_F(TableStrategyTest, DuplicateFieldNamesFailBeforeAnyChunkIsRead) {
  TableStrategy table(recorder_, recorder_);
  DType dtype = struct_type({{"a", i32_type()}, {"a", i32_type()}}, Nullability::NonNullable);
  // Never pulled: a pull would fail the test.
  class Untouched final : public SequentialArrayStream {
   public:
    explicit Untouched(DType dtype) : dtype_(std::move(dtype)) {}
    const DType& dtype() const override { return dtype_; }

   protected:
    asio::awaitable<std::optional<TarnelResult<SequencedChunk>>> next_item() override {
      ADD_FAILURE() << "a chunk was read";
      co_return std::nullopt;
    }

   private:
    DType dtype_;
  };
  auto layout = block_on(runtime_.handle(), table.write_stream(ArrayContext(), nullptr, std::make_unique<Untouched>(dtype),
                                                               SequenceId::root(), session_));
  ASSERT_FALSE(layout.ok());
  EXPECT_EQ(layout.error().to_string(), "Other error: StructLayout must have unique field names");
  EXPECT_TRUE(columns_->by_eof.empty());
}

TEST_F(TableStrategyTest, FailingColumnFailsTheWrite) {
  TableStrategy table(recorder_, std::make_shared<ColumnRecorder>(columns_, /*fail_first=*/true));
  DType dtype = struct_type({{"a", i32_type()}}, Nullability::NonNullable);
  std::vector<std::optional<ArrayRef>> chunks;
  for (int i = 0; i < 5; ++i) chunks.emplace_back(struct_chunk({{"a", i32_range(0, 2)}}, 2, Validity::non_nullable()));
  auto layout = write(table, dtype, std::move(chunks));
  ASSERT_FALSE(layout.ok());
  EXPECT_EQ(layout.error().to_string(), "While writing column \"a\":\n  Other error: column writer broke");
}

// A column's own failure names the column's whole path once: a nested
// table's column by the path through the struct, an override on a struct
// field by the field.
TEST_F(TableStrategyTest, AFailingColumnIsNamedByItsPath) {
  const LayoutStrategyRef failing = std::make_shared<ColumnRecorder>(columns_, /*fail_first=*/true);
  DType inner = struct_type({{"x", i32_type()}, {"y \"z\"", i32_type()}}, Nullability::NonNullable);
  DType dtype = struct_type({{"s", inner}}, Nullability::NonNullable);
  ArrayRef s = struct_chunk({{"x", i32_range(0, 2)}, {"y \"z\"", i32_range(5, 2)}}, 2, Validity::non_nullable());
  struct Case {
    const char* name;
    TableStrategy table;
    std::string column;
  };
  Case cases[] = {
      {"NestedColumn", TableStrategy(recorder_, recorder_).with_override(
                           FieldPath({Field(FieldName("s")), Field(FieldName("y \"z\""))}), failing),
       "s.y \\\"z\\\""},
      {"OverrideOnTheStruct",
       TableStrategy(recorder_, recorder_).with_override(FieldPath({Field(FieldName("s"))}), failing), "s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto layout = write(c.table, dtype, {struct_chunk({{"s", s}}, 2, Validity::non_nullable())});
    ASSERT_FALSE(layout.ok());
    EXPECT_EQ(layout.error().to_string(),
              "While writing column \"" + c.column + "\":\n  Other error: column writer broke");
  }
}

TEST_F(TableStrategyTest, InputErrorReachesEveryColumn) {
  TableStrategy table(recorder_, recorder_);
  DType dtype = struct_type({{"a", i32_type()}, {"b", i32_type()}}, Nullability::NonNullable);
  auto layout = write(table, dtype,
                      {struct_chunk({{"a", i32_range(0, 2)}, {"b", i32_range(0, 2)}}, 2, Validity::non_nullable()),
                       std::nullopt});
  ASSERT_FALSE(layout.ok());
  EXPECT_NE(layout.error().to_string().find("broken input"), std::string::npos);
  // The input's failure is no column's.
  EXPECT_EQ(layout.error().to_string().find("While writing column"), std::string::npos) << layout.error().to_string();
  // The error is queued to every column; whether a writer sees it before the
  // failed write cancels it is a matter of timing.
}

// Takes its column's chunks slowly, counting them, and answers a layout of their rows.
class SlowColumn final : public LayoutStrategy {
 public:
  explicit SlowColumn(std::shared_ptr<std::atomic<uint64_t>> taken) : taken_(std::move(taken)) {}
  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext, SegmentSinkRef, SequentialArrayStreamPtr stream,
                                                        SequenceId, TarnelSession) const override {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    uint64_t rows = 0;
    while (auto item = co_await stream->next()) {
      ++*taken_;
      if (item->ok()) rows += (*item)->chunk.len();
      timer.expires_after(std::chrono::microseconds(300));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return FlatLayout::make(rows, stream->dtype(), SegmentId(0), ReadContext({}), std::nullopt);
  }
  uint64_t buffered_bytes() const override { return 0; }

 private:
  std::shared_ptr<std::atomic<uint64_t>> taken_;
};

// Never reads its column, until the write is dropped.
class StalledColumn final : public LayoutStrategy {
 public:
  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext, SegmentSinkRef, SequentialArrayStreamPtr,
                                                        SequenceId, TarnelSession) const override {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::use_awaitable);
    co_return TarnelError::other("the stalled column was never cancelled");
  }
  uint64_t buffered_bytes() const override { return 0; }
};

// Struct chunks of i32 columns named `names` made as they are pulled; each
// pull first calls `on_pull` with its number (from 1).
class PulledStructs final : public SequentialArrayStream {
 public:
  PulledStructs(std::vector<std::string> names, uint64_t chunks, std::function<void(uint64_t)> on_pull)
      : names_(std::move(names)), dtype_(dtype_of(names_)), chunks_(chunks), on_pull_(std::move(on_pull)) {}
  const DType& dtype() const override { return dtype_; }

 protected:
  asio::awaitable<std::optional<TarnelResult<SequencedChunk>>> next_item() override {
    if (made_ == chunks_) co_return std::nullopt;
    on_pull_(++made_);
    std::vector<std::pair<std::string, ArrayRef>> fields;
    for (const std::string& name : names_) fields.emplace_back(name, i32_range(0, 4));
    co_return TarnelResult<SequencedChunk>(
        SequencedChunk{ids_.advance(), struct_chunk(std::move(fields), 4, Validity::non_nullable())});
  }

 private:
  static DType dtype_of(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, DType>> fields;
    for (const std::string& name : names) fields.emplace_back(name, i32_type());
    return struct_type(std::move(fields), Nullability::NonNullable);
  }

  std::vector<std::string> names_;
  DType dtype_;
  uint64_t chunks_;
  std::function<void(uint64_t)> on_pull_;
  uint64_t made_ = 0;
  SequenceId ids_ = SequenceId::root();
};

// However far the fast columns get, the input is read a bounded number of
// chunks ahead of the slowest column: a few for a narrow table, one for a
// table of many columns, whose chunks of every column are held meanwhile.
// The parts go to a column eight chunks at a time in a narrow table, one in
// a wide one.
TEST_F(TableStrategyTest, TheSplitRunsABoundedNumberOfChunksAheadOfTheSlowestColumn) {
  struct Case {
    size_t fast_columns;
    // Beside the send in the slow column's channel: the one it is taking,
    // the one being gathered, and the chunk pulled.
    uint64_t most_ahead;
  };
  for (const Case& c : {Case{1, 8 + 8 + 8 + 1}, Case{99, 1 + 1 + 1}}) {
    SCOPED_TRACE(::testing::Message() << c.fast_columns << " fast columns");
    auto taken = std::make_shared<std::atomic<uint64_t>>(0);
    TableStrategy table = TableStrategy(recorder_, recorder_)
                              .with_override(FieldPath({Field(FieldName("slow"))}), std::make_shared<SlowColumn>(taken));
    std::vector<std::string> names{"slow"};
    for (size_t i = 0; i < c.fast_columns; ++i) names.push_back("fast" + std::to_string(i));
    std::atomic<uint64_t> most_ahead{0};
    auto source = std::make_unique<PulledStructs>(names, 40, [&](uint64_t pull) {
      const uint64_t ahead = pull - std::min(pull, taken->load());
      if (ahead > most_ahead) most_ahead = ahead;
    });
    auto layout = block_on(runtime_.handle(), table.write_stream(ArrayContext(), nullptr, std::move(source),
                                                                 SequenceId::root(), session_));
    ASSERT_TRUE(layout.ok()) << layout.error().to_string();
    EXPECT_EQ(taken->load(), 40u);
    EXPECT_LE(most_ahead.load(), c.most_ahead);
  }
}

// The first column to fail ends the write, whatever the columns before it
// are still doing; those are cancelled.
TEST_F(TableStrategyTest, TheFirstFailureEndsTheWriteWhileOtherColumnsStillRun) {
  TableStrategy table = TableStrategy(recorder_, std::make_shared<ColumnRecorder>(columns_, /*fail_first=*/true))
                            .with_override(FieldPath({Field(FieldName("stalled"))}), std::make_shared<StalledColumn>());
  DType dtype = struct_type({{"stalled", i32_type()}, {"a", i32_type()}}, Nullability::NonNullable);
  std::vector<std::optional<ArrayRef>> chunks;
  for (int i = 0; i < 5; ++i) {
    chunks.emplace_back(struct_chunk({{"stalled", i32_range(0, 2)}, {"a", i32_range(0, 2)}}, 2, Validity::non_nullable()));
  }
  auto layout = write(table, dtype, std::move(chunks));
  ASSERT_FALSE(layout.ok());
  EXPECT_EQ(layout.error().to_string(), "While writing column \"a\":\n  Other error: column writer broke");
}

TEST(TableStrategyDeathTest, OverrideRules) {
  auto recorder = std::make_shared<ColumnRecorder>(std::make_shared<Columns>());
  EXPECT_STOPS(TableStrategy(recorder, recorder).with_override(FieldPath(), recorder),
               "Assertion failed error: Do not set override as a root strategy, instead set the default strategy");
  EXPECT_STOPS(TableStrategy(recorder, recorder)
                   .with_override(FieldPath({Field(FieldName("a"))}), recorder)
                   .with_override(FieldPath({Field(FieldName("a")), Field(FieldName("b"))}), recorder),
               "Assertion failed error: Override for field_path $a.$b conflicts with existing override for $a");
}

}  // namespace
}  // namespace tarnel::testing
