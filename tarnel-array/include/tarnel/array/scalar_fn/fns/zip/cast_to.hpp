#pragma once
// The one place where the value functions (zip, mask, fill-null, case-when)
// change an array's type: the array itself when it already has the target
// type, else the lazy cast, optimized with `session`.

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel {

TarnelResult<ArrayRef> cast_to(const ArrayRef& array, const DType& target, const TarnelSession* session = nullptr);

}  // namespace tarnel
