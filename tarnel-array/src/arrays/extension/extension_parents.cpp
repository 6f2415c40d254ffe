// Slices and filters of an extension array move into its storage.
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"

namespace tarnel {

namespace {

TarnelResult<std::optional<ArrayRef>> slice_extension(const ArrayRef& child, uint64_t start, uint64_t end) {
  const ExtensionArray ext = *ExtensionArray::from_array(child);
  TN_ASSIGN_OR_RETURN(ArrayRef storage, ext.storage().slice(start, end));
  return std::optional<ArrayRef>(ExtensionArray::make(ext.ext_dtype(), std::move(storage)));
}

TarnelResult<std::optional<ArrayRef>> filter_extension(const ArrayRef& child, const Mask& mask) {
  const ExtensionArray ext = *ExtensionArray::from_array(child);
  TN_ASSIGN_OR_RETURN(ArrayRef storage, ext.storage().filter(mask));
  return std::optional<ArrayRef>(ExtensionArray::make(ext.ext_dtype(), std::move(storage)));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> Extension::reduce_parent(const Data&, const ArrayRef& child,
                                                               const ArrayRef& parent, size_t slot) {
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_extension);
  if (parent.is<Filter>()) return reduce_filter_parent(child, parent, slot, &filter_extension);
  return std::optional<ArrayRef>();
}

}  // namespace tarnel
