/*
 * Takes a serialized array message apart into its flatbuffer and its data buffers, and gives out
 * views of the root node for decoding. A message ends in a 4-byte flatbuffer length, with the
 * flatbuffer just before it and the data region in front. try_from_handle leads to try_from_buffer
 * and that to split_buffers, which can also be called directly when the two parts were read
 * separately. The buffers sit behind a shared pointer that is passed on to each root view.
 */
#include "tarnel/array/serde/serialized_array.hpp"

#include <cstring>

#include <tarnel/flatbuffers/array.hpp>

namespace tarnel {

namespace {

// The accessors read the flatbuffer in place and need an 8-aligned start.
ByteBuffer aligned_for_reading(ByteBuffer flatbuffer) {
  return std::move(flatbuffer).aligned(Alignment(fb::kFlatbufferBaseAlignment));
}

// The bytes [start, start + length) of the data region at `alignment`; a
// range past the region is an error (the descriptors come from the file).
TarnelResult<BufferHandle> cut(const BufferHandle& region, uint64_t start, uint64_t length, Alignment alignment,
                               size_t index) {
  // Written as a subtraction so that a huge length cannot wrap start + length around; the first
  // test keeps the subtraction itself from going below zero. In a region of 100 bytes, start 90
  // with length 20 fails because 20 > 10.
  if (start > region.len() || length > region.len() - start) {
    return TarnelError::other(fmt::format("Buffer {} at bytes {}..{} runs past the data region of {} bytes", index,
                                          start, start + length, region.len()));
  }
  return region.slice(start, start + length).aligned(alignment);
}

}  // namespace

TarnelResult<SerializedArray> SerializedArray::try_from_buffer(ByteBuffer message) {
  if (message.len() < 4) return TarnelError::other("SerializedArray buffer is too short");
  uint32_t fb_len = 0;
  // Copied instead of read through a pointer, because the end of a message need not be aligned for
  // a uint32_t.
  std::memcpy(&fb_len, message.data() + message.len() - 4, 4);  // little-endian hosts only
  const uint64_t end = message.len() - 4;
  if (fb_len > end) return TarnelError::other("SerializedArray buffer is too short for flatbuffer");
  // For a message of 100 bytes with a flatbuffer of 30, `end` is 96, the data is 0..66 and the
  // flatbuffer 66..96. Padding before the flatbuffer stays in the data part, where no descriptor
  // refers to it.
  TN_ASSIGN_OR_RETURN(ByteBuffer data, message.try_slice_with_alignment(0, end - fb_len, Alignment(1)));
  TN_ASSIGN_OR_RETURN(ByteBuffer flatbuffer, message.try_slice_with_alignment(end - fb_len, end, Alignment(1)));
  return split_buffers(std::move(flatbuffer), BufferHandle(std::move(data)));
}

TarnelResult<SerializedArray> SerializedArray::try_from_handle(const BufferHandle& message) {
  TN_ASSIGN_OR_RETURN(ByteBuffer host, message.try_to_host());
  return try_from_buffer(std::move(host));
}

TarnelResult<SerializedArray> SerializedArray::split_buffers(ByteBuffer flatbuffer, BufferHandle data) {
  // Cut at any byte: each buffer records its own alignment below.
  TN_ASSIGN_OR_RETURN(BufferHandle region, data.aligned(Alignment(1)));
  // Has to happen before parsing: aligning may move the bytes, and `array` and `root` point into
  // them.
  flatbuffer = aligned_for_reading(std::move(flatbuffer));
  TN_ASSIGN_OR_RETURN(const fb::array::Array* array, fb::root_as_array(flatbuffer.as_slice()));
  const fb::array::ArrayNode* root = array->root();
  if (root == nullptr) return TarnelError::other("Array must have a root node");
  // The root is kept as a position in the flatbuffer instead of a pointer, and is worked out
  // before the flatbuffer is moved into the result.
  const size_t root_position = fb::table_position(flatbuffer.as_slice(), root);

  // A message without a buffer list gets an empty vector, not a null pointer.
  auto buffers = std::make_shared<std::vector<BufferHandle>>();
  if (const auto* descriptors = array->buffers()) {
    buffers->reserve(descriptors->size());
    uint64_t position = 0;
    for (flatbuffers::uoffset_t i = 0; i < descriptors->size(); ++i) {
      const fb::array::BufferDescriptor* descriptor = descriptors->Get(i);
      // Padding lies before its buffer. Descriptors with padding 3 and length 10, then padding 6
      // and length 4, give the buffers 3..13 and 19..23.
      position += descriptor->padding();
      TN_ASSIGN_OR_RETURN(Alignment alignment, Alignment::from_exponent(descriptor->alignment_exponent()));
      TN_ASSIGN_OR_RETURN(BufferHandle buffer, cut(region, position, descriptor->length(), alignment, i));
      position += descriptor->length();
      buffers->push_back(std::move(buffer));
    }
  }
  return SerializedArray(std::move(flatbuffer), root_position, std::move(buffers));
}

// Needs only the flatbuffer, so the lengths can be known before any data is read. They are
// returned as stored, without comparing them to a data region.
TarnelResult<std::vector<uint64_t>> SerializedArray::buffer_lengths(const ByteBuffer& flatbuffer) {
  ByteBuffer readable = aligned_for_reading(flatbuffer);
  TN_ASSIGN_OR_RETURN(const fb::array::Array* array, fb::root_as_array(readable.as_slice()));
  std::vector<uint64_t> lengths;
  if (const auto* descriptors = array->buffers()) {
    lengths.reserve(descriptors->size());
    for (const fb::array::BufferDescriptor* descriptor : *descriptors) lengths.push_back(descriptor->length());
  }
  return lengths;
}

ArrayNodeView SerializedArray::root(ReadContext context, TarnelSession session) const {
  return ArrayNodeView(flatbuffer_, root_, buffers_, std::move(context), std::move(session));
}

TarnelResult<ArrayRef> SerializedArray::decode(const DType& dtype, uint64_t len, const ReadContext& context,
                                               const TarnelSession& session) const {
  return root(context, session).decode(dtype, len);
}

}  // namespace tarnel
