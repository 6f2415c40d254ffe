#include "varbin_parents.hpp"

#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/validity/mask_execute.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel::varbin_detail {

TarnelResult<Validity> mask_validity(Validity validity, const ArrayRef& mask) {
  Validity keep = Validity::from_array(mask);
  if (mask.dtype().is_nullable()) {
    ExecutionCtx ctx(array_library_session());
    TN_ASSIGN_OR_RETURN(Mask rows, execute_mask_nullable(mask, ctx));
    keep = Validity::from_mask(std::move(rows), Nullability::Nullable);
  }
  return Validity::and_(std::move(validity), std::move(keep));
}

}  // namespace tarnel::varbin_detail
