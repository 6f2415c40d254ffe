/*
 * Keeps a session's registry of array encodings and brings it in line with the session's settings.
 * default_registry fills a registry with the built-in encodings, and register_default_encodings
 * later adds or swaps plugins according to the patched-array switch.
 */
#include "tarnel/array/array/registry.hpp"

#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/settings.hpp"

namespace tarnel {

void ArraySession::fmt_debug(DebugWriter& w) const { w.record("ArraySession").field("registry", registry).finish(); }

// Returns the registry by value, yet register_default_encodings registers through the result, so
// it relies on the copy sharing its entries with the session's registry.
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
  const bool patched = use_experimental_patched_array(session);
  // Experimental: readers and writers meet the patched encoding only on request.
  if (patched) registry.register_plugin(Patched::id(), array_plugin<PatchedPlugin>());
  // Encodings registered before the switch was stored take the table for it.
  for (const Id id : registry.ids()) {
    const std::optional<ArrayPluginRef> plugin = registry.find(id);
    // Replaces a plugin only when its variant for the current switch differs, so entries that
    // already match are left alone.
    if (plugin && !(plugin->for_patched_array(patched) == *plugin)) {
      registry.register_plugin(id, plugin->for_patched_array(patched));
    }
  }
}

// The settings must be stored first: register_default_encodings reads the switch back from the
// session and would otherwise act on the old value.
void apply_executor_settings(const TarnelSession& session, const ExecutorSettings& settings) {
  session.replace(settings);
  register_default_encodings(session);
}

}  // namespace tarnel
