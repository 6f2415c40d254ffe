#pragma once
// What an encoding's registration routine adds to: the array registry (its
// plug-in), the kernel tables (execute-parent kernels and parent-reduce rules),
// the aggregate-function session (its aggregate kernels), the row-fetch
// session (its hook for reading some rows by parts) and the run-end export
// session (its hook for handing runs to Arrow as they are).
//
// Every encoding exposes one routine, declared in its own header:
//
//     void register_bool(const EncodingTables& tables);
//
// and the array library's list (`register_builtin_encodings`) calls them, one
// line each. Each session part builds its defaults by running that list
// against the one table it owns, so a table the tables value does not hold is
// skipped; `EncodingTables::of(session)` holds all five, for encoding modules
// registered into a whole session.

#include <memory>
#include <optional>
#include <span>

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/session/registry.hpp"

namespace tarnel {

struct AggregateFnSession;
struct AggregateKernel;
struct GroupedAggregateKernel;
struct RowFetchHook;
struct RowFetchSession;
struct RunEndExportHook;
struct RunEndExportSession;

class EncodingTables {
 public:
  static EncodingTables plugins(const Registry<ArrayPluginRef>& registry);
  static EncodingTables kernels(const ArrayKernels& kernels);
  static EncodingTables aggregates(const AggregateFnSession& session);
  static EncodingTables row_fetches(const RowFetchSession& session);
  // The session's five parts (each inserted with its defaults when absent).
  static EncodingTables of(const TarnelSession& session);

  // The table for the session's experimental patched array, where the
  // encoding has two (`ArrayPluginRef::for_patched_array`).
  void plugin(ArrayPluginRef plugin) const;
  // Kernels of one (parent, child) pair run in registration order.
  void execute_parent(Id parent, Id child, ExecuteParentKernelRef kernel) const;
  // The rule must outlive the process (a static).
  void reduce_parent(Id parent, Id child, const ReduceParentKernel& rule) const;
  // No function: the kernel serves every function over the encoding. Kernels are statics.
  void aggregate(Id encoding, std::optional<Id> function, const AggregateKernel& kernel) const;
  void grouped_aggregate(Id encoding, Id function, const GroupedAggregateKernel& kernel) const;
  // How to read some rows of a node of the encoding by parts (serde/row_fetch_hook.hpp). The hook is a static.
  void row_fetch(Id encoding, const RowFetchHook& hook) const;
  // How the Arrow run-end export takes the runs of a node of the encoding
  // (arrow/run_end_export_hook.hpp). The hook is a static.
  void run_end_export(Id encoding, const RunEndExportHook& hook) const;

 private:
  EncodingTables() = default;
  std::optional<Registry<ArrayPluginRef>> registry_;
  bool patched_array_ = false;  // the session's experimental switch, read when the tables were taken
  std::optional<ArrayKernels> kernels_;
  std::shared_ptr<const AggregateFnSession> aggregates_;  // copies share the session's maps
  std::shared_ptr<const RowFetchSession> row_fetches_;     // copies share the registry
  std::shared_ptr<const RunEndExportSession> run_end_exports_;  // likewise
};

// The array library's built-in encodings, in their documented order (the
// order of the default array registry): src/arrays/builtin_encodings.cpp.
void register_builtin_encodings(const EncodingTables& tables);

}  // namespace tarnel
