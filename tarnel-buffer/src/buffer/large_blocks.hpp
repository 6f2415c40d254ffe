#pragma once
// Freed large blocks kept for reuse. A block fresh from the system is
// faulted in (and cleared by the kernel) page by page as it is first
// written, which costs more than the copy that fills it; file reads take and
// drop blocks of a few MiB at a high rate. Up to `kKeptBytes` of freed
// blocks of at least `kSmallest` bytes are kept, and a request takes one that
// is at most an eighth larger than asked; a block left untaken for a few
// seconds is freed at the next call. Off under AddressSanitizer, which must
// see every free.

#include <cstddef>

namespace tarnel::detail {

inline constexpr size_t kLargeBlockSmallest = size_t{1} << 20;

// A kept block of `bytes` to at most `bytes` + `bytes` / 8 bytes, or null;
// `got` receives its size.
void* take_large_block(size_t bytes, size_t& got) noexcept;
// Keeps `memory` (a block of `bytes` from malloc); false when it is not kept
// and must be freed.
bool keep_large_block(void* memory, size_t bytes) noexcept;

}  // namespace tarnel::detail
