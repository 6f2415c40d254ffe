// Masking a view array: rows where the mask is false become null; views and
// data buffers are shared.
#include "arrays/varbin/varbin_parents.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"

namespace tarnel {

TarnelResult<ArrayRef> VarBinViewArray::mask(const ArrayRef& mask) const {
  TN_ASSIGN_OR_RETURN(Validity combined, varbin_detail::mask_validity(validity(), mask));
  return new_handle_unchecked(views_handle(), buffers(), dtype().as_nullable(), std::move(combined)).into_array();
}

}  // namespace tarnel
