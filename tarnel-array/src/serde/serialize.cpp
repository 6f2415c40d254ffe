// Writing an array tree as one array message.
#include "tarnel/array/serde/serialize.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "tarnel/array/array/buffer_walk.hpp"
#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/array/vtable.hpp"
#include "tarnel/array/serde/array_stats.hpp"
#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {

namespace fba = fb::array;

namespace {

// The limit is on the count, so the highest buffer index in use is 65534 and the index after the
// last one still fits in 16 bits.
constexpr uint64_t kMaxBuffers = std::numeric_limits<uint16_t>::max();
constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// The zero bytes that bring `pos` to a multiple of `alignment`.
uint64_t padding_for(uint64_t pos, uint64_t alignment) {
  // At position 13 with alignment 8 the rest is 5, so 3 bytes are added. The alignment must not be
  // zero.
  const uint64_t rest = pos % alignment;
  return rest == 0 ? 0 : alignment - rest;
}

// The writer of one node; returns the node's table and the index of the
// first buffer after its subtree.
struct WrittenNode {
  flatbuffers::Offset<fba::ArrayNode> offset;
  uint64_t next_buffer;
};

// Numbers buffers depth first: the node's own, then each child's subtree in turn. A root with 2
// buffers starts its first child at 2; if that subtree holds 3, the next child starts at 5.
// ArrayRef::serialize lists descriptors in the order of array_buffer_walk, so that walk must use
// the same order or the indices would name the wrong buffers.
TarnelResult<WrittenNode> write_node(flatbuffers::FlatBufferBuilder& builder, const ArrayContext& context,
                                     const TarnelSession& session, const ArrayRef& array, uint16_t first_buffer) {
  const Id id = array.encoding_id();
  TN_ASSIGN_OR_RETURN(uint16_t encoding, intern_encoding(context, id));

  TN_ASSIGN_OR_RETURN(std::vector<uint8_t> metadata, serialize_array_metadata(session, array));
  // A flatbuffer table cannot be started while another is open, so the metadata, children, indices
  // and stats are all written to the builder before the node's own table begins.
  const auto metadata_offset = builder.CreateVector(metadata);

  const uint64_t nbuffers = array.vtable().nbuffers(array);
  if (nbuffers > kMaxBuffers) return TarnelError::other("Array can have at most u16::MAX buffers");

  std::vector<flatbuffers::Offset<fba::ArrayNode>> children;
  // Every index of the message, and the count after the last, fits in 16 bits.
  uint64_t next = uint64_t{first_buffer} + nbuffers;
  // Must come before the casts to uint16_t below, which would otherwise wrap and point a child at
  // another node's buffers.
  if (next > kMaxBuffers) return TarnelError::other("Too many buffers (u16) for Array");
  for (const ArrayRef& child : array.children()) {
    TN_ASSIGN_OR_RETURN(WrittenNode written,
                        write_node(builder, context, session, child, static_cast<uint16_t>(next)));
    children.push_back(written.offset);
    next = written.next_buffer;
    if (next > kMaxBuffers) return TarnelError::other("Too many buffers (u16) for Array");
  }
  const auto children_offset = builder.CreateVector(children);

  std::vector<uint16_t> indices(nbuffers);
  for (uint64_t k = 0; k < nbuffers; ++k) indices[k] = static_cast<uint16_t>(first_buffer + k);
  const auto buffers_offset = builder.CreateVector(indices);

  const auto stats_offset = array.record().stats_cell().with_read(
      [&](const StatsSet& stats) { return write_stats_flatbuffer(builder, stats); });

  fba::ArrayNodeBuilder node(builder);
  node.add_stats(stats_offset);
  node.add_buffers(buffers_offset);
  node.add_children(children_offset);
  node.add_metadata(metadata_offset);
  node.add_encoding(encoding);  // 0 is the default and is left out
  return WrittenNode{node.Finish(), next};
}

}  // namespace

// The index is what the message stores in place of the encoding's id. A context that gives no
// index for the id makes the whole write fail.
TarnelResult<uint16_t> intern_encoding(const ArrayContext& context, Id id) {
  std::optional<uint16_t> index = context.intern(id);
  if (!index) return TarnelError::other(fmt::format("Array encoding {} not permitted by ctx", id));
  return *index;
}

TarnelResult<ArrayNodeWriter> ArrayNodeWriter::try_new(const ArrayContext& context, const TarnelSession& session,
                                                       ArrayRef array) {
  // Counts the whole tree up front, so a tree that is too large fails before anything goes into
  // the builder. write_node still checks for itself, because write_child can start at an index
  // above 0.
  const uint64_t total = array.nbuffers_recursive();
  if (total > kMaxBuffers) {
    return TarnelError::other(
        fmt::format("Array and all descendent arrays can have at most u16::MAX buffers: {}", total));
  }
  return ArrayNodeWriter(context, session, std::move(array), 0);
}

TarnelResult<flatbuffers::Offset<fba::ArrayNode>> ArrayNodeWriter::write(
    flatbuffers::FlatBufferBuilder& builder) const {
  TN_ASSIGN_OR_RETURN(WrittenNode written, write_node(builder, *context_, *session_, array_, first_buffer_));
  return written.offset;
}

TarnelResult<flatbuffers::Offset<fba::ArrayNode>> ArrayNodeWriter::write_child(
    flatbuffers::FlatBufferBuilder& builder, const ArrayRef& child, uint16_t first_buffer) const {
  TN_ASSIGN_OR_RETURN(WrittenNode written, write_node(builder, *context_, *session_, child, first_buffer));
  return written.offset;
}

// Returns pieces to be written one after another: an empty one, the buffers with their padding,
// padding for the flatbuffer, the flatbuffer, and its length in 4 bytes. With the length last, a
// reader can find the flatbuffer from the end of the message.
TarnelResult<std::vector<ByteBuffer>> ArrayRef::serialize(const ArrayContext& context, const TarnelSession& session,
                                                          const SerializeOptions& options) const {
  const std::vector<ByteBuffer> buffers = array_buffer_walk(*this);

  // Starts at 8 for the flatbuffer. Padding is always shorter than the alignment it serves, so one
  // block of zeros as long as the largest alignment can supply every padding slice.
  uint64_t message_alignment = 8;
  for (const ByteBuffer& buffer : buffers) message_alignment = std::max(message_alignment, buffer.alignment().bytes());
  const ByteBuffer zeros = ByteBuffer::zeroed_aligned(message_alignment, Alignment(1));

  std::vector<ByteBuffer> out;
  // Room for a padding and a buffer piece each, plus the leading empty piece, the last padding,
  // the flatbuffer and the length.
  out.reserve(2 * buffers.size() + 4);
  // Holds no bytes; it carries the alignment of the whole message, since the pieces after it are
  // marked with alignment 1.
  out.push_back(ByteBuffer::empty_aligned(Alignment(message_alignment)));

  std::vector<fba::BufferDescriptor> descriptors;
  descriptors.reserve(buffers.size());
  // Positions count from options.offset, so buffers are aligned to where the message will lie and
  // not to its own start. At offset 100, a buffer aligned to 64 gets 28 bytes of padding.
  uint64_t pos = options.offset;
  for (const ByteBuffer& buffer : buffers) {
    const uint64_t alignment = buffer.alignment().bytes();
    uint64_t padding = 0;
    if (options.include_padding) {
      padding = padding_for(pos, alignment);
      if (padding != 0) {
        // The descriptor stores the padding in 16 bits. Padding is below the alignment, so only
        // alignments above 65536 can get here.
        if (padding > std::numeric_limits<uint16_t>::max()) [[unlikely]]
          tarnel_stop("padding fits into u16");
        out.push_back(zeros.slice_with_alignment(0, padding, Alignment(1)));
        pos += padding;
      }
    }
    if (buffer.len() > kMaxU32) return TarnelError::other("All buffers must fit into u32 for serialization");
    // No position is stored: the reader finds each buffer by adding up the paddings and lengths
    // before it, so descriptors must be in the order the pieces are written.
    descriptors.emplace_back(static_cast<uint16_t>(padding), buffer.alignment().exponent(), 0,
                             static_cast<uint32_t>(buffer.len()));
    pos += buffer.len();
    out.push_back(buffer.slice_with_alignment(0, buffer.len(), Alignment(1)));
  }

  flatbuffers::FlatBufferBuilder builder;
  TN_ASSIGN_OR_RETURN(ArrayNodeWriter writer, ArrayNodeWriter::try_new(context, session, *this));
  TN_ASSIGN_OR_RETURN(flatbuffers::Offset<fba::ArrayNode> root, writer.write(builder));
  const auto descriptors_offset = builder.CreateVectorOfStructs(descriptors);
  builder.Finish(fba::CreateArray(builder, root, descriptors_offset));

  if (options.include_padding) {
    // This padding is in no descriptor. The reader does not need it, because it cuts the
    // flatbuffer by its length from the end.
    if (const uint64_t padding = padding_for(pos, 8); padding != 0) {
      out.push_back(zeros.slice_with_alignment(0, padding, Alignment(1)));
    }
  }
  const uint64_t fb_len = builder.GetSize();
  if (fb_len > kMaxU32) {
    return TarnelError::other(
        "Array metadata flatbuffer must fit into u32 for serialization. Array encoding tree is too large.");
  }
  // The builder owns its memory and is destroyed on return, so the bytes are copied out.
  out.push_back(ByteBuffer::copy_from(std::span<const uint8_t>(builder.GetBufferPointer(), fb_len)));
  const auto n = static_cast<uint32_t>(fb_len);
  // Least significant byte first, whatever the host: a length of 300 is written as 44, 1, 0, 0.
  const uint8_t length[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 24)};
  out.push_back(ByteBuffer::copy_from(std::span<const uint8_t>(length, 4)));
  return out;
}

}  // namespace tarnel
