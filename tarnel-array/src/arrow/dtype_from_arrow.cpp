// Arrow types to logical types: one recursion for the bare data type, one
// for fields (which may carry extension names) with and without the session.

#include "tarnel/array/arrow/dtype_from_arrow.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrow/session.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/utils/debug.hpp"
#include "temporal_types.hpp"

namespace tarnel {

using arrow::DataType;
using arrow::Field;
using arrow::TypeId;

namespace {

// Converts Arrow types, fields and schemas to logical types by recursing through their children.
// List kinds share nested_from_arrow, which takes the child conversion as a callback; this lets
// one path stay free of a session while the other offers each child field to the session's
// importers. Nullability comes from the field, so bare types receive it as an argument. Physical
// differences such as offset width, views and dictionary encoding disappear in the result.
constexpr std::string_view kVariantExtensionName = "arrow.parquet.variant";

// The extension name lives in the field's metadata, so a bare data type can never be recognised as
// a variant. Empty metadata skips the lookup.
bool is_variant(const Field& field) {
  if (field.metadata().empty()) return false;
  const std::optional<std::string_view> name = field.extension_name();
  return name && *name == kVariantExtensionName;
}

TarnelError unsupported(const DataType& type) {
  return TarnelError::other(fmt::format("Arrow data type not supported: {}", to_debug_string(type)));
}

TarnelResult<DType> decimal_from_arrow(const DataType& type, Nullability n) {
  // The range check must precede the narrowing casts below: a scale of 300 would otherwise wrap to
  // 44 as an int8_t.
  if (type.precision() < 1 || type.precision() > 76 || type.scale() < -128 || type.scale() > 127)
    return TarnelError::other(
        fmt::format("Arrow decimal precision {} and scale {} have no logical type", type.precision(), type.scale()));
  TN_ASSIGN_OR_RETURN(DecimalDType d, DecimalDType::try_new(static_cast<uint8_t>(type.precision()),
                                                            static_cast<int8_t>(type.scale())));
  return DType::decimal(d, n);
}

TarnelResult<uint32_t> list_size_of(const DataType& type) {
  // Refused before the cast, which would turn -1 into 4294967295.
  if (type.list_size() < 0) return TarnelError::other(fmt::format("negative list size in {}", type));
  return static_cast<uint32_t>(type.list_size());
}

// Shared shape of the two field recursions: `element` converts a child field.
template <class ConvertField>
TarnelResult<std::optional<DType>> nested_from_arrow(const DataType& type, Nullability n, ConvertField&& element) {
  // The four variable-size lists map to the same logical list. n applies to the list itself, while
  // the callback derives the element's nullability from the child field.
  switch (type.id()) {
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::ListView:
    case TypeId::LargeListView: {
      TN_ASSIGN_OR_RETURN(DType e, element(type.element_field()));
      return std::optional(DType::list(std::move(e), n));
    }
    case TypeId::FixedSizeList: {
      TN_ASSIGN_OR_RETURN(DType e, element(type.element_field()));
      TN_ASSIGN_OR_RETURN(uint32_t size, list_size_of(type));
      return std::optional(DType::fixed_size_list(std::move(e), size, n));
    }
    // An empty optional means "not a list kind" and tells the caller to go on; it is not an error.
    default: return std::optional<DType>();
  }
}

}  // namespace

// Accepts integers and floats only. Dates, times and decimals are refused here even though they
// are stored as numbers.
TarnelResult<PType> ptype_try_from_arrow(const DataType& type) {
  switch (type.id()) {
    case TypeId::Int8: return PType::I8;
    case TypeId::Int16: return PType::I16;
    case TypeId::Int32: return PType::I32;
    case TypeId::Int64: return PType::I64;
    case TypeId::UInt8: return PType::U8;
    case TypeId::UInt16: return PType::U16;
    case TypeId::UInt32: return PType::U32;
    case TypeId::UInt64: return PType::U64;
    case TypeId::Float16: return PType::F16;
    case TypeId::Float32: return PType::F32;
    case TypeId::Float64: return PType::F64;
    default:
      return TarnelError::other(fmt::format("Arrow datatype {} cannot be converted to ptype", to_debug_string(type)));
  }
}

TarnelResult<DType> dtype_try_from_arrow_type(const DataType& type, Nullability n) {
  const auto element = [](const Field& f) -> TarnelResult<DType> {
    // The variant test comes first because the conversion below sees just the storage type and
    // would lose the extension name.
    if (is_variant(f)) return DType::variant(nullability_of(f.nullable()));
    return dtype_try_from_arrow_type(f.data_type(), nullability_of(f.nullable()));
  };
  TN_ASSIGN_OR_RETURN(std::optional<DType> nested, nested_from_arrow(type, n, element));
  if (nested) return std::move(*nested);
  switch (type.id()) {
    // The null type takes no nullability, so n is ignored.
    case TypeId::Null: return DType::null();
    case TypeId::Boolean: return DType::boolean(n);
    case TypeId::Timestamp:
    case TypeId::Date32:
    case TypeId::Date64:
    case TypeId::Time32:
    case TypeId::Time64: return arrow_detail::temporal_from_arrow(type, n);
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::BinaryView: return DType::binary(n);
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Utf8View: return DType::utf8(n);
    case TypeId::Struct: {
      TN_ASSIGN_OR_RETURN(StructFields fields, struct_fields_from_arrow_fields(type.fields()));
      return DType::struct_(std::move(fields), n);
    }
    // The encoding is dropped: Dictionary(Int8, Utf8) becomes utf8 with the nullability of the
    // dictionary itself.
    case TypeId::Dictionary: return dtype_try_from_arrow_type(type.value_type(), n);
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: return decimal_from_arrow(type, n);
    // Field 1 holds the values. The run ends do not show in the logical type, and n replaces the
    // values field's own nullability.
    case TypeId::RunEndEncoded: return dtype_try_from_arrow_type(type.fields()[1].data_type(), n);
    default: break;
  }
  // What is left is either a plain number or a type with no logical counterpart here, such as Map,
  // Union, Duration, Interval or FixedSizeBinary.
  if (ptype_try_from_arrow(type).ok()) return DType::primitive(*ptype_try_from_arrow(type), n);
  return unsupported(type);
}

DType dtype_from_arrow_type(const DataType& type, Nullability n) {
  return tarnel_expect(dtype_try_from_arrow_type(type, n), "arrow data type to dtype");
}

TarnelResult<DType> dtype_from_arrow_field_direct(const Field& field) {
  if (is_variant(field)) return DType::variant(nullability_of(field.nullable()));
  return dtype_try_from_arrow_type(field.data_type(), nullability_of(field.nullable()));
}

// Keeps the field order, with names and types in step. The first field that fails ends the
// conversion, so no partial struct is returned.
TarnelResult<StructFields> struct_fields_from_arrow_fields(std::span<const Field> fields) {
  std::vector<FieldName> names;
  std::vector<DType> dtypes;
  names.reserve(fields.size());
  dtypes.reserve(fields.size());
  for (const Field& f : fields) {
    TN_ASSIGN_OR_RETURN(DType d, dtype_from_arrow_field_direct(f));
    names.emplace_back(f.name());
    dtypes.push_back(std::move(d));
  }
  return StructFields::from_dtypes(FieldNames(std::move(names)), std::move(dtypes));
}

TarnelResult<DType> dtype_from_arrow_schema(std::span<const Field> fields) {
  TarnelResult<StructFields> s = struct_fields_from_arrow_fields(fields);
  if (!s.ok()) return std::move(s).take_error().with_context("arrow schema to dtype");
  // A schema has no nullability of its own, so the root struct is non-nullable.
  return DType::struct_(std::move(*s), Nullability::NonNullable);
}

TarnelResult<DType> dtype_from_arrow_field(const ArrowSession& session, const Field& field) {
  if (!field.metadata().empty()) {
    if (const std::optional<std::string_view> name = field.extension_name()) {
      if (const std::optional<ArrowImporterList> importers = session.importers_for(Id(*name))) {
        // Importers are asked in list order and the first to return a type wins. An empty answer
        // passes the field to the next one, an error stops the conversion, and if none claims the
        // field it is converted by its storage type.
        for (const ArrowImporterRef& importer : *importers) {
          TN_ASSIGN_OR_RETURN(std::optional<DType> d, importer->import_dtype(field));
          if (d) return std::move(*d);
        }
      }
    }
  }
  const Nullability n = nullability_of(field.nullable());
  // Passing the session down lets extension fields inside lists reach their importers as well.
  const auto element = [&](const Field& f) { return dtype_from_arrow_field(session, f); };
  TN_ASSIGN_OR_RETURN(std::optional<DType> nested, nested_from_arrow(field.data_type(), n, element));
  if (nested) return std::move(*nested);
  // Structs are handled before the direct fallback, which would convert their children without the
  // session.
  if (field.data_type().id() == TypeId::Struct) {
    TN_ASSIGN_OR_RETURN(DType s, dtype_from_arrow_schema(session, field.data_type().fields()));
    // The schema conversion returns a non-nullable struct, so the field's own nullability is put
    // back here.
    return s.with_nullability(n);
  }
  return dtype_from_arrow_field_direct(field);
}

// Mutually recursive with dtype_from_arrow_field: each struct level comes back here for its
// children. Unlike the version without a session, it adds no context to an error.
TarnelResult<DType> dtype_from_arrow_schema(const ArrowSession& session, std::span<const Field> fields) {
  std::vector<FieldName> names;
  std::vector<DType> dtypes;
  names.reserve(fields.size());
  dtypes.reserve(fields.size());
  for (const Field& f : fields) {
    TN_ASSIGN_OR_RETURN(DType d, dtype_from_arrow_field(session, f));
    names.emplace_back(f.name());
    dtypes.push_back(std::move(d));
  }
  return DType::struct_(StructFields::from_dtypes(FieldNames(std::move(names)), std::move(dtypes)),
                        Nullability::NonNullable);
}

}  // namespace tarnel
