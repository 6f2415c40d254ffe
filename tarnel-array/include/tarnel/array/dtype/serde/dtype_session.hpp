#pragma once
// The logical-type part of a session: the extension kinds that readers of
// serialized types can rebuild, keyed by identifier. Each kind is a static
// plug-in table filled from a traits struct:
//
//     struct DatePlugin {
//       static constexpr std::string_view name = "Date";
//       static Id id();
//       static TarnelResult<ExtDTypeRef> deserialize(std::span<const uint8_t> metadata, DType storage);
//     };
//     session.get_or_insert_default<DTypeSession>()->register_plugin(ext_dtype_plugin<DatePlugin>());

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/session/id.hpp"
#include "tarnel/session/registry.hpp"
#include "tarnel/session/session.hpp"
#include "tarnel/session/session_assembly.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

struct ExtDTypePlugin {
  void (*fmt_debug)(DebugWriter& w);
  Id (*id)();
  // Rebuilds the extension from its stored metadata over `storage`.
  TarnelResult<ExtDTypeRef> (*deserialize)(std::span<const uint8_t> metadata, DType storage);
};

namespace dtype_session_detail {
template <class P>
inline constexpr ExtDTypePlugin kPlugin = {
    /*fmt_debug=*/[](DebugWriter& w) { w.unit(P::name); },
    /*id=*/[]() -> Id { return P::id(); },
    /*deserialize=*/
    [](std::span<const uint8_t> metadata, DType storage) -> TarnelResult<ExtDTypeRef> {
      return P::deserialize(metadata, std::move(storage));
    },
};
}  // namespace dtype_session_detail

// The registry's handle of a static plug-in table.
class ExtDTypePluginRef {
 public:
  explicit constexpr ExtDTypePluginRef(const ExtDTypePlugin* plugin) noexcept : plugin_(plugin) {}

  Id id() const { return plugin_->id(); }
  TarnelResult<ExtDTypeRef> deserialize(std::span<const uint8_t> metadata, DType storage) const {
    return plugin_->deserialize(metadata, std::move(storage));
  }
  void fmt_debug(DebugWriter& w) const { plugin_->fmt_debug(w); }

  friend bool operator==(ExtDTypePluginRef a, ExtDTypePluginRef b) noexcept { return a.plugin_ == b.plugin_; }

 private:
  const ExtDTypePlugin* plugin_;
};

template <class P>
ExtDTypePluginRef ext_dtype_plugin() {
  return ExtDTypePluginRef(&dtype_session_detail::kPlugin<P>);
}

struct DTypeSession {
  static constexpr std::string_view type_path = "tarnel_array::dtype::session::DTypeSession";

  // Holds the built-in extension kinds.
  DTypeSession();

  // Copies share one registry, so a registration is seen through every
  // snapshot of the session.
  Registry<ExtDTypePluginRef> registry;

  // Replaces a plug-in registered earlier under the same identifier.
  void register_plugin(ExtDTypePluginRef plugin) const { registry.register_plugin(plugin.id(), plugin); }

  void fmt_debug(DebugWriter& w) const;
};

// Supplies the `DTypeSession` part of assembled sessions.
void provide_dtype_session(SessionAssembly& assembly);

// The extension that `id` names, rebuilt by its registered plug-in (whose
// error is returned), or a foreign extension keeping identifier, metadata and
// storage when no plug-in claims it and the session allows unknown plug-ins.
// None when it is unknown and not allowed: each reader words that error.
TarnelResult<std::optional<ExtDTypeRef>> resolve_ext_dtype(Id id, std::span<const uint8_t> metadata, DType storage,
                                                           const TarnelSession& session);

}  // namespace tarnel
