/*
 * Fills a registry with the built-in layout encodings and holds the checks their builds share.
 * Metadata is checked before a node is made, the node itself after. checked_node compares row
 * counts before types, so a node wrong in both reports its row count.
 */
#include "layouts/register.hpp"

#include <fmt/format.h>

namespace tarnel {

void register_builtin_layouts(const Registry<LayoutEncodingRef>& registry) {
  register_chunked_layout(registry);
  register_flat_layout(registry);
  register_struct_layout(registry);
  register_zoned_layout(registry);
  register_legacy_stats_layout(registry);
  register_dict_layout(registry);
}

TarnelResult<void> check_empty_metadata(std::span<const uint8_t> metadata) {
  if (!metadata.empty()) return TarnelError::other("EmptyMetadata should not have metadata bytes");
  return ok();
}

TarnelError row_count_mismatch(uint64_t found, uint64_t expected) {
  return TarnelError::other(fmt::format("Layout row count mismatch: {} != {}", found, expected));
}

// `node` must not be null, as it is dereferenced at once.
TarnelResult<LayoutRef> checked_node(LayoutRef node, uint64_t row_count, const DType& dtype) {
  if (node->row_count() != row_count) return row_count_mismatch(node->row_count(), row_count);
  if (!(node->dtype() == dtype))
    return TarnelError::other(
        fmt::format("Layout dtype mismatch: {} != {}", node->dtype().to_string(), dtype.to_string()));
  return node;
}

}  // namespace tarnel
