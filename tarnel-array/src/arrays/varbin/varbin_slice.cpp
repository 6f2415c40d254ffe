// Slice of offset arrays: the offsets and the validity are sliced, the bytes
// are shared whole (a slice of a slice still refers to the first bytes).
#include "varbin_offsets.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"

namespace tarnel {

TarnelResult<ArrayRef> VarBinArray::slice(uint64_t start, uint64_t end) const {
  TN_ASSIGN_OR_RETURN(ArrayRef offsets, varbin_detail::slice_child(this->offsets(), start, end + 1));
  Validity validity = this->validity();
  if (validity.is_array()) {
    TN_ASSIGN_OR_RETURN(ArrayRef bits, varbin_detail::slice_child(validity.array(), start, end));
    validity = Validity::from_array(std::move(bits));
  }
  return new_unchecked(std::move(offsets), bytes(), dtype(), std::move(validity)).into_array();
}

}  // namespace tarnel
