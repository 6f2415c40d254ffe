#pragma once
// And and Or over boolean arrays in three-valued logic: false And null is
// false, true Or null is true, otherwise null is unknown.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/scalar_fn/fns/binary/operator.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/bit_buffer.hpp"

namespace tarnel {

class ConstantArray;
class ExecutionCtx;

// The whole operator over two arrays of any encoding.
TarnelResult<ArrayRef> execute_boolean(ArrayRef lhs, ArrayRef rhs, Operator op, ExecutionCtx& ctx);

// The answer when at least one operand is a constant that decides it; none otherwise.
TarnelResult<std::optional<ArrayRef>> execute_boolean_constant(const ArrayRef& lhs, const ArrayRef& rhs, Operator op);

// Two operands as bits and validity; n is the length of the left bits.
TarnelResult<ArrayRef> boolean_array_array(const BitBuffer& lhs, const Validity& lhs_validity, const BitBuffer& rhs,
                                           const Validity& rhs_validity, Operator op, Nullability nullability,
                                           ExecutionCtx& ctx);
// One operand as bits and validity against one optional value.
TarnelResult<ArrayRef> boolean_array_constant(const BitBuffer& bits, const Validity& validity,
                                              std::optional<bool> value, Operator op, Nullability nullability,
                                              ExecutionCtx& ctx);

// A constant Bool(nullability) array of `len` rows.
ArrayRef bool_constant_result(std::optional<bool> value, uint64_t len, Nullability nullability);

}  // namespace tarnel
