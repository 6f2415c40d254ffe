#pragma once
// The scalar-function part of a session: per function id, the plug-in that
// rebuilds a handle from serialized options. Each plug-in is a static table
// filled from the function's traits:
//
//     struct CastFn { ...; static TarnelResult<ScalarFnRef> deserialize(std::span<const uint8_t>, const TarnelSession&); };
//     session.get_or_insert_default<ScalarFnSession>()->register_plugin(scalar_fn_plugin<CastFn>());
//
// A function whose options are `EmptyOptions` needs no deserialize: its
// plug-in ignores the bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "tarnel/array/scalar_fn/typed.hpp"
#include "tarnel/session/registry.hpp"
#include "tarnel/session/session.hpp"
#include "tarnel/session/session_assembly.hpp"

namespace tarnel {

struct ScalarFnPlugin {
  Id (*id)();
  TarnelResult<ScalarFnRef> (*deserialize)(std::span<const uint8_t> options, const TarnelSession& session);
};

namespace scalar_fn_detail {
template <class F>
inline constexpr ScalarFnPlugin kPlugin = {
    /*id=*/&F::id,
    /*deserialize=*/
    [](std::span<const uint8_t> options, const TarnelSession& session) -> TarnelResult<ScalarFnRef> {
      if constexpr (requires { F::deserialize(options, session); }) {
        return F::deserialize(options, session);
      } else {
        static_assert(std::is_same_v<typename F::Options, EmptyOptions>,
                      "a function with options needs a deserialize operation for its plug-in");
        return make_scalar_fn<F>();
      }
    },
};
}  // namespace scalar_fn_detail

// The registry's handle of a static plug-in table.
class ScalarFnPluginRef {
 public:
  explicit constexpr ScalarFnPluginRef(const ScalarFnPlugin* plugin) noexcept : plugin_(plugin) {}

  Id id() const { return plugin_->id(); }
  TarnelResult<ScalarFnRef> deserialize(std::span<const uint8_t> options, const TarnelSession& session) const {
    return plugin_->deserialize(options, session);
  }
  // ScalarFnPlugin(Id("tarnel.cast")): the function it rebuilds.
  void fmt_debug(DebugWriter& w) const { w.tuple("ScalarFnPlugin").field(id()).finish(); }

  friend bool operator==(ScalarFnPluginRef a, ScalarFnPluginRef b) noexcept { return a.plugin_ == b.plugin_; }

 private:
  const ScalarFnPlugin* plugin_;
};

template <class F>
ScalarFnPluginRef scalar_fn_plugin() {
  return ScalarFnPluginRef(&scalar_fn_detail::kPlugin<F>);
}

struct ScalarFnSession {
  static constexpr std::string_view type_path = "tarnel_array::scalar_fn::session::ScalarFnSession";

  // Holds the built-in plug-ins.
  ScalarFnSession();
  // No plug-ins.
  static ScalarFnSession empty();

  // Copies share one registry.
  Registry<ScalarFnPluginRef> registry;

  // Replaces a plug-in registered earlier under the same id.
  void register_plugin(ScalarFnPluginRef plugin) const { registry.register_plugin(plugin.id(), plugin); }
  std::optional<ScalarFnPluginRef> find(Id id) const { return registry.find(id); }

  // ScalarFnSession { registry: Registry({..}) }
  void fmt_debug(DebugWriter& w) const { w.record("ScalarFnSession").field("registry", registry).finish(); }

 private:
  struct Empty {};
  explicit ScalarFnSession(Empty) {}
};

// The built-in plug-ins of the default session, in their registration order
// (alphabetical by id).
std::span<const ScalarFnPluginRef> default_scalar_fn_plugins();
void register_default_scalar_fns(const ScalarFnSession& session);

// Supplies the scalar-function part to a session assembly.
void provide_scalar_fn_session(SessionAssembly& assembly);

}  // namespace tarnel
