// Masking an offset-based list: the mask joins the validity; elements and
// offsets are shared.
#include "tarnel/array/arrays/list/list.hpp"

namespace tarnel {

TarnelResult<ListArray> ListArray::mask(const ArrayRef& mask) const {
  TN_ASSIGN_OR_RETURN(Validity both, Validity::and_(validity(), Validity::from_array(mask)));
  return try_new(elements(), offsets(), std::move(both));
}

}  // namespace tarnel
