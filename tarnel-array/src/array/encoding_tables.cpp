/*
 * Lets one piece of registration code fill whichever tables the caller has chosen. Four factories
 * set a single target each, while `of` sets all of them from a session. The registering methods
 * then pass their arguments on to the matching target and do nothing when it is not set, so an
 * encoding can register everything without asking which tables are wanted.
 */
#include "tarnel/array/array/encoding_tables.hpp"

#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/arrow/run_end_export_hook.hpp"
#include "tarnel/array/executor/settings.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"

namespace tarnel {

EncodingTables EncodingTables::plugins(const Registry<ArrayPluginRef>& registry) {
  EncodingTables tables;
  tables.registry_ = registry;
  return tables;
}

EncodingTables EncodingTables::kernels(const ArrayKernels& kernels) {
  EncodingTables tables;
  tables.kernels_ = kernels;
  return tables;
}

EncodingTables EncodingTables::aggregates(const AggregateFnSession& session) {
  EncodingTables tables;
  // The empty deleter makes this a borrowed pointer: the caller keeps ownership, and the session
  // must outlive these tables.
  tables.aggregates_ = std::shared_ptr<const AggregateFnSession>(&session, [](const AggregateFnSession*) {});
  return tables;
}

// Borrows the session just as aggregates does, with the same demand on its lifetime.
EncodingTables EncodingTables::row_fetches(const RowFetchSession& session) {
  EncodingTables tables;
  tables.row_fetches_ = std::shared_ptr<const RowFetchSession>(&session, [](const RowFetchSession*) {});
  return tables;
}

EncodingTables EncodingTables::of(const TarnelSession& session) {
  EncodingTables tables;
  tables.registry_ = session.get_or_insert_default<ArraySession>()->registry;
  tables.patched_array_ = use_experimental_patched_array(session);
  tables.kernels_ = session.get_or_insert_default<KernelSession>()->kernels;
  // Unlike the borrowing factories, this owns a copy. A registration made through the copy reaches
  // the session only by way of state the two share; the same holds for the two copies below.
  tables.aggregates_ = std::make_shared<const AggregateFnSession>(*session.get_or_insert_default<AggregateFnSession>());
  tables.row_fetches_ = std::make_shared<const RowFetchSession>(*session.get_or_insert_default<RowFetchSession>());
  tables.run_end_exports_ =
      std::make_shared<const RunEndExportSession>(*session.get_or_insert_default<RunEndExportSession>());
  return tables;
}

void EncodingTables::plugin(ArrayPluginRef plugin) const {
  // The key is the plug-in's own id, while the value stored is what for_patched_array returns for
  // the setting read in `of`.
  if (registry_) registry_->register_plugin(plugin.id(), plugin.for_patched_array(patched_array_));
}

void EncodingTables::execute_parent(Id parent, Id child, ExecuteParentKernelRef kernel) const {
  // The pair of ids is reduced to one hash key here, whereas reduce_parent passes both ids on
  // separately.
  if (kernels_) kernels_->register_execute_parent(kernel_key_hash(parent, child), std::move(kernel));
}

void EncodingTables::reduce_parent(Id parent, Id child, const ReduceParentKernel& rule) const {
  if (kernels_) kernels_->register_reduce_parent(parent, child, rule);
}

void EncodingTables::aggregate(Id encoding, std::optional<Id> function, const AggregateKernel& kernel) const {
  if (aggregates_) aggregates_->register_kernel(encoding, function, kernel);
}

void EncodingTables::grouped_aggregate(Id encoding, Id function, const GroupedAggregateKernel& kernel) const {
  if (aggregates_) aggregates_->register_grouped_encoding_kernel(encoding, function, kernel);
}

void EncodingTables::row_fetch(Id encoding, const RowFetchHook& hook) const {
  // Stores the address of the hook, not a copy, so the hook must live as long as the registry; an
  // object with static storage duration does.
  if (row_fetches_) row_fetches_->hooks.register_plugin(encoding, RowFetchHookRef{&hook});
}

// Takes effect only on tables made by `of`, the one factory that sets this target. The hook is
// kept by address here too.
void EncodingTables::run_end_export(Id encoding, const RunEndExportHook& hook) const {
  if (run_end_exports_) run_end_exports_->hooks.register_plugin(encoding, RunEndExportHookRef{&hook});
}

void RunEndExportSession::fmt_debug(DebugWriter& w) const {
  w.record("RunEndExportSession").field("hooks", hooks).finish();
}

}  // namespace tarnel
