// The bytes at the end of a file: trailer, postscript and footer tables.

#include <gtest/gtest.h>

#include "footer_test_support.hpp"
#include "tarnel/file/footer/format.hpp"

namespace tarnel {
namespace {

namespace fbf = fb::footer;

TEST(Trailer, VersionPostscriptLengthAndMagic) {
  // 300 is 0x012C and is stored low byte first as 2C 01; version 1 becomes 01 00 in the same way.
  const auto trailer = encode_trailer(300);
  const std::array<uint8_t, 8> expected = {0x01, 0x00, 0x2C, 0x01, 'T', 'R', 'N', 'L'};
  EXPECT_EQ(trailer, expected);
}

TEST(PostscriptSegment, DefaultsAreLeftOutAndReadBack) {
  ::flatbuffers::FlatBufferBuilder fbb;
  // Alignment 1 is exponent 0, so all three values equal their defaults.
  ByteBuffer bytes = finish_flatbuffer(fbb, write_postscript_segment(fbb, {0, 0, Alignment(1)}));
  // Root offset, then a table with no fields: a vtable of 4 bytes.
  auto table = fb::verified_root<fbf::PostscriptSegment>(bytes.as_slice(), fb::postscript_segment_table);
  ASSERT_TRUE(table.ok());
  auto seg = read_postscript_segment(*table.value());
  ASSERT_TRUE(seg.ok());
  EXPECT_EQ(seg.value(), (PostscriptSegment{0, 0, Alignment(1)}));
  // Fields equal to their default are left out: the bytes are those of a table without fields.
  ::flatbuffers::FlatBufferBuilder empty;
  // Starting and ending a table without adding a field gives the smallest possible table. Equal
  // bytes prove that the writer stored none of the three values.
  ByteBuffer empty_bytes = finish_flatbuffer(empty, ::flatbuffers::Offset<void>(empty.EndTable(empty.StartTable())));
  EXPECT_EQ(bytes, empty_bytes);
}

// Exponents are taken modulo 64; what is then above 16 is refused.
const struct ExponentCase {
  uint8_t exponent;
  // Null means the exponent must be refused. For example, 67 modulo 64 is 3 and gives 2^3 = 8, 80
  // becomes 16 and gives 65536, while 81 becomes 17 and is refused.
  std::optional<uint64_t> alignment;
} kExponentCases[] = {{3, 8}, {16, 65536}, {17, std::nullopt}, {63, std::nullopt},
                      {64, 1},  {67, 8},     {80, 65536},     {81, std::nullopt}, {255, std::nullopt}};

TEST(PostscriptSegment, AlignmentExponentIsTakenModulo64AndLimitedTo16) {
  for (const ExponentCase& c : kExponentCases) {
    ::flatbuffers::FlatBufferBuilder fbb;
    // Uses the generated builder so that the raw exponent byte reaches the table as it stands,
    // including values such as 67 that are reduced on reading.
    fbf::PostscriptSegmentBuilder b(fbb);
    b.add_offset(12);
    b.add_alignment_exponent(c.exponent);
    ByteBuffer bytes = finish_flatbuffer(fbb, b.Finish());
    auto table = fb::verified_root<fbf::PostscriptSegment>(bytes.as_slice(), fb::postscript_segment_table);
    ASSERT_TRUE(table.ok());
    auto seg = read_postscript_segment(*table.value());
    // The exponent is cast to int for the message because a uint8_t would print as a character.
    ASSERT_EQ(seg.ok(), c.alignment.has_value()) << int(c.exponent);
    if (seg.ok()) {
      EXPECT_EQ(seg.value().alignment, Alignment(*c.alignment)) << int(c.exponent);
    }
  }
}

TEST(Postscript, FieldsWrittenFooterFirstAndReadBack) {
  // The regions follow each other without gaps: 7 + 20 = 27 and 27 + 100 = 127. The third member,
  // the statistics, is left empty.
  const Postscript ps{PostscriptSegment{7, 20, Alignment(8)}, PostscriptSegment{27, 100, Alignment(8)}, std::nullopt,
                      PostscriptSegment{127, 64, Alignment(8)}};
  ::flatbuffers::FlatBufferBuilder fbb;
  ByteBuffer bytes = finish_flatbuffer(fbb, write_postscript(fbb, ps));
  auto table = fb::root_as_postscript(bytes.as_slice());
  ASSERT_TRUE(table.ok());
  // An absent statistics region must leave no field at all, not a segment of length zero.
  EXPECT_EQ(table.value()->statistics(), nullptr);
  auto back = read_postscript(*table.value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), ps);
}

TEST(Postscript, MissingLayoutIsReportedBeforeMissingFooter) {
  struct Case {
    bool layout, footer;
    const char* message;
  };
  // With both segments missing the layout is the one reported, which fixes the order of the two
  // checks.
  for (const Case& c : {Case{false, false, "Postscript missing layout segment"},
                        Case{false, true, "Postscript missing layout segment"},
                        Case{true, false, "Postscript missing footer segment"}}) {
    ::flatbuffers::FlatBufferBuilder fbb;
    const auto seg = write_postscript_segment(fbb, {4, 4, Alignment(8)});
    fbf::PostscriptBuilder b(fbb);
    if (c.layout) b.add_layout(seg);
    if (c.footer) b.add_footer(seg);
    ByteBuffer bytes = finish_flatbuffer(fbb, b.Finish());
    auto table = fb::root_as_postscript(bytes.as_slice());
    // Verification accepts a postscript without these segments, so their presence has to be
    // checked by read_postscript.
    ASSERT_TRUE(table.ok());
    auto ps = read_postscript(*table.value());
    ASSERT_FALSE(ps.ok());
    EXPECT_EQ(ps.error().kind(), ErrorKind::Other);
    EXPECT_EQ(ps.error().message(), c.message);
  }
}

// A footer table with chosen segment offsets, padding bytes and optional parts.
ByteBuffer footer_bytes(const std::vector<uint64_t>& offsets, bool with_segments = true, uint8_t padding = 0,
                        uint8_t exponent = 3) {
  ::flatbuffers::FlatBufferBuilder fbb;
  std::vector<fbf::SegmentSpec> specs;
  // Each segment is 8 bytes long, and the default exponent 3 means an alignment of 8. The tests
  // choose offsets and file sizes with that length in mind.
  for (uint64_t o : offsets) specs.emplace_back(o, 8, exponent);
  auto segments = fbb.CreateVectorOfStructs(specs);
  if (padding != 0) {
    // The three padding bytes follow the exponent in each 16-byte entry.
    auto* raw = reinterpret_cast<uint8_t*>(fbb.GetCurrentBufferPointer()) + 4;
    // The offset takes 8 bytes, the length 4 and the exponent 1, so the padding starts at byte 13
    // of an entry.
    for (size_t i = 0; i < specs.size(); ++i) std::memset(raw + i * 16 + 13, padding, 3);
  }
  auto compression = fbb.CreateVector(std::vector{fbf::CreateCompressionSpec(fbb, 3)});
  auto encryption = fbb.CreateVector(std::vector{fbf::CreateEncryptionSpec(fbb)});
  fbf::FooterBuilder b(fbb);
  // Leaving the vector out differs from writing an empty one: the reader refuses the first and
  // accepts the second.
  if (with_segments) b.add_segment_specs(segments);
  b.add_compression_specs(compression);
  b.add_encryption_specs(encryption);
  return finish_flatbuffer(fbb, b.Finish());
}

TEST(SegmentSpecs, OrderAndPresence) {
  struct Case {
    std::vector<uint64_t> offsets;
    bool present;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {{0, 64, 64, 128}, true, nullptr},
      {{}, true, nullptr},
      {{0, 128, 64}, true, "Segment offsets are not ordered"},
      {{}, false, "FileLayout missing segment specs"},
  };
  for (const Case& c : cases) {
    ByteBuffer bytes = footer_bytes(c.offsets, c.present);
    auto footer = fb::root_as_footer(bytes.as_slice());
    ASSERT_TRUE(footer.ok()) << footer.error();
    // The file size is far above the largest segment end, 128 + 8 = 136, so the end-of-file check
    // cannot hide the result under test.
    auto specs = read_segment_specs(*footer.value(), 1'000'000);
    if (c.error == nullptr) {
      ASSERT_TRUE(specs.ok()) << specs.error();
      ASSERT_EQ(specs.value().size(), c.offsets.size());
      for (size_t i = 0; i < c.offsets.size(); ++i) EXPECT_EQ(specs.value()[i].offset, c.offsets[i]);
    } else {
      ASSERT_FALSE(specs.ok());
      EXPECT_EQ(specs.error().message(), c.error);
    }
  }
}

TEST(SegmentSpecs, PaddingBytesAreIgnoredAndExponentsTakenModulo64) {
  ByteBuffer bytes = footer_bytes({0, 16}, true, 0xff);
  auto footer = fb::root_as_footer(bytes.as_slice());
  ASSERT_TRUE(footer.ok());
  auto specs = read_segment_specs(*footer.value(), 100);
  ASSERT_TRUE(specs.ok());
  // The neighbouring 0xff bytes must not leak into the exponent: 3 still reads as an alignment of
  // 8.
  EXPECT_EQ(specs.value()[1], (SegmentSpec{16, 8, Alignment(8)}));

  // The segment specs go through the same cases as the postscript segments, so the two readers
  // must keep to one rule for exponents.
  for (const ExponentCase& c : kExponentCases) {
    ByteBuffer with_exponent = footer_bytes({0}, true, 0, c.exponent);
    auto table = fb::root_as_footer(with_exponent.as_slice());
    ASSERT_TRUE(table.ok());
    auto read = read_segment_specs(*table.value(), 100);
    ASSERT_EQ(read.ok(), c.alignment.has_value()) << int(c.exponent);
    if (read.ok()) {
      EXPECT_EQ(read.value()[0].alignment, Alignment(*c.alignment)) << int(c.exponent);
    }
  }
}

TEST(SegmentSpecs, SegmentPastTheEndOfTheFileIsAnError) {
  ByteBuffer bytes = footer_bytes({0, 92});
  auto footer = fb::root_as_footer(bytes.as_slice());
  ASSERT_TRUE(footer.ok());
  // The second segment ends at 92 + 8 = 100. Ending exactly at the end of the file is allowed, and
  // a file one byte shorter is refused.
  EXPECT_TRUE(read_segment_specs(*footer.value(), 100).ok());
  auto specs = read_segment_specs(*footer.value(), 99);
  ASSERT_FALSE(specs.ok());
  EXPECT_EQ(specs.error().message(),
            "Malformed file, segment 1 at offset 92 with length 8 passes the end of the file (99 bytes)");

  // UINT64_MAX - 3 plus 8 wraps to 4, which would pass a plain comparison with the file size. The
  // segment must be refused even for the largest size that can be given.
  ByteBuffer huge = footer_bytes({UINT64_MAX - 3});
  auto footer2 = fb::root_as_footer(huge.as_slice());
  ASSERT_TRUE(footer2.ok());
  EXPECT_FALSE(read_segment_specs(*footer2.value(), UINT64_MAX).ok());
}

TEST(FooterTable, IdentifiersRoundTripAndAbsentListsAreEmpty) {
  ::flatbuffers::FlatBufferBuilder fbb;
  const std::vector<Id> arrays = {Id("tarnel.primitive"), Id("fastlanes.bitpacked")};
  const std::vector<Id> layouts = {Id("tarnel.flat"), Id("tarnel.struct")};
  // The first segment ends at 14 and the second starts at 16, so a gap between segments is
  // accepted.
  const std::vector<SegmentSpec> specs = {{4, 10, Alignment(4)}, {16, 3, Alignment(1)}};
  ByteBuffer bytes = finish_flatbuffer(fbb, write_footer_table(fbb, arrays, layouts, specs));
  auto footer = fb::root_as_footer(bytes.as_slice());
  ASSERT_TRUE(footer.ok());
  EXPECT_EQ(read_array_ids(*footer.value()), arrays);
  EXPECT_EQ(read_layout_ids(*footer.value()), layouts);
  auto back = read_segment_specs(*footer.value(), 100);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), specs);
  EXPECT_EQ(footer.value()->compression_specs(), nullptr);

  // footer_bytes writes neither array nor layout specs. Their absence reads as empty lists, unlike
  // a missing segment list, which is an error.
  ByteBuffer bare = footer_bytes({});
  auto footer2 = fb::root_as_footer(bare.as_slice());
  ASSERT_TRUE(footer2.ok());
  EXPECT_TRUE(read_array_ids(*footer2.value()).empty());
  EXPECT_TRUE(read_layout_ids(*footer2.value()).empty());
}

TEST(FooterTable, AFooterWithoutSegmentsReadsBack) {
  // An empty vector of structs must still sit where its elements would be aligned.
  for (size_t names : {0, 1, 2, 3}) {
    ::flatbuffers::FlatBufferBuilder fbb;
    std::vector<Id> arrays;
    // The names have 10, 11 and 12 characters, so their number and length shift the bytes around
    // the empty segment vector and try it at different positions.
    for (size_t i = 0; i < names; ++i) arrays.emplace_back(std::string("tarnel.enc") + std::string(i, 'x'));
    ByteBuffer bytes = finish_flatbuffer(fbb, write_footer_table(fbb, arrays, {}, {}));
    auto footer = fb::root_as_footer(bytes.as_slice());
    // A misplaced vector would be refused here by the verifier, before any spec is read.
    ASSERT_TRUE(footer.ok()) << names << ": " << footer.error().to_string();
    auto back = read_segment_specs(*footer.value(), 100);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back.value().empty());
    EXPECT_EQ(read_array_ids(*footer.value()), arrays);
  }
}

TEST(FooterTable, SpecWithoutIdFailsVerification) {
  ::flatbuffers::FlatBufferBuilder fbb;
  // Built by hand: the generated builder asserts on a missing required field.
  const auto no_id = ::flatbuffers::Offset<fbf::ArraySpec>(fbb.EndTable(fbb.StartTable()));
  const auto arrays = fbb.CreateVector(std::vector{no_id});
  fbf::FooterBuilder b(fbb);
  b.add_array_specs(arrays);
  fbb.Finish(b.Finish());
  ByteBuffer bytes = finished_flatbuffer_bytes(fbb);
  auto footer = fb::root_as_footer(bytes.as_slice());
  ASSERT_FALSE(footer.ok());
  // The error kind shows that the verifier refuses the table, so read_array_ids never meets a spec
  // without an id.
  EXPECT_EQ(footer.error().kind(), ErrorKind::FlatBuffers);
}

}  // namespace
}  // namespace tarnel
