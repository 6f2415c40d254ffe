#pragma once
// A row mask as a non-nullable boolean array of its length.

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

// All-true and all-false masks become constants; explicit bits a boolean
// array sharing the mask's bytes.
ArrayRef mask_into_bool_array(Mask mask);

}  // namespace tarnel
