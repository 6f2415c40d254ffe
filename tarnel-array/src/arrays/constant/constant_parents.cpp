// A slice or filter of a constant is the same constant, shorter.
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"

namespace tarnel {

namespace {

TarnelResult<std::optional<ArrayRef>> slice_constant(const ArrayRef& child, uint64_t start, uint64_t end) {
  return std::optional<ArrayRef>(ConstantArray::make(child.data<Constant>().scalar, end - start));
}

TarnelResult<std::optional<ArrayRef>> filter_constant(const ArrayRef& child, const Mask& mask) {
  return std::optional<ArrayRef>(ConstantArray::make(child.data<Constant>().scalar, mask.true_count()));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> Constant::reduce_parent(const Data&, const ArrayRef& child,
                                                              const ArrayRef& parent, size_t slot) {
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_constant);
  if (parent.is<Filter>()) return reduce_filter_parent(child, parent, slot, &filter_constant);
  return std::optional<ArrayRef>();
}

}  // namespace tarnel
