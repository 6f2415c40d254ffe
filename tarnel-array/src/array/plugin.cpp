#include "tarnel/array/array/plugin.hpp"

#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

TarnelResult<ArrayRef> ArrayChildrenVec::get(size_t index, const DType& dtype, uint64_t len) const {
  if (index >= children_.size()) {
    return TarnelError::other(fmt::format("Child index {} out of bounds for {} children", index, children_.size()));
  }
  const ArrayRef& child = children_[index];
  if (!(child.dtype() == dtype)) {
    return TarnelError::other(fmt::format("Child {} has dtype {}, expected {}", index, child.dtype(), dtype));
  }
  if (child.len() != len) {
    return TarnelError::other(fmt::format("Child {} has length {}, expected {}", index, child.len(), len));
  }
  return child;
}

TarnelResult<void> check_stored_validity(const ArrayRef& array, size_t validity_slot) {
  const ArraySlots& slots = array.slots();
  if (validity_slot >= slots.size() || !slots[validity_slot]) return ok();
  // Named as the rebuild read the child, an array even when it is constant,
  // as the encodings' own checks name it ("SomeValid([false, false])").
  return Validity::from_array(slots[validity_slot]).check_fits(array.dtype().nullability());
}

namespace plugin_detail {
void wrong_array_id(Id plugin, Id array) {
  detail::assert_eq_stop(to_debug_string(plugin), to_debug_string(array), "Invoked for incorrect array ID");
}
}  // namespace plugin_detail

}  // namespace tarnel
