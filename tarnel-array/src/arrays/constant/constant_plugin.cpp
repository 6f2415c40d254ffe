#include "tarnel/array/arrays/constant/constant_plugin.hpp"

namespace tarnel {

TarnelResult<ArrayParts<Constant>> ConstantPlugin::build(const DType& dtype, uint64_t len, std::span<const uint8_t>,
                                                         std::span<const BufferHandle> buffers, const ArrayChildren&,
                                                         const TarnelSession& session) {
  return ConstantArray::deserialize(dtype, len, buffers, session);
}

}  // namespace tarnel
