#include "tarnel/array/arrays/chunked/chunked_plugin.hpp"

namespace tarnel {

TarnelResult<ArrayParts<Chunked>> ChunkedPlugin::build(const DType& dtype, uint64_t len,
                                                       std::span<const uint8_t> metadata,
                                                       std::span<const BufferHandle>, const ArrayChildren& children,
                                                       const TarnelSession& session) {
  return ChunkedArray::build(dtype, len, metadata, children, session);
}

}  // namespace tarnel
