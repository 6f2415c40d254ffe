/*
 * Executes an array into a primitive array of exactly the requested type and without nulls, or
 * fails. The type is compared first, so a mismatch is reported before anything is executed.
 */
#include "tarnel/array/executor/execute_to_buffer.hpp"

#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel::executor_detail {

TarnelResult<PrimitiveArray> execute_to_all_valid_primitive(ArrayRef array, PType ptype, ExecutionCtx& ctx) {
  // Nothing is cast, so a 32-bit array asked for as 64-bit is an error. as_ptype is reached only
  // for primitive types.
  if (!array.dtype().is_primitive() || array.dtype().as_ptype() != ptype) {
    return TarnelError::mismatched_types(std::string(ptype_name(ptype)), array.dtype().to_string());
  }
  TN_ASSIGN_OR_RETURN(PrimitiveArray primitive, to_primitive(std::move(array), ctx));
  TN_ASSIGN_OR_RETURN(Validity validity, primitive.array().validity());
  // A validity array counts as possibly null without looking at its bits.
  if (validity.may_have_nulls()) {
    return TarnelError::other("Cannot execute to native buffer: array is not all-valid.");
  }
  return primitive;
}

}  // namespace tarnel::executor_detail
