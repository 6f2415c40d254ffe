/*
 * Resolves extension type ids through a registry kept in the session, which a new `DTypeSession`
 * fills with the built-in extension types. Both the flatbuffer and the protobuf readers end up in
 * `resolve_ext_dtype`, so they accept the same ids. A registered plugin decides whether the
 * metadata and storage type are acceptable, and its error is passed on unchanged.
 */
#include "tarnel/array/dtype/serde/dtype_session.hpp"

#include "tarnel/array/dtype/serde/foreign_ext.hpp"
#include "tarnel/array/dtype/temporal/builtin.hpp"

namespace tarnel {

DTypeSession::DTypeSession() { register_builtin_ext_dtypes(*this); }

void DTypeSession::fmt_debug(DebugWriter& w) const {
  w.record("DTypeSession").field("registry", registry).finish();
}

void provide_dtype_session(SessionAssembly& assembly) {
  assembly.provide(SessionPart::DType, [](const TarnelSession& session) { session.with(DTypeSession()); });
}

TarnelResult<std::optional<ExtDTypeRef>> resolve_ext_dtype(Id id, std::span<const uint8_t> metadata, DType storage,
                                                           const TarnelSession& session) {
  std::optional<ExtDTypePluginRef> plugin = session.get_or_insert_default<DTypeSession>()->registry.find(id);
  if (plugin) {
    TN_ASSIGN_OR_RETURN(ExtDTypeRef ext, plugin->deserialize(metadata, std::move(storage)));
    return std::optional<ExtDTypeRef>(std::move(ext));
  }
  // An empty optional means the id is unknown and the session does not allow that; each caller
  // turns it into its own error.
  if (!session.allow_unknown()) return std::optional<ExtDTypeRef>();
  return std::optional<ExtDTypeRef>(
      new_foreign_ext_dtype(id, std::vector<uint8_t>(metadata.begin(), metadata.end()), std::move(storage)));
}

}  // namespace tarnel
