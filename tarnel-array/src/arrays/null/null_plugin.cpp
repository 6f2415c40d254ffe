#include "tarnel/array/arrays/null/null_plugin.hpp"

namespace tarnel {

TarnelResult<ArrayParts<Null>> NullPlugin::build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                 std::span<const BufferHandle>, const ArrayChildren&,
                                                 const TarnelSession&) {
  return NullArray::build(dtype, len, metadata);
}

}  // namespace tarnel
