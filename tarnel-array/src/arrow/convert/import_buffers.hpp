#pragma once
// Byte ranges of an imported Arrow node's buffers, shared with the producer.

#include <cstddef>
#include <cstdint>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::arrow_detail {

// Bytes [start, start + len) of buffer `index`, shared when they start on a
// multiple of `align`, copied into an aligned buffer otherwise. The range
// must lie inside what the import checked.
TarnelResult<ByteBuffer> imported_bytes(const arrow::ImportedArray& a, size_t index, uint64_t start, uint64_t len,
                                        size_t align);

// Rows [offset, offset + count) of buffer `index` as a non-nullable primitive
// array; a producer may leave the offsets of an empty array out, which reads
// as one zero.
TarnelResult<ArrayRef> imported_integers(const arrow::ImportedArray& a, size_t index, PType ptype, uint64_t count);

// The node's values as a primitive array of `ptype` with its own validity.
TarnelResult<ArrayRef> import_primitive_values(const arrow::ImportedArray& a, PType ptype, bool nullable);

}  // namespace tarnel::arrow_detail
