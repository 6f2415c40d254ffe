/*
 * Rebuilds a primitive array from its serialized pieces and registers the encoding's operations.
 * The build takes no metadata, exactly one values buffer and at most one validity child, and
 * checks them against the dtype and row count before it assembles the parts. Input that does not
 * match is reported as an error, since it comes from a file.
 */
#include "tarnel/array/arrays/primitive/primitive_plugin.hpp"
#include "primitive_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/array/plugin_input.hpp"

namespace tarnel {

TarnelResult<ArrayParts<Primitive>> PrimitivePlugin::build(const DType& dtype, uint64_t len,
                                                           std::span<const uint8_t> metadata,
                                                           std::span<const BufferHandle> buffers,
                                                           const ArrayChildren& children, const TarnelSession&) {
  TN_TRY(plugin_input::no_metadata(metadata, "PrimitiveArray expects empty metadata, got {} bytes"));
  // This must precede the access to buffers[0] below.
  TN_TRY(plugin_input::buffer_count(buffers, 1, "Expected 1 buffer, got {}"));
  // Validity is the only possible child, so it is looked for from position 0; with no child, the
  // dtype's nullability has to settle it.
  TN_ASSIGN_OR_RETURN(Validity validity, plugin_input::validity_after(children, 0, dtype.nullability(), len,
                                                                      "Expected 0 or 1 child, got {}"));
  ArraySlots slots{validity.to_slot(len)};
  TN_ASSIGN_OR_RETURN(PType ptype, ptype_try_from_dtype(dtype));
  const uint64_t width = ptype_byte_width(ptype);
  const BufferHandle& buffer = buffers[0];
  // Values are later read through typed pointers, so a buffer aligned to less than the width is
  // refused here, not copied into place.
  if (plugin_input::read_alignment(buffer).bytes() < width) {
    return TarnelError::other(fmt::format("Misaligned buffer cannot be used to build PrimitiveArray of {}", ptype));
  }
  // The length comes from the file: its byte size may not even fit 64 bits.
  const unsigned __int128 expected = static_cast<unsigned __int128>(len) * width;
  // The match is exact in both directions: 3 rows of width 4 need 12 bytes, and 11 or 13 are both
  // refused.
  if (expected != buffer.len()) {
    return TarnelError::other(fmt::format("Buffer length {} does not match expected length {} for {}, {}",
                                          buffer.len(), expected, width, len));
  }
  PrimitiveData data;
  data.buffer = buffer;
  data.ptype = ptype;
  return ArrayParts<Primitive>{std::move(data), dtype, len, std::move(slots), std::nullopt};
}

// The plugin entry covers deserialization; each call after it adds one group of operations to the
// same tables.
void register_primitive(const EncodingTables& tables) {
  tables.plugin(array_plugin<PrimitivePlugin>());
  register_primitive_take(tables);
  register_primitive_cast(tables);
  register_primitive_between(tables);
  register_primitive_fill_null(tables);
  register_primitive_zip(tables);
  register_primitive_aggregate(tables);
  register_primitive_row_fetch(tables);
}

}  // namespace tarnel
