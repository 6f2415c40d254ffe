/*
 * Turns a footer into the run of buffers that closes a file: optional dtype, layout, optional
 * statistics, footer table, postscript and trailer, in that order. FooterSerializer::serialize
 * adapts its footer to FooterParts, and serialize_footer_parts does the writing. Each segment
 * passes through one Emitter, whose running offset ends up in the postscript. The recorded
 * positions therefore hold only if the caller writes the buffers back to back, in the returned
 * order, starting at the given offset.
 */
#include "tarnel/file/footer/serializer.hpp"

#include <cstring>

#include <fmt/format.h>

#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/layout/serde.hpp"

namespace tarnel {
namespace {

constexpr Alignment kRegionAlignment{8};

// Appends finished flatbuffers and records where each lands in the file.
class Emitter {
 public:
  explicit Emitter(uint64_t offset) : offset_(offset) {}

  template <class T>
  TarnelResult<PostscriptSegment> emit(::flatbuffers::FlatBufferBuilder& fbb, ::flatbuffers::Offset<T> root) {
    ByteBuffer bytes = finish_flatbuffer(fbb, root);
    if (bytes.len() > UINT32_MAX) return TarnelError::other("flatbuffer length exceeds maximum u32");
    const PostscriptSegment record{offset_, static_cast<uint32_t>(bytes.len()), kRegionAlignment};
    // Advances only after the record is taken. Starting at 1000, buffers of 40 and 100 bytes are
    // recorded at 1000 and 1040, and the offset ends at 1140.
    offset_ += bytes.len();
    out_.push_back(std::move(bytes));
    return record;
  }

  std::vector<ByteBuffer>& out() { return out_; }

 private:
  uint64_t offset_;
  std::vector<ByteBuffer> out_;
};

}  // namespace

TarnelResult<std::vector<ByteBuffer>> serialize_footer_parts(const FooterParts& parts, uint64_t offset) {
  Emitter emitter(offset);
  Postscript postscript;

  if (parts.dtype != nullptr) {
    ::flatbuffers::FlatBufferBuilder fbb;
    TN_ASSIGN_OR_RETURN(auto root, parts.dtype->write_flatbuffer(fbb));
    TN_ASSIGN_OR_RETURN(postscript.dtype, emitter.emit(fbb, root));
  }

  // Filled while the layout is written and read back for the footer table, so the layout block has
  // to run before the footer block.
  ArrayContext layout_ids;
  {
    ::flatbuffers::FlatBufferBuilder fbb;
    TN_ASSIGN_OR_RETURN(auto root, parts.write_layout(fbb, layout_ids));
    TN_ASSIGN_OR_RETURN(postscript.layout, emitter.emit(fbb, root));
  }

  if (parts.write_statistics) {
    ::flatbuffers::FlatBufferBuilder fbb;
    TN_ASSIGN_OR_RETURN(auto root, parts.write_statistics(fbb));
    // The writer may succeed and still return nothing; no buffer is emitted then and the
    // postscript's statistics entry keeps its default.
    if (root) {
      TN_ASSIGN_OR_RETURN(postscript.statistics, emitter.emit(fbb, *root));
    }
  }

  {
    ::flatbuffers::FlatBufferBuilder fbb;
    const std::vector<Id> layouts = layout_ids.ids();
    const auto root = write_footer_table(fbb, parts.array_ids, layouts, parts.segment_specs);
    TN_ASSIGN_OR_RETURN(postscript.footer, emitter.emit(fbb, root));
  }

  ::flatbuffers::FlatBufferBuilder fbb;
  ByteBuffer postscript_bytes = finish_flatbuffer(fbb, write_postscript(fbb, postscript));
  // The trailer takes this length as 16 bits, so the size is bounded before the narrowing cast
  // below.
  if (postscript_bytes.len() > MAX_POSTSCRIPT_SIZE) {
    return TarnelError::other(fmt::format("Postscript is too large ({} bytes); max postscript size is {}",
                                          postscript_bytes.len(), MAX_POSTSCRIPT_SIZE));
  }
  const auto trailer = encode_trailer(static_cast<uint16_t>(postscript_bytes.len()));
  // Pushed directly instead of through emit, because no segment record points at the postscript;
  // the trailer carries its length.
  emitter.out().push_back(std::move(postscript_bytes));
  emitter.out().push_back(ByteBuffer::copy_from(std::span<const uint8_t>(trailer)));
  return std::move(emitter.out());
}

TarnelResult<std::vector<ByteBuffer>> FooterSerializer::serialize() && {
  const std::vector<Id> array_ids(footer_.array_ids.ids().begin(), footer_.array_ids.ids().end());
  FooterParts parts;
  parts.dtype = omit_dtype_ ? nullptr : &footer_.dtype();
  // These callbacks borrow the footer by reference, which holds because serialize_footer_parts
  // runs them before it returns.
  parts.write_layout = [&](::flatbuffers::FlatBufferBuilder& fbb,
                           ArrayContext& layout_ids) -> TarnelResult<::flatbuffers::Offset<void>> {
    TN_ASSIGN_OR_RETURN(auto root, write_layout_flatbuffer(*footer_.root, layout_ids, fbb));
    return ::flatbuffers::Offset<void>(root.o);
  };
  if (footer_.statistics && footer_.statistics->size() != 0) {
    parts.write_statistics = [&](::flatbuffers::FlatBufferBuilder& fbb)
        -> TarnelResult<std::optional<::flatbuffers::Offset<void>>> {
      return std::optional(::flatbuffers::Offset<void>(footer_.statistics->write_flatbuffer(fbb).o));
    };
  }
  parts.array_ids = array_ids;
  if (footer_.segment_specs) parts.segment_specs = *footer_.segment_specs;
  return serialize_footer_parts(parts, offset_);
}

}  // namespace tarnel
