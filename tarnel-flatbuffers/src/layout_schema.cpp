/*
 * Describes the layout tree, whose children use the same table again, leaving entry points to
 * whoever passes layout_table on.
 */
#include "tarnel/flatbuffers/layout.hpp"

namespace tarnel::fb {
namespace {

constexpr FieldSchema layout_fields[] = {
    scalar_field("encoding", 0, kU16),
    scalar_field("row_count", 1, kU64),
    vector_field("metadata", 2, kU8),
    table_vector_field("children", 3, layout_table),
    vector_field("segments", 4, kU32),
};

}  // namespace

constinit const TableSchema layout_table{"Layout", layout_fields};

}  // namespace tarnel::fb
