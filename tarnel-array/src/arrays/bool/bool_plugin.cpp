/*
 * Writes the metadata of boolean arrays, rebuilds the arrays from serialized parts, and fetches
 * single rows without reading the whole bits buffer. The metadata holds one number, the bit offset
 * of the first row. A row fetch runs in two steps: bool_ranges names the byte ranges to read, then
 * bool_cut packs the wanted bits into a new node with offset 0. Both steps derive the ranges
 * through byte_runs from the same node, which is how fetched pieces and ranges match by position.
 */
#include "tarnel/array/arrays/bool/bool_plugin.hpp"

#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/schema.hpp"
#include "bool_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/array/plugin_input.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"

namespace tarnel {

// The serialized metadata of a boolean array.
struct BoolMetadata {
  // Bit position of row 0 inside the first byte. Writing and row fetches both refuse 8 or more.
  uint32_t offset = 0;
  TARNEL_PROTO_MESSAGE(BoolMetadata);
};

namespace {
// Protobuf finds a field by its number, so changing the 1 would make metadata already written
// unreadable.
constexpr auto kBoolMetadata = proto::message_schema<BoolMetadata>(
    "BoolMetadata", proto::implicit_field<proto::codec::Uint32>(1, "offset", &BoolMetadata::offset));
}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(BoolMetadata, kBoolMetadata)

std::vector<uint8_t> BoolArray::serialize_metadata(const BoolData& data) {
  // Whole bytes of offset belong in the start of the buffer, not here. A larger value stops
  // instead of returning an error, so callers must normalize first.
  if (data.meta.offset >= 8) tarnel_stop(fmt::format("Offset must be <8, got {}", data.meta.offset));
  return proto::encode_to_vec(BoolMetadata{static_cast<uint32_t>(data.meta.offset)});
}

std::vector<uint8_t> BoolArray::serialize_metadata() const { return serialize_metadata(data()); }

TarnelResult<std::vector<uint8_t>> BoolPlugin::serialize_metadata(const BoolData& data, const ArrayRef&) {
  return BoolArray::serialize_metadata(data);
}

TarnelResult<ArrayParts<Bool>> BoolPlugin::build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                 std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                                 const TarnelSession&) {
  TN_ASSIGN_OR_RETURN(BoolMetadata decoded, BoolMetadata::decode(metadata));
  TN_TRY(plugin_input::buffer_count(buffers, 1, "Expected 1 buffer, got {}"));
  TN_ASSIGN_OR_RETURN(Validity validity, plugin_input::validity_after(children, 0, dtype.nullability(), len,
                                                                      "Expected 0 or 1 child, got {}"));
  // The buffer is checked against the offset and length before BoolData is formed from them.
  TN_TRY(BoolArray::check_parts(buffers[0], decoded.offset, len, validity));
  ArraySlots slots{validity.to_slot(len)};
  return ArrayParts<Bool>{BoolData{buffers[0], BitBufferMeta(decoded.offset, len)}, dtype, len, std::move(slots),
                          std::nullopt};
}

namespace {

// Some rows of a bool node: the bytes holding their bits, one range per run
// of consecutive bytes.
struct BoolRowBytes {
  uint64_t offset;  // of the first row's bit

  static TarnelResult<BoolRowBytes> of(const RowFetchInput& node) {
    TN_ASSIGN_OR_RETURN(BoolMetadata decoded, BoolMetadata::decode(node.metadata));
    // The buffer must reach the last row's bit, rounded up to whole bytes. With offset 3 and 14
    // rows, 17 bits are needed, and (3 + 14 + 7) / 8 gives 3 bytes.
    if (node.buffer_lengths.size() != 1 || decoded.offset >= 8 || node.buffer_lengths[0] < (decoded.offset + node.len + 7) / 8) {
      return TarnelError::other(fmt::format("Bool bits buffer does not hold {} bits after offset {}", node.len,
                                            decoded.offset));
    }
    return BoolRowBytes{decoded.offset};
  }
  uint64_t byte_of(uint64_t row) const { return (offset + row) / 8; }
};

// The bytes holding the rows' bits, consecutive bytes as one range.
std::vector<BufferRange> byte_runs(const RowFetchInput& node, const BoolRowBytes& bytes) {
  std::vector<BufferRange> runs;
  for (const uint64_t row : node.rows) {
    const uint64_t byte = bytes.byte_of(row);
    // Rows must ascend. A byte equal to the run's last one or directly after it extends the run.
    // With offset 3, rows 0, 4, 5 and 30 lie in bytes 0, 0, 1 and 4, giving one run of 2 bytes at
    // 0 and one of 1 byte at 4.
    if (!runs.empty() && byte <= runs.back().offset + runs.back().length) {
      runs.back().length = byte + 1 - runs.back().offset;
    } else {
      runs.push_back({0, byte, 1});
    }
  }
  return runs;
}

TarnelResult<std::vector<BufferRange>> bool_ranges(const RowFetchInput& node, size_t round,
                                                   std::span<const BufferHandle>) {
  // Metadata alone decides the ranges, so round 0 asks for everything and later rounds ask for
  // nothing.
  if (round > 0) return std::vector<BufferRange>{};
  TN_ASSIGN_OR_RETURN(BoolRowBytes bytes, BoolRowBytes::of(node));
  return byte_runs(node, bytes);
}

TarnelResult<RowFetchParts> bool_cut(const RowFetchInput& node, std::span<const BufferHandle> fetched) {
  TN_ASSIGN_OR_RETURN(BoolRowBytes bytes, BoolRowBytes::of(node));
  const std::vector<BufferRange> runs = byte_runs(node, bytes);
  if (fetched.size() != runs.size()) {
    return TarnelError::other(fmt::format("Expected the bytes of {} runs of a bool node, got {}", runs.size(),
                                          fetched.size()));
  }
  std::vector<ByteBuffer> pieces;
  for (const BufferHandle& piece : fetched) {
    TN_ASSIGN_OR_RETURN(ByteBuffer host, piece.try_to_host());
    pieces.push_back(std::move(host));
  }
  HostAllocation out = HostAllocation::allocate((node.rows.size() + 7) / 8, Alignment(1));
  std::span<uint8_t> bits = out.as_mut_bytes();
  // The loop below only sets bits, so false rows and the padding after the last row depend on this
  // fill.
  std::fill(bits.begin(), bits.end(), uint8_t{0});
  // Moves forward only, which works because rows and runs both ascend.
  size_t run = 0;
  for (size_t i = 0; i < node.rows.size(); ++i) {
    const uint64_t byte = bytes.byte_of(node.rows[i]);
    while (byte >= runs[run].offset + runs[run].length) ++run;
    const uint64_t bit = (bytes.offset + node.rows[i]) % 8;
    // Bits count from the lowest one of each byte, in the input as in the output. With offset 3,
    // row 5 is bit 8 of the buffer, so it is read from byte 1, bit 0, and lands at output position
    // i.
    if ((pieces[run].data()[byte - runs[run].offset] >> bit) & 1U) bits[i / 8] |= static_cast<uint8_t>(1U << (i % 8));
  }
  RowFetchParts parts;
  // The output is packed from bit 0, so the source offset must not be carried over. The empty
  // handle is enough, since only the offset is read.
  parts.metadata = BoolArray::serialize_metadata(BoolData{BufferHandle(), BitBufferMeta(0, node.rows.size())});
  parts.buffers.emplace_back(std::move(out).freeze());
  return parts;
}

constexpr RowFetchHook kBoolRowFetch{"Bool", row_fetch::validity_child, bool_ranges, bool_cut};

}  // namespace

void register_bool(const EncodingTables& tables) {
  tables.plugin(array_plugin<BoolPlugin>());
  register_bool_take(tables);
  register_bool_cast(tables);
  register_bool_boolean(tables);
  register_bool_fill_null(tables);
  register_bool_zip(tables);
  tables.row_fetch(Bool::id(), kBoolRowFetch);
}

}  // namespace tarnel
