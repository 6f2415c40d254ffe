#pragma once
// Whole-file images for footer tests: the magic, data segments of chosen
// lengths, and the end of the file from the footer serializer, with a
// flat layout whose region size can be chosen (its inline array tree carries
// the padding).

#include <cstdint>
#include <optional>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/file/footer/serializer.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"
#include "tarnel/layout/serde.hpp"

namespace tarnel::file_test {

inline DType test_dtype() { return DType::primitive(PType::I32, Nullability::NonNullable); }

struct FileImage {
  std::vector<uint8_t> bytes;
  std::vector<SegmentSpec> specs;
  uint64_t end_offset = 0;  // where the footer buffers begin
  std::vector<uint64_t> end_lengths;
};

struct FileImageOptions {
  std::vector<uint32_t> segment_lengths;
  uint32_t segment_alignment = 8;
  bool omit_dtype = false;
  // Bytes of padding inside the stand-in layout region.
  uint32_t layout_padding = 0;
  std::vector<Id> array_ids = {Id("tarnel.primitive")};
  // Stored in place of the true segment table when given.
  std::optional<std::vector<SegmentSpec>> stored_specs = std::nullopt;
  // A statistics region without entries (one short for any column).
  bool empty_statistics = false;
};

inline FileImage build_file(const FileImageOptions& o) {
  FileImage image;
  image.bytes = {'T', 'R', 'N', 'L'};
  for (uint32_t len : o.segment_lengths) {
    while (image.bytes.size() % o.segment_alignment != 0) image.bytes.push_back(0);
    image.specs.push_back({image.bytes.size(), len, Alignment(o.segment_alignment)});
    for (uint32_t i = 0; i < len; ++i) image.bytes.push_back(static_cast<uint8_t>(i * 7 + len));
  }
  image.end_offset = image.bytes.size();
  const DType dtype = test_dtype();
  FooterParts parts;
  parts.dtype = o.omit_dtype ? nullptr : &dtype;
  // A flat layout over the first segment; its inline array tree carries the padding.
  std::optional<ByteBuffer> tree;
  if (o.layout_padding != 0) tree = BufferMut<uint8_t>::zeroed(o.layout_padding).freeze();
  const LayoutRef root = FlatLayout::make(100, dtype, SegmentId(0), ReadContext(o.array_ids), tree);
  parts.write_layout = [&](::flatbuffers::FlatBufferBuilder& fbb, ArrayContext& layout_ids)
      -> TarnelResult<::flatbuffers::Offset<void>> {
    TN_ASSIGN_OR_RETURN(auto offset, write_layout_flatbuffer(*root, layout_ids, fbb));
    return ::flatbuffers::Offset<void>(offset.o);
  };
  parts.array_ids = o.array_ids;
  parts.segment_specs = o.stored_specs ? std::span<const SegmentSpec>(*o.stored_specs) : image.specs;
  if (o.empty_statistics) {
    parts.write_statistics = [](::flatbuffers::FlatBufferBuilder& fbb)
        -> TarnelResult<std::optional<::flatbuffers::Offset<void>>> {
      auto v = fbb.CreateVector(std::vector<::flatbuffers::Offset<fb::footer::FieldStatsEntry>>{});
      return std::optional(::flatbuffers::Offset<void>(fb::footer::CreateFileStatistics(fbb, v).o));
    };
  }
  auto buffers = serialize_footer_parts(parts, image.end_offset);
  EXPECT_TRUE(buffers.ok()) << buffers.error();
  for (const ByteBuffer& b : buffers.value()) {
    image.end_lengths.push_back(b.len());
    image.bytes.insert(image.bytes.end(), b.begin(), b.end());
  }
  return image;
}

inline ByteBuffer tail(const std::vector<uint8_t>& bytes, size_t n) {
  return BufferMut<uint8_t>::copy_from(std::span<const uint8_t>(bytes).last(n)).freeze();
}

}  // namespace tarnel::file_test
