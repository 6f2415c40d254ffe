/*
 * Decides which pairs of Tarnel and DuckDB types hold the same values under the same order, and
 * reads DuckDB constants into scalars of such a pair. Both conversions ask compares_exactly first,
 * so the helpers may then pick a reader by physical layout alone. Where a pair or a value does not
 * fit, the answer is none or false, not an error, and nothing is rounded or widened to make it
 * fit.
 */
#include "convert/exact_types.hpp"

#include <tarnel/array/builders/varbinview_builder.hpp>
#include <tarnel/array/dtype/temporal/temporal_metadata.hpp>
#include <tarnel/array/scalar/decimal_value.hpp>
#include <tarnel/array/scalar/scalar_value.hpp>
#include <tarnel/buffer/buffer_string.hpp>
#include <tarnel/utils/utf8.hpp>

namespace tarnel::sql {
namespace {

using duckdb::LogicalTypeId;

// Floats give none, and an empty optional equals no type id, so compares_exactly turns every float
// column down without a case of its own.
std::optional<LogicalTypeId> int_type_id(PType ptype) {
  switch (ptype) {
    case PType::U8: return LogicalTypeId::UTINYINT;
    case PType::U16: return LogicalTypeId::USMALLINT;
    case PType::U32: return LogicalTypeId::UINTEGER;
    case PType::U64: return LogicalTypeId::UBIGINT;
    case PType::I8: return LogicalTypeId::TINYINT;
    case PType::I16: return LogicalTypeId::SMALLINT;
    case PType::I32: return LogicalTypeId::INTEGER;
    case PType::I64: return LogicalTypeId::BIGINT;
    default: return std::nullopt;  // floats
  }
}

// The DuckDB type that holds a temporal extension's storage values unchanged.
std::optional<LogicalTypeId> temporal_type_id(const TemporalMetadata& temporal) {
  using Kind = TemporalMetadata::Kind;
  // The unit must be the one DuckDB's type counts in, because the stored integer is taken over as
  // it stands. A date counted in milliseconds has no match, as DATE counts days.
  switch (temporal.kind) {
    case Kind::Date:
      return temporal.unit == TimeUnit::Days ? std::optional(LogicalTypeId::DATE) : std::nullopt;
    case Kind::Time:
      return temporal.unit == TimeUnit::Microseconds ? std::optional(LogicalTypeId::TIME) : std::nullopt;
    case Kind::Timestamp:
      // DuckDB's zoned timestamp has one unit, microseconds, while its plain timestamps have one
      // type for each of the four units below.
      if (temporal.tz) {
        return temporal.unit == TimeUnit::Microseconds ? std::optional(LogicalTypeId::TIMESTAMP_TZ) : std::nullopt;
      }
      switch (temporal.unit) {
        case TimeUnit::Seconds: return LogicalTypeId::TIMESTAMP_SEC;
        case TimeUnit::Milliseconds: return LogicalTypeId::TIMESTAMP_MS;
        case TimeUnit::Microseconds: return LogicalTypeId::TIMESTAMP;
        case TimeUnit::Nanoseconds: return LogicalTypeId::TIMESTAMP_NS;
        case TimeUnit::Days: return std::nullopt;
      }
  }
  return std::nullopt;
}

// The storage integer of a scalar DuckDB holds in one of its integer layouts.
template <class T>
std::optional<Scalar> primitive_scalar(T value, const DType& storage) {
  // The width must match exactly: an int32_t offered to I64 storage gives none instead of being
  // widened.
  if (!storage.is_primitive() || storage.as_ptype() != ptype_of<T>) return std::nullopt;
  return Scalar::primitive(value, storage.nullability());
}

// Goes by physical type so that plain integers and temporal values share one reader: a DATE
// arrives as INT32, a TIMESTAMP as INT64. GetValueUnsafe does not convert, so each case must name
// the C++ type of its layout.
std::optional<Scalar> int_scalar(const duckdb::Value& value, const DType& storage) {
  switch (value.type().InternalType()) {
    case duckdb::PhysicalType::INT8: return primitive_scalar(value.GetValueUnsafe<int8_t>(), storage);
    case duckdb::PhysicalType::INT16: return primitive_scalar(value.GetValueUnsafe<int16_t>(), storage);
    case duckdb::PhysicalType::INT32: return primitive_scalar(value.GetValueUnsafe<int32_t>(), storage);
    case duckdb::PhysicalType::INT64: return primitive_scalar(value.GetValueUnsafe<int64_t>(), storage);
    case duckdb::PhysicalType::UINT8: return primitive_scalar(value.GetValueUnsafe<uint8_t>(), storage);
    case duckdb::PhysicalType::UINT16: return primitive_scalar(value.GetValueUnsafe<uint16_t>(), storage);
    case duckdb::PhysicalType::UINT32: return primitive_scalar(value.GetValueUnsafe<uint32_t>(), storage);
    case duckdb::PhysicalType::UINT64: return primitive_scalar(value.GetValueUnsafe<uint64_t>(), storage);
    default: return std::nullopt;
  }
}

std::optional<Scalar> decimal_scalar(const duckdb::Value& value, const DType& dtype) {
  __int128 unscaled = 0;
  switch (value.type().InternalType()) {
    case duckdb::PhysicalType::INT16: unscaled = value.GetValueUnsafe<int16_t>(); break;
    case duckdb::PhysicalType::INT32: unscaled = value.GetValueUnsafe<int32_t>(); break;
    case duckdb::PhysicalType::INT64: unscaled = value.GetValueUnsafe<int64_t>(); break;
    case duckdb::PhysicalType::INT128: {
      const auto wide = value.GetValueUnsafe<duckdb::hugeint_t>();
      // The halves are joined as unsigned so that the low one is not sign-extended. For -1, upper
      // is -1 and lower is 2^64 - 1, which gives 128 set bits and reads as -1 again.
      unscaled = static_cast<__int128>(static_cast<unsigned __int128>(static_cast<uint64_t>(wide.upper)) << 64 |
                                       static_cast<unsigned __int128>(wide.lower));
      break;
    }
    default: return std::nullopt;
  }
  const DecimalDType decimal = dtype.as_decimal();
  // A value that does not fit the column's precision ends as none here, so the caller sees a
  // constant without a scalar and not an error.
  TarnelResult<DecimalValue> fitted = DecimalValue::from_i256(i256(unscaled), decimal);
  if (!fitted.ok()) return std::nullopt;
  TarnelResult<Scalar> scalar = Scalar::try_decimal(*fitted, decimal, dtype.nullability());
  if (!scalar.ok()) return std::nullopt;
  return std::move(scalar).value();
}

}  // namespace

bool compares_exactly(const DType& dtype, const duckdb::LogicalType& type) {
  const LogicalTypeId id = type.id();
  switch (dtype.kind()) {
    case DTypeKind::Bool: return id == LogicalTypeId::BOOLEAN;
    case DTypeKind::Primitive: return int_type_id(dtype.as_ptype()) == id;
    case DTypeKind::Decimal: {
      if (id != LogicalTypeId::DECIMAL) return false;
      const DecimalDType decimal = dtype.as_decimal();
      // The sign of the scale is tested before the cast below: a scale of -2 would turn into 254
      // as uint8_t. 38 digits is the most a DuckDB DECIMAL has.
      return decimal.scale() >= 0 && decimal.precision() <= 38 &&
             duckdb::DecimalType::GetWidth(type) == decimal.precision() &&
             duckdb::DecimalType::GetScale(type) == static_cast<uint8_t>(decimal.scale());
    }
    // DuckDB orders strings and blobs by their bytes, unsigned, as we do; a
    // collation changes that.
    case DTypeKind::Utf8: return id == LogicalTypeId::VARCHAR && duckdb::StringType::GetCollation(type).empty();
    case DTypeKind::Binary: return id == LogicalTypeId::BLOB;
    case DTypeKind::Extension: {
      // An extension that is not temporal has no metadata here and so does not qualify.
      const std::optional<TemporalMetadata> temporal = TemporalMetadata::from_ext_dtype(*dtype.as_extension());
      return temporal && temporal_type_id(*temporal) == id;
    }
    case DTypeKind::Struct: {
      if (id != LogicalTypeId::STRUCT) return false;
      const StructFields& fields = dtype.as_struct_fields();
      const auto& children = duckdb::StructType::GetChildTypes(type);
      // Fields are paired by position, and the names at each position must be equal too, so the
      // same fields in another order do not qualify. The check recurses: one float field deep
      // inside rules out the whole struct.
      if (children.size() != fields.size()) return false;
      for (size_t i = 0; i < fields.size(); ++i) {
        const std::optional<DType> field = fields.field_by_index(i);
        if (!field || children[i].first != fields.names()[i].view() || !compares_exactly(*field, children[i].second))
          return false;
      }
      return true;
    }
    default: return false;
  }
}

std::optional<Scalar> scalar_from_duckdb(const duckdb::Value& value, const DType& dtype,
                                         const duckdb::LogicalType& type) {
  // The constant is not cast: an INTEGER 5 for a BIGINT column gives none. This equality is also
  // what makes the unchecked reads below valid.
  if (value.IsNull() || value.type() != type || !compares_exactly(dtype, type)) return std::nullopt;
  // Scalars come out nullable even for a column without nulls, which is the dtype that
  // Converter::constant declares for its literals.
  const DType target = dtype.with_nullability(Nullability::Nullable);
  auto checked = [](TarnelResult<Scalar> scalar) -> std::optional<Scalar> {
    if (!scalar.ok()) return std::nullopt;
    return std::move(scalar).value();
  };
  switch (target.kind()) {
    case DTypeKind::Bool: return Scalar::boolean(value.GetValueUnsafe<bool>(), Nullability::Nullable);
    case DTypeKind::Primitive: return int_scalar(value, target);
    case DTypeKind::Decimal: return decimal_scalar(value, target);
    case DTypeKind::Utf8: {
      TarnelResult<BufferString> text = BufferString::try_from_slice(duckdb::StringValue::Get(value));
      if (!text.ok()) return std::nullopt;
      return checked(Scalar::try_new(target, ScalarValue::utf8(std::move(text).value())));
    }
    // The length comes from the string and not from a terminator, so zero bytes inside a blob are
    // kept.
    case DTypeKind::Binary: {
      const std::string& bytes = duckdb::StringValue::Get(value);
      return checked(Scalar::try_new(
          target, ScalarValue::binary(ByteBuffer::copy_from(std::span<const uint8_t>(
                      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())))));
    }
    case DTypeKind::Extension: {
      const ExtDTypeRef& ext = target.as_extension();
      // The integer is read as the extension's storage first and wrapped afterwards; a layout
      // other than the storage's gives none.
      std::optional<Scalar> storage = int_scalar(value, ext->storage_dtype());
      if (!storage) return std::nullopt;
      // A constant past the extension's calendar has no value of the column's type.
      TarnelResult<Scalar> scalar = Scalar::try_extension(ext, std::move(*storage));
      if (!scalar.ok()) return std::nullopt;
      return std::move(scalar).value();
    }
    default: return std::nullopt;  // structs are compared field by field
  }
}

bool append_from_duckdb(ArrayBuilder& builder, std::span<const duckdb::Value* const> values, const DType& dtype,
                        const duckdb::LogicalType& type) {
  if (!compares_exactly(dtype, type)) return false;
  // Null when the builder is of another kind; text and binary columns both take the direct path
  // through it.
  VarBinViewBuilder* strings = builder_as<VarBinViewBuilder>(builder);
  for (const duckdb::Value* value : values) {
    // Tested before the type, so a NULL of any DuckDB type is appended as a null.
    if (value->IsNull()) {
      builder.append_null();
    } else if (strings != nullptr) {
      // This path goes around scalar_from_duckdb, so it repeats the type check and, for text, the
      // check of the encoding.
      if (value->type() != type) return false;
      const std::string& bytes = duckdb::StringValue::Get(*value);
      if (dtype.is_utf8() && validate_utf8(bytes)) return false;
      strings->append_value(std::string_view(bytes));
    } else {
      std::optional<Scalar> scalar = scalar_from_duckdb(*value, dtype, type);
      if (!scalar || !builder.append_scalar(*scalar).ok()) return false;
    }
  }
  return true;
}

}  // namespace tarnel::sql
