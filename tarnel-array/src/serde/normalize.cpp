// Bringing an array tree down to allowed or canonical encodings.
#include "tarnel/array/serde/normalize.hpp"

#include <fmt/format.h>

#include "tarnel/array/array/depth_first.hpp"
#include "tarnel/array/executor/execution.hpp"

namespace tarnel {

namespace {

bool passes(const ArrayRef& array, const std::unordered_set<Id>& allowed) {
  return array.is_canonical() || allowed.contains(array.encoding_id());
}

}  // namespace

TarnelResult<void> check_normalized(const ArrayRef& array, const std::unordered_set<Id>& allowed) {
  DepthFirstArrayIterator nodes(array);
  while (std::optional<ArrayRef> node = nodes.next()) {
    if (!passes(*node, allowed)) {
      return TarnelError::assertion_failed(fmt::format("normalize forbids encoding ({})", node->encoding_id()));
    }
  }
  return {};
}

// Without a ctx nothing may be executed, so the tree is only checked. With one, the node itself is
// executed until it passes and only then are its children visited, because execution can replace
// the slots.
TarnelResult<ArrayRef> normalize(ArrayRef array, const NormalizeOptions& options) {
  if (options.ctx == nullptr) {
    TN_TRY(check_normalized(array, options.allowed));
    return array;
  }
  while (!passes(array, options.allowed)) {
    // Keeps the old array alive for the comparison after array has been moved from.
    const ArrayRef before = array;
    TN_ASSIGN_OR_RETURN(array, std::move(array).execute(*options.ctx));
    // A step that hands back the same array would loop for ever.
    if (array.ptr_eq(before)) {
      return TarnelError::assertion_failed(fmt::format("normalize forbids encoding ({})", array.encoding_id()));
    }
  }
  ArraySlots slots = array.slots();
  bool changed = false;
  for (ArrayRef& slot : slots) {
    if (!slot) continue;
    TN_ASSIGN_OR_RETURN(ArrayRef normalized, normalize(slot, options));
    if (!normalized.ptr_eq(slot)) {
      slot = std::move(normalized);
      changed = true;
    }
  }
  // Returning the very same array lets the caller's ptr_eq see that this subtree is unchanged, so
  // untouched parents are not rebuilt either.
  if (!changed) return array;
  return std::move(array).with_slots(std::move(slots));
}

}  // namespace tarnel
