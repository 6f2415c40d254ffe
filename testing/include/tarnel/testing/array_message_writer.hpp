#pragma once
// A plain writer of array messages for the readers' hostile-input tests: one
// node per array, buffers in pre-order, then the flatbuffer and its length.
// Unlike the library's serializer it can place each buffer one byte past its
// alignment and claim any alignment for it, as a damaged or foreign file may.

#include <algorithm>
#include <bit>
#include <cstdint>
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

class ArrayMessageWriter {
 public:
  explicit ArrayMessageWriter(const ArraySession& arrays, BufferPlacement placement = {})
      : arrays_(arrays), placement_(placement) {}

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

 private:
  flatbuffers::Offset<fb::array::ArrayNode> node(const ArrayRef& array) {
    const Id id = array.encoding_id();
    auto known = std::find(ids_.begin(), ids_.end(), id);
    const auto encoding = static_cast<uint16_t>(known - ids_.begin());
    if (known == ids_.end()) ids_.push_back(id);
    const std::vector<uint8_t> metadata =
        tarnel_expect(tarnel_expect(arrays_.find(id), "registered plug-in").serialize_metadata(array), "metadata");
    std::vector<uint16_t> buffers;
    for (const BufferHandle& handle : array.vtable().buffer_handles(array)) {
      const ByteBuffer& bytes = handle.expect_host();
      const uint64_t alignment = bytes.alignment().bytes();
      uint16_t padding = 0;
      while (data_.size() % alignment != 0) {
        data_.push_back(0);
        ++padding;
      }
      if (placement_.one_byte_off) {
        data_.push_back(0);
        ++padding;
      }
      data_.insert(data_.end(), bytes.data(), bytes.data() + bytes.len());
      buffers.push_back(static_cast<uint16_t>(descriptors_.size()));
      const auto exponent = placement_.claim_byte_alignment ? 0 : std::countr_zero(alignment);
      descriptors_.emplace_back(padding, static_cast<uint8_t>(exponent), 0, static_cast<uint32_t>(bytes.len()));
    }
    std::vector<flatbuffers::Offset<fb::array::ArrayNode>> children;
    for (const ArrayRef& child : array.children()) children.push_back(node(child));
    return fb::array::CreateArrayNodeDirect(fbb_, encoding, metadata.empty() ? nullptr : &metadata,
                                            children.empty() ? nullptr : &children,
                                            buffers.empty() ? nullptr : &buffers);
  }

  const ArraySession& arrays_;
  BufferPlacement placement_;
  flatbuffers::FlatBufferBuilder fbb_;
  std::vector<uint8_t> data_;
  std::vector<fb::array::BufferDescriptor> descriptors_;
  std::vector<Id> ids_;
};

}  // namespace tarnel::test
