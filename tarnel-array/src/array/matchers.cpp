/*
 * Tells whether an array uses one of three list encodings; the encoding is tested, not the dtype.
 */
#include "tarnel/array/array/matchers.hpp"

#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"

namespace tarnel {

bool is_list_like(const ArrayRef& array) {
  return array.is<List>() || array.is<ListView>() || array.is<FixedSizeList>();
}

}  // namespace tarnel
