/*
 * Converts the postscript and footer between C++ values and FlatBuffers tables, and encodes the
 * trailer that ends a file. The writing functions add to a builder owned by the caller and return
 * offsets into it, so nested tables are finished before the table that refers to them. The reading
 * functions return values that do not point into the table, and report missing required parts and
 * segments outside the file as errors.
 */
#include "tarnel/file/footer/format.hpp"

#include <fmt/format.h>

#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

namespace fbf = fb::footer;

::flatbuffers::Offset<fbf::PostscriptSegment> write_postscript_segment(::flatbuffers::FlatBufferBuilder& fbb,
                                                                     const PostscriptSegment& segment) {
  fbf::PostscriptSegmentBuilder b(fbb);
  b.add_offset(segment.offset);
  b.add_length(segment.length);
  // The alignment is stored as its power of two: 64 is written as 6.
  b.add_alignment_exponent(segment.alignment.exponent());
  return b.Finish();
}

TarnelResult<PostscriptSegment> read_postscript_segment(const fbf::PostscriptSegment& table) {
  // The exponent comes from the file and may be out of range, in which case the error is passed
  // on.
  TN_ASSIGN_OR_RETURN(Alignment alignment, Alignment::from_exponent(table.alignment_exponent()));
  return PostscriptSegment{table.offset(), table.length(), alignment};
}

::flatbuffers::Offset<fbf::Postscript> write_postscript(::flatbuffers::FlatBufferBuilder& fbb,
                                                       const Postscript& postscript) {
  using SegmentOffset = ::flatbuffers::Offset<fbf::PostscriptSegment>;
  // All segment tables are built before `PostscriptBuilder` starts, since FlatBuffers allows one
  // open table at a time. An absent optional segment is not added at all, and `read_postscript`
  // then sees a null pointer.
  std::optional<SegmentOffset> dtype;
  if (postscript.dtype) dtype = write_postscript_segment(fbb, *postscript.dtype);
  const SegmentOffset layout = write_postscript_segment(fbb, postscript.layout);
  std::optional<SegmentOffset> statistics;
  if (postscript.statistics) statistics = write_postscript_segment(fbb, *postscript.statistics);
  const SegmentOffset footer = write_postscript_segment(fbb, postscript.footer);

  fbf::PostscriptBuilder b(fbb);
  b.add_footer(footer);
  if (statistics) b.add_statistics(*statistics);
  b.add_layout(layout);
  if (dtype) b.add_dtype(*dtype);
  return b.Finish();
}

TarnelResult<Postscript> read_postscript(const fbf::Postscript& table) {
  // Layout and footer are required, and are tested here before they are dereferenced below. The
  // type and the statistics may be absent and then stay empty in the result.
  if (table.layout() == nullptr) return TarnelError::other("Postscript missing layout segment");
  if (table.footer() == nullptr) return TarnelError::other("Postscript missing footer segment");
  Postscript out;
  if (table.dtype() != nullptr) {
    TN_ASSIGN_OR_RETURN(out.dtype, read_postscript_segment(*table.dtype()));
  }
  TN_ASSIGN_OR_RETURN(out.layout, read_postscript_segment(*table.layout()));
  if (table.statistics() != nullptr) {
    TN_ASSIGN_OR_RETURN(out.statistics, read_postscript_segment(*table.statistics()));
  }
  TN_ASSIGN_OR_RETURN(out.footer, read_postscript_segment(*table.footer()));
  return out;
}

::flatbuffers::Offset<fbf::Footer> write_footer_table(::flatbuffers::FlatBufferBuilder& fbb,
                                                     std::span<const Id> array_ids,
                                                     std::span<const Id> layout_ids,
                                                     std::span<const SegmentSpec> segment_specs) {
  std::vector<fbf::SegmentSpec> specs;
  specs.reserve(segment_specs.size());
  for (const SegmentSpec& s : segment_specs) specs.emplace_back(s.offset, s.length, s.alignment.exponent());
  // FlatBuffers skips the alignment of an empty vector, but a reader checks
  // where its elements would start all the same.
  if (specs.empty()) fbb.Align(alignof(fbf::SegmentSpec));
  const auto segments = fbb.CreateVectorOfStructs(specs);

  std::vector<::flatbuffers::Offset<fbf::ArraySpec>> arrays;
  arrays.reserve(array_ids.size());
  // The ids are written in the order given, and `read_ids` returns them in that order. Each string
  // is created before the table that refers to it is begun.
  for (Id id : array_ids) {
    const auto name = fbb.CreateString(id.as_str());
    arrays.push_back(fbf::CreateArraySpec(fbb, name));
  }
  const auto array_specs = fbb.CreateVector(arrays);

  std::vector<::flatbuffers::Offset<fbf::LayoutSpec>> layouts;
  layouts.reserve(layout_ids.size());
  for (Id id : layout_ids) {
    const auto name = fbb.CreateString(id.as_str());
    layouts.push_back(fbf::CreateLayoutSpec(fbb, name));
  }
  const auto layout_specs = fbb.CreateVector(layouts);

  fbf::FooterBuilder b(fbb);
  b.add_array_specs(array_specs);
  b.add_layout_specs(layout_specs);
  b.add_segment_specs(segments);
  return b.Finish();
}

namespace {
// Shared by both id lists; an absent vector reads as an empty list.
template <class Spec>
std::vector<Id> read_ids(const ::flatbuffers::Vector<::flatbuffers::Offset<Spec>>* specs) {
  std::vector<Id> ids;
  if (specs == nullptr) return ids;
  ids.reserve(specs->size());
  for (const Spec* spec : *specs) ids.emplace_back(spec->id()->string_view());
  return ids;
}
}  // namespace

std::vector<Id> read_array_ids(const fbf::Footer& footer) { return read_ids(footer.array_specs()); }
std::vector<Id> read_layout_ids(const fbf::Footer& footer) { return read_ids(footer.layout_specs()); }

// Reads the segment table in stored order and checks each entry against the file size, so later
// code can rely on ordered offsets and on segments that lie inside the file.
TarnelResult<std::vector<SegmentSpec>> read_segment_specs(const fbf::Footer& footer, uint64_t file_size) {
  const auto* table = footer.segment_specs();
  if (table == nullptr) return TarnelError::other("FileLayout missing segment specs");
  std::vector<SegmentSpec> specs;
  specs.reserve(table->size());
  for (const fbf::SegmentSpec* entry : *table) {
    TN_ASSIGN_OR_RETURN(Alignment alignment, Alignment::from_exponent(entry->alignment_exponent()));
    const SegmentSpec spec{entry->offset(), entry->length(), alignment};
    // Equal offsets pass, so an empty segment may share its offset with the next one.
    // `seed_initial_segments` expects this order.
    if (!specs.empty() && spec.offset < specs.back().offset) return TarnelError::other("Segment offsets are not ordered");
    // Subtracting after the offset test avoids a sum that could wrap around. In a file of 1000
    // bytes, offset 900 with length 100 is accepted and length 101 is refused.
    if (spec.offset > file_size || spec.length > file_size - spec.offset) {
      return TarnelError::other(
          fmt::format("Malformed file, segment {} at offset {} with length {} passes the end of the file ({} bytes)",
                      specs.size(), spec.offset, spec.length, file_size));
    }
    specs.push_back(spec);
  }
  return specs;
}

// Both numbers are stored low byte first, the way `parse_trailer_and_postscript` reads them: a
// length of 300 becomes 0x2c, 0x01. The 16-bit length limits a postscript to 65,535 bytes.
std::array<uint8_t, EOF_SIZE> encode_trailer(uint16_t postscript_len) {
  return {static_cast<uint8_t>(FILE_FORMAT_VERSION & 0xff), static_cast<uint8_t>(FILE_FORMAT_VERSION >> 8),
          static_cast<uint8_t>(postscript_len & 0xff),      static_cast<uint8_t>(postscript_len >> 8),
          FILE_MAGIC[0], FILE_MAGIC[1], FILE_MAGIC[2], FILE_MAGIC[3]};
}

// The builder must be finished before this call. The copy has its own memory, so the builder can
// be cleared or destroyed afterwards.
ByteBuffer finished_flatbuffer_bytes(const ::flatbuffers::FlatBufferBuilder& fbb) {
  const std::span<const uint8_t> bytes(fbb.GetBufferPointer(), fbb.GetSize());
  return BufferMut<uint8_t>::copy_from_aligned(bytes, Alignment(8)).freeze();
}

}  // namespace tarnel
