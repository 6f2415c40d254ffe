// Logical types as protocol-buffer messages. Unlike the flatbuffer form,
// everything converts eagerly: struct field types come out owned.

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/dtype/serde/dtype_session.hpp"
#include "tarnel/proto/dtype.hpp"

namespace tarnel {
namespace {

namespace pb = proto;

// Decoded messages nest at most as deep as the decoder's budget allows, so
// the recursion below is bounded by the input's own decoding.
TarnelResult<DType> convert(const pb::DTypeProto& message, const TarnelSession& session);

// `missing` is the message for an absent element, which lets both list kinds share this check and
// still report which one was incomplete.
TarnelResult<DType> convert_element(const pb::Boxed<pb::DTypeProto>& element, const TarnelSession& session,
                                    std::string_view missing) {
  if (!element) return TarnelError::serialization(std::string(missing));
  return convert(*element, session);
}

// An unknown code is refused, as in the flatbuffer form: reading it as some
// other type would misread every value of that type.
TarnelResult<PType> ptype_from_proto(int32_t code) {
  // The range is checked before narrowing because the cast would wrap: 258 would become 2 and
  // could pass for a valid code, and -1 would become 255.
  if (!std::in_range<uint8_t>(code)) return TarnelError::serialization("Unknown PType variant");
  return ptype_try_from_code(static_cast<uint8_t>(code));
}

TarnelResult<DType> convert_decimal(const pb::Decimal& m) {
  // Without this check a precision of 300 would wrap to 44 in the cast below and might be accepted
  // as a different decimal type.
  if (m.precision > std::numeric_limits<uint8_t>::max()) {
    return TarnelError::other("proto precision could not be downcast to u8");
  }
  // The scale is signed, so both ends need a check: -128 to 127 fits, while 200 would wrap to -56.
  if (m.scale < std::numeric_limits<int8_t>::min() || m.scale > std::numeric_limits<int8_t>::max()) {
    return TarnelError::other("proto scale could not be downcast to i8");
  }
  // The casts are lossless by now. Whether precision and scale make a valid decimal together is
  // left to `try_new`, whose error is returned as it is.
  TN_ASSIGN_OR_RETURN(DecimalDType decimal,
                      DecimalDType::try_new(static_cast<uint8_t>(m.precision), static_cast<int8_t>(m.scale)));
  return DType::decimal(decimal, nullability_of(m.nullable));
}

TarnelResult<DType> convert_struct(const pb::Struct& m, const TarnelSession& session) {
  // `StructFields::from_dtypes` panics on unequal lengths, so a malformed message must be refused
  // here to come out as an error.
  if (m.names.size() != m.dtypes.size()) {
    return TarnelError::serialization(
        fmt::format("Struct has {} field names but {} field dtypes", m.names.size(), m.dtypes.size()));
  }
  std::vector<FieldName> names(m.names.begin(), m.names.end());
  std::vector<DType> dtypes;
  dtypes.reserve(m.dtypes.size());
  for (const pb::DTypeProto& field : m.dtypes) {
    // The first field that fails ends the whole conversion, so a struct is never built with some
    // of its fields missing.
    TN_ASSIGN_OR_RETURN(DType dtype, convert(field, session));
    dtypes.push_back(std::move(dtype));
  }
  return DType::struct_(StructFields::from_dtypes(FieldNames(std::move(names)), std::move(dtypes)),
                        nullability_of(m.nullable));
}

TarnelResult<DType> convert_extension(const pb::Extension& m, const TarnelSession& session) {
  const Id id(m.id);
  // The storage type is required, and it is converted before the id is resolved because the plugin
  // takes it as input.
  if (!m.storage_dtype) return TarnelError::other("Extension DType missing storage proto");
  TN_ASSIGN_OR_RETURN(DType storage, convert(*m.storage_dtype, session));
  // Absent metadata and empty metadata both reach the plugin as an empty span. Otherwise the span
  // points into `m`, which stays alive for the duration of the call.
  const std::span<const uint8_t> metadata =
      m.metadata ? std::span<const uint8_t>(*m.metadata) : std::span<const uint8_t>();
  TN_ASSIGN_OR_RETURN(std::optional<ExtDTypeRef> ext, resolve_ext_dtype(id, metadata, std::move(storage), session));
  // Reached when no plugin is registered for the id and the session does not allow unknown
  // extensions; a plugin's own failure has already returned above.
  if (!ext) return TarnelError::serialization(fmt::format("Unregistered extension type ID: {}", m.id));
  return DType::extension(std::move(*ext));
}

TarnelResult<DType> convert(const pb::DTypeProto& message, const TarnelSession& session) {
  if (!message.dtype_type) return TarnelError::serialization("Unrecognized DType");
  // The branch is picked at compile time for each message alternative. The nested calls lead back
  // to `convert`, so a list of structs of lists unwinds one message level per call.
  return std::visit(
      [&](const auto& m) -> TarnelResult<DType> {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, pb::Null>) {
          return DType::null();
        } else if constexpr (std::is_same_v<M, pb::Bool>) {
          return DType::boolean(nullability_of(m.nullable));
        } else if constexpr (std::is_same_v<M, pb::Primitive>) {
          TN_ASSIGN_OR_RETURN(PType ptype, ptype_from_proto(m.type));
          return DType::primitive(ptype, nullability_of(m.nullable));
        } else if constexpr (std::is_same_v<M, pb::Decimal>) {
          return convert_decimal(m);
        } else if constexpr (std::is_same_v<M, pb::Utf8>) {
          return DType::utf8(nullability_of(m.nullable));
        } else if constexpr (std::is_same_v<M, pb::Binary>) {
          return DType::binary(nullability_of(m.nullable));
        } else if constexpr (std::is_same_v<M, pb::Struct>) {
          return convert_struct(m, session);
        } else if constexpr (std::is_same_v<M, pb::List>) {
          TN_ASSIGN_OR_RETURN(DType element, convert_element(m.element_type, session, "Invalid list element type"));
          return DType::list(std::move(element), nullability_of(m.nullable));
        } else if constexpr (std::is_same_v<M, pb::Extension>) {
          return convert_extension(m, session);
        } else if constexpr (std::is_same_v<M, pb::FixedSizeList>) {
          TN_ASSIGN_OR_RETURN(DType element,
                              convert_element(m.element_type, session, "Invalid fixed-size list element type"));
          return DType::fixed_size_list(std::move(element), m.size, nullability_of(m.nullable));
        } else if constexpr (std::is_same_v<M, pb::Variant>) {
          return DType::variant(nullability_of(m.nullable));
        } else {
          // Makes the final branch stand for Union alone: an alternative added to the message
          // without a branch here stops the build instead of being read as a union.
          static_assert(std::is_same_v<M, pb::Union>);
          return DType::union_(nullability_of(m.nullable));
        }
      },
      *message.dtype_type);
}

}  // namespace

// Mirrors `convert` and recurses through nested types. It can fail although the type already
// exists, because a struct field may still have to be decoded from its buffer and an extension has
// to serialize its metadata.
TarnelResult<proto::DTypeProto> DType::to_proto() const {
  const bool nullable = is_nullable();
  pb::DTypeProto out;
  switch (kind()) {
    case DTypeKind::Null:
      out.dtype_type = pb::Null{};
      break;
    case DTypeKind::Bool:
      out.dtype_type = pb::Bool{.nullable = nullable};
      break;
    case DTypeKind::Primitive:
      // Writes the same numeric code that `ptype_from_proto` accepts, so the code fits in eight
      // bits although the message field is wider.
      out.dtype_type = pb::Primitive{.type = ptype_code(as_ptype()), .nullable = nullable};
      break;
    case DTypeKind::Decimal: {
      const DecimalDType decimal = as_decimal();
      out.dtype_type = pb::Decimal{.precision = decimal.precision(), .scale = decimal.scale(), .nullable = nullable};
      break;
    }
    case DTypeKind::Utf8:
      out.dtype_type = pb::Utf8{.nullable = nullable};
      break;
    case DTypeKind::Binary:
      out.dtype_type = pb::Binary{.nullable = nullable};
      break;
    case DTypeKind::Struct: {
      const StructFields& fields = as_struct_fields();
      pb::Struct s{.dtypes = {}, .nullable = nullable};
      s.names.reserve(fields.size());
      // Names and types are written in the same order into two parallel lists; the reader pairs
      // them by index and refuses unequal lengths.
      for (const FieldName& name : fields.names()) s.names.emplace_back(name.view());
      s.dtypes.reserve(fields.size());
      for (const FieldDType& field : fields.dtypes()) {
        // A field still held as a view is decoded here, so the message contains the full type and
        // does not depend on the flatbuffer it came from.
        TN_ASSIGN_OR_RETURN(DType dtype, field.value());
        TN_ASSIGN_OR_RETURN(pb::DTypeProto nested, dtype.to_proto());
        s.dtypes.push_back(std::move(nested));
      }
      out.dtype_type = std::move(s);
      break;
    }
    case DTypeKind::List: {
      TN_ASSIGN_OR_RETURN(pb::DTypeProto element, element_type().to_proto());
      // This flag belongs to the list itself; the element's nullability is already inside its own
      // message.
      out.dtype_type = pb::List{.element_type = std::move(element), .nullable = nullable};
      break;
    }
    case DTypeKind::FixedSizeList: {
      TN_ASSIGN_OR_RETURN(pb::DTypeProto element, element_type().to_proto());
      out.dtype_type =
          pb::FixedSizeList{.element_type = std::move(element), .size = list_size(), .nullable = nullable};
      break;
    }
    case DTypeKind::Extension: {
      const ExtDType& ext = *as_extension();
      // `nullable` is not written for an extension: the nested storage message carries its own
      // flag, and `convert_extension` reads no other.
      pb::Extension e{.id = std::string(ext.id().as_str())};
      TN_ASSIGN_OR_RETURN(pb::DTypeProto storage, ext.storage_dtype().to_proto());
      e.storage_dtype = std::move(storage);
      TN_ASSIGN_OR_RETURN(std::vector<uint8_t> metadata, ext.serialize_metadata());
      // The metadata field is set even when the plugin produced no bytes, so written messages have
      // it present but empty; the reader treats both forms alike.
      e.metadata = std::move(metadata);
      out.dtype_type = std::move(e);
      break;
    }
    case DTypeKind::Variant:
      out.dtype_type = pb::Variant{.nullable = nullable};
      break;
    case DTypeKind::Union:
      out.dtype_type = pb::Union{.nullable = nullable};
      break;
  }
  return out;
}

// Struct fields are converted in full along the way, so no later pass like the flatbuffer reader's
// field check is needed.
TarnelResult<DType> DType::from_proto(const proto::DTypeProto& message, const TarnelSession& session) {
  return convert(message, session);
}

}  // namespace tarnel
