#pragma once
// The plug-in of the extension encoding: no metadata, no buffers, one child (the storage).

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"

namespace tarnel {

struct ExtensionPlugin {
  using Encoding = Extension;
  static constexpr std::string_view name = "Extension";

  static TarnelResult<ArrayParts<Extension>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                              std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                              const TarnelSession& session);
};

class EncodingTables;

// Adds the extension encoding's plug-in, kernels, rules and aggregate kernels.
void register_extension(const EncodingTables& tables);

}  // namespace tarnel
