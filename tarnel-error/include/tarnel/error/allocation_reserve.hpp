#pragma once
// Address space held back for the way out of a failed allocation. When the
// first allocation fails, the reserve is given back, so that the error it
// raises can still be made and carried to the user: DuckDB's executor, for
// one, ends the program when it cannot allocate the error of a failed task.
// The program's allocator gives it back (`remember_failed_allocation` does)
// and, where the failing allocation is made while an exception is handled,
// tries that allocation once more in the room it left.

#include <cstddef>

namespace tarnel {

// Holds `bytes` of address space, once, and only under a limit on the
// address space: without one, an allocation does not fail for want of room.
void hold_allocation_reserve(std::size_t bytes) noexcept;

// Gives the reserve back, if it is still held: whether it was. Async-signal-safe.
bool release_allocation_reserve() noexcept;

}  // namespace tarnel
