/*
 * Tells the verifier the shape of an array message through constant field tables, and gives two
 * entry points that check bytes against them. verify_array_buffer reports only success or failure,
 * while root_as_array also hands back the typed root. An Array leads to a root node, nodes nest
 * through their own children, and a node may carry statistics.
 */
#include "tarnel/flatbuffers/array.hpp"

namespace tarnel::fb {
namespace {

constexpr FieldSchema array_stats_fields[] = {
    vector_field("min", 0, kU8),
    scalar_field("min_precision", 1, kU8),
    vector_field("max", 2, kU8),
    scalar_field("max_precision", 3, kU8),
    vector_field("sum", 4, kU8),
    scalar_field("is_sorted", 5, kBool),
    scalar_field("is_strict_sorted", 6, kBool),
    scalar_field("is_constant", 7, kBool),
    scalar_field("null_count", 8, kU64),
    scalar_field("uncompressed_size_in_bytes", 9, kU64),
    scalar_field("nan_count", 10, kU64),
};

// The children entry refers to the table built from this very list, so one description covers node
// trees of whatever depth the verifier's limits allow.
constexpr FieldSchema array_node_fields[] = {
    scalar_field("encoding", 0, kU16),
    vector_field("metadata", 1, kU8),
    table_vector_field("children", 2, array_node_table),
    vector_field("buffers", 3, kU16),
    table_field("stats", 4, array_stats_table),
};

constexpr FieldSchema array_fields[] = {
    table_field("root", 0, array_node_table),
    vector_field("buffers", 1, kBufferDescriptor),
};

}  // namespace

constinit const TableSchema array_stats_table{"ArrayStats", array_stats_fields};
constinit const TableSchema array_node_table{"ArrayNode", array_node_fields};
constinit const TableSchema array_table{"Array", array_fields};

TarnelResult<void> verify_array_buffer(std::span<const uint8_t> bytes) {
  return verify_flatbuffer(bytes, array_table);
}

TarnelResult<const array::Array*> root_as_array(std::span<const uint8_t> bytes) {
  return verified_root<array::Array>(bytes, array_table);
}

}  // namespace tarnel::fb
