// One recursive conversion serves both the bare data type and the field: the
// two differ only where the Arrow form needs field metadata (Variant, and
// extension types whose exporter marks its field).

#include "tarnel/array/arrow/dtype_to_arrow.hpp"

#include <limits>

#include <fmt/format.h>

#include "temporal_types.hpp"

namespace tarnel {

namespace {

using arrow::DataType;
using arrow::Field;

enum class Target { DataType, Field };

constexpr std::string_view kVariantExtensionName = "arrow.parquet.variant";

TarnelResult<Field> convert_field(const ArrowSession& session, std::string_view name, const DType& dtype, Target target);

// First answer of the exporters registered for the extension's id, if any.
TarnelResult<std::optional<Field>> probe_exporters(const ArrowSession& session, std::string_view name,
                                                   const DType& dtype) {
  if (const std::optional<ArrowExporterList> exporters = session.exporters_for_tarnel(dtype.as_extension()->id())) {
    for (const ArrowExporterRef& exporter : *exporters) {
      TN_ASSIGN_OR_RETURN(std::optional<Field> field, exporter->export_field(name, dtype, session));
      if (field) return field;
    }
  }
  return std::optional<Field>();
}

TarnelResult<DataType> convert_type(const ArrowSession& session, const DType& dtype, Target target) {
  switch (dtype.kind()) {
    case DTypeKind::Null: return DataType::null();
    case DTypeKind::Bool: return DataType::boolean();
    case DTypeKind::Primitive: {
      static const DataType kByPType[kPTypeCount] = {
          DataType::uint8(), DataType::uint16(),  DataType::uint32(),  DataType::uint64(),
          DataType::int8(),  DataType::int16(),   DataType::int32(),   DataType::int64(),
          DataType::float16(), DataType::float32(), DataType::float64(),
      };
      return kByPType[ptype_code(dtype.as_ptype())];
    }
    case DTypeKind::Decimal: {
      const DecimalDType d = dtype.as_decimal();
      return d.precision() < 39 ? DataType::decimal128(d.precision(), d.scale())
                                : DataType::decimal256(d.precision(), d.scale());
    }
    case DTypeKind::Utf8: return DataType::utf8_view();
    case DTypeKind::Binary: return DataType::binary_view();
    case DTypeKind::List: {
      TN_ASSIGN_OR_RETURN(Field element, convert_field(session, "item", dtype.element_type(), target));
      return DataType::list(std::move(element));
    }
    case DTypeKind::FixedSizeList: {
      TN_ASSIGN_OR_RETURN(Field element, convert_field(session, "item", dtype.element_type(), target));
      if (dtype.list_size() > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        return TarnelError::from_try_from_int();
      return DataType::fixed_size_list(std::move(element), static_cast<int32_t>(dtype.list_size()));
    }
    case DTypeKind::Struct: {
      const StructFields& fields = dtype.as_struct_fields();
      std::vector<Field> children;
      children.reserve(fields.size());
      for (size_t i = 0; i < fields.size(); ++i) {
        TN_ASSIGN_OR_RETURN(DType field_type, fields.dtypes()[i].value());
        TN_ASSIGN_OR_RETURN(Field child, convert_field(session, fields.names()[i].view(), field_type, target));
        children.push_back(std::move(child));
      }
      return DataType::struct_(std::move(children));
    }
    case DTypeKind::Union: return TarnelError::not_implemented("to_arrow", dtype.to_string());
    case DTypeKind::Variant: {
      if (target == Target::DataType)
        return TarnelError::other("DType::Variant requires Arrow Field metadata; use to_arrow_schema or a Field helper");
      const bool nullable = dtype.is_nullable();
      return DataType::struct_({Field("metadata", DataType::binary_view(), nullable),
                                Field("value", DataType::binary_view(), nullable)});
    }
    case DTypeKind::Extension: {
      // A bare type stands only for extensions that leave as a plain Arrow type.
      TN_ASSIGN_OR_RETURN(std::optional<DataType> temporal, arrow_detail::temporal_to_arrow(*dtype.as_extension()));
      if (temporal) return std::move(*temporal);
      const Id id = dtype.as_extension()->id();
      TN_ASSIGN_OR_RETURN(std::optional<Field> field, probe_exporters(session, "", dtype));
      if (!field || !field->metadata().empty())
        return TarnelError::other(fmt::format("Unsupported extension type \"{}\"", id));
      return field->data_type();
    }
  }
  return TarnelError::other("unknown DType kind");
}

TarnelResult<Field> convert_field(const ArrowSession& session, std::string_view name, const DType& dtype,
                                  Target target) {
  if (target == Target::Field) {
    if (dtype.is_extension()) {
      TN_ASSIGN_OR_RETURN(std::optional<DataType> temporal, arrow_detail::temporal_to_arrow(*dtype.as_extension()));
      if (temporal) return Field(std::string(name), std::move(*temporal), dtype.is_nullable());
      TN_ASSIGN_OR_RETURN(std::optional<Field> field, probe_exporters(session, name, dtype));
      if (!field)
        return TarnelError::other(
            fmt::format("extension type cannot be converted to Arrow without a plugin: {}", dtype.to_string()));
      return std::move(*field);
    }
    if (dtype.is_variant()) {
      TN_ASSIGN_OR_RETURN(DataType type, convert_type(session, dtype, target));
      return Field(std::string(name), std::move(type), dtype.is_nullable(),
                   arrow::Metadata{{std::string(arrow::kExtensionNameKey), std::string(kVariantExtensionName)}});
    }
  }
  TN_ASSIGN_OR_RETURN(DataType type, convert_type(session, dtype, target));
  return Field(std::string(name), std::move(type), dtype.is_nullable());
}

}  // namespace

TarnelResult<arrow::DataType> to_arrow_data_type(const ArrowSession& session, const DType& dtype) {
  return convert_type(session, dtype, Target::DataType);
}

TarnelResult<arrow::Field> to_arrow(const ArrowSession& session, std::string_view name, const DType& dtype) {
  return convert_field(session, name, dtype, Target::Field);
}

TarnelResult<arrow::Schema> to_arrow_schema(const ArrowSession& session, const DType& dtype) {
  if (!dtype.is_struct())
    return TarnelError::other(
        fmt::format("to_arrow_schema requires a top-level struct dtype, got {}", dtype.to_string()));
  TN_ASSIGN_OR_RETURN(DataType type, convert_type(session, dtype, Target::Field));
  const std::span<const Field> fields = type.fields();
  return arrow::Schema(std::vector<Field>(fields.begin(), fields.end()));
}

}  // namespace tarnel
