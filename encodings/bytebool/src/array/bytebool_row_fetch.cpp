// Some rows of a byte-bool node: a byte a row, so a run of rows is one range
// of the buffer.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>

#include "bytebool_registration.hpp"
#include "tarnel/bytebool/bytebool.hpp"

namespace tarnel::bytebool {

namespace {

// Supplies the hook for reading chosen rows: `bytebool_ranges` names the byte ranges to fetch, and
// `bytebool_cut` gathers the fetched bytes into one new buffer, keeping the node's metadata. Both
// first check that the node has a single buffer of `len` bytes, since row numbers serve directly
// as byte positions.
TarnelResult<void> check_bytes(const RowFetchInput& node) {
  if (node.buffer_lengths.size() != 1 || node.buffer_lengths[0] != node.len) {
    return TarnelError::other(fmt::format("Byte-bool buffer does not hold a byte for each of {} rows", node.len));
  }
  return ok();
}

TarnelResult<std::vector<BufferRange>> bytebool_ranges(const RowFetchInput& node, size_t round,
                                                       std::span<const BufferHandle>) {
  // Round 0 asks for everything, so later rounds have nothing to add.
  if (round > 0) return std::vector<BufferRange>{};
  TN_TRY(check_bytes(node));
  // With a width of one byte, rows 10 to 19 are bytes 10 to 19.
  return row_fetch::fixed_width_ranges(node.rows, 1, 0);
}

TarnelResult<RowFetchParts> bytebool_cut(const RowFetchInput& node, std::span<const BufferHandle> fetched) {
  TN_TRY(check_bytes(node));
  RowFetchParts parts{{node.metadata.begin(), node.metadata.end()}, {}};
  TN_ASSIGN_OR_RETURN(BufferHandle bytes, row_fetch::gather_fixed_width(node.rows, 1, fetched, Alignment(1)));
  parts.buffers.push_back(std::move(bytes));
  return parts;
}

constexpr RowFetchHook kByteBoolRowFetch{"ByteBool", row_fetch::validity_child, bytebool_ranges, bytebool_cut};

}  // namespace

void register_bytebool_row_fetch(const EncodingTables& tables) { tables.row_fetch(ByteBool::id(), kByteBoolRowFetch); }

}  // namespace tarnel::bytebool
