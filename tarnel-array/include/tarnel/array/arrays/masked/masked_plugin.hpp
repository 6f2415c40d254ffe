#pragma once
// The plug-in of the masked encoding: no metadata, no buffers, the child
// (read non-nullable) and, when some row is null, the validity child.

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"

namespace tarnel {

struct MaskedPlugin {
  using Encoding = Masked;
  static constexpr std::string_view name = "Masked";
  static constexpr size_t validity_slot = 1;

  static TarnelResult<ArrayParts<Masked>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                                const TarnelSession& session);
};

class EncodingTables;

// Adds the masked encoding's plug-in, kernels, rules and aggregate kernels.
void register_masked(const EncodingTables& tables);

}  // namespace tarnel
