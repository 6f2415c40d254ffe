#pragma once
// Small shared utilities of the expression, file and variant code. The null
// literal of a type is `null_literal` (scalar_fn/fns/literal/literal.hpp).

#include <optional>

#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/session/id.hpp"

namespace tarnel {

// Whether `id` names a scalar function that costs nothing to evaluate again:
// "tarnel.byte_length", "tarnel.ext.storage", "tarnel.get_item" and
// "tarnel.literal".
bool is_trivial_scalar_fn(Id id);

// The scalar a variant scalar holds (none for a null variant), one level per
// call; any other scalar, null or not, comes back unchanged.
std::optional<Scalar> strip_variant(Scalar scalar);

}  // namespace tarnel
