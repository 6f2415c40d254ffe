#pragma once
// Comparisons of extension arrays are decided by the storage values: against
// a constant (its storage value) or another extension array (its storage) of
// the same extension type up to nullability. Storages of two different
// extension types need not mean the same thing (days against microseconds),
// so such a pair is left to the generic path.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_operator.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class ArrayKernels;

// The lazy comparison of the storages; none for any other operand or type.
TarnelResult<std::optional<ArrayRef>> extension_compare(const ArrayRef& array, const ArrayRef& other,
                                                        CompareOperator op);

}  // namespace tarnel
