#pragma once
// Shared between the chunked array's source files.

#include "tarnel/array/arrays/chunked/chunked.hpp"

namespace tarnel::chunked_detail {

// The empty canonical array of a type (what no chunks execute to).
TarnelResult<ArrayRef> empty_canonical(const DType& dtype);

// Whether a function or filter over `chunked` is faster run once over its
// chunks concatenated than once per chunk: true for short canonical chunks,
// where the fixed cost of each chunk's run outweighs the copy. Chunks of
// another encoding always run alone, so their own kernels see them.
bool concatenate_first(const ChunkedArray& chunked);

}  // namespace tarnel::chunked_detail
