#pragma once
// The array registry: the session part that maps each encoding identifier to
// its plug-in, through which arrays are rebuilt from serialized nodes.

#include <optional>
#include <string_view>

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/session/registry.hpp"
#include "tarnel/session/session.hpp"
#include "tarnel/session/session_assembly.hpp"

namespace tarnel {

struct ExecutorSettings;

using ArrayRegistry = Registry<ArrayPluginRef>;

struct ArraySession {
  static constexpr std::string_view type_path = "tarnel_array::session::ArraySession";

  // Holds the default registry.
  ArraySession() : registry(default_registry()) {}
  explicit ArraySession(ArrayRegistry registry) : registry(std::move(registry)) {}

  // A new registry with the built-in plug-ins of the array library, in their
  // fixed order: null, bool, primitive, decimal, varbinview, listview,
  // fixed_size_list, struct, variant, ext, chunked, constant, dict, list,
  // masked, varbin (`register_builtin_encodings`). Never the patched plug-in.
  static ArrayRegistry default_registry();

  // Copies share one registry, so a registration is seen through every
  // snapshot of the session.
  ArrayRegistry registry;

  // Replaces a plug-in registered earlier under the same identifier.
  void register_plugin(ArrayPluginRef plugin) const { registry.register_plugin(plugin.id(), plugin); }
  std::optional<ArrayPluginRef> find(Id id) const { return registry.find(id); }

  void fmt_debug(DebugWriter& w) const;
};

// The session's array registry; the default `ArraySession` is inserted when
// the session has none.
ArrayRegistry array_registry(const TarnelSession& session);

// Registers a plug-in in the session's array registry (inserting the
// default `ArraySession` first when absent). Encoding modules call it from
// their registration routine.
void register_array_plugin(const TarnelSession& session, ArrayPluginRef plugin);

// Supplies the `ArraySession` part of assembled sessions.
void provide_array_session(SessionAssembly& assembly);

// The default session's registration of the encodings beyond the built-in
// ones, run after every part exists: the patched plug-in when the session's
// `ExecutorSettings` ask for it, and, for the encodings with a table for the
// patched switch, the table that matches the settings. Encoding modules add their
// `register_<enc>(EncodingTables::of(session))` lines here, in their order.
void register_default_encodings(const TarnelSession& session);

// Stores `settings` in the session and registers what they switch on (the
// patched plug-in and the plug-in tables chosen by the switch), so that the
// session reads and writes the same whether its encodings were registered
// before or after. Settings are stored through this.
void apply_executor_settings(const TarnelSession& session, const ExecutorSettings& settings);

}  // namespace tarnel
