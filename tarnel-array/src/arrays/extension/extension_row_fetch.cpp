// Some rows of an extension node: the node holds nothing of its own; its
// storage child is fetched for the same rows.

#include "extension_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"

namespace tarnel {
namespace {

TarnelResult<DType> storage_child(const DType& dtype, size_t index) {
  if (index != 0 || !dtype.is_extension()) {
    return TarnelError::other(fmt::format("An extension node of {} has no child {}", dtype, index));
  }
  return dtype.as_extension()->storage_dtype();
}

TarnelResult<std::vector<BufferRange>> extension_ranges(const RowFetchInput& node, size_t,
                                                        std::span<const BufferHandle>) {
  if (!node.buffer_lengths.empty()) return TarnelError::other("An extension node has no buffers");
  return std::vector<BufferRange>{};
}

TarnelResult<RowFetchParts> extension_cut(const RowFetchInput& node, std::span<const BufferHandle>) {
  return RowFetchParts{{node.metadata.begin(), node.metadata.end()}, {}};
}

constexpr RowFetchHook kExtensionRowFetch{"Extension", storage_child, extension_ranges, extension_cut};

}  // namespace

void register_extension_row_fetch(const EncodingTables& tables) {
  tables.row_fetch(ExtensionArray::id(), kExtensionRowFetch);
}

}  // namespace tarnel
