#pragma once
// Memory of medium blocks: from 64 KiB up to the smallest large block
// (large_blocks.hpp). A scan reads a column's segments and decodes its values
// into blocks of this size, a few hundred KiB each, on whichever thread runs
// the step: the reads on the runtime's workers, the decoding on DuckDB's
// threads, each with its own malloc arena. Every arena then faults in fresh
// pages for its share of a query, and a process of 32 threads touched about
// four times the memory the query held at once. Freed, a medium block is kept
// in a size class of quarter powers of two for the next request of that class
// from any thread, up to a bound of a few MiB per processor (about what the
// scan's read-ahead and its consumers hold at once); a block left untaken
// for a few seconds goes back to malloc at the next call. Off under
// AddressSanitizer, which must see every allocation and free.

#include <cstddef>

namespace tarnel::detail {

inline constexpr size_t kMediumBlockSmallest = size_t{64} << 10;

// Whether a block of `bytes` is medium (kept for reuse once freed).
bool is_medium_block(size_t bytes) noexcept;
// A kept block of the class of `bytes` (cleared when `zeroed`) or a fresh one
// from malloc; `got` receives the class's size. Null when malloc fails.
void* take_medium_block(size_t bytes, bool zeroed, size_t& got) noexcept;
// Keeps a medium block of `bytes` (its full size, as `got` gave it) for
// reuse, or frees it when the bound is reached.
void free_medium_block(void* memory, size_t bytes) noexcept;

}  // namespace tarnel::detail
