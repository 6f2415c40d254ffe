#pragma once
// The pair kernel `cast_values<F, T>`, one generic body for every (source,
// target) pair. Its instances are compiled in the cast_pairs_*.cpp files,
// a source family each, so that the dispatch needs only the declaration.

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/compute/lane_kernels/convert.hpp"
#include "tarnel/utils/f16.hpp"

namespace tarnel {

class ExecutionCtx;

namespace primitive_cast {

using CastValuesFn = TarnelResult<ArrayRef> (*)(const ArrayRef& array, Validity validity, ExecutionCtx& ctx);

template <class F, class T>
TarnelResult<ArrayRef> cast_values(const ArrayRef& array, Validity validity, ExecutionCtx& ctx);

}  // namespace primitive_cast
}  // namespace tarnel
