#pragma once
// The plug-in of the list-view encoding: metadata `ListViewMetadata` (element
// count and the primitive types of offsets and sizes), no buffers, children
// elements, offsets, sizes and an optional validity.

#include <cstdint>
#include <vector>

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"

namespace tarnel {

struct ListViewPlugin {
  using Encoding = ListView;
  static constexpr std::string_view name = "ListView";
  static constexpr size_t validity_slot = 3;

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const ListViewData& data, const ArrayRef& array);
  static TarnelResult<ArrayParts<ListView>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                  std::span<const BufferHandle> buffers,
                                                  const ArrayChildren& children, const TarnelSession& session);
};

class EncodingTables;

// Adds the listview encoding's plug-in, kernels, rules and aggregate kernels.
void register_listview(const EncodingTables& tables);

}  // namespace tarnel
