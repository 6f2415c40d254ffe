#pragma once
// Casts between text and bytes over the canonical view form, for when no
// encoding's kernel answers them.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"

namespace tarnel {

class DType;
class ExecutionCtx;

// A view array retyped between Utf8 and Binary: views and data buffers are
// shared, the validity takes the target's nullability, and bytes read as
// text must be UTF-8 in every valid row. Absent for any other pair of types.
TarnelResult<std::optional<ArrayRef>> cast_text_bytes(const DType& target, const ArrayRef& input, ExecutionCtx& ctx);

}  // namespace tarnel
