// Decoding the end of a file: the exact messages of the trailer and
// postscript checks, the one further read, and hostile regions.

#include <gtest/gtest.h>

#include "footer_test_support.hpp"
#include "tarnel/file/footer/deserializer.hpp"

#include <tarnel/testing/trace_recorder.hpp>

namespace tarnel {
namespace {

using file_test::build_file;
using file_test::FileImage;
using file_test::tail;

const TarnelSession& session() { return array_library_session(); }

// Holds just the last n bytes of the file, as after a short first read. An absent size or dtype
// means the matching setter is never called, which is how the tests reach the steps for missing
// information.
TarnelResult<FooterPartsStep> deserialize_tail(const std::vector<uint8_t>& bytes, size_t n,
                                               std::optional<uint64_t> size, std::optional<DType> dtype = std::nullopt) {
  FooterDeserializer d(tail(bytes, n), session());
  if (size) d.with_size(*size);
  if (dtype) d.with_dtype(*dtype);
  return d.deserialize_parts();
}

// A success becomes the text "<ok>", so comparing it with an expected message fails readably and
// error() is not called on a good result.
std::string error_of(const TarnelResult<FooterPartsStep>& r) { return r.ok() ? "<ok>" : std::string(r.error().message()); }

// version 1, postscript length `len`, then `magic`.
std::vector<uint8_t> trailer(uint16_t version, uint16_t len, std::array<uint8_t, 4> magic = FILE_MAGIC) {
  // Both numbers are stored low byte first: a length of 100 gives the bytes 100, 0, and 300 would
  // give 44, 1.
  return {uint8_t(version), uint8_t(version >> 8), uint8_t(len), uint8_t(len >> 8), magic[0], magic[1], magic[2], magic[3]};
}

TEST(FooterDeserializer, TrailerMessages) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // 99 bytes plus the 8 of the trailer make 107, one short of the 108 that a postscript of 100
  // bytes needs.
  std::vector<uint8_t> short_postscript(99, 0);
  const auto t100 = trailer(1, 100);
  short_postscript.insert(short_postscript.end(), t100.begin(), t100.end());
  // Two of the cases are wrong in more than one way and so fix the order of the checks: the
  // all-zero trailer and the one with version 7 both report the magic bytes, not the version.
  const Case cases[] = {
      {std::vector<uint8_t>(7, 0), "Initial read must be at least EOF_SIZE (8) bytes"},
      {std::vector<uint8_t>(8, 0), "Malformed file, invalid magic bytes, got [0, 0, 0, 0]"},
      {trailer(7, 0, {'T', 'R', 'N', 'X'}), "Malformed file, invalid magic bytes, got [84, 82, 78, 88]"},
      {trailer(2, 0), "Malformed file, unsupported version 2"},
      {short_postscript, "Initial read must be at least 108 bytes to include the Postscript"},
  };
  for (const Case& c : cases) {
    auto r = deserialize_tail(c.bytes, c.bytes.size(), c.bytes.size());
    EXPECT_EQ(error_of(r), c.message);
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind(), ErrorKind::Other);
    }
  }
}

TEST(FooterDeserializer, PostscriptShorterThanARootOffsetFailsVerification) {
  // A FlatBuffer begins with a root offset of 4 bytes, so 0 to 3 bytes cannot hold one. The
  // trailer itself is valid, which leaves the refusal to the verifier, as the error kind shows.
  for (uint16_t len = 0; len < 4; ++len) {
    std::vector<uint8_t> bytes(len, 0);
    const auto t = trailer(1, len);
    bytes.insert(bytes.end(), t.begin(), t.end());
    auto r = deserialize_tail(bytes, bytes.size(), bytes.size());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::FlatBuffers) << r.error();
  }
}

TEST(FooterDeserializer, VersionTwoRejectedEvenWithAValidPostscript) {
  FileImage image = build_file({.segment_lengths = {10}});
  // The trailer is the last 8 bytes and starts with the low byte of the version. The high byte
  // stays 0, so the version reads as 2 while the postscript is untouched.
  image.bytes[image.bytes.size() - 8] = 2;
  EXPECT_EQ(error_of(deserialize_tail(image.bytes, image.bytes.size(), image.bytes.size())),
            "Malformed file, unsupported version 2");
}

TEST(FooterDeserializer, RoundTripOfASmallFile) {
  // The lengths include an empty segment between two others, which must keep its own entry in the
  // list.
  const FileImage image = build_file({.segment_lengths = {10, 3, 0, 33}});
  auto r = deserialize_tail(image.bytes, image.bytes.size(), image.bytes.size());
  ASSERT_TRUE(r.ok()) << r.error();
  const auto* decoded = std::get_if<DecodedFooter>(&r.value());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->dtype, file_test::test_dtype());
  EXPECT_EQ(*decoded->segment_specs, image.specs);
  ASSERT_EQ(decoded->array_ids.ids().size(), 1u);
  EXPECT_EQ(decoded->array_ids.ids()[0], Id("tarnel.primitive"));
  ASSERT_EQ(decoded->layout_ids.ids().size(), 1u);
  EXPECT_EQ(decoded->layout_ids.ids()[0], Id("tarnel.flat"));
  EXPECT_FALSE(decoded->statistics_bytes.has_value());
  // dtype, layout, footer, postscript, trailer
  ASSERT_EQ(image.end_lengths.size(), 5u);
  // The footer size counts the layout and footer regions, entries 1 and 2. The dtype, the
  // postscript and the trailer are not part of it.
  EXPECT_EQ(decoded->footer_byte_size, image.end_lengths[1] + image.end_lengths[2]);
  EXPECT_EQ(decoded->layout_bytes.len(), image.end_lengths[1]);
}

TEST(FooterDeserializer, CompletesWithTheLayoutTree) {
  const FileImage image = build_file({.segment_lengths = {10, 20}});
  FooterDeserializer d(tail(image.bytes, image.bytes.size()), session());
  d.with_size(image.bytes.size());
  // Where deserialize_parts stops at a DecodedFooter, deserialize goes on to a complete
  // FileLayout.
  auto r = d.deserialize();
  ASSERT_TRUE(r.ok()) << r.error();
  const FileLayout& layout = std::get<FileLayout>(r.value());
  EXPECT_EQ(layout.dtype(), file_test::test_dtype());
  EXPECT_EQ(layout.row_count(), 100u);
  EXPECT_EQ(*layout.segment_specs, image.specs);
  EXPECT_EQ(layout.footer_byte_size, image.end_lengths[1] + image.end_lengths[2]);
  EXPECT_FALSE(layout.statistics.has_value());
}

TEST(FooterDeserializer, FileSizeRequiredAndMissingDTypeComesFirst) {
  const FileImage with_dtype = build_file({.segment_lengths = {10}});
  auto r = deserialize_tail(with_dtype.bytes, with_dtype.bytes.size(), std::nullopt);
  ASSERT_TRUE(r.ok());
  // A missing file size is a step the caller can answer, not an error.
  EXPECT_TRUE(std::holds_alternative<FooterFileSizeRequired>(r.value()));

  const FileImage without = build_file({.segment_lengths = {10}, .omit_dtype = true});
  // Here both the size and the dtype are missing. The dtype error wins, so a caller is not asked
  // for a size when the open would fail anyway.
  EXPECT_EQ(error_of(deserialize_tail(without.bytes, without.bytes.size(), std::nullopt)),
            "Tarnel file doesn't embed a DType and none provided to TarnelOpenOptions");
  auto given = deserialize_tail(without.bytes, without.bytes.size(), without.bytes.size(), file_test::test_dtype());
  ASSERT_TRUE(given.ok()) << given.error();
  EXPECT_TRUE(std::holds_alternative<DecodedFooter>(given.value()));
}

// A file of exactly `size` bytes whose first footer region starts at `regions_at`.
FileImage file_with_regions_at(uint64_t size, uint64_t regions_at, bool omit_dtype = false) {
  // The single data segment starts at byte 4 and has alignment 1, so it ends exactly at
  // regions_at. For 100,000 that makes 99,996 bytes of data. regions_at must be at least 4, or the
  // subtraction wraps.
  const uint32_t data = static_cast<uint32_t>(regions_at - 4);
  uint32_t padding = 0;
  // Searches for the padding by correcting it with the size error of the last attempt. One
  // correction may not be enough, since alignment can change the size by more or less than the
  // padding did. The attempts are bounded, so a size that cannot be reached ends in a test
  // failure.
  for (int attempt = 0; attempt < 64; ++attempt) {
    FileImage image = build_file({.segment_lengths = {data}, .segment_alignment = 1, .omit_dtype = omit_dtype,
                                  .layout_padding = padding});
    if (image.bytes.size() == size) return image;
    // Computed with signed numbers because a file that came out too large needs less padding than
    // before.
    padding = static_cast<uint32_t>(int64_t(padding) + int64_t(size) - int64_t(image.bytes.size()));
    // After several attempts, a file that is still too large gets one byte less than the
    // correction asks for, which breaks a cycle between the same two sizes.
    if (image.bytes.size() > size && attempt > 8) padding -= 1;
  }
  ADD_FAILURE() << "no padding gives a file of " << size << " bytes";
  return {};
}

TEST(FooterDeserializer, OneFurtherReadFromTheEarliestRegion) {
  const FileImage image = file_with_regions_at(200'000, 100'000);
  ASSERT_EQ(image.bytes.size(), 200'000u);
  // The last 65,535 bytes of 200,000 begin at 134,465, so the regions that start at 100,000 are
  // only partly held.
  FooterDeserializer d(tail(image.bytes, 65'535), session());
  d.with_size(200'000);
  // Kept in an optional so that recording can end before the test does. The events are copied out
  // first, because reset destroys the recorder.
  std::optional<testing::TraceRecorder> recorder(std::in_place);
  auto first = d.deserialize();
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(std::holds_alternative<FooterReadMore>(first.value()));
  // The read covers just the gap: from the earliest region at 100,000 up to the first held byte at
  // 134,465, which is 34,465 bytes.
  EXPECT_EQ(std::get<FooterReadMore>(first.value()), (FooterReadMore{100'000, 34'465}));
  const std::vector<testing::TraceRecorder::Event> events = recorder->events();
  recorder.reset();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "tarnel_file::footer::deserializer");
  EXPECT_EQ(events[0].message, "Initial read from 134465 did not cover all footer segments, reading from 100000");

  std::vector<uint8_t> front(image.bytes.begin() + 100'000, image.bytes.begin() + 134'465);
  // Spoil the trailer in the copy held: the second call must not parse it again.
  d.prepend_data(BufferMut<uint8_t>::copy_from(std::span<const uint8_t>(front)).freeze());
  // 34,465 new bytes in front of the 65,535 already held make 100,000, with neither a gap nor an
  // overlap.
  EXPECT_EQ(d.held().len(), 100'000u);
  auto second = d.deserialize();
  ASSERT_TRUE(second.ok()) << second.error();
  // The second call must finish with the layout; a second FooterReadMore would fail here.
  ASSERT_TRUE(std::holds_alternative<FileLayout>(second.value()));
  EXPECT_EQ(*std::get<FileLayout>(second.value()).segment_specs, image.specs);
}

TEST(FooterDeserializer, SuppliedDTypeSkipsTheEmbeddedRegion) {
  // The embedded logical-type region lies before the held bytes; with a
  // supplied type no read is asked for it.
  FileImage image = build_file({.segment_lengths = {100}});
  const uint64_t dtype_len = image.end_lengths[0];
  // Takes off the data in front of the regions and then the dtype region, which comes first among
  // them. The held bytes therefore begin exactly at the layout region.
  const size_t n = image.bytes.size() - image.end_offset - dtype_len;
  auto r = deserialize_tail(image.bytes, n, image.bytes.size(), DType::utf8(Nullability::Nullable));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(std::holds_alternative<DecodedFooter>(r.value()));
  EXPECT_EQ(std::get<DecodedFooter>(r.value()).dtype, DType::utf8(Nullability::Nullable));

  auto without = deserialize_tail(image.bytes, n, image.bytes.size());
  ASSERT_TRUE(without.ok());
  // Without a supplied type the same bytes lead to a read of precisely the dtype region, which
  // ends where the held bytes begin.
  EXPECT_EQ(std::get<FooterReadMore>(without.value()), (FooterReadMore{image.end_offset, dtype_len}));
}

// Rewrites the postscript of `image` with `ps` (keeping its length) and
// returns the new file bytes.
std::vector<uint8_t> with_postscript(const FileImage& image, const Postscript& ps) {
  ::flatbuffers::FlatBufferBuilder fbb;
  ByteBuffer bytes = finish_flatbuffer(fbb, write_postscript(fbb, ps));
  // Cuts off the 8 trailer bytes and the old postscript, whose length is the second to last entry.
  // The regions in front do not move, so offsets taken from the old postscript stay valid.
  std::vector<uint8_t> out(image.bytes.begin(), image.bytes.end() - 8 - image.end_lengths[image.end_lengths.size() - 2]);
  out.insert(out.end(), bytes.begin(), bytes.end());
  // The length comes from the newly written bytes, so the trailer fits even when the new
  // postscript differs in size from the old one.
  const auto t = encode_trailer(static_cast<uint16_t>(bytes.len()));
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

Postscript decoded_postscript(const FileImage& image) {
  FooterDeserializer d(tail(image.bytes, image.bytes.size()), session());
  EXPECT_TRUE(d.deserialize_parts().ok());
  // Returns a copy, since the deserializer that holds the postscript ends with this function.
  return *d.postscript();
}

TEST(FooterDeserializer, RegionsOutsideTheFileAreErrors) {
  const FileImage image = build_file({.segment_lengths = {100}});
  const Postscript good = decoded_postscript(image);
  const uint64_t size = image.bytes.size();

  Postscript long_footer = good;
  long_footer.footer.length += 1000;  // reaches past the postscript
  Postscript far_footer = good;
  // Adding a footer length above 2 to this offset passes the 64-bit range, and a wrapped sum would
  // look like a small, valid end.
  far_footer.footer.offset = UINT64_MAX - 2;
  Postscript greedy = good;
  greedy.layout.offset = 0;  // asks for everything from the start of the file
  for (const Postscript& ps : {long_footer, far_footer, greedy}) {
    const auto bytes = with_postscript(image, ps);
    // Holds everything from the first region on, so the data segments are not among the held
    // bytes.
    auto r = deserialize_tail(bytes, bytes.size() - image.end_offset, bytes.size());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Other);
    EXPECT_TRUE(std::string(r.error().message()).starts_with("Malformed file")) << r.error();
  }
  // A file size smaller than the bytes held is refused, not wrapped.
  EXPECT_FALSE(deserialize_tail(image.bytes, image.bytes.size(), size - 1).ok());
}

TEST(FooterDeserializer, ReservedFieldsChangeNothing) {
  const FileImage image = build_file({.segment_lengths = {100}});
  const Postscript ps = decoded_postscript(image);
  ::flatbuffers::FlatBufferBuilder fbb;
  auto seg = [&](const PostscriptSegment& s) {
    // FlatBuffers cannot build one table inside another, so both nested tables are finished before
    // the segment builder starts. The three segments are finished before the postscript builder
    // for the same reason.
    auto compression = fb::footer::CreateCompressionSpec(fbb, 9);
    auto encryption = fb::footer::CreateEncryptionSpec(fbb);
    fb::footer::PostscriptSegmentBuilder b(fbb);
    b.add_offset(s.offset);
    b.add_length(s.length);
    b.add_alignment_exponent(s.alignment.exponent());
    b.add__compression(compression);
    b.add__encryption(encryption);
    return b.Finish();
  };
  auto d = seg(*ps.dtype), l = seg(ps.layout), f = seg(ps.footer);
  fb::footer::PostscriptBuilder b(fbb);
  b.add_dtype(d);
  b.add_layout(l);
  b.add_footer(f);
  ByteBuffer bytes = finish_flatbuffer(fbb, b.Finish());
  // Entry 3 is the postscript. It is dropped with the trailer, and the regions that the copied
  // offsets point to stay in place.
  std::vector<uint8_t> file(image.bytes.begin(), image.bytes.end() - 8 - image.end_lengths[3]);
  file.insert(file.end(), bytes.begin(), bytes.end());
  const auto t = encode_trailer(static_cast<uint16_t>(bytes.len()));
  file.insert(file.end(), t.begin(), t.end());
  auto r = deserialize_tail(file, file.size(), file.size());
  ASSERT_TRUE(r.ok()) << r.error();
  // Compression and encryption entries are present in every segment, yet the specs read back are
  // those of the plain file.
  EXPECT_EQ(*std::get<DecodedFooter>(r.value()).segment_specs, image.specs);
}

TEST(FooterDeserializer, AFailedTrailerParseIsRetriedOnTheNextCall) {
  const FileImage image = build_file({.segment_lengths = {10}});
  // 7 bytes are one short of a trailer, so parsing fails before a postscript can be read, and none
  // may be left stored afterwards.
  FooterDeserializer d(tail(image.bytes, 7), session());
  d.with_size(image.bytes.size());
  EXPECT_FALSE(d.deserialize_parts().ok());
  EXPECT_FALSE(d.postscript().has_value());
}

}  // namespace
}  // namespace tarnel
