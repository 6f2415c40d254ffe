#pragma once
// Memory of large blocks. A block fresh from the system is faulted in (and
// cleared by the kernel) page by page as it is first written, which costs
// more than the copy that fills it; file reads take and drop blocks of a few
// MiB at a high rate. So:
// - a block of at least `kLargeBlockMapped` bytes is mapped on its own,
//   starting on a 2 MiB boundary and advised to use huge pages, so that it
//   faults in 2 MiB at a time (512 times fewer faults); malloc's blocks start
//   a few KiB past a boundary and would get at most half of their pages huge;
// - up to `kKeptBytes` of freed blocks of at least `kLargeBlockSmallest`
//   bytes are kept, and a request takes one that is at most an eighth larger
//   than asked; a block left untaken for a few seconds is freed at the next
//   call.
// Off under AddressSanitizer, which must see every allocation and free.

#include <cstddef>

namespace tarnel::detail {

inline constexpr size_t kLargeBlockSmallest = size_t{1} << 20;
inline constexpr size_t kLargeBlockMapped = size_t{2} << 20;

// Memory for a block of `bytes`: a kept block (not when `zeroed`) of `bytes`
// to `bytes` + `bytes` / 8 bytes, or fresh zeroed pages for a mapped size;
// `got` receives its size. Null when the block is to come from malloc (or
// calloc). Stops when the system has no memory for it.
void* allocate_large_block(size_t bytes, bool zeroed, size_t& got);
// Frees a block of `bytes` from `allocate_large_block` or malloc, or keeps
// it for reuse.
void free_block(void* memory, size_t bytes) noexcept;

}  // namespace tarnel::detail
