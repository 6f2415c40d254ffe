/*
 * Connects the extension encoding to the registry: `build` rebuilds an array from its serialized
 * parts, and `register_extension` adds the plugin and its kernels to one set of tables.
 */
#include "tarnel/array/arrays/extension/extension_plugin.hpp"
#include "extension_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

namespace tarnel {

TarnelResult<ArrayParts<Extension>> ExtensionPlugin::build(const DType& dtype, uint64_t len,
                                                           std::span<const uint8_t> metadata,
                                                           std::span<const BufferHandle>,
                                                           const ArrayChildren& children, const TarnelSession&) {
  // Buffers and session are ignored, as the rows live entirely in the storage child.
  return ExtensionArray::build(dtype, len, metadata, children);
}

void register_extension(const EncodingTables& tables) {
  tables.plugin(array_plugin<ExtensionPlugin>());
  register_extension_take(tables);
  register_extension_cast(tables);
  register_extension_compare(tables);
  register_extension_row_fetch(tables);
  register_extension_zip(tables);
}

}  // namespace tarnel
