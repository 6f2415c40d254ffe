// Masking an offset-based list: the mask joins the validity; elements and
// offsets are shared.
#include <fmt/format.h>

#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

TarnelResult<ListArray> ListArray::mask(const ArrayRef& mask) const {
  // Only the validity changes, so only its length needs checking; the offsets
  // were checked when the list was built.
  if (mask.len() != len()) {
    return TarnelError::invalid_argument(
        fmt::format("validity with size {} does not match array size {}", mask.len(), len()));
  }
  TN_ASSIGN_OR_RETURN(Validity both, Validity::and_(validity(), Validity::from_array(mask)));
  return new_unchecked(elements(), offsets(), std::move(both));
}

}  // namespace tarnel
