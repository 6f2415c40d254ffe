/*
 * Turns decimal arrays into serialized parts and back, and registers the encoding with its
 * kernels. The only metadata is the storage width of the values; precision and scale come from the
 * dtype passed to build. That function decodes the width first, because both the alignment check
 * and the typed data depend on it.
 */
#include "tarnel/array/arrays/decimal/decimal_plugin.hpp"

#include "tarnel/proto/encode.hpp"
#include "decimal_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/array/plugin_input.hpp"

namespace tarnel {

namespace {

constexpr auto kDecimalMetadata = proto::message_schema<DecimalMetadata>(
    "DecimalMetadata", proto::implicit_field<proto::codec::Enum>(1, "values_type", &DecimalMetadata::values_type));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(DecimalMetadata, kDecimalMetadata)

DecimalType DecimalMetadata::stored_type() const {
  // A width of 0 is I8 itself, and negative or unknown numbers fall back to I8 as well instead of
  // failing. A stored 3 gives I64.
  if (values_type < 1 || values_type > static_cast<int32_t>(DecimalType::I256)) return DecimalType::I8;
  return static_cast<DecimalType>(values_type);
}

TarnelResult<std::vector<uint8_t>> DecimalPlugin::serialize_metadata(const DecimalData& data, const ArrayRef&) {
  return proto::encode_to_vec(DecimalMetadata{static_cast<int32_t>(data.values_type)});
}

TarnelResult<ArrayParts<Decimal>> DecimalPlugin::build(const DType& dtype, uint64_t len,
                                                       std::span<const uint8_t> metadata,
                                                       std::span<const BufferHandle> buffers,
                                                       const ArrayChildren& children, const TarnelSession&) {
  auto decoded = DecimalMetadata::decode(metadata);
  if (!decoded.ok()) return std::move(decoded).take_error();
  const DecimalType values_type = decoded.value().stored_type();
  TN_TRY(plugin_input::buffer_count(buffers, 1, "Expected 1 buffer, got {}"));
  // The validity child is optional and would be child 0. Without it, validity has to follow from
  // the dtype's nullability.
  TN_ASSIGN_OR_RETURN(Validity validity, plugin_input::validity_after(children, 0, dtype.nullability(), len,
                                                                      "Expected 0 or 1 child, got {}"));
  ArraySlots slots{validity.to_slot(len)};
  if (!dtype.is_decimal()) return TarnelError::other(fmt::format("Expected Decimal dtype, got {}", dtype));
  // The values are later read in place as integers of this width, so a buffer with weaker
  // alignment is refused before any typed view of it exists.
  if (plugin_input::read_alignment(buffers[0]).bytes() < decimal_required_alignment(values_type)) {
    return TarnelError::other(
        fmt::format("DecimalArray buffer not aligned for values type {}", decimal_type_name(values_type)));
  }
  TN_ASSIGN_OR_RETURN(DecimalData data, DecimalData::try_new(buffers[0], values_type, dtype.as_decimal()));
  return ArrayParts<Decimal>{std::move(data), dtype, len, std::move(slots), std::nullopt};
}

// A new decimal kernel needs its register call here to be installed along with the plugin.
void register_decimal(const EncodingTables& tables) {
  tables.plugin(array_plugin<DecimalPlugin>());
  register_decimal_take(tables);
  register_decimal_cast(tables);
  register_decimal_between(tables);
  register_decimal_fill_null(tables);
  register_decimal_row_fetch(tables);
  register_decimal_zip(tables);
}

}  // namespace tarnel
