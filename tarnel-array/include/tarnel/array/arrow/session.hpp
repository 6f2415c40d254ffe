#pragma once
// `ArrowSession`: the session part that decides how extension types cross
// to and from Arrow. An extension kind that leaves registers an
// `ArrowExporter`, found both by the Arrow extension name it produces and by
// the Tarnel extension id it exports; one that enters registers an
// `ArrowImporter`, found by the Arrow extension name it reads. Lookups read a
// snapshot without locking; registration appends, so earlier plug-ins are
// asked first, and a plug-in that declines passes the question to the next.

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/arrow/c_array.hpp"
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
class ArrowImporter;
class ExecutionCtx;
using ArrowExporterRef = Ref<const ArrowExporter>;
using ArrowImporterRef = Ref<const ArrowImporter>;

struct ArrowExporterVTable {
  void (*fmt_debug)(const ArrowExporter& self, DebugWriter& w);
  // The Arrow extension name produced; none for kinds that leave as a plain Arrow type.
  std::optional<Id> (*arrow_extension_id)(const ArrowExporter& self);
  Id (*tarnel_extension_id)(const ArrowExporter& self);
  // The field named `name` for `dtype`, an extension of this kind; none declines.
  TarnelResult<std::optional<arrow::Field>> (*export_field)(const ArrowExporter& self, std::string_view name,
                                                            const DType& dtype, const ArrowSession& session);
  // `array` exported for the target field `target`; none declines, and the
  // next exporter receives the same array.
  TarnelResult<std::optional<arrow::ExportedArray>> (*export_array)(const ArrowExporter& self, const ArrayRef& array,
                                                                    const arrow::Field& target, ExecutionCtx& ctx);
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
  TarnelResult<std::optional<arrow::ExportedArray>> export_array(const ArrayRef& array, const arrow::Field& target,
                                                                 ExecutionCtx& ctx) const {
    return vtable_->export_array(*this, array, target, ctx);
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
// The second suits kinds with a plain Arrow counterpart: the field takes that
// type and the storage type's nullability, and carries no metadata.
// Optionally also:
//   static TarnelResult<std::optional<arrow::ExportedArray>> export_array(const ArrayRef&, const arrow::Field&, ExecutionCtx&);
// without which every array is declined.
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
    /*export_array=*/
    [](const ArrowExporter&, const ArrayRef& array, const arrow::Field& target,
       ExecutionCtx& ctx) -> TarnelResult<std::optional<arrow::ExportedArray>> {
      if constexpr (requires { E::export_array(array, target, ctx); }) {
        return E::export_array(array, target, ctx);
      } else {
        return std::optional<arrow::ExportedArray>();
      }
    },
};

struct ArrowImporterVTable {
  void (*fmt_debug)(const ArrowImporter& self, DebugWriter& w);
  // The Arrow extension name read; the importer's registration key.
  Id (*arrow_extension_id)(const ArrowImporter& self);
  // The logical type of `field`; none declines.
  TarnelResult<std::optional<DType>> (*import_dtype)(const ArrowImporter& self, const arrow::Field& field);
  // `array` (of `field`) as an array of `dtype`; none declines, and the next
  // importer receives the same array.
  TarnelResult<std::optional<ArrayRef>> (*import_array)(const ArrowImporter& self, const arrow::ImportedArray& array,
                                                        const arrow::Field& field, const DType& dtype);
};

class ArrowImporter : public RefCounted {
 public:
  void fmt_debug(DebugWriter& w) const { vtable_->fmt_debug(*this, w); }
  Id arrow_extension_id() const { return vtable_->arrow_extension_id(*this); }
  TarnelResult<std::optional<DType>> import_dtype(const arrow::Field& field) const {
    return vtable_->import_dtype(*this, field);
  }
  TarnelResult<std::optional<ArrayRef>> import_array(const arrow::ImportedArray& array, const arrow::Field& field,
                                                     const DType& dtype) const {
    return vtable_->import_array(*this, array, field, dtype);
  }

 protected:
  explicit ArrowImporter(const ArrowImporterVTable* vtable) : vtable_(vtable) {}

 private:
  const ArrowImporterVTable* vtable_;
};

// The importer of one Arrow extension type, from a traits struct `I` providing:
//   static constexpr std::string_view name;           its debug text
//   static Id arrow_extension_id();
//   static TarnelResult<std::optional<DType>> import_dtype(const arrow::Field&);
//   static TarnelResult<std::optional<ArrayRef>> import_array(const arrow::ImportedArray&, const arrow::Field&, const DType&);
template <class I>
class ArrowImporterOf final : public ArrowImporter {
 public:
  static ArrowImporterRef make() { return ArrowImporterRef::adopt(new ArrowImporterOf()); }

 private:
  ArrowImporterOf() : ArrowImporter(&kVTable) {}
  static const ArrowImporterVTable kVTable;
};

template <class I>
const ArrowImporterVTable ArrowImporterOf<I>::kVTable = {
    /*fmt_debug=*/[](const ArrowImporter&, DebugWriter& w) { w.unit(I::name); },
    /*arrow_extension_id=*/[](const ArrowImporter&) { return I::arrow_extension_id(); },
    /*import_dtype=*/[](const ArrowImporter&, const arrow::Field& field) { return I::import_dtype(field); },
    /*import_array=*/
    [](const ArrowImporter&, const arrow::ImportedArray& array, const arrow::Field& field, const DType& dtype) {
      return I::import_array(array, field, dtype);
    },
};

// An immutable, shared list of plug-ins in registration order.
template <class P>
class ArrowPluginList {
 public:
  ArrowPluginList() : items_(std::make_shared<const std::vector<P>>()) {}

  auto begin() const { return items_->begin(); }
  auto end() const { return items_->end(); }
  size_t size() const { return items_->size(); }
  const P& operator[](size_t i) const { return (*items_)[i]; }

  // A new list: these plug-ins, then `plugin`.
  ArrowPluginList appended(P plugin) const {
    auto items = std::make_shared<std::vector<P>>();
    items->reserve(items_->size() + 1);
    *items = *items_;
    items->push_back(std::move(plugin));
    return ArrowPluginList(std::move(items));
  }

  // [Uuid, ...]
  void fmt_debug(DebugWriter& w) const {
    DebugList list = w.list();
    for (const P& p : *items_) list.entry_with([&](DebugWriter& ew) { p->fmt_debug(ew); });
    list.finish();
  }

 private:
  explicit ArrowPluginList(std::shared_ptr<const std::vector<P>> items) : items_(std::move(items)) {}
  std::shared_ptr<const std::vector<P>> items_;
};

using ArrowExporterList = ArrowPluginList<ArrowExporterRef>;
using ArrowImporterList = ArrowPluginList<ArrowImporterRef>;

class ArrowSession {
 public:
  static constexpr std::string_view type_path = "tarnel_array::arrow::session::ArrowSession";

  // A session with the built-in plug-in: the UUID exporter and importer.
  ArrowSession();

  // Appends under its Arrow extension name (when it has one) and under its
  // Tarnel extension id; no duplicate check.
  void register_exporter(ArrowExporterRef exporter) const;

  // The exporters registered under an Arrow extension name, or none.
  std::optional<ArrowExporterList> exporters_for(Id arrow_extension) const;
  // The exporters registered under a Tarnel extension id, or none.
  std::optional<ArrowExporterList> exporters_for_tarnel(Id tarnel_extension) const;

  // Appends under its Arrow extension name (asked once); no duplicate check.
  void register_importer(ArrowImporterRef importer) const;
  // The importers registered under an Arrow extension name, or none.
  std::optional<ArrowImporterList> importers_for(Id arrow_extension) const;

  // A record batch (a struct array without nulls) as a non-nullable struct
  // array whose columns are imported under `fields` with this session's
  // importers. Fails when the column and field counts differ.
  TarnelResult<ArrayRef> import_record_batch(const arrow::ImportedArray& batch,
                                             std::span<const arrow::Field> fields) const;

  // ArrowSession { exporters: SwapMap(...), exporters_by_tarnel: SwapMap(...), importers: SwapMap(...) }
  void fmt_debug(DebugWriter& w) const;

 private:
  SwapMap<Id, ArrowExporterList> exporters_;
  SwapMap<Id, ArrowExporterList> exporters_by_tarnel_;
  SwapMap<Id, ArrowImporterList> importers_;
};

}  // namespace tarnel
