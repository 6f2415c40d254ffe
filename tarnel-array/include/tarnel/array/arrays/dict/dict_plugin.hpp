#pragma once
// The plug-in of the dictionary encoding: metadata `DictMetadata` (values
// length, codes' primitive type and nullability, the all-values-referenced
// flag), no buffers, two children (codes, values).

#include <vector>

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"

namespace tarnel {

struct DictPlugin {
  using Encoding = Dict;
  static constexpr std::string_view name = "Dict";

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const DictData& data, const ArrayRef& array);
  static TarnelResult<ArrayParts<Dict>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                              std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                              const TarnelSession& session);
};

class EncodingTables;

// Adds the dict encoding's plug-in, kernels, rules and aggregate kernels.
void register_dict(const EncodingTables& tables);

}  // namespace tarnel
