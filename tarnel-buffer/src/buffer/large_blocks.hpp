#pragma once
// Memory of large blocks. A block fresh from the system is faulted in (and
// cleared by the kernel) page by page as it is first written, which costs
// more than the copy that fills it; file reads take and drop blocks of a few
// MiB at a high rate. So a block of at least `kLargeBlockSmallest` bytes:
// - is mapped on its own, starting on a 2 MiB boundary and advised to use
//   huge pages, so that it faults in 2 MiB at a time (512 times fewer
//   faults; malloc's blocks start a few KiB past a boundary and would get at
//   most half of their pages huge);
// - comes in a size class of whole huge pages, and once freed is kept for
//   reuse by a later request of its class or half of it, up to a limit; a
//   block left untaken for a few seconds is unmapped at the next call.
// Off under AddressSanitizer, which must see every allocation and free.

#include <cstddef>

namespace tarnel::detail {

// One huge page: a smaller block would fault in a whole huge page for the
// part it uses (a 1 MiB block would cost 2 MiB), so those come from malloc.
inline constexpr size_t kLargeBlockSmallest = size_t{2} << 20;

// Memory for a block of `bytes`: a kept block (not when `zeroed`) or fresh
// zeroed pages, of at least `bytes`, or a medium block (medium_blocks.hpp);
// `got` receives its size. Null when the block is to come from malloc (or
// calloc). Throws `AllocationFailed` when the system has no memory for it.
void* allocate_large_block(size_t bytes, bool zeroed, size_t& got);
// Whether a block of `bytes` comes from `allocate_large_block` (large or
// medium) rather than straight from malloc.
bool is_large_block(size_t bytes) noexcept;
// A large block as above, or null when the system has no memory for it.
void* try_allocate_large_block(size_t bytes, bool zeroed, size_t& got) noexcept;
// Frees a block of `bytes` (its full size, as `got` gave it) from
// `allocate_large_block` or malloc, or keeps it for reuse.
void free_block(void* memory, size_t bytes) noexcept;

}  // namespace tarnel::detail
