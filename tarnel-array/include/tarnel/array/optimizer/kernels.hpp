#pragma once
// The kernel registry: per (parent, child) pair of encodings, the parent-reduce
// functions that the optimizer tries and the execute-parent kernels that the
// executor tries. A scalar-function array's id is its function's id, so
// kernels for lazy functions are registered per function ("tarnel.cast",
// "tarnel.binary", ...).
//
// Encodings register theirs through `EncodingTables` (array/encoding_tables.hpp).

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/session/kernel_tables.hpp"
#include "tarnel/session/session.hpp"
#include "tarnel/session/session_assembly.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

class ExecutionCtx;

// Replaces `parent` (same length and type) without computing values, given
// its child at `slot`; none when the rule does not apply.
using ReduceParentFn = TarnelResult<std::optional<ArrayRef>> (*)(const ArrayRef& child, const ArrayRef& parent,
                                                                  size_t slot);

// A registered parent-reduce function, named for the debug form.
struct ReduceParentKernel {
  std::string_view name;
  ReduceParentFn reduce_parent;

  void fmt_debug(DebugWriter& w) const { w.unit(name); }
};

// A kernel that computes a parent array from one of its children: a table of
// two operations, filled from a traits struct by `execute_parent_kernel<K>()`.
class ExecuteParentKernel {
 public:
  using DebugFn = void (*)(DebugWriter&);
  using ExecuteFn = TarnelResult<std::optional<ArrayRef>> (*)(const ArrayRef& child, const ArrayRef& parent,
                                                               size_t child_index, ExecutionCtx& ctx);

  constexpr ExecuteParentKernel(DebugFn debug, ExecuteFn execute) noexcept : debug_(debug), execute_(execute) {}

  void fmt_debug(DebugWriter& w) const { debug_(w); }
  // The replacement of `parent`, or none when the kernel does not apply.
  TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                       size_t child_index, ExecutionCtx& ctx) const {
    return execute_(child, parent, child_index, ctx);
  }

 private:
  DebugFn debug_;
  ExecuteFn execute_;
};

using ExecuteParentKernelRef = std::shared_ptr<const ExecuteParentKernel>;

// K provides:
//   static void fmt_debug(DebugWriter&);
//   static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
//                                                               size_t child_index, ExecutionCtx&);
template <class K>
ExecuteParentKernelRef execute_parent_kernel() {
  static const ExecuteParentKernelRef kernel = std::make_shared<const ExecuteParentKernel>(&K::fmt_debug,
                                                                                            &K::execute_parent);
  return kernel;
}

using ExecuteParentMap = SwapMap<ExecuteParentFnId, KernelList<ExecuteParentKernelRef>>;
using ExecuteParentSnapshot = ExecuteParentMap::Snapshot;

class ArrayKernels {
 public:
  // Two new empty maps.
  ArrayKernels() = default;

  // Appends `kernels` to those of the pair whose key is `key` (kernel_key_hash).
  void register_execute_parent(uint64_t key, std::span<const ExecuteParentKernelRef> kernels) const;
  void register_execute_parent(uint64_t key, ExecuteParentKernelRef kernel) const {
    register_execute_parent(key, std::span<const ExecuteParentKernelRef>(&kernel, 1));
  }
  // Appends `functions` to those of (parent, child). The kernels must outlive the process (statics).
  void register_reduce_parent(Id parent, Id child, std::span<const ReduceParentKernel* const> functions) const;
  void register_reduce_parent(Id parent, Id child, const ReduceParentKernel& function) const {
    const ReduceParentKernel* one = &function;
    register_reduce_parent(parent, child, std::span<const ReduceParentKernel* const>(&one, 1));
  }

  ExecuteParentSnapshot execute_parent_snapshot() const { return tables_.execute_parent.load_snapshot(); }
  std::optional<KernelList<const ReduceParentKernel*>> reduce_parent(Id parent, Id child) const;

  // ArrayKernels { reduce_parent: SwapMap(...), execute_parent: SwapMap(...) }
  void fmt_debug(DebugWriter& w) const { tables_.fmt_debug(w); }

 private:
  ArrayKernelTables<ReduceParentKernel, ExecuteParentKernel> tables_;
};

// The session part holding the kernels. Copies share the maps, so every copy
// sees every later registration.
struct KernelSession {
  static constexpr std::string_view type_path = "tarnel_array::optimizer::kernels::KernelSession";

  // The kernels and rules of the array library's encodings (`register_builtin_encodings`).
  KernelSession();
  // No registrations at all.
  static KernelSession empty();

  ArrayKernels kernels;

  // Runs the kernels registered for (parent, child) in `snapshot`, in
  // registration order: the first error or replacement ends the run.
  static TarnelResult<std::optional<ArrayRef>> lookup_execute_parent(const ArrayRef& parent, const ArrayRef& child,
                                                                     size_t child_index,
                                                                     const ExecuteParentSnapshot& snapshot,
                                                                     ExecutionCtx& ctx);
  // The parent-reduce functions currently registered for (parent, child).
  std::optional<KernelList<const ReduceParentKernel*>> lookup_reduce_parent(Id parent, Id child) const {
    return kernels.reduce_parent(parent, child);
  }

  // KernelSession { kernels: ArrayKernels { .. } }
  void fmt_debug(DebugWriter& w) const { w.record("KernelSession").field("kernels", kernels).finish(); }

 private:
  explicit KernelSession(ArrayKernels k) : kernels(std::move(k)) {}
};

// Supplies the kernel part to a session assembly.
void provide_kernel_session(SessionAssembly& assembly);

}  // namespace tarnel
