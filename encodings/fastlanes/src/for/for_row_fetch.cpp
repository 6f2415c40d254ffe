// Some rows of a frame-of-reference node: the node itself is only its
// reference; its encoded child is fetched for the same rows.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>

#include "for_registration.hpp"
#include "tarnel/fastlanes/for.hpp"

namespace tarnel::fastlanes {

namespace {

TarnelResult<DType> encoded_child(const DType& dtype, size_t index) {
  if (index != 0) return TarnelError::other(fmt::format("A frame-of-reference node has no child {}", index));
  return dtype;
}

TarnelResult<std::vector<BufferRange>> for_ranges(const RowFetchInput& node, size_t, std::span<const BufferHandle>) {
  if (!node.buffer_lengths.empty()) return TarnelError::other("A frame-of-reference node has no buffers");
  return std::vector<BufferRange>{};
}

TarnelResult<RowFetchParts> for_cut(const RowFetchInput& node, std::span<const BufferHandle>) {
  return RowFetchParts{{node.metadata.begin(), node.metadata.end()}, {}};
}

constexpr RowFetchHook kFoRRowFetch{"FoR", encoded_child, for_ranges, for_cut};

}  // namespace

void register_for_row_fetch(const EncodingTables& tables) { tables.row_fetch(FoR::id(), kFoRRowFetch); }

}  // namespace tarnel::fastlanes
