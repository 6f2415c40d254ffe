#pragma once
// Casts of primitive arrays to primitive types.
//
// The kernel first casts the validity to the target's nullability (its error
// wins over any range error). Equal types and integer pairs of one width
// reuse the values buffer under the target type after a range test on the
// extremes. Every other pair converts into a new buffer through `cast_values`,
// one instance per (source, target) pair.
//
// Every route of a pair writes the same bytes: values at null rows are
// converted like the others (integers keep their low bits, floats saturate
// and NaN gives 0), whether or not cached statistics let the kernel skip the
// per-value test. The test only decides whether the cast fails: a valid value
// that the target cannot hold fails it with `cast_range_error`. A float source
// skips the test only when its cached statistics also prove it holds no NaN.

#include <cstdint>
#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class ExecutionCtx;

// What the cached statistics say about whether the values fit a type.
enum class MinMaxFit : uint8_t { DoesNotFit = 0, Fits = 1, Unknown = 2 };

// Reads only cached statistics: Unknown unless both Min and Max are exact;
// otherwise whether both convert to `target` (`Scalar::cast`).
MinMaxFit min_max_fit_in(const ArrayRef& array, const DType& target);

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
