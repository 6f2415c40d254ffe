/*
 * Writes a variant array's metadata and rebuilds the array from its serialized parts. The metadata
 * holds one thing, the type of the shredded child, and its presence also tells the reader how many
 * children to expect. The plugin's methods forward to the VariantArray functions of the same
 * names, which must agree on the slot order: core storage in slot 0, shredded child in slot 1.
 * Registration adds the plugin and the variant_get kernel together.
 */
#include "tarnel/array/arrays/variant/variant_plugin.hpp"
#include "tarnel/array/array/plugin_input.hpp"

#include "tarnel/proto/encode.hpp"
#include "variant_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

namespace tarnel {

namespace {

// Field number 1 is part of the stored form: another number here would make existing metadata
// decode without its shredded type.
constexpr auto kVariantMetadata = proto::message_schema<VariantMetadataProto>(
    "VariantMetadataProto", proto::optional_field<proto::codec::Message<proto::DTypeProto>>(
                                1, "shredded_dtype", &VariantMetadataProto::shredded_dtype));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(VariantMetadataProto, kVariantMetadata)

TarnelResult<std::vector<uint8_t>> VariantPlugin::serialize_metadata(const EmptyArrayData&, const ArrayRef& array) {
  return VariantArray::serialize_metadata(array);
}

TarnelResult<ArrayParts<Variant>> VariantPlugin::build(const DType& dtype, uint64_t len,
                                                       std::span<const uint8_t> metadata,
                                                       std::span<const BufferHandle> buffers,
                                                       const ArrayChildren& children, const TarnelSession& session) {
  return VariantArray::build(dtype, len, metadata, buffers, children, session);
}

TarnelResult<std::vector<uint8_t>> VariantArray::serialize_metadata(const ArrayRef& array) {
  VariantMetadataProto message;
  // A null slot 1 means unshredded, and the field is then left unset, which build reads as a
  // single child.
  if (const ArrayRef& shredded = array.slots()[1]) {
    TN_ASSIGN_OR_RETURN(proto::DTypeProto dtype, shredded.dtype().to_proto());
    message.shredded_dtype = std::move(dtype);
  }
  return proto::encode_to_vec(message);
}

// Checks the counts before a child is fetched, so a mismatch between metadata and children ends in
// an error and not in a missing slot. The shredded type has to be decoded first, as it decides the
// expected count.
TarnelResult<ArrayParts<Variant>> VariantArray::build(const DType& dtype, uint64_t len,
                                                      std::span<const uint8_t> metadata,
                                                      std::span<const BufferHandle> buffers,
                                                      const ArrayChildren& children, const TarnelSession& session) {
  TN_TRY(plugin_input::buffer_count(buffers, 0, "VariantArray expects 0 buffers, got {}"));
  TN_ASSIGN_OR_RETURN(VariantMetadataProto decoded, VariantMetadataProto::decode(metadata).into_result());
  std::optional<DType> shredded_dtype;
  if (decoded.shredded_dtype) {
    TN_ASSIGN_OR_RETURN(DType shredded, DType::from_proto(*decoded.shredded_dtype, session));
    shredded_dtype = std::move(shredded);
  }
  if (!dtype.is_variant()) return TarnelError::other("Expected Variant DType");
  const size_t expected = shredded_dtype ? 2 : 1;
  if (children.len() != expected) {
    return TarnelError::other(fmt::format("Expected {} children, got {}", expected, children.len()));
  }
  // Two slots exist even when there is one child; the second then stays null, and
  // serialize_metadata can index it without a size test.
  ArraySlots slots(2);
  // The core child is requested with the variant's own type and length, the shredded one with the
  // decoded type but the same length, so the rows of both line up.
  TN_ASSIGN_OR_RETURN(slots[0], children.get(0, dtype, len));
  if (shredded_dtype) {
    TN_ASSIGN_OR_RETURN(slots[1], children.get(1, *shredded_dtype, len));
  }
  return ArrayParts<Variant>{EmptyArrayData{}, dtype, len, std::move(slots), std::nullopt};
}

void register_variant(const EncodingTables& tables) {
  tables.plugin(array_plugin<VariantPlugin>());
  register_variant_get(tables);
}

}  // namespace tarnel
