/*
 * Enters the struct encoding in the encoding tables: the plugin that rebuilds it from serialized
 * form, then its cast, zip and row fetch rules. Rebuilding uses the dtype, length, metadata and
 * children, and ignores buffers and session.
 */
#include "tarnel/array/arrays/struct/struct_plugin.hpp"
#include "struct_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

namespace tarnel {

TarnelResult<ArrayParts<Struct>> StructPlugin::build(const DType& dtype, uint64_t len,
                                                     std::span<const uint8_t> metadata, std::span<const BufferHandle>,
                                                     const ArrayChildren& children, const TarnelSession&) {
  return StructArray::deserialize(dtype, len, metadata, children);
}

void register_struct(const EncodingTables& tables) {
  tables.plugin(array_plugin<StructPlugin>());
  register_struct_cast(tables);
  register_struct_zip(tables);
  register_struct_row_fetch(tables);
}

}  // namespace tarnel
