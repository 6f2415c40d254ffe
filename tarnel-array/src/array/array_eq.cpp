// Hashing and equality of whole arrays: the common record, the encoding's
// data at a precision, and the slots, recursively.
#include <vector>

#include "tarnel/array/array/vtable.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {

// Feeds the same fields that array_eq compares, so equal arrays hash alike as long as the
// encoding's own array_hash and array_eq agree at this precision.
void ArrayRef::array_hash(Hasher& hasher, EqPrecision precision) const {
  std::vector<ArrayRef> stack{*this};
  while (!stack.empty()) {
    ArrayRef array = std::move(stack.back());
    stack.pop_back();
    if (!array) {
      hasher.write_u8(0);  // an absent slot
      continue;
    }
    hasher.write_u8(1);
    hasher.write_u32(array.encoding_id().key());
    array.dtype().hash(hasher);
    hasher.write_u64(array.len());
    array.vtable().array_hash(array, hasher, precision);
    const ArraySlots& slots = array.slots();
    hasher.write_u64(slots.size());
    // Pushed from the last slot to the first, so that slot 0 is popped and hashed next; the order
    // matters to the hash.
    for (size_t i = slots.size(); i-- > 0;) stack.push_back(slots[i]);
  }
}

bool ArrayRef::array_eq(const ArrayRef& other, EqPrecision precision) const {
  std::vector<std::pair<ArrayRef, ArrayRef>> stack{{*this, other}};
  while (!stack.empty()) {
    auto [a, b] = std::move(stack.back());
    stack.pop_back();
    if (static_cast<bool>(a) != static_cast<bool>(b)) return false;
    // Passes over two absent slots, and also two handles to one record, whose whole subtree then
    // needs no comparison.
    if (!a || a.ptr_eq(b)) continue;
    if (!(a.encoding_id() == b.encoding_id()) || a.len() != b.len() || !(a.dtype() == b.dtype())) return false;
    if (!a.vtable().array_eq(a, b, precision)) return false;
    const ArraySlots& sa = a.slots();
    const ArraySlots& sb = b.slots();
    if (sa.size() != sb.size()) return false;
    // Forward order means the last slot is compared first, which cannot change the answer.
    for (size_t i = 0; i < sa.size(); ++i) stack.emplace_back(sa[i], sb[i]);
  }
  return true;
}

}  // namespace tarnel
