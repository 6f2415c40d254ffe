// Writing and reading the metadata of a run-length node, and the encoding's
// registration.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/array/plugin_input.hpp>
#include <tarnel/proto/encode.hpp>

#include "rle_registration.hpp"
#include "tarnel/fastlanes/fastlanes_plugin.hpp"

namespace tarnel::fastlanes {

namespace {

// Turns a run-length node into protobuf metadata plus three children, and back into array parts.
// Writing takes the children's lengths and two of their types from the array; reading decodes the
// message first, because those lengths and types say what to ask of each child. The values' type
// and the row count are not in the message: `build` takes them from its `dtype` and `len`
// arguments. Field numbers identify the fields in the encoded bytes, so renumbering one breaks
// reading of metadata already written.
constexpr auto kRLEMetadata = proto::message_schema<RLEMetadata>(
    "RLEMetadata", proto::implicit_field<proto::codec::Uint64>(1, "values_len", &RLEMetadata::values_len),
    proto::implicit_field<proto::codec::Uint64>(2, "indices_len", &RLEMetadata::indices_len),
    proto::implicit_field<proto::codec::Enum>(3, "indices_ptype", &RLEMetadata::indices_ptype),
    proto::implicit_field<proto::codec::Uint64>(4, "values_idx_offsets_len", &RLEMetadata::values_idx_offsets_len),
    proto::implicit_field<proto::codec::Enum>(5, "values_idx_offsets_ptype", &RLEMetadata::values_idx_offsets_ptype),
    proto::implicit_field<proto::codec::Uint64>(6, "offset", &RLEMetadata::offset));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(RLEMetadata, kRLEMetadata)

TarnelResult<std::vector<uint8_t>> RLEPlugin::serialize_metadata(const RLEData& data, const ArrayRef& array) {
  // Precondition: `array` is a run-length array, since the result of `from_array` is dereferenced
  // directly.
  const RLEArray view = *RLEArray::from_array(array);
  TN_ASSIGN_OR_RETURN(PType indices_ptype, ptype_try_from_dtype(view.indices().dtype()));
  TN_ASSIGN_OR_RETURN(PType offsets_ptype, ptype_try_from_dtype(view.values_idx_offsets().dtype()));
  return proto::encode_to_vec(RLEMetadata{
      .values_len = view.values().len(),
      .indices_len = view.indices().len(),
      .indices_ptype = ptype_code(indices_ptype),
      .values_idx_offsets_len = view.values_idx_offsets().len(),
      .values_idx_offsets_ptype = ptype_code(offsets_ptype),
      .offset = data.offset,
  });
}

TarnelResult<ArrayParts<RLE>> RLEPlugin::build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                               std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                               const TarnelSession&) {
  TN_TRY(plugin_input::buffer_count(buffers, 0, "RLEArray expects 0 buffers, got {}"));
  TN_ASSIGN_OR_RETURN(RLEMetadata meta, RLEMetadata::decode(metadata));
  // Must come before the children are fetched, because `as_ptype` and the children's dtypes below
  // rest on a primitive dtype.
  if (!dtype.is_primitive()) return TarnelError::other(fmt::format("DType {} is not a primitive type", dtype));
  if (children.len() != 3) return TarnelError::other(fmt::format("RLEArray expects 3 children, got {}", children.len()));
  TN_ASSIGN_OR_RETURN(ArrayRef values,
                      children.get(0, DType::primitive(dtype.as_ptype(), Nullability::NonNullable), meta.values_len));
  // Nulls live in the indices. For a nullable i32 column the values are asked for as non-nullable
  // i32, and the indices carry the column's nullability.
  TN_ASSIGN_OR_RETURN(ArrayRef indices,
                      children.get(1, DType::primitive(plugin_input::ptype_of_code(meta.indices_ptype), dtype.nullability()),
                                   meta.indices_len));
  TN_ASSIGN_OR_RETURN(ArrayRef offsets,
                      children.get(2, DType::primitive(plugin_input::ptype_of_code(meta.values_idx_offsets_ptype), Nullability::NonNullable),
                                   meta.values_idx_offsets_len));
  TN_ASSIGN_OR_RETURN(RLEData data, RLEData::try_new(meta.offset));
  // The slot order values, indices, offsets matches child numbers 0, 1 and 2 above.
  return ArrayParts<RLE>{data, dtype, len, ArraySlots{std::move(values), std::move(indices), std::move(offsets)},
                         std::nullopt};
}

void register_rle(const EncodingTables& tables) {
  tables.plugin(array_plugin<RLEPlugin>());
  register_rle_slice(tables);
  register_rle_row_fetch(tables);
}

}  // namespace tarnel::fastlanes
