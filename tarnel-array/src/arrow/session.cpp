#include "tarnel/array/arrow/session.hpp"

#include "tarnel/array/dtype/temporal/builtin.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

ArrowExporterList ArrowExporterList::appended(ArrowExporterRef exporter) const {
  auto items = std::make_shared<std::vector<ArrowExporterRef>>();
  items->reserve(items_->size() + 1);
  *items = *items_;
  items->push_back(std::move(exporter));
  return ArrowExporterList(std::move(items));
}

void ArrowExporterList::fmt_debug(DebugWriter& w) const {
  DebugList list = w.list();
  for (const ArrowExporterRef& e : *items_) list.entry_with([&](DebugWriter& ew) { e->fmt_debug(ew); });
  list.finish();
}

ArrowSession::ArrowSession() { register_builtin_arrow_exporters(*this); }

namespace {
void append(const SwapMap<Id, ArrowExporterList>& registry, Id key, const ArrowExporterRef& exporter) {
  registry.update([&](auto& map) {
    auto it = map.find(key);
    if (it == map.end()) {
      map.emplace(key, ArrowExporterList().appended(exporter));
    } else {
      it->second = it->second.appended(exporter);
    }
  });
}
}  // namespace

void ArrowSession::register_exporter(ArrowExporterRef exporter) const {
  if (const std::optional<Id> arrow_name = exporter->arrow_extension_id()) append(exporters_, *arrow_name, exporter);
  append(exporters_by_tarnel_, exporter->tarnel_extension_id(), exporter);
}

std::optional<ArrowExporterList> ArrowSession::exporters_for(Id arrow_extension) const {
  return exporters_.get(arrow_extension);
}

std::optional<ArrowExporterList> ArrowSession::exporters_for_tarnel(Id tarnel_extension) const {
  return exporters_by_tarnel_.get(tarnel_extension);
}

void ArrowSession::fmt_debug(DebugWriter& w) const {
  w.record("ArrowSession").field("exporters", exporters_).field("exporters_by_tarnel", exporters_by_tarnel_).finish();
}

}  // namespace tarnel
