/*
 * Keeps parent kernels in tables keyed by the encoding ids of a parent and its child, and gives
 * sessions a kernel part. Registration adds to the list stored under a key. The reduce lookup
 * hands that list back for the caller to run, while the execute lookup runs the kernels itself.
 */
#include "tarnel/array/optimizer/kernels.hpp"

#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/executor/execution.hpp"

namespace tarnel {

// The key arrives already combined and must match what ExecuteParentFnId::of yields for the pair,
// or the lookup below won't find these kernels.
void ArrayKernels::register_execute_parent(uint64_t key, std::span<const ExecuteParentKernelRef> kernels) const {
  append_kernels<ExecuteParentFnId, ExecuteParentKernelRef>(tables_.execute_parent, ExecuteParentFnId{key}, kernels);
}

void ArrayKernels::register_reduce_parent(Id parent, Id child,
                                          std::span<const ReduceParentKernel* const> functions) const {
  append_kernels<ReduceParentFnId, const ReduceParentKernel*>(tables_.reduce_parent,
                                                              ReduceParentFnId::of(parent, child), functions);
}

std::optional<KernelList<const ReduceParentKernel*>> ArrayKernels::reduce_parent(Id parent, Id child) const {
  return tables_.reduce_parent.get(ReduceParentFnId::of(parent, child));
}

KernelSession::KernelSession() : kernels() { register_builtin_encodings(EncodingTables::kernels(kernels)); }

// Goes through the other constructor, so none of the built-in encodings are registered.
KernelSession KernelSession::empty() { return KernelSession(ArrayKernels()); }

// Kernels run in list order and the first replacement wins; an error stops the search at once. An
// empty result means that no kernel applied.
TarnelResult<std::optional<ArrayRef>> KernelSession::lookup_execute_parent(const ArrayRef& parent,
                                                                           const ArrayRef& child, size_t child_index,
                                                                           const ExecuteParentSnapshot& snapshot,
                                                                           ExecutionCtx& ctx) {
  const auto* list = snapshot.find(ExecuteParentFnId::of(parent.encoding_id(), child.encoding_id()));
  if (list == nullptr) return std::optional<ArrayRef>();
  for (const ExecuteParentKernelRef& kernel : *list) {
    // The key is built parent first, but the kernel takes the child first.
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> replacement, kernel->execute_parent(child, parent, child_index, ctx));
    if (replacement) return replacement;
  }
  return std::optional<ArrayRef>();
}

void provide_kernel_session(SessionAssembly& assembly) {
  assembly.provide(SessionPart::Kernel, [](const TarnelSession& session) { session.with(KernelSession()); });
}

}  // namespace tarnel
