// Some rows of a constant node: every row is the one scalar, so its buffer is
// read whole (a few bytes) and the node rebuilt for the rows' count.

#include "constant_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/constant/constant_plugin.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"

namespace tarnel {
namespace {

TarnelResult<DType> no_child(const DType&, size_t index) {
  return TarnelError::other(fmt::format("A constant node has no child {}", index));
}

TarnelResult<std::vector<BufferRange>> constant_ranges(const RowFetchInput& node, size_t round,
                                                       std::span<const BufferHandle>) {
  std::vector<BufferRange> ranges;
  if (round > 0) return ranges;
  if (node.buffer_lengths.size() != 1) return TarnelError::other("A constant node has one buffer, its scalar");
  ranges.push_back({0, 0, node.buffer_lengths[0]});
  return ranges;
}

TarnelResult<RowFetchParts> constant_cut(const RowFetchInput& node, std::span<const BufferHandle> fetched) {
  if (fetched.size() != 1) return TarnelError::other("A constant node's scalar was not fetched");
  RowFetchParts parts{{node.metadata.begin(), node.metadata.end()}, {}};
  parts.buffers.push_back(fetched[0]);
  return parts;
}

constexpr RowFetchHook kConstantRowFetch{"Constant", no_child, constant_ranges, constant_cut};

}  // namespace

void register_constant_row_fetch(const EncodingTables& tables) {
  tables.row_fetch(ConstantArray::id(), kConstantRowFetch);
}

}  // namespace tarnel
