#pragma once
// The logical-type flatbuffer: generated tables (namespace tarnel::fb::dtype)
// and the verification of a stand-alone logical-type buffer.

#include <cstdint>
#include <span>

#include <tarnel/error/error.hpp>
#include <tarnel/flatbuffers/generated/dtype/dtype_generated.h>
#include <tarnel/flatbuffers/schema.hpp>
#include <tarnel/flatbuffers/verifier.hpp>

namespace tarnel::fb {

// Root: `DType`; nested `DType`s are reached through `Struct_.dtypes`,
// `List.element_type`, `FixedSizeList.element_type` and
// `Extension.storage_dtype`.
extern const TableSchema dtype_table;

// Verifies `bytes` as a stand-alone logical-type buffer with the standard
// limits (depth 64, 1,000,000 tables, 2^31 apparent bytes, NUL required).
TarnelResult<void> verify_dtype_buffer(std::span<const uint8_t> bytes);

// The root `DType` of `bytes` after verification; see `verified_root`.
TarnelResult<const dtype::DType*> root_as_dtype(std::span<const uint8_t> bytes);

}  // namespace tarnel::fb
