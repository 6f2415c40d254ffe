#pragma once
// A plain writer of array messages for the readers' hostile-input tests: one
// node per array, buffers in pre-order, then the flatbuffer and its length.
// Unlike the library's serializer it can place each buffer one byte past its
// alignment and claim any alignment for it, as a damaged or foreign file may,
// and it can edit any node's metadata or any buffer before writing it.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <tarnel/flatbuffers/array.hpp>

#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/array/vtable.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel::test {

struct BufferPlacement {
  // Each buffer starts one byte after a multiple of its alignment.
  bool one_byte_off = false;
  // Each buffer's descriptor claims alignment 1 instead of its own.
  bool claim_byte_alignment = false;
};

// Edits made to the parts as they are written: the metadata of the node
// numbered `index` in pre-order, or the buffer numbered `index` in the order
// of the message. The descriptors and vectors follow the edited lengths.
struct MessageEdits {
  std::function<void(size_t index, std::vector<uint8_t>& metadata)> metadata = {};
  std::function<void(size_t index, std::vector<uint8_t>& buffer)> buffer = {};
  // The buffers of the node numbered `index`, before `buffer` sees them:
  // some may be dropped or added (an added buffer is byte-aligned).
  std::function<void(size_t index, std::vector<std::vector<uint8_t>>& buffers)> node_buffers = {};
};

class ArrayMessageWriter {
 public:
  explicit ArrayMessageWriter(const ArraySession& arrays, BufferPlacement placement = {}, MessageEdits edits = {})
      : arrays_(arrays), placement_(placement), edits_(std::move(edits)) {}

  // The message, starting on a 64-byte boundary.
  ByteBuffer write(const ArrayRef& array) {
    const auto root = node(array);
    while (data_.size() % 8 != 0) data_.push_back(0);
    fbb_.Finish(fb::array::CreateArray(fbb_, root, fbb_.CreateVectorOfStructs(descriptors_)));
    std::vector<uint8_t> message = data_;
    message.insert(message.end(), fbb_.GetBufferPointer(), fbb_.GetBufferPointer() + fbb_.GetSize());
    const uint32_t n = fbb_.GetSize();
    for (int i = 0; i < 4; ++i) message.push_back(static_cast<uint8_t>(n >> (8 * i)));
    return ByteBufferMut::copy_from_aligned(std::span<const uint8_t>(message), Alignment(64)).freeze();
  }

  // The encoding identifiers in the order of the nodes' encoding indices.
  const std::vector<Id>& ids() const { return ids_; }
  uint32_t flatbuffer_len() const { return fbb_.GetSize(); }
  // After `write`: the nodes and buffers written.
  size_t node_count() const { return nodes_; }
  size_t buffer_count() const { return descriptors_.size(); }

 private:
  flatbuffers::Offset<fb::array::ArrayNode> node(const ArrayRef& array) {
    const Id id = array.encoding_id();
    auto known = std::find(ids_.begin(), ids_.end(), id);
    const auto encoding = static_cast<uint16_t>(known - ids_.begin());
    if (known == ids_.end()) ids_.push_back(id);
    std::vector<uint8_t> metadata =
        tarnel_expect(tarnel_expect(arrays_.find(id), "registered plug-in").serialize_metadata(array), "metadata");
    const size_t index = nodes_++;
    if (edits_.metadata) edits_.metadata(index, metadata);
    std::vector<std::vector<uint8_t>> contents;
    std::vector<uint64_t> alignments;
    for (const BufferHandle& handle : array.vtable().buffer_handles(array)) {
      const ByteBuffer& stored = handle.expect_host();
      contents.emplace_back(stored.begin(), stored.end());
      alignments.push_back(stored.alignment().bytes());
    }
    if (edits_.node_buffers) edits_.node_buffers(index, contents);
    std::vector<uint16_t> buffers;
    for (size_t i = 0; i < contents.size(); ++i) {
      std::vector<uint8_t>& bytes = contents[i];
      const uint64_t alignment = i < alignments.size() ? alignments[i] : 1;
      if (edits_.buffer) edits_.buffer(descriptors_.size(), bytes);
      uint16_t padding = 0;
      while (data_.size() % alignment != 0) {
        data_.push_back(0);
        ++padding;
      }
      if (placement_.one_byte_off) {
        data_.push_back(0);
        ++padding;
      }
      data_.insert(data_.end(), bytes.begin(), bytes.end());
      buffers.push_back(static_cast<uint16_t>(descriptors_.size()));
      const auto exponent = placement_.claim_byte_alignment ? 0 : std::countr_zero(alignment);
      descriptors_.emplace_back(padding, static_cast<uint8_t>(exponent), 0, static_cast<uint32_t>(bytes.size()));
    }
    std::vector<flatbuffers::Offset<fb::array::ArrayNode>> children;
    for (const ArrayRef& child : array.children()) children.push_back(node(child));
    return fb::array::CreateArrayNodeDirect(fbb_, encoding, metadata.empty() ? nullptr : &metadata,
                                            children.empty() ? nullptr : &children,
                                            buffers.empty() ? nullptr : &buffers);
  }

  const ArraySession& arrays_;
  BufferPlacement placement_;
  MessageEdits edits_;
  size_t nodes_ = 0;
  flatbuffers::FlatBufferBuilder fbb_;
  std::vector<uint8_t> data_;
  std::vector<fb::array::BufferDescriptor> descriptors_;
  std::vector<Id> ids_;
};

}  // namespace tarnel::test
