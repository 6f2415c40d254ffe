#pragma once
// Producing the end of a file: the logical-type, layout, statistics and
// footer flatbuffers, the postscript that locates them and the trailer, as
// buffers that the file writer appends back to back. The offsets recorded in
// the postscript are computed from the start offset, so nothing is written
// here.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/buffer/byte_buffer.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/file/footer/file_layout.hpp"
#include "tarnel/file/footer/format.hpp"
#include "tarnel/session/array_context.hpp"

namespace tarnel {

// What the end of a file is written from. The layout tree and the file
// statistics write their own tables into the builder they are given.
struct FooterParts {
  // Null when the logical type is left out of the file.
  const DType* dtype = nullptr;
  // Writes the root layout node, numbering layout encodings in `layout_ids`.
  std::function<TarnelResult<::flatbuffers::Offset<void>>(::flatbuffers::FlatBufferBuilder&, ArrayContext& layout_ids)>
      write_layout;
  // Writes the `FileStatistics` table, or none when the file has none.
  std::function<TarnelResult<std::optional<::flatbuffers::Offset<void>>>(::flatbuffers::FlatBufferBuilder&)>
      write_statistics;
  std::span<const Id> array_ids;
  std::span<const SegmentSpec> segment_specs;
};

// The buffers that follow the last data segment, in file order: DType
// flatbuffer (unless left out), layout, statistics (when there are any),
// footer, postscript and trailer. `offset` is the file offset of the first.
TarnelResult<std::vector<ByteBuffer>> serialize_footer_parts(const FooterParts& parts, uint64_t offset);

// The end of a file from its decoded description: the logical type of the
// root layout (unless `omit_dtype`), the layout tree, the statistics when
// there are any, the footer, the postscript and the trailer.
class FooterSerializer {
 public:
  FooterSerializer(FileLayout footer, uint64_t offset, bool omit_dtype)
      : footer_(std::move(footer)), offset_(offset), omit_dtype_(omit_dtype) {}

  TarnelResult<std::vector<ByteBuffer>> serialize() &&;

 private:
  FileLayout footer_;
  uint64_t offset_;
  bool omit_dtype_;
};

}  // namespace tarnel
