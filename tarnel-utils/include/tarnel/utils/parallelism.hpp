#pragma once

#include <cstddef>
#include <optional>

namespace tarnel {

// The number of logical processors this process may run on, asked of the
// operating system once per process and kept; none when the system cannot
// tell. Callers that get none use 1.
std::optional<std::size_t> available_parallelism_cached();

// The number of logical processors, 1 when the system cannot tell: the one
// count every default degree of parallelism starts from.
std::size_t processor_count();

}  // namespace tarnel
