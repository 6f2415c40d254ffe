// Slice of view arrays: a sub-range of the views; every data buffer is kept,
// also those no sliced row refers to (compaction drops them later).
#include "arrays/varbin/varbin_offsets.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/canonical/canonical.hpp"

namespace tarnel {

TarnelResult<ArrayRef> VarBinViewArray::slice(uint64_t start, uint64_t end) const {
  if (start == 0 && end == len()) return array_;
  if (start == end) {
    TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(dtype()));
    return std::move(empty).into_array();
  }
  const BufferHandle& all = views_handle();
  const uint64_t from = start * sizeof(BinaryView), to = end * sizeof(BinaryView);
  BufferHandle views = all.is_on_host()
                           ? BufferHandle(all.as_host()->slice_with_alignment(from, to, Alignment(alignof(BinaryView))))
                           : all.slice(from, to);
  Validity validity = this->validity();
  if (validity.is_array()) {
    TN_ASSIGN_OR_RETURN(ArrayRef bits, varbin_detail::slice_child(validity.array(), start, end));
    validity = Validity::from_array(std::move(bits));
  }
  return new_handle_unchecked(std::move(views), buffers(), dtype(), std::move(validity)).into_array();
}

}  // namespace tarnel
