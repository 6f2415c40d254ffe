#pragma once
// The plug-in of the primitive encoding: empty metadata, one values buffer,
// an optional validity child.

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"

namespace tarnel {

struct PrimitivePlugin {
  using Encoding = Primitive;
  static constexpr std::string_view name = "Primitive";
  static constexpr size_t validity_slot = 0;

  static TarnelResult<ArrayParts<Primitive>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                   std::span<const BufferHandle> buffers,
                                                   const ArrayChildren& children, const TarnelSession& session);
};

class EncodingTables;

// Adds the primitive encoding's plug-in, kernels, rules and aggregate kernels.
void register_primitive(const EncodingTables& tables);

}  // namespace tarnel
