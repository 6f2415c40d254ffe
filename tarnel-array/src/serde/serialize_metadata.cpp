// An array node's metadata, through the plug-in of its encoding.
#include <fmt/format.h>

#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/serde/serialize.hpp"

namespace tarnel {

TarnelResult<std::vector<uint8_t>> serialize_array_metadata(const TarnelSession& session, const ArrayRef& array) {
  const Id id = array.encoding_id();
  const std::optional<ArrayPluginRef> plugin = array_registry(session).find(id);
  if (!plugin) return TarnelError::other(fmt::format("Array {} is not registered for serializations", id));
  return plugin->serialize_metadata(array);
}

}  // namespace tarnel
