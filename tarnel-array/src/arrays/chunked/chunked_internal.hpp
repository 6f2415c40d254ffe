#pragma once
// Shared between the chunked array's source files.

#include "tarnel/array/arrays/chunked/chunked.hpp"

namespace tarnel::chunked_detail {

// The empty canonical array of a type (what no chunks execute to).
TarnelResult<ArrayRef> empty_canonical(const DType& dtype);

}  // namespace tarnel::chunked_detail
