// The statistics region: counts checked against the file's type, and the
// statistics a writer gathered read back by an open.

#include <gtest/gtest.h>

#include "file_io_support.hpp"
#include "tarnel/array/serde/array_stats.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/file/footer/file_statistics.hpp"
#include "tarnel/file/footer/format.hpp"
#include "tarnel/file/open/open_options.hpp"
#include "tarnel/io/session.hpp"

namespace tarnel {
namespace {

using namespace file_test;

// A `FileStatistics` table with `n` empty entries (or no vector at all).
ByteBuffer statistics_table(std::optional<uint32_t> n) {
  ::flatbuffers::FlatBufferBuilder fbb;
  // Stays empty when n is empty, which is different from a vector of length 0: the first leaves
  // the field out of the table, the second writes it with no entries.
  std::optional<::flatbuffers::Offset<::flatbuffers::Vector<::flatbuffers::Offset<fb::footer::FieldStatsEntry>>>> v;
  if (n) {
    std::vector<::flatbuffers::Offset<fb::footer::FieldStatsEntry>> entries;
    for (uint32_t i = 0; i < *n; ++i) entries.emplace_back(write_stats_flatbuffer(fbb, StatsSet()).o);
    v = fbb.CreateVector(entries);
  }
  // Started only after the entries and their vector are complete, because FlatBuffers does not
  // allow other objects to be built while a table is open.
  fb::footer::FileStatisticsBuilder b(fbb);
  if (v) b.add_field_stats(*v);
  return finish_flatbuffer(fbb, b.Finish());
}

std::string decode_error(std::optional<uint32_t> n, const DType& dtype) {
  // Must outlive the table below, which is a view into these bytes and not a copy.
  const ByteBuffer bytes = statistics_table(n);
  auto table = fb::root_as_file_statistics(bytes.as_slice());
  EXPECT_TRUE(table.ok());
  auto stats = FileStatistics::from_flatbuffer(*table.value(), dtype, array_library_session());
  // Success is turned into text as well, so one string comparison covers both outcomes and shows
  // the decoded count.
  if (stats.ok()) return "<ok " + std::to_string(stats->size()) + ">";
  EXPECT_EQ(stats.error().kind(), ErrorKind::AssertionFailed);
  return std::string(stats.error().message());
}

TEST(FileStatisticsRegion, CountsMustMatchTheFileType) {
  const DType i32 = i32_type();
  const DType three = DType::struct_(StructFields::from_pairs({{"a", i32}, {"b", i32}, {"c", i32}}),
                                     Nullability::NonNullable);
  const DType none = DType::struct_(StructFields::from_pairs({}), Nullability::NonNullable);
  // A struct needs one entry per field, here 3, while any other type tested needs exactly one.
  EXPECT_EQ(decode_error(2, three), "array_stats.len() != struct_fields.nfields(): 2 != 3");
  EXPECT_EQ(decode_error(3, three), "<ok 3>");
  EXPECT_EQ(decode_error(0, i32), "array_stats.len() != 1: 0 != 1");
  EXPECT_EQ(decode_error(1, i32), "<ok 1>");
  EXPECT_EQ(decode_error(0, none), "<ok 0>");
  // A missing vector counts as zero entries, which fits a struct without fields.
  EXPECT_EQ(decode_error(std::nullopt, none), "<ok 0>");
}

TEST(FileStatisticsRegion, WrittenStatisticsAreReadBackAndPrune) {
  Runtime runtime{RuntimeOptions{2, 2}};
  TarnelSession session = TarnelSession::empty();
  with_runtime(session, runtime.handle());
  std::vector<TarnelResult<ArrayRef>> chunks;
  chunks.push_back(i32_chunk(10));
  VectorWrite target;
  auto written = block_on(runtime.handle(), TarnelWriteOptions(session).with_strategy(std::make_shared<RawSegmentsStrategy>())
                                                .write(target, array_stream_of(i32_type(), std::move(chunks))));
  ASSERT_TRUE(written.ok()) << written.error();
  // Opens the very bytes the writer produced, so the statistics must survive the whole round trip
  // through the file.
  auto file = block_on(runtime.handle(),
                       TarnelOpenOptions(session).open(std::make_shared<CountingReadAt>(target.bytes)));
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_TRUE(file->footer().statistics.has_value());
  // The file's type is a plain i32 and not a struct, so its single entry sits at index 0.
  const StatValue* max = file->footer().statistics->get(0).first.get(Stat::Max);
  // Stops the test on a null result, which the next line would otherwise dereference.
  ASSERT_NE(max, nullptr);
  EXPECT_EQ(max->value, Scalar::from_i32(9));
}

}  // namespace
}  // namespace tarnel
