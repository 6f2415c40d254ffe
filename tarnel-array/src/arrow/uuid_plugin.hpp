#pragma once
// The built-in Arrow plug-in: "tarnel.uuid" to and from the canonical
// "arrow.uuid" (FixedSizeBinary(16) named by its field metadata).

namespace tarnel {

class ArrowSession;

// Registers the UUID exporter (under "arrow.uuid" and "tarnel.uuid") and importer (under "arrow.uuid").
void register_uuid_arrow_plugin(const ArrowSession& session);

}  // namespace tarnel
