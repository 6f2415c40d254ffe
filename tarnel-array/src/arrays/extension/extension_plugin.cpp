#include "tarnel/array/arrays/extension/extension_plugin.hpp"

namespace tarnel {

TarnelResult<ArrayParts<Extension>> ExtensionPlugin::build(const DType& dtype, uint64_t len,
                                                           std::span<const uint8_t> metadata,
                                                           std::span<const BufferHandle>,
                                                           const ArrayChildren& children, const TarnelSession&) {
  return ExtensionArray::build(dtype, len, metadata, children);
}

}  // namespace tarnel
