// Masking a view array: rows where the mask is false become null; views and
// data buffers are shared.
#include "tarnel/array/validity/lazy_mask_rows.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"

namespace tarnel {

TarnelResult<ArrayRef> VarBinViewArray::mask(const ArrayRef& mask) const {
  TN_ASSIGN_OR_RETURN(Validity combined, validity_masked_by(validity(), mask));
  return new_handle_unchecked(views_handle(), buffers(), dtype().as_nullable(), std::move(combined)).into_array();
}

}  // namespace tarnel
