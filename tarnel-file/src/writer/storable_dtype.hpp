#pragma once
// The check that a file's type can be read back before anything is written:
// the reader verifies the stored type within fixed limits, so a type past
// them would make a file that no reader opens.

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

// An error naming the limit when `dtype`'s stored form would not pass the
// reader's verification.
TarnelResult<void> check_storable_dtype(const DType& dtype);

}  // namespace tarnel
