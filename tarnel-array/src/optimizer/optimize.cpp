// The array optimizer: rewrites an array to a fixed point without computing
// values. Each pass gives the array's own rule a chance, then its children's
// parent rules in slot order, and starts again after any rewrite.
#include <optional>

#include "tarnel/array/optimizer/kernels.hpp"

namespace tarnel {

namespace {

// More rewrites than this in one call means a cycle among the rules.
constexpr uint64_t kMaxOptimizations = 100;

TarnelResult<std::optional<ArrayRef>> reduce_children(const ArrayRef& current, const KernelSession* kernels) {
  const ArraySlots& slots = current.slots();
  for (size_t i = 0; i < slots.size(); ++i) {
    const ArrayRef& child = slots[i];
    if (!child) continue;
    if (kernels != nullptr) {
      if (auto functions = kernels->lookup_reduce_parent(current.encoding_id(), child.encoding_id())) {
        for (const ReduceParentKernel* function : *functions) {
          TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> replacement, function->reduce_parent(child, current, i));
          if (replacement) return replacement;
        }
      }
    }
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> replacement, child.reduce_parent(current, i));
    if (replacement) return replacement;
  }
  return std::optional<ArrayRef>();
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> ArrayRef::optimize(const TarnelSession* session) const {
  std::optional<SessionGuard<KernelSession>> guard;
  if (session != nullptr) guard.emplace(session->get_or_insert_default<KernelSession>());
  const KernelSession* kernels = guard ? &**guard : nullptr;

  ArrayRef current = *this;
  bool changed = false;
  for (uint64_t passes = 0;;) {
    if (passes > kMaxOptimizations) {
      return TarnelError::other("Exceeded maximum optimization iterations (possible infinite loop)");
    }
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> reduced, current.reduce());
    ++passes;
    if (!reduced) {
      TN_ASSIGN_OR_RETURN(reduced, reduce_children(current, kernels));
    }
    if (!reduced) break;
    current = std::move(*reduced);
    changed = true;
  }
  if (!changed) return std::optional<ArrayRef>();
  return std::optional<ArrayRef>(std::move(current));
}

TarnelResult<ArrayRef> ArrayRef::optimized(const TarnelSession* session) const {
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> replacement, optimize(session));
  return replacement ? std::move(*replacement) : *this;
}

}  // namespace tarnel
