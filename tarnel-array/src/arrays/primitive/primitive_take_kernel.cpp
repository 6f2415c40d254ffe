// The take entry of primitive arrays: settles null and signed indices and the
// result's validity, then hands the gathering to the process's implementation.
#include "arrays/primitive/primitive_take_gather.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive_take.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

TarnelResult<ArrayRef> PrimitiveArray::take(const ArrayRef& indices, ExecutionCtx& ctx) const {
  if (!indices.dtype().is_primitive()) {
    return TarnelError::other(fmt::format("Invalid indices dtype: {}", indices.dtype()));
  }
  const uint64_t n = indices.len();
  TN_ASSIGN_OR_RETURN(Validity index_validity, indices.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, index_validity.to_logical(n, ctx));
  if (valid.all_false()) return ConstantArray::make(Scalar::null(array_.dtype().as_nullable()), n);
  ArrayRef positions = indices;
  // Null indices point at row 0 for the gather; their rows come out null.
  if (valid.values() != nullptr) {
    TN_ASSIGN_OR_RETURN(Scalar zero, Scalar::from_i32(0).cast(indices.dtype()));
    TN_ASSIGN_OR_RETURN(positions, fill_null_array(std::move(positions), std::move(zero)));
  }
  // A negative index is no position: it fails the cast to the unsigned type.
  if (const PType index_type = indices.dtype().as_ptype(); ptype_is_signed_int(index_type)) {
    TN_ASSIGN_OR_RETURN(positions, positions.cast(DType::primitive(ptype_to_unsigned(index_type),
                                                                  indices.dtype().nullability())));
  }
  TN_ASSIGN_OR_RETURN(PrimitiveArray executed, to_primitive(std::move(positions), ctx));
  // The gathers read integer positions only: float indices are refused here
  // rather than stopping inside them.
  if (!ptype_is_int(executed.ptype())) {
    return TarnelError::other(fmt::format("Unsupported ptype {}", executed.ptype()));
  }
  TN_ASSIGN_OR_RETURN(Validity taken, validity().take(executed.array(), ctx));
  TN_ASSIGN_OR_RETURN(Validity result_validity, Validity::and_(std::move(taken), std::move(index_validity)));
  return primitive_take_kernel().take(*this, executed, std::move(result_validity));
}

}  // namespace tarnel
