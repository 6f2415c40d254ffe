#pragma once
// Shared between the chunked array's source files.

#include "tarnel/array/arrays/chunked/chunked.hpp"

namespace tarnel::chunked_detail {

// The empty canonical array of a type (what no chunks execute to).
TarnelResult<ArrayRef> empty_canonical(const DType& dtype);

// Nested types execute to one canonical array over chunked children; flat
// ones are appended chunk by chunk into one builder.
bool assembled_over_chunks(const DType& dtype);

// Whether a function or filter over `chunked` is faster run in one pass over
// its chunks, into one result, than rewritten into a lazy array per chunk:
// true for short canonical chunks, where the fixed cost of each chunk's own
// array outweighs its work. Chunks of another encoding always run alone, so
// their own kernels see them. (The name is from when that pass concatenated
// the chunks first; functions the chunked kernels do not know still do.)
bool concatenate_first(const ChunkedArray& chunked);

// Whether a chunk's validity is known to hold no null without reading it.
bool without_nulls(const ArrayRef& chunk);

// Whether every argument of the function array `parent` but the chunked one
// in `slot` is a constant or a chunked array cut at the same rows, so the
// function can run chunk by chunk.
bool arguments_align(const ArrayRef& parent, size_t slot, const ChunkedArray& chunked);

// The arguments of chunk `c`: the chunk itself in `slot`, the same chunk of
// every other chunked argument, and constants cut to the chunk's length.
// `constants` keeps one array per constant argument between calls, remade
// only when the length changes.
std::vector<ArrayRef> chunk_arguments(std::span<const ArrayRef> arguments, size_t slot, const ChunkedArray& chunked,
                                      size_t c, std::vector<ArrayRef>& constants);

}  // namespace tarnel::chunked_detail
