// Slice of boolean arrays: the same bytes from the first one that holds a
// kept bit, with the offset inside it below 8. No bit is copied.
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> BoolArray::slice(uint64_t start, uint64_t end) const {
  const BitBuffer bits = bit_buffer().slice(start, end);
  Validity v = validity();
  if (v.is_array()) {
    // Lazy: a slice rule has no context to execute the validity with.
    TN_ASSIGN_OR_RETURN(ArrayRef cut, v.array().slice(start, end));
    v = Validity::from_array(std::move(cut));
  }
  return std::optional<ArrayRef>(
      new_unchecked(BufferHandle(bits.buffer()), bits.offset(), end - start, std::move(v)).into_array());
}

}  // namespace tarnel
