// Some rows of a primitive node: each row's value lies at row * width of the
// values buffer, so a run of rows is one range.

#include "primitive_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"

namespace tarnel {
namespace {

// Both hooks below start here, so they agree on the width and refuse a node whose single buffer is
// not exactly len * width bytes. The 128-bit product keeps a huge row count from wrapping to a
// matching size.
TarnelResult<uint64_t> value_width(const RowFetchInput& node) {
  TN_ASSIGN_OR_RETURN(PType ptype, ptype_try_from_dtype(node.dtype));
  const uint64_t width = ptype_byte_width(ptype);
  if (node.buffer_lengths.size() != 1 || static_cast<unsigned __int128>(node.len) * width != node.buffer_lengths[0]) {
    return TarnelError::other(
        fmt::format("Primitive values buffer does not hold {} values of {} bytes", node.len, width));
  }
  return width;
}

TarnelResult<std::vector<BufferRange>> primitive_ranges(const RowFetchInput& node, size_t round,
                                                        std::span<const BufferHandle>) {
  // The positions follow from the row numbers alone, so round 0 requests everything and later
  // rounds have nothing to add.
  if (round > 0) return std::vector<BufferRange>{};
  TN_ASSIGN_OR_RETURN(uint64_t width, value_width(node));
  return row_fetch::fixed_width_ranges(node.rows, width, 0);
}

// Builds a smaller node from the bytes requested by primitive_ranges; node.rows must be the same
// in both calls for the pieces to line up.
TarnelResult<RowFetchParts> primitive_cut(const RowFetchInput& node, std::span<const BufferHandle> fetched) {
  TN_ASSIGN_OR_RETURN(uint64_t width, value_width(node));
  RowFetchParts parts{{node.metadata.begin(), node.metadata.end()}, {}};
  // Gathered values are aligned to their width because the plugin's build rejects a buffer with
  // less.
  TN_ASSIGN_OR_RETURN(BufferHandle values,
                      row_fetch::gather_fixed_width(node.rows, width, fetched, Alignment(static_cast<size_t>(width))));
  parts.buffers.push_back(std::move(values));
  return parts;
}

// Validity is a child, not a buffer, so it is left to the shared validity hook.
constexpr RowFetchHook kPrimitiveRowFetch{"Primitive", row_fetch::validity_child, primitive_ranges, primitive_cut};

}  // namespace

void register_primitive_row_fetch(const EncodingTables& tables) { tables.row_fetch(Primitive::id(), kPrimitiveRowFetch); }

}  // namespace tarnel
