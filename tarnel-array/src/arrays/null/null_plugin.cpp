/*
 * Connects null arrays to the encoding tables: reading a node back is left to NullArray::build,
 * and registration enters the plug-in, the cast kernel and the row fetch hook.
 */
#include "tarnel/array/arrays/null/null_plugin.hpp"
#include "null_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

namespace tarnel {

TarnelResult<ArrayParts<Null>> NullPlugin::build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                 std::span<const BufferHandle>, const ArrayChildren&,
                                                 const TarnelSession&) {
  return NullArray::build(dtype, len, metadata);
}

void register_null(const EncodingTables& tables) {
  tables.plugin(array_plugin<NullPlugin>());
  register_null_cast(tables);
  register_null_row_fetch(tables);
}

}  // namespace tarnel
