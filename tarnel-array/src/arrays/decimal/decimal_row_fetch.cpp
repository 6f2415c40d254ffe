// Some rows of a decimal node: each row's value lies at row * width of the
// values buffer, so a run of rows is one range.

#include "decimal_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/decimal/decimal_plugin.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"

namespace tarnel {
namespace {

// Both hooks below get the width from here, so neither works on a node before its layout is
// checked: exactly one buffer, holding exactly len values of the width named in the metadata.
TarnelResult<DecimalType> stored_type(const RowFetchInput& node) {
  TN_ASSIGN_OR_RETURN(DecimalMetadata metadata, DecimalMetadata::decode(node.metadata));
  const DecimalType type = metadata.stored_type();
  const uint64_t width = decimal_type_byte_width(type);
  // The product is taken in 128 bits so that it cannot wrap. With 16-byte values, a len of 2^60
  // makes 2^64 bytes, which in 64 bits would be 0 and match an empty buffer.
  if (node.buffer_lengths.size() != 1 || static_cast<unsigned __int128>(node.len) * width != node.buffer_lengths[0]) {
    return TarnelError::other(fmt::format("Decimal values buffer does not hold {} values of {} bytes", node.len, width));
  }
  return type;
}

TarnelResult<std::vector<BufferRange>> decimal_ranges(const RowFetchInput& node, size_t round,
                                                      std::span<const BufferHandle>) {
  // The value ranges depend only on the rows and the width, so round 0 asks for everything and
  // later rounds ask for nothing.
  if (round > 0) return std::vector<BufferRange>{};
  TN_ASSIGN_OR_RETURN(DecimalType type, stored_type(node));
  return row_fetch::fixed_width_ranges(node.rows, decimal_type_byte_width(type), 0);
}

TarnelResult<RowFetchParts> decimal_cut(const RowFetchInput& node, std::span<const BufferHandle> fetched) {
  TN_ASSIGN_OR_RETURN(DecimalType type, stored_type(node));
  // The metadata is copied unchanged because the cut keeps the storage type; only the number of
  // values differs.
  RowFetchParts parts{{node.metadata.begin(), node.metadata.end()}, {}};
  TN_ASSIGN_OR_RETURN(BufferHandle values,
                      row_fetch::gather_fixed_width(node.rows, decimal_type_byte_width(type), fetched,
                                                    Alignment(static_cast<size_t>(decimal_required_alignment(type)))));
  parts.buffers.push_back(std::move(values));
  return parts;
}

constexpr RowFetchHook kDecimalRowFetch{"Decimal", row_fetch::validity_child, decimal_ranges, decimal_cut};

}  // namespace

void register_decimal_row_fetch(const EncodingTables& tables) { tables.row_fetch(Decimal::id(), kDecimalRowFetch); }

}  // namespace tarnel
