#pragma once
// The plug-in of the constant encoding: one buffer (the scalar's value message), no metadata, no children.

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"

namespace tarnel {

struct ConstantPlugin {
  using Encoding = Constant;
  static constexpr std::string_view name = "Constant";

  static TarnelResult<ArrayParts<Constant>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                              std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                              const TarnelSession& session);
};

class EncodingTables;

// Adds the constant encoding's plug-in, kernels, rules and aggregate kernels.
void register_constant(const EncodingTables& tables);

}  // namespace tarnel
