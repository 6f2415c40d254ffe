#pragma once
// Tests of an array's kind by type identity, for stop tests of execution.

#include "tarnel/array/array/array_ref.hpp"

namespace tarnel {

// A list, list-view or fixed-size-list array (whatever its logical type says).
bool is_list_like(const ArrayRef& array);

}  // namespace tarnel
