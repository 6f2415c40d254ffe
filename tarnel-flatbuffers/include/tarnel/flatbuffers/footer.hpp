#pragma once
// The flatbuffers at the end of a file: generated tables (namespace
// tarnel::fb::footer) and their verification with the standard limits
// (depth 64, 1,000,000 tables, 2^31 apparent bytes, NUL required).

#include <cstdint>
#include <span>

#include <tarnel/error/error.hpp>
#include <tarnel/flatbuffers/array.hpp>
#include <tarnel/flatbuffers/generated/footer/footer_generated.h>
#include <tarnel/flatbuffers/schema.hpp>
#include <tarnel/flatbuffers/verifier.hpp>

namespace tarnel::fb {

extern const TableSchema postscript_table;
extern const TableSchema postscript_segment_table;
extern const TableSchema footer_table;
extern const TableSchema file_statistics_table;
inline constexpr ValueType kSegmentSpec{"SegmentSpec", 16, 8};

TarnelResult<const footer::Postscript*> root_as_postscript(std::span<const uint8_t> bytes);
TarnelResult<const footer::Footer*> root_as_footer(std::span<const uint8_t> bytes);
TarnelResult<const footer::FileStatistics*> root_as_file_statistics(std::span<const uint8_t> bytes);

// Entry `i` of a verified `FileStatistics.field_stats` as the `ArrayStats`
// table it is (the schema names it by a stand-in).
inline const array::ArrayStats* field_stats_entry(const footer::FileStatistics& stats, uint32_t i) {
  return reinterpret_cast<const array::ArrayStats*>(stats.field_stats()->Get(i));
}

}  // namespace tarnel::fb
