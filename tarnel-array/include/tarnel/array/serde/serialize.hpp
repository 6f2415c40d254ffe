#pragma once
// Writing serialized arrays: an array tree becomes the list of byte buffers
// whose concatenation is one array message (data buffers, the `Array`
// flatbuffer, its length as a little-endian u32). See
// `ArrayRef::serialize` for the list's shape.
//
// Each node names its encoding by its index in an `ArrayContext`, the
// file-wide list of identifiers; the node writer appends identifiers it
// meets for the first time.

#include <cstdint>
#include <vector>

#include <tarnel/flatbuffers/array.hpp>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/serde/serialize_options.hpp"
#include "tarnel/buffer/byte_buffer.hpp"
#include "tarnel/session/array_context.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel {

// Writes one node of an array tree, and below it every descendant, into a
// flatbuffer builder. A node's buffers are numbered from `first_buffer`,
// its children's after its own, in pre-order: the order in which
// `array_buffer_walk` lists the data buffers.
class ArrayNodeWriter {
 public:
  // The writer of a whole tree (first buffer 0). A tree of 65536 buffers or
  // more cannot be indexed by the message's u16 buffer indices.
  static TarnelResult<ArrayNodeWriter> try_new(const ArrayContext& context, const TarnelSession& session,
                                               ArrayRef array);

  TarnelResult<flatbuffers::Offset<fb::array::ArrayNode>> write(flatbuffers::FlatBufferBuilder& builder) const;
  // Writes `child` with its buffers numbered from `first_buffer`.
  TarnelResult<flatbuffers::Offset<fb::array::ArrayNode>> write_child(flatbuffers::FlatBufferBuilder& builder,
                                                                      const ArrayRef& child,
                                                                      uint16_t first_buffer) const;

 private:
  ArrayNodeWriter(const ArrayContext& context, const TarnelSession& session, ArrayRef array, uint16_t first_buffer)
      : context_(&context), session_(&session), array_(std::move(array)), first_buffer_(first_buffer) {}

  const ArrayContext* context_;
  const TarnelSession* session_;
  ArrayRef array_;
  uint16_t first_buffer_;
};

// The index of `id` in `context`, appended on first use; an encoding that the
// context's registry does not permit is an error.
TarnelResult<uint16_t> intern_encoding(const ArrayContext& context, Id id);

// The metadata bytes of one array node, written by the plug-in that `session`
// registers for the array's encoding (serialize_metadata.cpp).
TarnelResult<std::vector<uint8_t>> serialize_array_metadata(const TarnelSession& session, const ArrayRef& array);

}  // namespace tarnel
