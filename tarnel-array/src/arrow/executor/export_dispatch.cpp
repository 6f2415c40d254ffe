// The export entry (extension exporters first) and the dispatch over the
// target Arrow type.

#include <fmt/format.h>

#include "export_common.hpp"
#include "exporters.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/arrow/dtype_to_arrow.hpp"
#include "tarnel/array/arrow/export_canonical.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/arrow/to_arrow.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/utils/debug.hpp"
#include "tarnel/utils/trace.hpp"

namespace tarnel {

using arrow::DataType;
using arrow::ExportedArray;
using arrow::Field;
using arrow::TypeId;

namespace {

// The export entry's trace events, for a host that installs a receiver.
constexpr std::string_view kSessionTarget = "tarnel_array::arrow::session";

// The Arrow array as a length error shows it:
// ExportedArray { data_type: Int32, length: 2, null_count: 0, offset: 0, buffers: 2, children: 0 }
std::string debug_text(const ExportedArray& exported) {
  // Builds the one-line text shown in the error of checked_length. Buffers and children appear
  // only as counts, so the message stays short however large the array is.
  std::string out;
  DebugWriter w(out);
  w.record("ExportedArray")
      .field("data_type", exported.data_type)
      .field("length", exported.data.length)
      .field("null_count", exported.data.null_count)
      .field("offset", exported.data.offset)
      .field("buffers", static_cast<uint64_t>(exported.data.buffers.size()))
      .field("children", static_cast<uint64_t>(exported.data.children.size()))
      .finish();
  return out;
}

// Holds an exporter's result to the row count the caller read before giving the array away. An
// error passes through untouched, so a failed export reports its own cause and not a length
// mismatch.
TarnelResult<ExportedArray> checked_length(TarnelResult<ExportedArray> exported, uint64_t len) {
  if (!exported.ok()) return exported;
  // Arrow lengths are signed, so the row count is cast to int64_t before the two are compared.
  if (exported->data.length != static_cast<int64_t>(len))
    return TarnelError::other(
        fmt::format("Arrow array length does not match Tarnel array length after conversion to {}",
                    debug_text(*exported)));
  return exported;
}

// The null type counts as nullable whatever its own flag says, since its rows are all null.
bool is_nullable(const DType& dtype) { return dtype.is_null() || dtype.is_nullable(); }

// The name is looked up only when the field carries metadata, so a plain field costs just the
// empty test.
bool has_extension_name(const Field& field) { return !field.metadata().empty() && field.extension_name(); }

}  // namespace

// Settles two things in turn: whether an extension name applies, from the target or from the
// array's own dtype, and which Arrow type to_arrow_by_type gets if no exporter takes the array.
// Exporters registered for the name are asked first; an empty type leaves the choice to
// preferred_arrow_type.
TarnelResult<ExportedArray> to_arrow(const ArrowSession& session, ArrayRef array, const std::optional<Field>& target,
                                     ExecutionCtx& ctx) {
  // Read up front because the array is moved away below, while the length is still needed to check
  // an exporter's result.
  const uint64_t len = array.len();
  std::optional<Field> extension_field;
  std::optional<DataType> type;
  if (target) {
    if (has_extension_name(*target)) {
      extension_field = target;
    } else {
      type = target->data_type();
    }
  } else {
    // Without a target the dtype is turned into a field just to see whether it names an extension.
    // If it does not, the field is dropped and type stays empty, so the array's own layout
    // decides, for example 64-bit offsets giving LargeUtf8. A dtype that cannot be turned into a
    // field fails the export here.
    TN_ASSIGN_OR_RETURN(Field built, to_arrow(session, "", array.dtype()));
    if (has_extension_name(built)) extension_field = std::move(built);
  }
  if (extension_field) {
    const std::string_view name = *extension_field->extension_name();
    if (const std::optional<ArrowExporterList> exporters = session.exporters_for(Id(name))) {
      for (const ArrowExporterRef& exporter : *exporters) {
        trace::event(kSessionTarget, trace::Level::Trace, [&] {
          return trace::Fields{{"message", "probing plugin for converting Arrow array"},
                               {"plugin", to_debug_string(*exporter)},
                               {"extension_name", name}};
        });
        // The array is passed without being moved, so the next exporter, or the fallback below,
        // still has it. An empty result means this exporter declines and the loop goes on; an
        // error ends the whole export at once, with no later exporter tried.
        TN_ASSIGN_OR_RETURN(std::optional<ExportedArray> exported, exporter->export_array(array, *extension_field, ctx));
        if (exported) return checked_length(std::move(*exported), len);
      }
    }
    trace::event(kSessionTarget, trace::Level::Debug, [&] {
      return trace::Fields{{"message", "unsupported Arrow extension type encountered, falling back to naive execution"},
                           {"extension_id", name},
                           {"data_type", extension_field->data_type().to_string()}};
    });
    // No exporter took the array, so the field's data type alone drives the export. The extension
    // name and metadata are not passed on, and the result carries the plain type.
    type = extension_field->data_type();
  }
  return to_arrow_by_type(std::move(array), type, ctx);
}

// Wraps the type in an unnamed field without metadata, so the extension step of to_arrow is
// skipped and the type goes straight to to_arrow_by_type. The exporters come back through here for
// their child arrays, such as dictionary values or run ends.
TarnelResult<ExportedArray> to_arrow_with_type(ArrayRef array, const DataType& type, ExecutionCtx& ctx) {
  auto session = ctx.session().get_or_insert_default<ArrowSession>();
  // Must be read before the next statement moves the array.
  const bool nullable = is_nullable(array.dtype());
  return to_arrow(*session, std::move(array), Field("", type, nullable), ctx);
}

// Picks the type that fits the array's stored offsets, so that 64-bit offsets need not be narrowed
// nor 32-bit ones widened. Layouts other than VarBin and List get the type their dtype converts
// to.
TarnelResult<DataType> preferred_arrow_type(const ArrayRef& array) {
  const auto wide = [](const ArrayRef& offsets) {
    const PType p = offsets.dtype().as_ptype();
    return p == PType::I64 || p == PType::U64;
  };
  if (array.is<VarBin>()) {
    const VarBinArray varbin = *VarBinArray::from_array(array);
    const bool large = wide(varbin.offsets());
    if (array.dtype().is_utf8()) return large ? DataType::large_utf8() : DataType::utf8();
    return large ? DataType::large_binary() : DataType::binary();
  }
  if (array.is<List>()) {
    const ListArray list = *ListArray::from_array(array);
    // Recurses into the elements, so each level follows its own offsets: a list with 32-bit
    // offsets over strings with 64-bit ones becomes List of LargeUtf8.
    TN_ASSIGN_OR_RETURN(DataType element, preferred_arrow_type(list.elements()));
    Field item("item", std::move(element), is_nullable(list.elements().dtype()));
    return wide(list.offsets()) ? DataType::large_list(std::move(item)) : DataType::list(std::move(item));
  }
  // Only the type conversion's plain cases are needed here, never a plug-in of the caller's.
  static const ArrowSession plain;
  return to_arrow_data_type(plain, array.dtype());
}

// Chooses the exporter by the target type, not by the array's encoding; each exporter brings the
// array into the shape it needs. Each result goes through checked_length, so a wrong row count
// becomes an error here.
TarnelResult<ExportedArray> to_arrow_by_type(ArrayRef array, const std::optional<DataType>& requested,
                                             ExecutionCtx& ctx) {
  using namespace arrow_detail;
  const uint64_t len = array.len();
  DataType type;
  if (requested) {
    type = *requested;
  } else {
    TN_ASSIGN_OR_RETURN(type, preferred_arrow_type(array));
  }
  // Types with a primitive counterpart are taken out before the switch, which is why integers and
  // floats have no case there and do not fall into the default error.
  if (ptype_of_arrow(type.id())) return checked_length(to_arrow_primitive(std::move(array), type, ctx), len);
  switch (type.id()) {
    case TypeId::Null: return checked_length(to_arrow_null(std::move(array), ctx), len);
    case TypeId::Boolean: return checked_length(to_arrow_bool(std::move(array), ctx), len);
    case TypeId::Timestamp:
    case TypeId::Date32:
    case TypeId::Date64:
    case TypeId::Time32:
    case TypeId::Time64: return checked_length(to_arrow_temporal(std::move(array), type, ctx), len);
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::Utf8:
    case TypeId::LargeUtf8: return checked_length(to_arrow_bytes(std::move(array), type, ctx), len);
    case TypeId::BinaryView:
    case TypeId::Utf8View: return checked_length(to_arrow_view(std::move(array), type, ctx), len);
    case TypeId::List:
    case TypeId::LargeList: return checked_length(to_arrow_list(std::move(array), type, ctx), len);
    case TypeId::ListView:
    case TypeId::LargeListView: {
      // The dtype is tested before the array is moved into the call, because the error names it.
      if (!array.dtype().is_list()) return cannot_export(array.dtype(), type);
      return checked_length(to_arrow_list_view(std::move(array), type, ctx), len);
    }
    case TypeId::FixedSizeList: return checked_length(to_arrow_fixed_size_list(std::move(array), type, ctx), len);
    case TypeId::Struct: {
      std::optional<std::span<const Field>> fields;
      // Fields are handed on only when the caller asked for a type. For a preferred type the span
      // stays empty, which tells the struct exporter that no field list was requested. The span
      // looks into the local type, which outlives the call.
      if (requested) fields = type.fields();
      return checked_length(to_arrow_struct(std::move(array), fields, ctx), len);
    }
    case TypeId::Dictionary: return checked_length(to_arrow_dictionary(std::move(array), type, ctx), len);
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: return checked_length(to_arrow_decimal(std::move(array), type, ctx), len);
    case TypeId::RunEndEncoded: return checked_length(to_arrow_run_end(std::move(array), type, ctx), len);
    default:
      return TarnelError::other(fmt::format("Conversion to Arrow type {} is not supported", type.to_string()));
  }
}

namespace arrow_detail {

// Accepts only the null dtype; an array of another type is refused even if its rows all happen to
// be null.
TarnelResult<ExportedArray> to_arrow_null(ArrayRef array, ExecutionCtx& ctx) {
  if (!array.dtype().is_null()) return cannot_export(array.dtype(), DataType::null());
  TN_ASSIGN_OR_RETURN(ArrayRef nulls, to_null(std::move(array), ctx));
  arrow::ArrowArrayData data;
  data.length = static_cast<int64_t>(nulls.len());
  // A null array has no validity bitmap or other buffer, so the count alone says that every row is
  // null: 5 rows give length 5 and null_count 5.
  data.null_count = data.length;
  return ExportedArray{DataType::null(), std::move(data)};
}

}  // namespace arrow_detail

}  // namespace tarnel
