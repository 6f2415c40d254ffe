#pragma once
// The plug-in of the struct encoding: no metadata, no buffers, an optional validity child, then one child per field.

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"

namespace tarnel {

struct StructPlugin {
  using Encoding = Struct;
  static constexpr std::string_view name = "Struct";
  static constexpr size_t validity_slot = 0;

  static TarnelResult<ArrayParts<Struct>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                              std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                              const TarnelSession& session);
};

class EncodingTables;

// Adds the struct encoding's plug-in, kernels, rules and aggregate kernels.
void register_struct(const EncodingTables& tables);

}  // namespace tarnel
