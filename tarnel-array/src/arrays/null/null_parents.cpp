// Every row of a null array is null: a slice or filter is a shorter null array.
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"

namespace tarnel {

namespace {

TarnelResult<std::optional<ArrayRef>> slice_nulls(const ArrayRef&, uint64_t start, uint64_t end) {
  return std::optional<ArrayRef>(NullArray::make(end - start));
}

TarnelResult<std::optional<ArrayRef>> filter_nulls(const ArrayRef&, const Mask& mask) {
  return std::optional<ArrayRef>(NullArray::make(mask.true_count()));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> Null::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                          size_t slot) {
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_nulls);
  if (parent.is<Filter>()) return reduce_filter_parent(child, parent, slot, &filter_nulls);
  return std::optional<ArrayRef>();
}

}  // namespace tarnel
