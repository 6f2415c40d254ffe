#pragma once
// The bytes at the end of a file. From the end: an 8-byte trailer (version,
// postscript length, magic), the postscript flatbuffer that locates the
// logical-type, layout, statistics and footer flatbuffers, and those four,
// written back to back after the last data segment. The footer's segment
// table locates every data segment. Every file also starts with the magic.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "tarnel/buffer/alignment.hpp"
#include "tarnel/buffer/byte_buffer.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/flatbuffers/footer.hpp"
#include "tarnel/session/id.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

inline constexpr uint64_t EOF_SIZE = 8;
// The largest postscript a writer produces: postscript and trailer together
// fit in 65535 bytes, so the last 65535 bytes of a file always hold both.
inline constexpr uint64_t MAX_POSTSCRIPT_SIZE = 65527;
inline constexpr uint16_t FILE_FORMAT_VERSION = 1;
inline constexpr std::array<uint8_t, 4> FILE_MAGIC = {'T', 'R', 'N', 'L'};

// A byte range of the file with the alignment its bytes need in memory: a
// data segment (the footer's segment table, indexed by `SegmentId`) or one of
// the regions a postscript names.
struct SegmentSpec {
  uint64_t offset = 0;
  uint32_t length = 0;
  Alignment alignment{};

  // For specs already checked against the file size (they cannot overflow).
  uint64_t end() const { return offset + length; }
  bool operator==(const SegmentSpec&) const = default;
  void fmt_debug(DebugWriter& w) const {
    w.record("SegmentSpec").field("offset", offset).field("length", length).field("alignment", alignment).finish();
  }
};
using PostscriptSegment = SegmentSpec;

// The decoded postscript. `layout` and `footer` are always present in a
// valid file; the logical type may be left out by the writer, and the
// statistics are absent when the file has none.
struct Postscript {
  std::optional<PostscriptSegment> dtype;
  PostscriptSegment layout;
  std::optional<PostscriptSegment> statistics;
  PostscriptSegment footer;

  bool operator==(const Postscript&) const = default;
};

// Writes `offset`, `length` and `alignment_exponent`, each left out when 0;
// the reserved compression and encryption fields are never written.
::flatbuffers::Offset<fb::footer::PostscriptSegment> write_postscript_segment(::flatbuffers::FlatBufferBuilder& fbb,
                                                                             const PostscriptSegment& segment);
// Decodes a verified table. The alignment exponent is taken modulo 64; one
// that is then above 16 is an error.
TarnelResult<PostscriptSegment> read_postscript_segment(const fb::footer::PostscriptSegment& table);

// Writes the segment tables in the order dtype, layout, statistics, footer,
// then the postscript table with its fields added in the order footer,
// statistics, layout, dtype (absent ones left out).
::flatbuffers::Offset<fb::footer::Postscript> write_postscript(::flatbuffers::FlatBufferBuilder& fbb,
                                                               const Postscript& postscript);
// Decodes a verified postscript: "Postscript missing layout segment" and
// "Postscript missing footer segment" (checked in that order).
TarnelResult<Postscript> read_postscript(const fb::footer::Postscript& table);

// Writes the footer table: `array_specs`, `layout_specs` (the dotted names in
// list order) and `segment_specs` (in `SegmentId` order); empty lists are
// written as empty vectors, the reserved vectors never.
::flatbuffers::Offset<fb::footer::Footer> write_footer_table(::flatbuffers::FlatBufferBuilder& fbb,
                                                             std::span<const Id> array_ids,
                                                             std::span<const Id> layout_ids,
                                                             std::span<const SegmentSpec> segment_specs);

// The identifiers of `array_specs` or `layout_specs`, interned in order; an
// absent vector gives an empty list.
std::vector<Id> read_array_ids(const fb::footer::Footer& footer);
std::vector<Id> read_layout_ids(const fb::footer::Footer& footer);

// The segment table of a verified footer. "FileLayout missing segment specs"
// when absent; "Segment offsets are not ordered" at the first smaller offset;
// an alignment exponent above 16 (modulo 64), or a segment reaching past the
// end of the file, is an error too.
TarnelResult<std::vector<SegmentSpec>> read_segment_specs(const fb::footer::Footer& footer, uint64_t file_size);

// The 8 trailer bytes: version 1 and `postscript_len` as little-endian u16,
// then the magic.
std::array<uint8_t, EOF_SIZE> encode_trailer(uint16_t postscript_len);

// The finished bytes of `fbb` in a buffer aligned to 8.
ByteBuffer finished_flatbuffer_bytes(const ::flatbuffers::FlatBufferBuilder& fbb);

// Finishes `fbb` with `root` as its root table (no identifier, no size
// prefix) and returns the bytes in a buffer aligned to 8.
template <class T>
ByteBuffer finish_flatbuffer(::flatbuffers::FlatBufferBuilder& fbb, ::flatbuffers::Offset<T> root) {
  fbb.Finish(root);
  return finished_flatbuffer_bytes(fbb);
}

}  // namespace tarnel
