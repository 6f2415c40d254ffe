/*
 * Describes the postscript, footer and file statistics messages, each with its own entry point
 * that verifies the bytes before giving back a typed root. The postscript names up to four
 * segments through one shared segment table. The footer holds lists of specs, and file statistics
 * reuse the statistics table of the array schema, so a change there also alters what is accepted
 * here.
 */
#include "tarnel/flatbuffers/array.hpp"
#include "tarnel/flatbuffers/footer.hpp"

namespace tarnel::fb {
namespace {

constexpr FieldSchema compression_spec_fields[] = {scalar_field("scheme", 0, kU8)};
constexpr TableSchema compression_spec_table{"CompressionSpec", compression_spec_fields};
// An empty field list still gets its header and vtable checked, and each visit counts towards the
// table limit.
constexpr TableSchema encryption_spec_table{"EncryptionSpec", {}};

constexpr FieldSchema postscript_segment_fields[] = {
    scalar_field("offset", 0, kU64),
    scalar_field("length", 1, kU32),
    scalar_field("alignment_exponent", 2, kU8),
    table_field("_compression", 3, compression_spec_table),
    table_field("_encryption", 4, encryption_spec_table),
};

constexpr FieldSchema postscript_fields[] = {
    table_field("dtype", 0, postscript_segment_table),
    table_field("layout", 1, postscript_segment_table),
    table_field("statistics", 2, postscript_segment_table),
    table_field("footer", 3, postscript_segment_table),
};

// Both spec tables use this list. Required makes a spec without an id fail with
// MissingRequiredField instead of being passed over as absent.
constexpr FieldSchema spec_id_fields[] = {string_field("id", 0, Presence::Required)};
constexpr TableSchema array_spec_table{"ArraySpec", spec_id_fields};
constexpr TableSchema layout_spec_table{"LayoutSpec", spec_id_fields};

constexpr FieldSchema footer_fields[] = {
    table_vector_field("array_specs", 0, array_spec_table),
    table_vector_field("layout_specs", 1, layout_spec_table),
    vector_field("segment_specs", 2, kSegmentSpec),
    table_vector_field("compression_specs", 3, compression_spec_table),
    table_vector_field("encryption_specs", 4, encryption_spec_table),
};

// Each element is a full ArrayStats table, visited one by one.
constexpr FieldSchema file_statistics_fields[] = {
    table_vector_field("field_stats", 0, array_stats_table),
};

}  // namespace

// Defined with external linkage after its first use above, which needs just its address.
constinit const TableSchema postscript_segment_table{"PostscriptSegment", postscript_segment_fields};
constinit const TableSchema postscript_table{"Postscript", postscript_fields};
constinit const TableSchema footer_table{"Footer", footer_fields};
constinit const TableSchema file_statistics_table{"FileStatistics", file_statistics_fields};

TarnelResult<const footer::Postscript*> root_as_postscript(std::span<const uint8_t> bytes) {
  return verified_root<footer::Postscript>(bytes, postscript_table);
}

TarnelResult<const footer::Footer*> root_as_footer(std::span<const uint8_t> bytes) {
  return verified_root<footer::Footer>(bytes, footer_table);
}

TarnelResult<const footer::FileStatistics*> root_as_file_statistics(std::span<const uint8_t> bytes) {
  return verified_root<footer::FileStatistics>(bytes, file_statistics_table);
}

}  // namespace tarnel::fb
