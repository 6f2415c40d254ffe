/*
 * Ands a row mask into a validity: a non-nullable mask serves directly as a validity array, while
 * a nullable one first goes through lazy_mask_rows to settle its null entries.
 */
#include "varbin_parents.hpp"

#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/validity/mask_execute.hpp"
#include "tarnel/array/validity/lazy_mask_rows.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel::varbin_detail {

TarnelResult<Validity> mask_validity(Validity validity, const ArrayRef& mask) {
  Validity keep = Validity::from_array(mask);
  if (mask.dtype().is_nullable()) {
    TN_ASSIGN_OR_RETURN(ArrayRef rows, lazy_mask_rows(mask));
    keep = Validity::from_array(std::move(rows));
  }
  return Validity::and_(std::move(validity), std::move(keep));
}

}  // namespace tarnel::varbin_detail
