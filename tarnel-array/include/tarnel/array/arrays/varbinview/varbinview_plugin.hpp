#pragma once
// The plug-in of the view encoding: empty metadata, the data buffers then
// the views buffer, no child or one validity child.

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"

namespace tarnel {

struct VarBinViewPlugin {
  using Encoding = VarBinView;
  static constexpr std::string_view name = "VarBinView";
  static constexpr size_t validity_slot = 0;

  // Every fault of the stored parts is an error; host parts are validated in full.
  static TarnelResult<ArrayParts<VarBinView>> build(const DType& dtype, uint64_t len,
                                                    std::span<const uint8_t> metadata,
                                                    std::span<const BufferHandle> buffers,
                                                    const ArrayChildren& children, const TarnelSession& session);
};

class EncodingTables;

// Adds the varbinview encoding's plug-in, kernels, rules and aggregate kernels.
void register_varbinview(const EncodingTables& tables);

}  // namespace tarnel
