#pragma once
// The plug-in of the null encoding: no metadata, no buffers, no children.

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/null/null.hpp"

namespace tarnel {

struct NullPlugin {
  using Encoding = Null;
  static constexpr std::string_view name = "Null";

  static TarnelResult<ArrayParts<Null>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                              std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                              const TarnelSession& session);
};

class EncodingTables;

// Adds the null encoding's plug-in, kernels, rules and aggregate kernels.
void register_null(const EncodingTables& tables);

}  // namespace tarnel
