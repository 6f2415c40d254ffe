#pragma once
// Reading serialized arrays. An array message is a data region of raw buffers
// followed by an `Array` flatbuffer that describes the array tree and where
// each buffer lies. `SerializedArray` is the message split into its verified
// flatbuffer and its buffers; `ArrayNodeView` reads one node of the tree in
// place and rebuilds it through the session's array registry.
//
// Everything here reads untrusted bytes: every count, offset, index and
// alignment is checked and a bad one is an error, never a stop.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/buffer/buffer_handle.hpp"
#include "tarnel/session/array_context.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel {

namespace fb::array {
struct ArrayNode;
}

using SharedBuffers = std::shared_ptr<const std::vector<BufferHandle>>;

class ArrayNodeView;

class SerializedArray {
 public:
  // One message: the data region, the flatbuffer, and the flatbuffer's
  // length as a little-endian u32 in the last four bytes.
  static TarnelResult<SerializedArray> try_from_buffer(ByteBuffer message);
  // `try_from_buffer` of a message in any memory: a device message is first
  // copied to the host (a failed copy is returned).
  static TarnelResult<SerializedArray> try_from_handle(const BufferHandle& message);
  // The two halves of a message: the flatbuffer is verified, and every
  // buffer descriptor is cut out of `data` at its alignment.
  static TarnelResult<SerializedArray> split_buffers(ByteBuffer flatbuffer, BufferHandle data);
  // The length of every buffer the flatbuffer describes, in order.
  static TarnelResult<std::vector<uint64_t>> buffer_lengths(const ByteBuffer& flatbuffer);

  const ByteBuffer& flatbuffer() const { return flatbuffer_; }
  std::span<const BufferHandle> buffers() const { return *buffers_; }
  ArrayNodeView root(ReadContext context, TarnelSession session) const;

  // The root rebuilt as an array of `dtype` and `len`.
  TarnelResult<ArrayRef> decode(const DType& dtype, uint64_t len, const ReadContext& context,
                                const TarnelSession& session) const;

 private:
  SerializedArray(ByteBuffer flatbuffer, size_t root, SharedBuffers buffers)
      : flatbuffer_(std::move(flatbuffer)), root_(root), buffers_(std::move(buffers)) {}
  ByteBuffer flatbuffer_;  // verified, 8-aligned
  size_t root_;            // position of the root node in `flatbuffer_`
  SharedBuffers buffers_;
};

// The buffers of one node: a run of the message's list, or a list of its own.
class NodeBuffers {
 public:
  NodeBuffers(SharedBuffers all, size_t start, size_t len) : list_(std::move(all)), start_(start), len_(len) {}
  explicit NodeBuffers(std::vector<BufferHandle> own);

  std::span<const BufferHandle> span() const { return std::span<const BufferHandle>(*list_).subspan(start_, len_); }
  // Whether the run is borrowed from the message's list.
  bool borrows(const SharedBuffers& message) const { return list_ == message; }

 private:
  SharedBuffers list_;
  size_t start_;
  size_t len_;
};

class ArrayNodeView {
 public:
  ArrayNodeView(ByteBuffer flatbuffer, size_t position, SharedBuffers buffers, ReadContext context,
                TarnelSession session)
      : flatbuffer_(std::move(flatbuffer)),
        position_(position),
        buffers_(std::move(buffers)),
        context_(std::move(context)),
        session_(std::move(session)) {}

  // The node's encoding, its index resolved through the message's identifiers.
  TarnelResult<Id> encoding() const;
  std::span<const uint8_t> metadata() const;
  size_t nchildren() const;
  bool has_no_children() const { return nchildren() == 0; }
  TarnelResult<ArrayNodeView> child(size_t index) const;
  // The node's buffers in its own order; an index past the message's
  // buffers is an error.
  TarnelResult<NodeBuffers> buffers() const;
  // The message buffer named by the node's `k`-th buffer index.
  TarnelResult<BufferHandle> buffer(size_t k) const;
  // The length of the node's buffer index list.
  size_t nbuffers() const;

  // The node rebuilt by its encoding's plug-in as an array of `dtype` and
  // `len`; an unregistered encoding becomes a foreign array when the session
  // allows unknown plug-ins.
  TarnelResult<ArrayRef> decode(const DType& dtype, uint64_t len) const;
  // The node of an unregistered `encoding` kept as read; its children are
  // foreign too and carry this node's type and length.
  TarnelResult<ArrayRef> decode_foreign(Id encoding, const DType& dtype, uint64_t len) const;

 private:
  const fb::array::ArrayNode& node() const;

  ByteBuffer flatbuffer_;
  size_t position_;
  SharedBuffers buffers_;
  ReadContext context_;
  TarnelSession session_;
};

}  // namespace tarnel
