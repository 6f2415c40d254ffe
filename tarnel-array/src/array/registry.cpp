#include "tarnel/array/array/registry.hpp"

namespace tarnel {

void ArraySession::fmt_debug(DebugWriter& w) const { w.record("ArraySession").field("registry", registry).finish(); }

ArrayRegistry array_registry(const TarnelSession& session) { return session.get_or_insert_default<ArraySession>()->registry; }

void register_array_plugin(const TarnelSession& session, ArrayPluginRef plugin) {
  session.get_or_insert_default<ArraySession>()->register_plugin(plugin);
}

void provide_array_session(SessionAssembly& assembly) {
  assembly.provide(SessionPart::Array, [](const TarnelSession& session) { session.with(ArraySession()); });
}

void register_default_encodings(const TarnelSession& session) {
  (void)session.get_or_insert_default<ArraySession>();
  // The patched array's plug-in joins here, behind `use_experimental_patched_array()`, when it exists.
}

}  // namespace tarnel
