/*
 * Moves UUID arrays between the extension type, stored as fixed-size lists of u8, and Arrow's
 * FixedSizeBinary. The exporter converts the storage to an Arrow list array first, then drops the
 * list level by pairing the lists' validity with the child's bytes. The importer does the reverse,
 * wrapping the bytes in lists and the lists in the extension. Both answer an empty optional for
 * input that is not theirs and keep errors for UUID data that cannot be converted.
 */
#include "uuid_plugin.hpp"

#include "convert/import_buffers.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/arrow/to_arrow.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/dtype/temporal/uuid.hpp"

namespace tarnel {

namespace {

using arrow::DataType;
using arrow::Field;
using arrow::TypeId;

constexpr std::string_view kArrowUuid = "arrow.uuid";

Id arrow_uuid_id() {
  static constinit IdCell cell{"arrow.uuid"};
  return Id::intern_static(cell);
}

bool is_uuid_storage(const DataType& type) {
  // The width matters as much as the type id: binary values of another size cannot be split into
  // UUIDs.
  return type.id() == TypeId::FixedSizeBinary && type.byte_width() == static_cast<int32_t>(Uuid::kSize);
}

bool is_uuid_dtype(const DType& dtype) { return dtype.is_extension() && dtype.as_extension()->id() == Uuid::id(); }

// The version of "tarnel.uuid" has no Arrow counterpart and is dropped.
struct UuidExporter {
  static constexpr std::string_view name = "Uuid";
  static Id tarnel_extension_id() { return Uuid::id(); }
  static std::optional<Id> arrow_extension_id() { return arrow_uuid_id(); }
  static TarnelResult<std::optional<Field>> export_field(std::string_view name, const DType& dtype,
                                                         const ArrowSession&) {
    return std::optional<Field>(Field(std::string(name), DataType::fixed_size_binary(Uuid::kSize), dtype.is_nullable(),
                                      arrow::Metadata{{std::string(arrow::kExtensionNameKey), std::string(kArrowUuid)}}));
  }

  // The storage lists' u8 elements become the FixedSizeBinary values, shared.
  static TarnelResult<std::optional<arrow::ExportedArray>> export_array(const ArrayRef& array, const Field&,
                                                                        ExecutionCtx& ctx) {
    if (!is_uuid_dtype(array.dtype())) return std::optional<arrow::ExportedArray>();
    TN_ASSIGN_OR_RETURN(ExtensionArray ext, to_extension(array, ctx));
    const ArrayRef& storage = ext.storage();
    // The elements are declared non-nullable because FixedSizeBinary has one validity bit per
    // whole value and no place for a null byte inside a UUID.
    const DataType list = DataType::fixed_size_list(Field("item", DataType::uint8(), false), Uuid::kSize);
    auto session = ctx.session().get_or_insert_default<ArrowSession>();
    TN_ASSIGN_OR_RETURN(arrow::ExportedArray lists,
                        to_arrow(*session, storage, Field("", list, storage.dtype().is_nullable()), ctx));
    // The list array has a single child with the u8 elements; its buffer 1 holds the values. It is
    // moved out here, while the length, null count and validity are still read from the lists
    // below.
    arrow::ArrowArrayData bytes = std::move(lists.data.children.at(0));
    arrow::ArrowArrayData data;
    data.length = lists.data.length;
    data.null_count = lists.data.null_count;
    data.offset = lists.data.offset;
    // Row i must start at byte 16 * i of the new values buffer. The two offsets count different
    // things, lists in one and bytes in the other (list 2 starts at byte 32), so a single offset
    // on the result could not stand for both, and anything but zero is refused.
    if (bytes.offset != 0 || data.offset != 0)
      return TarnelError::other("UUID storage bytes must start at the first list");
    // Arrow's order for FixedSizeBinary is validity, then values. The bitmap comes from the lists,
    // since a null covers a whole UUID.
    data.buffers = {std::move(lists.data.buffers.at(0)), std::move(bytes.buffers.at(1))};
    return std::optional(arrow::ExportedArray{DataType::fixed_size_binary(Uuid::kSize), std::move(data)});
  }
};

struct UuidImporter {
  static constexpr std::string_view name = "Uuid";
  static Id arrow_extension_id() { return arrow_uuid_id(); }

  static TarnelResult<std::optional<DType>> import_dtype(const Field& field) {
    // The canonical type has no parameters: a field that carries any, even
    // an empty text, is not it and is left to the data-type conversion.
    if (field.extension_name() != std::optional<std::string_view>(kArrowUuid) || field.extension_metadata() ||
        !is_uuid_storage(field.data_type()))
      return std::optional<DType>();
    // The field's nullability goes into the storage type and is read back from it for the
    // extension type, so the two agree.
    const DType storage = Uuid::storage_dtype(field.nullable() ? Nullability::Nullable : Nullability::NonNullable);
    TN_TRY(Uuid::validate_dtype(storage));
    return std::optional(Uuid::dtype(storage.nullability()));
  }

  // The value bytes become the u8 elements of the storage lists, shared.
  static TarnelResult<std::optional<ArrayRef>> import_array(const arrow::ImportedArray& array, const Field&,
                                                            const DType& dtype) {
    // The requested dtype and the physical type of the array arrive separately, so both are
    // checked before the bytes are read as UUIDs.
    if (!is_uuid_dtype(dtype) || !is_uuid_storage(array.data_type())) return std::optional<ArrayRef>();
    const auto len = static_cast<uint64_t>(array.length());
    // Arrow counts offset and length in values, the buffer in bytes: an array with offset 2 and
    // length 3 takes 48 bytes starting at byte 32.
    TN_ASSIGN_OR_RETURN(ByteBuffer bytes, arrow_detail::imported_bytes(array, 1,
                                                                       static_cast<uint64_t>(array.offset()) * Uuid::kSize,
                                                                       len * Uuid::kSize, 1));
    // Nulls are recorded on the lists, not here: a null UUID still occupies its 16 elements, which
    // keeps later rows in position.
    ArrayRef elements = PrimitiveArray::from_byte_buffer(std::move(bytes), PType::U8, Validity::non_nullable()).into_array();
    TN_ASSIGN_OR_RETURN(Validity validity, validity_from_arrow_nulls(array, dtype.is_nullable()));
    TN_ASSIGN_OR_RETURN(ArrayRef storage,
                        FixedSizeListArray::try_new(std::move(elements), Uuid::kSize, std::move(validity), len));
    TN_ASSIGN_OR_RETURN(ArrayRef result, ExtensionArray::try_new(dtype.as_extension(), std::move(storage)));
    return std::optional(std::move(result));
  }
};

}  // namespace

void register_uuid_arrow_plugin(const ArrowSession& session) {
  session.register_exporter(ArrowExporterOf<UuidExporter>::make());
  session.register_importer(ArrowImporterOf<UuidImporter>::make());
}

}  // namespace tarnel
