// Writing a logical type into a flatbuffer. Nested types and strings go in
// before the table that refers to them; member tables add their fields widest
// first and, among equal widths, the last slot first (as the generated
// `Create*` functions do), so equal types always give equal bytes.

#include <fmt/format.h>

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/dtype/serde/flatbuffer.hpp"

namespace tarnel {
namespace {

namespace fbd = fb::dtype;
using ::flatbuffers::FlatBufferBuilder;
using ::flatbuffers::Offset;

// Room for one table with its vtable, alignment padding and the root offset
// that finishing adds.
constexpr size_t kTableRoom = 256;

class Writer {
 public:
  Writer(FlatBufferBuilder& fbb, size_t max_size) : fbb_(fbb), max_size_(max_size) {}

  TarnelResult<Offset<fbd::DType>> write(const DType& dtype) {
    TN_ASSIGN_OR_RETURN(Member member, write_member(dtype));
    TN_TRY(ensure_room(0));
    return fbd::CreateDType(fbb_, member.tag, member.offset);
  }

 private:
  struct Member {
    fbd::Type tag;
    Offset<void> offset;
  };

  // The builder stops the program rather than grow past its limit, so every
  // addition is checked first.
  TarnelResult<void> ensure_room(size_t payload) {
    const size_t size = fbb_.GetSize();
    if (size > max_size_ || payload > max_size_ - size || max_size_ - size - payload < kTableRoom) {
      return TarnelError::other(
          fmt::format("logical type does not fit in a flatbuffer of at most {} bytes", max_size_));
    }
    return {};
  }

  TarnelResult<Member> write_member(const DType& dtype) {
    TN_TRY(ensure_room(0));
    const bool nullable = dtype.is_nullable();
    switch (dtype.kind()) {
      case DTypeKind::Null:
        return Member{fbd::Type::Null, fbd::CreateNull(fbb_).Union()};
      case DTypeKind::Bool:
        return Member{fbd::Type::Bool, fbd::CreateBool(fbb_, nullable).Union()};
      case DTypeKind::Primitive:
        return Member{fbd::Type::Primitive,
                      fbd::CreatePrimitive(fbb_, ptype_code(dtype.as_ptype()), nullable).Union()};
      case DTypeKind::Decimal: {
        const DecimalDType decimal = dtype.as_decimal();
        fbd::DecimalBuilder table(fbb_);
        table.add_nullable(nullable);
        table.add_scale(decimal.scale());
        // Always present, even at its default, so readers never guess a precision.
        fbb_.AddElement<uint8_t>(fbd::Decimal::VT_PRECISION, decimal.precision());
        return Member{fbd::Type::Decimal, table.Finish().Union()};
      }
      case DTypeKind::Utf8:
        return Member{fbd::Type::Utf8, fbd::CreateUtf8(fbb_, nullable).Union()};
      case DTypeKind::Binary:
        return Member{fbd::Type::Binary, fbd::CreateBinary(fbb_, nullable).Union()};
      case DTypeKind::Struct:
        return write_struct(dtype.as_struct_fields(), nullable);
      case DTypeKind::List: {
        TN_ASSIGN_OR_RETURN(auto element, write(dtype.element_type()));
        TN_TRY(ensure_room(0));
        return Member{fbd::Type::List, fbd::CreateList(fbb_, element, nullable).Union()};
      }
      case DTypeKind::FixedSizeList: {
        TN_ASSIGN_OR_RETURN(auto element, write(dtype.element_type()));
        TN_TRY(ensure_room(0));
        return Member{fbd::Type::FixedSizeList,
                      fbd::CreateFixedSizeList(fbb_, element, dtype.list_size(), nullable).Union()};
      }
      case DTypeKind::Extension:
        return write_extension(*dtype.as_extension());
      case DTypeKind::Variant:
        return Member{fbd::Type::Variant, fbd::CreateVariant(fbb_, nullable).Union()};
      case DTypeKind::Union:
        return Member{fbd::Type::Union, fbd::CreateUnion(fbb_, nullable).Union()};
    }
    return TarnelError::other("Unknown DType variant");
  }

  TarnelResult<Member> write_struct(const StructFields& fields, bool nullable) {
    std::vector<Offset<::flatbuffers::String>> names;
    names.reserve(fields.size());
    for (const FieldName& name : fields.names()) {
      TN_TRY(ensure_room(name.view().size()));
      // Not shared: a repeated name is written again.
      names.push_back(fbb_.CreateString(name.view().data(), name.view().size()));
    }
    TN_TRY(ensure_room(names.size() * sizeof(uint32_t)));
    auto names_vector = fbb_.CreateVector(names);

    std::vector<Offset<fbd::DType>> dtypes;
    dtypes.reserve(fields.size());
    for (const FieldDType& field : fields.dtypes()) {
      TN_ASSIGN_OR_RETURN(DType resolved, field.value());
      TN_ASSIGN_OR_RETURN(auto offset, write(resolved));
      dtypes.push_back(offset);
    }
    TN_TRY(ensure_room(dtypes.size() * sizeof(uint32_t)));
    auto dtypes_vector = fbb_.CreateVector(dtypes);
    return Member{fbd::Type::Struct_, fbd::CreateStruct_(fbb_, names_vector, dtypes_vector, nullable).Union()};
  }

  TarnelResult<Member> write_extension(const ExtDType& ext) {
    const std::string_view id = ext.id().as_str();
    TN_TRY(ensure_room(id.size()));
    auto id_offset = fbb_.CreateString(id.data(), id.size());
    TN_ASSIGN_OR_RETURN(auto storage, write(ext.storage_dtype()));
    TN_ASSIGN_OR_RETURN(std::vector<uint8_t> metadata, ext.serialize_metadata());
    TN_TRY(ensure_room(metadata.size()));
    auto metadata_offset = fbb_.CreateVector(metadata);
    return Member{fbd::Type::Extension, fbd::CreateExtension(fbb_, id_offset, storage, metadata_offset).Union()};
  }

  FlatBufferBuilder& fbb_;
  size_t max_size_;
};

}  // namespace

namespace dtype_serde_detail {
TarnelResult<Offset<fbd::DType>> write_dtype_flatbuffer(const DType& dtype, FlatBufferBuilder& fbb,
                                                        size_t max_size) {
  return Writer(fbb, max_size).write(dtype);
}
}  // namespace dtype_serde_detail

TarnelResult<Offset<fbd::DType>> DType::write_flatbuffer(FlatBufferBuilder& fbb) const {
  return dtype_serde_detail::write_dtype_flatbuffer(*this, fbb, kMaxFlatbufferSize);
}

}  // namespace tarnel
