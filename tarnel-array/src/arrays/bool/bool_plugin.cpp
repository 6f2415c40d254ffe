#include "tarnel/array/arrays/bool/bool_plugin.hpp"

#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/schema.hpp"
#include "bool_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/array/plugin_input.hpp"

namespace tarnel {

// The serialized metadata of a boolean array.
struct BoolMetadata {
  uint32_t offset = 0;
  TARNEL_PROTO_MESSAGE(BoolMetadata);
};

namespace {
constexpr auto kBoolMetadata = proto::message_schema<BoolMetadata>(
    "BoolMetadata", proto::implicit_field<proto::codec::Uint32>(1, "offset", &BoolMetadata::offset));
}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(BoolMetadata, kBoolMetadata)

std::vector<uint8_t> BoolArray::serialize_metadata(const BoolData& data) {
  if (data.meta.offset >= 8) tarnel_stop(fmt::format("Offset must be <8, got {}", data.meta.offset));
  return proto::encode_to_vec(BoolMetadata{static_cast<uint32_t>(data.meta.offset)});
}

std::vector<uint8_t> BoolArray::serialize_metadata() const { return serialize_metadata(data()); }

TarnelResult<std::vector<uint8_t>> BoolPlugin::serialize_metadata(const BoolData& data, const ArrayRef&) {
  return BoolArray::serialize_metadata(data);
}

TarnelResult<ArrayParts<Bool>> BoolPlugin::build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                 std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                                 const TarnelSession&) {
  TN_ASSIGN_OR_RETURN(BoolMetadata decoded, BoolMetadata::decode(metadata));
  TN_TRY(plugin_input::buffer_count(buffers, 1, "Expected 1 buffer, got {}"));
  TN_ASSIGN_OR_RETURN(Validity validity, plugin_input::validity_after(children, 0, dtype.nullability(), len,
                                                                      "Expected 0 or 1 child, got {}"));
  TN_TRY(BoolArray::check_parts(buffers[0], decoded.offset, len, validity));
  ArraySlots slots{validity.to_slot(len)};
  return ArrayParts<Bool>{BoolData{buffers[0], BitBufferMeta(decoded.offset, len)}, dtype, len, std::move(slots),
                          std::nullopt};
}

void register_bool(const EncodingTables& tables) {
  tables.plugin(array_plugin<BoolPlugin>());
  register_bool_take(tables);
  register_bool_cast(tables);
  register_bool_boolean(tables);
  register_bool_fill_null(tables);
  register_bool_zip(tables);
}

}  // namespace tarnel
