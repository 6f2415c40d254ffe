#pragma once
// The built-in layout kinds and what every built-in build shares.

#include <span>

#include "tarnel/layout/encoding.hpp"

namespace tarnel {

// Registers chunked, flat, struct, zoned, stats and dict, in this order.
void register_builtin_layouts(const Registry<LayoutEncodingRef>& registry);

void register_chunked_layout(const Registry<LayoutEncodingRef>& registry);
void register_flat_layout(const Registry<LayoutEncodingRef>& registry);
void register_struct_layout(const Registry<LayoutEncodingRef>& registry);
void register_zoned_layout(const Registry<LayoutEncodingRef>& registry);
void register_legacy_stats_layout(const Registry<LayoutEncodingRef>& registry);
void register_dict_layout(const Registry<LayoutEncodingRef>& registry);

// Struct and chunked nodes keep no metadata: any byte is an error.
TarnelResult<void> check_empty_metadata(std::span<const uint8_t> metadata);

// The check after every built-in build: the node must report the serialized
// row count and the expected type, else it is never handed out.
TarnelResult<LayoutRef> checked_node(LayoutRef node, uint64_t row_count, const DType& dtype);

// "Layout row count mismatch: {found} != {expected}".
TarnelError row_count_mismatch(uint64_t found, uint64_t expected);

}  // namespace tarnel
