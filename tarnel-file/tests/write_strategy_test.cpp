// The default chain of write strategies, assembled over a stand-in leaf.

#include <gtest/gtest.h>

#include "file_io_support.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/file/footer/deserializer.hpp"
#include "tarnel/file/strategy/file_encoding_ids.hpp"
#include "tarnel/file/strategy/write_strategy.hpp"
#include "tarnel/array/executor/settings.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/testing/stops.hpp"

#include <atomic>
#include <set>

namespace tarnel {
namespace {

using namespace file_test;

TEST(FileEncodingIds, ThirtyTwoDistinctIdentifiers) {
  const auto& ids = file_encoding_ids(array_library_session());
  ASSERT_EQ(ids.size(), 32u);
  EXPECT_EQ(ids[0].as_str(), "tarnel.null");
  EXPECT_EQ(ids[31].as_str(), "tarnel.zstd");
  std::set<std::string_view> names;
  for (Id id : ids) names.insert(id.as_str());
  EXPECT_EQ(names.size(), ids.size());
  // The file lists the experimental patched array, and the leaf accepts it,
  // only where the session switches it on.
  std::vector<Id> writable = ids;
  writable.emplace_back("tarnel.patched");
  EXPECT_EQ(WriteStrategyBuilder().allowed_encodings(), ids);
  EXPECT_EQ(WriteStrategyBuilder(array_library_session()).allowed_encodings(), ids);
  const TarnelSession patched = TarnelSession::empty();
  patched.replace(ExecutorSettings{.experimental_patched_array = true});
  EXPECT_EQ(file_encoding_ids(patched), writable);
  EXPECT_EQ(WriteStrategyBuilder(patched).allowed_encodings(), writable);
}

TEST(WriteStrategyBuilder, RowBlockSizeZeroStops) {
  EXPECT_EXIT((void)WriteStrategyBuilder().with_leaf_strategy(std::make_shared<RawSegmentsStrategy>()).with_row_block_size(0).build(),
              ::testing::ExitedWithCode(101), "must be non 0");
}

TEST(WriteStrategyBuilder, TheDefaultChainWritesATableThatOpensAgain) {
  Runtime runtime{RuntimeOptions{4, 4}};
  TarnelSession session = TarnelSession::empty();
  with_runtime(session, runtime.handle());
  const StructFields fields = StructFields::from_pairs({{"a", i32_type()}, {"b", i32_type()}});
  const DType dtype = DType::struct_(fields, Nullability::NonNullable);
  std::vector<TarnelResult<ArrayRef>> chunks;
  for (uint32_t rows : {5000u, 20000u}) {
    auto table = StructArray::try_new_with_fields({i32_chunk(rows), i32_chunk(rows)}, fields, rows,
                                                  Validity::non_nullable());
    ASSERT_TRUE(table.ok()) << table.error();
    chunks.push_back(std::move(table).value());
  }
  LayoutStrategyRef strategy =
      WriteStrategyBuilder().with_leaf_strategy(std::make_shared<RawSegmentsStrategy>()).build();
  VectorWrite target;
  auto written = block_on(runtime.handle(), TarnelWriteOptions(session, strategy)
                                                .write(target, array_stream_of(dtype, std::move(chunks))));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->file_layout.row_count(), 25000u);
  FooterDeserializer d(ByteBuffer::copy_from(std::span<const uint8_t>(target.bytes)), session);
  d.with_size(target.bytes.size());
  auto step = d.deserialize();
  ASSERT_TRUE(step.ok()) << step.error();
  EXPECT_EQ(std::get<FileLayout>(step.value()).dtype(), dtype);
}

// Hands every chunk back unchanged and counts the rows it was given.
class CountingCompressor final : public compressor::Compressor {
 public:
  TarnelResult<ArrayRef> compress(const ArrayRef& chunk, ExecutionCtx&) const override {
    rows += chunk.len();
    return chunk;
  }
  mutable std::atomic<uint64_t> rows{0};
};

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
  auto compressor = std::make_shared<CountingCompressor>();
  LayoutStrategyRef strategy = WriteStrategyBuilder()
                                   .with_leaf_strategy(std::make_shared<RawSegmentsStrategy>())
                                   .with_finished_compressor(compressor)
                                   .build();
  VectorWrite target;
  auto written = block_on(runtime.handle(), TarnelWriteOptions(session, strategy)
                                                .write(target, array_stream_of(dtype, std::move(chunks))));
  ASSERT_TRUE(written.ok()) << written.error();
  // Both columns' rows at least (zone maps and dictionaries pass it too).
  EXPECT_GE(compressor->rows.load(), 6000u);
}

}  // namespace
}  // namespace tarnel
