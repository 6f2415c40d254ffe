#pragma once
// The plug-in of the list encoding: metadata `ListMetadata` (element count and
// the offsets' primitive type), no buffers, children elements, offsets and an
// optional validity.

#include <cstdint>
#include <vector>

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/list/list.hpp"

namespace tarnel {

struct ListPlugin {
  using Encoding = List;
  static constexpr std::string_view name = "List";
  static constexpr size_t validity_slot = 2;

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const ListData& data, const ArrayRef& array);
  static TarnelResult<ArrayParts<List>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                              std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                              const TarnelSession& session);
};

class EncodingTables;

// Adds the list encoding's plug-in, kernels, rules and aggregate kernels.
void register_list(const EncodingTables& tables);

}  // namespace tarnel
