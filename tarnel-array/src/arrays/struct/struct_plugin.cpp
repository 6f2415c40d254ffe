#include "tarnel/array/arrays/struct/struct_plugin.hpp"

namespace tarnel {

TarnelResult<ArrayParts<Struct>> StructPlugin::build(const DType& dtype, uint64_t len,
                                                     std::span<const uint8_t> metadata, std::span<const BufferHandle>,
                                                     const ArrayChildren& children, const TarnelSession&) {
  return StructArray::deserialize(dtype, len, metadata, children);
}

}  // namespace tarnel
