// Every row of a null array is null: a slice, filter or take is another null array.
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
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
  if (parent.is<Dict>() && slot == 1) {
    const ArrayRef& codes = DictArray::from_array(parent)->codes();
    // No row to address: only null codes can be valid here, and each gives a null.
    if (child.is_empty() && !codes.is_empty()) {
      return std::optional<ArrayRef>(ConstantArray::make(Scalar::null(DType::null()), codes.len()));
    }
    TN_ASSIGN_OR_RETURN(ArrayRef taken, NullArray::take(child, codes));
    return std::optional<ArrayRef>(std::move(taken));
  }
  return std::optional<ArrayRef>();
}

}  // namespace tarnel
