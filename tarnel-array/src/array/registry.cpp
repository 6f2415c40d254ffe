#include "tarnel/array/array/registry.hpp"

#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/settings.hpp"

namespace tarnel {

void ArraySession::fmt_debug(DebugWriter& w) const { w.record("ArraySession").field("registry", registry).finish(); }

ArrayRegistry array_registry(const TarnelSession& session) { return session.get_or_insert_default<ArraySession>()->registry; }

void register_array_plugin(const TarnelSession& session, ArrayPluginRef plugin) {
  session.get_or_insert_default<ArraySession>()->register_plugin(plugin);
}

void provide_array_session(SessionAssembly& assembly) {
  assembly.provide(SessionPart::Array, [](const TarnelSession& session) { session.with(ArraySession()); });
}

ArrayRegistry ArraySession::default_registry() {
  ArrayRegistry registry;
  register_builtin_encodings(EncodingTables::plugins(registry));
  return registry;
}

void register_default_encodings(const TarnelSession& session) {
  const ArrayRegistry registry = array_registry(session);
  // Experimental: readers and writers meet the patched encoding only on request.
  if (use_experimental_patched_array(session)) registry.register_plugin(Patched::id(), array_plugin<PatchedPlugin>());
}

void apply_executor_settings(const TarnelSession& session, const ExecutorSettings& settings) {
  session.replace(settings);
  register_default_encodings(session);
}

}  // namespace tarnel
