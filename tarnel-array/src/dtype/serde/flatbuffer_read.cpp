// Reading a logical type from its flatbuffer. The whole buffer is verified
// once in `DType::from_flatbuffer`; decoding afterwards trusts the layout and
// only refuses what verification lets through (unknown tags and codes, absent
// fields, invalid decimals, unknown extensions).

#include <fmt/format.h>

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/dtype/serde/dtype_session.hpp"
#include "tarnel/array/dtype/serde/flatbuffer.hpp"

namespace tarnel {
namespace {

namespace fbd = fb::dtype;

// Holds only references, so the buffer and the session must outlive it; it is built for a single
// `decode` call and then dropped.
class Reader {
 public:
  Reader(const ByteBuffer& bytes, const TarnelSession& session) : bytes_(bytes), session_(session) {}

  // `loc` is a byte position in the whole buffer, not in a parent table, so nested types are
  // decoded from the same bytes by position alone. List elements and extension storage recurse at
  // once, while struct fields are only recorded as positions.
  TarnelResult<DType> decode(size_t loc) const {
    const auto* table = fb::table_at<fbd::DType>(bytes_.as_slice(), loc);
    const fbd::Type tag = table->type_type();
    if (tag == fbd::Type::NONE || tag > fbd::Type::MAX) return TarnelError::other("Unknown DType variant");
    // Null is answered before the member check because nothing is read from its table; a Null tag
    // decodes even when the member is absent.
    if (tag == fbd::Type::Null) return DType::null();
    // Past this check the `type_as_*` accessor matching the tag gives a non-null table, which is
    // why the cases below dereference it directly.
    if (table->type() == nullptr) {
      return TarnelError::other(fmt::format("failed to parse {} from flatbuffer", member_name(tag)));
    }
    switch (tag) {
      case fbd::Type::Bool:
        return DType::boolean(nullability_of(table->type_as_Bool()->nullable()));
      case fbd::Type::Primitive: {
        const fbd::Primitive* primitive = table->type_as_Primitive();
        TN_ASSIGN_OR_RETURN(PType ptype, ptype_try_from_code(primitive->ptype()));
        return DType::primitive(ptype, nullability_of(primitive->nullable()));
      }
      case fbd::Type::Decimal: {
        const fbd::Decimal* decimal = table->type_as_Decimal();
        TN_ASSIGN_OR_RETURN(DecimalDType dd, DecimalDType::try_new(decimal->precision(), decimal->scale()));
        return DType::decimal(dd, nullability_of(decimal->nullable()));
      }
      case fbd::Type::Utf8:
        return DType::utf8(nullability_of(table->type_as_Utf8()->nullable()));
      case fbd::Type::Binary:
        return DType::binary(nullability_of(table->type_as_Binary()->nullable()));
      case fbd::Type::Struct_:
        return decode_struct(*table->type_as_Struct_());
      case fbd::Type::List: {
        const fbd::List* list = table->type_as_List();
        TN_ASSIGN_OR_RETURN(DType element, decode_element(list->element_type()));
        return DType::list(std::move(element), nullability_of(list->nullable()));
      }
      case fbd::Type::FixedSizeList: {
        const fbd::FixedSizeList* list = table->type_as_FixedSizeList();
        TN_ASSIGN_OR_RETURN(DType element, decode_element(list->element_type()));
        return DType::fixed_size_list(std::move(element), list->size(), nullability_of(list->nullable()));
      }
      case fbd::Type::Extension:
        return decode_extension(*table->type_as_Extension());
      case fbd::Type::Variant:
        return DType::variant(nullability_of(table->type_as_Variant()->nullable()));
      case fbd::Type::Union:
        return DType::union_(nullability_of(table->type_as_Union()->nullable()));
      default:
        break;
    }
    // Catches a tag that lies within the range checked above but has no case of its own.
    return TarnelError::other("Unknown DType variant");
  }

 private:
  static std::string_view member_name(fbd::Type tag) {
    switch (tag) {
      case fbd::Type::Bool: return "bool";
      case fbd::Type::Primitive: return "primitive";
      case fbd::Type::Decimal: return "decimal dtype";
      case fbd::Type::Utf8: return "utf-8";
      case fbd::Type::Binary: return "binary";
      case fbd::Type::Struct_: return "struct";
      case fbd::Type::List: return "list";
      case fbd::Type::Extension: return "extension";
      case fbd::Type::FixedSizeList: return "fixed-size list";
      case fbd::Type::Variant: return "variant";
      case fbd::Type::Union: return "union";
      default: return "null";
    }
  }

  // Turns a pointer obtained from an accessor back into the position `decode` expects; the pointer
  // must point into `bytes_`.
  size_t position_of(const void* table) const { return fb::table_position(bytes_.as_slice(), table); }

  TarnelResult<DType> decode_element(const fbd::DType* element) const {
    if (element == nullptr) return TarnelError::other("failed to parse list element type from flatbuffer");
    return decode(position_of(element));
  }

  TarnelResult<DType> decode_struct(const fbd::Struct_& table) const {
    const auto* names = table.names();
    if (names == nullptr) return TarnelError::other("failed to parse struct names from flatbuffer");
    const auto* dtypes = table.dtypes();
    if (dtypes == nullptr) return TarnelError::other("failed to parse struct dtypes from flatbuffer");
    // Names and types are paired by index. The `StructFields` constructor panics on unequal
    // lengths, so a mismatch coming from input has to be turned into an ordinary error before it
    // gets there.
    if (names->size() != dtypes->size()) {
      return TarnelError::other(fmt::format("struct has {} field names but {} field dtypes in flatbuffer",
                                            names->size(), dtypes->size()));
    }
    std::vector<FieldName> field_names;
    field_names.reserve(names->size());
    for (const ::flatbuffers::String* name : *names) field_names.emplace_back(name->string_view());
    // Field types stay in the buffer until somebody asks for one.
    std::vector<FieldDType> field_dtypes;
    field_dtypes.reserve(dtypes->size());
    for (const fbd::DType* dtype : *dtypes) {
      // Only the position is taken here, so a field with a bad type still passes at this point;
      // `check_viewed_fields` finds it later when the read starts from `DType::from_flatbuffer`.
      field_dtypes.emplace_back(
          Ref<const ViewedDType>(make_ref<FlatbufferViewedDType>(bytes_, position_of(dtype), session_)));
    }
    return DType::struct_(StructFields(FieldNames(std::move(field_names)), std::move(field_dtypes)),
                          nullability_of(table.nullable()));
  }

  TarnelResult<DType> decode_extension(const fbd::Extension& table) const {
    if (table.id() == nullptr) return TarnelError::other("failed to parse extension id from flatbuffer");
    const Id id(table.id()->string_view());
    if (table.storage_dtype() == nullptr) {
      return TarnelError::serialization("storage_dtype must be present on DType fbs message");
    }
    // Storage is decoded before the id is looked up, because the plugin needs the finished storage
    // type; a bad storage type is therefore reported ahead of an unknown id.
    TarnelResult<DType> storage = decode(position_of(table.storage_dtype()));
    if (!storage.ok()) {
      return TarnelError::other(fmt::format("failed to create DType from fbs message: {}", storage.error()));
    }
    // An absent metadata vector is refused, whereas an empty one is accepted and passed on as an
    // empty span. The protobuf reader is laxer and treats absent metadata as empty.
    if (table.metadata() == nullptr) return TarnelError::other("failed to parse extension metadata from flatbuffer");
    const std::span<const uint8_t> metadata(table.metadata()->data(), table.metadata()->size());
    TN_ASSIGN_OR_RETURN(std::optional<ExtDTypeRef> ext,
                        resolve_ext_dtype(id, metadata, std::move(storage).value(), session_));
    if (!ext) return TarnelError::other(fmt::format("No such DType extension ID: {}", id));
    return DType::extension(std::move(*ext));
  }

  const ByteBuffer& bytes_;
  const TarnelSession& session_;
};

}  // namespace

namespace {

// Decodes every struct field kept in serialized form once, so that a corrupt
// field is reported when the type is read rather than when it is first used.
TarnelResult<void> check_viewed_fields(const DType& dtype) {
  // The decoded types are dropped again; only success matters. Decoding one level is not enough,
  // since a struct inside a struct comes out with views of its own: for `{a={b=X}}`, decoding `a`
  // leaves `b` in the buffer, and the recursive call is what decodes `b`.
  switch (dtype.kind()) {
    case DTypeKind::Struct:
      for (const FieldDType& field : dtype.as_struct_fields().dtypes()) {
        TN_ASSIGN_OR_RETURN(DType decoded, field.value());
        TN_TRY(check_viewed_fields(decoded));
      }
      return ok();
    case DTypeKind::List:
    case DTypeKind::FixedSizeList:
      // The element itself was decoded along with the list, but it may be or contain a struct
      // whose fields are still views. The same holds for extension storage below.
      return check_viewed_fields(dtype.element_type());
    case DTypeKind::Extension:
      return check_viewed_fields(dtype.as_extension()->storage_dtype());
    default:
      return ok();
  }
}

}  // namespace

// Decodes from the buffer on each call and stores nothing, so a caller that needs the type
// repeatedly should keep the result.
TarnelResult<DType> FlatbufferViewedDType::decode() const { return Reader(flatbuffer_, session_).decode(flatbuffer_loc_); }

void FlatbufferViewedDType::fmt_debug(DebugWriter& w) const {
  w.record("ViewedDType")
      .field("flatbuffer", flatbuffer_)
      .field("flatbuffer_loc", static_cast<uint64_t>(flatbuffer_loc_))
      .field("session", session_)
      .finish();
}

// Order matters: align, verify, read the root position, decode, then check the struct fields.
// Verification has to see the same bytes the accessors will read, so realigning comes first.
TarnelResult<DType> DType::from_flatbuffer(ByteBuffer bytes, const TarnelSession& session) {
  // The generated accessors read in place and need an aligned base.
  const Alignment base(fb::kFlatbufferBaseAlignment);
  if (!base.is_aligned(bytes.data())) bytes = std::move(bytes).aligned(base);
  TN_TRY(fb::verify_dtype_buffer(bytes.as_slice()));
  // A flatbuffer starts with a 32-bit little-endian offset counted from the start of the buffer,
  // so its value is already the root table's position: leading bytes 12, 0, 0, 0 put the root at
  // 12. It is read before `bytes` is moved away on the next line.
  const size_t root = ::flatbuffers::ReadScalar<uint32_t>(bytes.data());
  TN_ASSIGN_OR_RETURN(DType dtype, FlatbufferViewedDType(std::move(bytes), root, session).decode());
  // `decode` succeeds on a struct without having looked at its field types, so without this pass a
  // corrupt field would first show up in `StructFields::field_by_index`, which has no way to
  // return an error.
  TN_TRY(check_viewed_fields(dtype));
  return dtype;
}

}  // namespace tarnel
