#pragma once
// The plug-in of the boolean encoding: `BoolMetadata` (the bit offset), one
// bits buffer, an optional validity child.

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"

namespace tarnel {

struct BoolPlugin {
  using Encoding = Bool;
  static constexpr std::string_view name = "Bool";
  static constexpr size_t validity_slot = 0;

  // Empty for offset 0, else the two bytes 0x08 and the offset.
  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const BoolData& data, const ArrayRef& array);
  static TarnelResult<ArrayParts<Bool>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                              std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                              const TarnelSession& session);
};

class EncodingTables;

// Adds the bool encoding's plug-in, kernels, rules and aggregate kernels.
void register_bool(const EncodingTables& tables);

}  // namespace tarnel
