/*
 * Converts an offset-encoded binary array to and from its serialized parts, and registers the
 * encoding with its rules, compare and row-fetch pieces. The metadata holds only the integer type
 * of the offsets; build decodes it first, because that type is needed to ask for child 0. The
 * remaining parts are an optional validity as child 1 and a single buffer of bytes.
 */
#include "tarnel/array/arrays/varbin/varbin_plugin.hpp"
#include "tarnel/array/array/plugin_input.hpp"

#include "tarnel/proto/encode.hpp"
#include "varbin_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/executor/execution.hpp"

namespace tarnel {

namespace {

// Field number 1 is part of the stored format: changing it would make metadata already written
// unreadable.
constexpr auto kVarBinMetadata = proto::message_schema<VarBinMetadata>(
    "VarBinMetadata", proto::implicit_field<proto::codec::Enum>(1, "offsets_ptype", &VarBinMetadata::offsets_ptype));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(VarBinMetadata, kVarBinMetadata)

TarnelResult<std::vector<uint8_t>> VarBinPlugin::serialize_metadata(const VarBinData&, const ArrayRef& array) {
  const ArrayRef& offsets = VarBinArray::from_array(array)->offsets();
  const PType ptype = tarnel_expect(ptype_try_from_dtype(offsets.dtype()), "Must be a valid PType");
  return proto::encode_to_vec(VarBinMetadata{ptype_code(ptype)});
}

TarnelResult<ArrayParts<VarBin>> VarBinPlugin::build(const DType& dtype, uint64_t len,
                                                     std::span<const uint8_t> metadata,
                                                     std::span<const BufferHandle> buffers,
                                                     const ArrayChildren& children, const TarnelSession& session) {
  auto decoded = VarBinMetadata::decode(metadata);
  if (!decoded.ok()) return std::move(decoded).take_error();
  const PType offsets_ptype = plugin_input::ptype_of_code(decoded.value().offsets_ptype);

  TN_ASSIGN_OR_RETURN(Validity validity, plugin_input::validity_after(children, 1, dtype.nullability(), len,
                                                                      "Expected 1 or 2 children, got {}"));
  // There is one more offset than there are rows, so 3 rows need 4 offsets. For the largest
  // length, len + 1 would wrap to 0.
  if (len == UINT64_MAX) return TarnelError::other(fmt::format("VarBinArray length {} has no offsets", len));
  TN_ASSIGN_OR_RETURN(ArrayRef offsets,
                      children.get(0, DType::primitive(offsets_ptype, Nullability::NonNullable), len + 1));
  TN_TRY(plugin_input::buffer_count(buffers, 1, "Expected 1 buffer, got {}"));
  BufferHandle bytes = buffers[0];
  // VarBinArray::take reads the bytes through expect_host, so a device buffer is brought to the
  // host here, where a failed copy can still be returned as an error.
  if (!bytes.is_on_host()) {
    TN_ASSIGN_OR_RETURN(ByteBuffer host, bytes.try_to_host());
    bytes = BufferHandle(std::move(host));
  }
  // The reader's session reads the offsets and validity (they may use any encoding).
  ExecutionCtx ctx(session);
  // The offsets are passed without a move because slot 0 still needs them below.
  TN_ASSIGN_OR_RETURN(VarBinData data, VarBinData::try_new(offsets, std::move(bytes), dtype, validity, ctx));
  ArraySlots slots(2);
  slots[0] = std::move(offsets);
  // The slots keep the order of the serialized children: offsets first, then validity.
  slots[1] = validity.to_slot(len);
  return ArrayParts<VarBin>{std::move(data), dtype, len, std::move(slots), std::nullopt};
}

void register_varbin(const EncodingTables& tables) {
  tables.plugin(array_plugin<VarBinPlugin>());
  register_varbin_rules(tables);
  register_varbin_compare(tables);
  register_varbin_row_fetch(tables);
}

}  // namespace tarnel
