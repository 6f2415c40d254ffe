#pragma once
// Casts of primitive arrays to primitive types.
//
// The kernel first casts the validity to the target's nullability (its error
// wins over any range error). Equal types and integer pairs of one width
// reuse the values buffer under the target type after a test of every valid
// value. Every other pair converts through `cast_values`, one instance per
// (source, target) pair, into a new buffer, or where the values stand when
// the cast holds the only reference to them (a copy from a device).
//
// Every valid value is tested whatever the cached statistics claim: they may
// come from a file, and a value they leave out would silently become another
// number. A valid value that the target cannot hold fails the cast with
// `cast_range_error`; at a null row it is stored as 0, and a value the
// target can hold keeps its conversion (integers their low bits, floats
// saturated, NaN as 0, for pairs that reject nothing).

#include <cstdint>
#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class ExecutionCtx;

// Compute error "Cannot cast {from} to {to} — value exceeds target range".
[[gnu::cold]] TarnelError cast_range_error(PType from, PType to);
// The same-width reinterpretation's error: "... — values exceed target range".
[[gnu::cold]] TarnelError cast_reinterpret_range_error(PType from, PType to);

// A primitive array cast to `target`: none for a target that is not
// primitive. `array` must be a primitive array.
TarnelResult<std::optional<ArrayRef>> cast_primitive(const ArrayRef& array, const DType& target, ExecutionCtx& ctx);

// The nullability-only cast, decided without computing: none for another
// primitive type, or when the validity cannot be cast without computing.
TarnelResult<std::optional<ArrayRef>> cast_primitive_nullability(const ArrayRef& array, const DType& target);

// The pair kernel of (array's type, `target`): a new array of `target` under
// `validity` (already of the target's nullability), or the range error.
TarnelResult<ArrayRef> cast_values(const ArrayRef& array, PType target, Validity validity, ExecutionCtx& ctx);

}  // namespace tarnel
