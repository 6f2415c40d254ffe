// Producing the end of a file: the order and placement of its buffers.

#include <gtest/gtest.h>

#include "footer_test_support.hpp"
#include "tarnel/file/footer/deserializer.hpp"
#include "tarnel/file/footer/serializer.hpp"

namespace tarnel {
namespace {

// Serializes hand-made footer parts at a chosen file offset and checks the list of buffers that
// comes back. The parts carry a layout writer that interns two identifiers and emits an empty
// table, plus an optional statistics writer, so buffers can be counted and located without a real
// layout tree. The postscript, second from the end, is decoded to learn where each region claims
// to lie, and those claims are compared with the buffers themselves. The last test instead uses a
// whole file image and reads it back through the deserializer.
FooterParts parts_with(const DType* dtype, bool statistics) {
  FooterParts parts;
  // Only the pointer is kept, so the dtype must outlive the parts; null stands for a file that
  // omits its dtype.
  parts.dtype = dtype;
  parts.write_layout = [](::flatbuffers::FlatBufferBuilder& fbb, ArrayContext& ids) -> TarnelResult<::flatbuffers::Offset<void>> {
    (void)ids.intern(Id("tarnel.flat"));
    (void)ids.intern(Id("tarnel.struct"));
    return ::flatbuffers::Offset<void>(fbb.EndTable(fbb.StartTable()));
  };
  if (statistics) {
    parts.write_statistics = [](::flatbuffers::FlatBufferBuilder& fbb)
        -> TarnelResult<std::optional<::flatbuffers::Offset<void>>> {
      auto v = fbb.CreateVector(std::vector<::flatbuffers::Offset<fb::footer::FieldStatsEntry>>{});
      return std::optional(::flatbuffers::Offset<void>(fb::footer::CreateFileStatistics(fbb, v).o));
    };
  }
  return parts;
}

Postscript postscript_of(const std::vector<ByteBuffer>& buffers) {
  // The trailer comes last and the postscript just before it, wherever optional regions are left
  // out. The list must hold at least two buffers, or this index wraps.
  const ByteBuffer& ps = buffers[buffers.size() - 2];
  auto table = fb::root_as_postscript(ps.as_slice());
  EXPECT_TRUE(table.ok());
  auto decoded = read_postscript(*table.value());
  EXPECT_TRUE(decoded.ok());
  return decoded.value();
}

TEST(FooterSerializer, RegionsFollowEachOtherFromAnOddOffset) {
  const DType dtype = file_test::test_dtype();
  auto buffers = serialize_footer_parts(parts_with(&dtype, true), 7);
  ASSERT_TRUE(buffers.ok()) << buffers.error();
  ASSERT_EQ(buffers.value().size(), 6u);
  const Postscript ps = postscript_of(buffers.value());
  ASSERT_TRUE(ps.dtype && ps.statistics);
  // Regions are packed without padding: each starts where the previous one ended, even from 7. The
  // alignment of 8 therefore describes the buffers in memory, not their file offsets.
  uint64_t at = 7;
  for (auto [region, buffer] : {std::pair{*ps.dtype, 0}, {ps.layout, 1}, {*ps.statistics, 2}, {ps.footer, 3}}) {
    EXPECT_EQ(region.offset, at);
    EXPECT_EQ(region.length, buffers.value()[buffer].len());
    EXPECT_EQ(region.alignment, Alignment(8));
    EXPECT_TRUE(Alignment(8).is_aligned(buffers.value()[buffer].data()));
    at += region.length;
  }
  const ByteBuffer& trailer = buffers.value().back();
  ASSERT_EQ(trailer.len(), 8u);
  // Bytes 2 and 3 of the trailer hold the postscript length, low byte first: 0x2C, 0x01 would read
  // as 44 + 256 = 300.
  EXPECT_EQ(trailer[2] | (trailer[3] << 8), int(buffers.value()[4].len()));
}

TEST(FooterSerializer, OmittedDTypeAndAbsentStatistics) {
  auto buffers = serialize_footer_parts(parts_with(nullptr, false), 64);
  ASSERT_TRUE(buffers.ok());
  ASSERT_EQ(buffers.value().size(), 4u);  // layout, footer, postscript, trailer
  const Postscript ps = postscript_of(buffers.value());
  EXPECT_FALSE(ps.dtype.has_value());
  EXPECT_FALSE(ps.statistics.has_value());
  EXPECT_EQ(ps.layout.offset, 64u);
}

TEST(FooterSerializer, StatisticsWriterWithNothingToWriteLeavesNoRegion) {
  FooterParts parts = parts_with(nullptr, false);
  // This writer is set and succeeds but yields no offset, which must give the same four buffers as
  // having no writer at all.
  parts.write_statistics = [](::flatbuffers::FlatBufferBuilder&) -> TarnelResult<std::optional<::flatbuffers::Offset<void>>> {
    return std::optional<::flatbuffers::Offset<void>>();
  };
  auto buffers = serialize_footer_parts(parts, 4);
  ASSERT_TRUE(buffers.ok());
  EXPECT_EQ(buffers.value().size(), 4u);
}

TEST(FooterSerializer, LayoutIdentifiersInTheOrderTheLayoutWriterNumberedThem) {
  const DType dtype = file_test::test_dtype();
  const std::vector<SegmentSpec> specs = {{4, 4, Alignment(4)}};
  const std::vector<Id> arrays = {Id("tarnel.primitive")};
  FooterParts parts = parts_with(&dtype, false);
  parts.segment_specs = specs;
  parts.array_ids = arrays;
  auto buffers = serialize_footer_parts(parts, 8);
  ASSERT_TRUE(buffers.ok());
  // With a dtype but no statistics the order is dtype, layout, footer, so the footer sits at index
  // 2 rather than 3.
  auto footer = fb::root_as_footer(buffers.value()[2].as_slice());
  ASSERT_TRUE(footer.ok());
  // These identifiers enter the context only while the layout writer runs, so the footer can list
  // them only if it is built after the layout.
  EXPECT_EQ(read_layout_ids(*footer.value()), (std::vector<Id>{Id("tarnel.flat"), Id("tarnel.struct")}));
  EXPECT_EQ(read_array_ids(*footer.value()), arrays);
}

TEST(FooterSerializer, ErrorsOfThePartWritersArePassedOn) {
  FooterParts parts = parts_with(nullptr, false);
  parts.write_layout = [](::flatbuffers::FlatBufferBuilder&, ArrayContext&) -> TarnelResult<::flatbuffers::Offset<void>> {
    return TarnelError::other("layout refused");
  };
  auto buffers = serialize_footer_parts(parts, 4);
  ASSERT_FALSE(buffers.ok());
  EXPECT_EQ(buffers.error().message(), "layout refused");
}

TEST(FooterSerializer, TheEndOfAFileDecodesBack) {
  // After the 4 magic bytes the segments align to 8: they start at 8, 16 and 120, and the footer
  // buffers begin at 120, since the last segment is empty.
  const file_test::FileImage image = file_test::build_file({.segment_lengths = {3, 100, 0}});
  uint64_t total = 0;
  for (uint64_t len : image.end_lengths) total += len;
  EXPECT_EQ(total, image.bytes.size() - image.end_offset);
  // The tail is the whole file, so one deserialize step has all the bytes it needs and must yield
  // the FileLayout directly.
  FooterDeserializer d(file_test::tail(image.bytes, image.bytes.size()), array_library_session());
  d.with_size(image.bytes.size());
  auto step = d.deserialize();
  ASSERT_TRUE(step.ok()) << step.error();
  EXPECT_EQ(*std::get<FileLayout>(step.value()).segment_specs, image.specs);
}

}  // namespace
}  // namespace tarnel
