#pragma once
// `ArrowSession`: the session part that decides how extension types cross
// to Arrow. Each extension kind that can cross registers an `ArrowExporter`,
// a table of operations found both by the Arrow extension name it produces
// and by the Tarnel extension id it exports. Lookups read a snapshot
// without locking; registration appends, so earlier plug-ins are asked
// first, and a plug-in that declines passes the question to the next.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tarnel/array/arrow/data_type.hpp"
#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/session/id.hpp"
#include "tarnel/session/swap_map.hpp"
#include "tarnel/utils/ref.hpp"

namespace tarnel {

class ArrowSession;
class ArrowExporter;
using ArrowExporterRef = Ref<const ArrowExporter>;

struct ArrowExporterVTable {
  void (*fmt_debug)(const ArrowExporter& self, DebugWriter& w);
  // The Arrow extension name produced; none for kinds that leave as a plain Arrow type.
  std::optional<Id> (*arrow_extension_id)(const ArrowExporter& self);
  Id (*tarnel_extension_id)(const ArrowExporter& self);
  // The field named `name` for `dtype`, an extension of this kind; none declines.
  TarnelResult<std::optional<arrow::Field>> (*export_field)(const ArrowExporter& self, std::string_view name,
                                                            const DType& dtype, const ArrowSession& session);
};

class ArrowExporter : public RefCounted {
 public:
  void fmt_debug(DebugWriter& w) const { vtable_->fmt_debug(*this, w); }
  std::optional<Id> arrow_extension_id() const { return vtable_->arrow_extension_id(*this); }
  Id tarnel_extension_id() const { return vtable_->tarnel_extension_id(*this); }
  TarnelResult<std::optional<arrow::Field>> export_field(std::string_view name, const DType& dtype,
                                                         const ArrowSession& session) const {
    return vtable_->export_field(*this, name, dtype, session);
  }

 protected:
  explicit ArrowExporter(const ArrowExporterVTable* vtable) : vtable_(vtable) {}

 private:
  const ArrowExporterVTable* vtable_;
};

// The exporter of one extension kind, from a traits struct `E` providing:
//   static constexpr std::string_view name;           its debug text
//   static Id tarnel_extension_id();
//   static std::optional<Id> arrow_extension_id();     optional, default none
// and one of:
//   static TarnelResult<std::optional<arrow::Field>> export_field(std::string_view name, const DType&, const ArrowSession&);
//   static TarnelResult<std::optional<arrow::DataType>> export_data_type(const ExtDType&);
// The second suits kinds with a plain Arrow counterpart (dates, times,
// timestamps): the field takes that type and the storage type's nullability,
// and carries no metadata.
template <class E>
class ArrowExporterOf final : public ArrowExporter {
 public:
  static ArrowExporterRef make() { return ArrowExporterRef::adopt(new ArrowExporterOf()); }

 private:
  ArrowExporterOf() : ArrowExporter(&kVTable) {}
  static const ArrowExporterVTable kVTable;
};

template <class E>
const ArrowExporterVTable ArrowExporterOf<E>::kVTable = {
    /*fmt_debug=*/[](const ArrowExporter&, DebugWriter& w) { w.unit(E::name); },
    /*arrow_extension_id=*/
    [](const ArrowExporter&) -> std::optional<Id> {
      if constexpr (requires { E::arrow_extension_id(); }) {
        return E::arrow_extension_id();
      } else {
        return std::nullopt;
      }
    },
    /*tarnel_extension_id=*/[](const ArrowExporter&) { return E::tarnel_extension_id(); },
    /*export_field=*/
    [](const ArrowExporter&, std::string_view name, const DType& dtype,
       const ArrowSession& session) -> TarnelResult<std::optional<arrow::Field>> {
      if constexpr (requires { E::export_field(name, dtype, session); }) {
        return E::export_field(name, dtype, session);
      } else {
        TN_ASSIGN_OR_RETURN(std::optional<arrow::DataType> type, E::export_data_type(*dtype.as_extension()));
        if (!type) return std::optional<arrow::Field>();
        return std::optional<arrow::Field>(arrow::Field(std::string(name), std::move(*type), dtype.is_nullable()));
      }
    },
};

// An immutable, shared list of exporters in registration order.
class ArrowExporterList {
 public:
  ArrowExporterList() : items_(std::make_shared<const std::vector<ArrowExporterRef>>()) {}

  auto begin() const { return items_->begin(); }
  auto end() const { return items_->end(); }
  size_t size() const { return items_->size(); }
  const ArrowExporterRef& operator[](size_t i) const { return (*items_)[i]; }

  // A new list: these exporters, then `exporter`.
  ArrowExporterList appended(ArrowExporterRef exporter) const;

  // [Uuid, ...]
  void fmt_debug(DebugWriter& w) const;

 private:
  explicit ArrowExporterList(std::shared_ptr<const std::vector<ArrowExporterRef>> items) : items_(std::move(items)) {}
  std::shared_ptr<const std::vector<ArrowExporterRef>> items_;
};

class ArrowSession {
 public:
  static constexpr std::string_view type_path = "tarnel_array::arrow::session::ArrowSession";

  // A session with the built-in plug-ins.
  ArrowSession();

  // Appends under its Arrow extension name (when it has one) and under its
  // Tarnel extension id; no duplicate check.
  void register_exporter(ArrowExporterRef exporter) const;

  // The exporters registered under an Arrow extension name, or none.
  std::optional<ArrowExporterList> exporters_for(Id arrow_extension) const;
  // The exporters registered under a Tarnel extension id, or none.
  std::optional<ArrowExporterList> exporters_for_tarnel(Id tarnel_extension) const;

  // ArrowSession { exporters: SwapMap(...), exporters_by_tarnel: SwapMap(...) }
  void fmt_debug(DebugWriter& w) const;

 private:
  SwapMap<Id, ArrowExporterList> exporters_;
  SwapMap<Id, ArrowExporterList> exporters_by_tarnel_;
};

}  // namespace tarnel
