/*
 * Keeps the plugins that convert extension types, in three maps from an id to a list of plugins.
 * Exporters can be found by either their Arrow or their Tarnel id, importers by their Arrow id
 * alone. Registering adds to a key's list and never replaces earlier plugins; a lookup returns the
 * list in registration order, or nothing for an unknown id.
 */
#include "tarnel/array/arrow/session.hpp"

#include "tarnel/utils/debug.hpp"
#include "uuid_plugin.hpp"

namespace tarnel {

// Every session starts with the UUID plugin registered.
ArrowSession::ArrowSession() { register_uuid_arrow_plugin(*this); }

namespace {
template <class List, class Plugin>
void append(const SwapMap<Id, List>& registry, Id key, const Plugin& plugin) {
  registry.update([&](auto& map) {
    auto it = map.find(key);
    if (it == map.end()) {
      map.emplace(key, List().appended(plugin));
    } else {
      it->second = it->second.appended(plugin);
    }
  });
}
}  // namespace

void ArrowSession::register_exporter(ArrowExporterRef exporter) const {
  // An exporter without a fixed Arrow name is entered only under its Tarnel id, so a lookup by
  // Arrow name does not find it.
  if (const std::optional<Id> arrow_name = exporter->arrow_extension_id()) append(exporters_, *arrow_name, exporter);
  append(exporters_by_tarnel_, exporter->tarnel_extension_id(), exporter);
}

void ArrowSession::register_importer(ArrowImporterRef importer) const {
  const Id key = importer->arrow_extension_id();
  append(importers_, key, importer);
}

std::optional<ArrowExporterList> ArrowSession::exporters_for(Id arrow_extension) const {
  return exporters_.get(arrow_extension);
}

std::optional<ArrowExporterList> ArrowSession::exporters_for_tarnel(Id tarnel_extension) const {
  return exporters_by_tarnel_.get(tarnel_extension);
}

std::optional<ArrowImporterList> ArrowSession::importers_for(Id arrow_extension) const {
  return importers_.get(arrow_extension);
}

void ArrowSession::fmt_debug(DebugWriter& w) const {
  w.record("ArrowSession")
      .field("exporters", exporters_)
      .field("exporters_by_tarnel", exporters_by_tarnel_)
      .field("importers", importers_)
      .finish();
}

}  // namespace tarnel
