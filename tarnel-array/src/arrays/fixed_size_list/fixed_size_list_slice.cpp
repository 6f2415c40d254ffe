// Slice of fixed-size list arrays: rows [start, end) are elements
// [start × size, end × size); a validity array is cut to the same rows.
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> FixedSizeListArray::slice(const ArrayRef& array, uint64_t start, uint64_t end) {
  const uint64_t size = list_size(array);
  TN_ASSIGN_OR_RETURN(ArrayRef elements, FixedSizeListArray::elements(array).slice(start * size, end * size));
  TN_ASSIGN_OR_RETURN(Validity rows, slice_validity(validity(array), start, end));
  return std::optional<ArrayRef>(new_unchecked(std::move(elements), static_cast<uint32_t>(size), std::move(rows),
                                               end - start));
}

}  // namespace tarnel
