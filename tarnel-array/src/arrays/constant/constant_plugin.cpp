/*
 * Connects the constant encoding to the encoding tables: registration enters the plugin and the
 * row fetch hook, and the plugin rebuilds an array through `ConstantArray::deserialize`.
 */
#include "tarnel/array/arrays/constant/constant_plugin.hpp"
#include "constant_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

namespace tarnel {

TarnelResult<ArrayParts<Constant>> ConstantPlugin::build(const DType& dtype, uint64_t len, std::span<const uint8_t>,
                                                         std::span<const BufferHandle> buffers, const ArrayChildren&,
                                                         const TarnelSession& session) {
  // Metadata and children are not consulted; the buffers supply the content.
  return ConstantArray::deserialize(dtype, len, buffers, session);
}

void register_constant(const EncodingTables& tables) {
  tables.plugin(array_plugin<ConstantPlugin>());
  register_constant_row_fetch(tables);
}

}  // namespace tarnel
