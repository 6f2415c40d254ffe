#pragma once
// The array-message flatbuffer: generated tables (namespace tarnel::fb::array)
// and the verification of the table part of an array message.

#include <cstdint>
#include <span>

#include <tarnel/error/error.hpp>
#include <tarnel/flatbuffers/generated/array/array_generated.h>
#include <tarnel/flatbuffers/schema.hpp>
#include <tarnel/flatbuffers/verifier.hpp>

namespace tarnel::fb {

extern const TableSchema array_table;        // root of a message
extern const TableSchema array_node_table;
extern const TableSchema array_stats_table;  // also the per-field statistics of a file
inline constexpr ValueType kBufferDescriptor{"BufferDescriptor", 8, 4};

// Verifies `bytes` as the table part of an array message with the standard
// limits (depth 64, 1,000,000 tables, 2^31 apparent bytes).
TarnelResult<void> verify_array_buffer(std::span<const uint8_t> bytes);

// The root `Array` of `bytes` after verification; see `verified_root`.
TarnelResult<const array::Array*> root_as_array(std::span<const uint8_t> bytes);

}  // namespace tarnel::fb
