/*
 * Turns a mask into a boolean array, using a constant when all rows agree.
 */
#include "tarnel/array/executor/mask_array.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"

namespace tarnel {

ArrayRef mask_into_bool_array(Mask mask) {
  switch (mask.kind()) {
    case Mask::Kind::AllTrue:
      return ConstantArray::new_bool(true, mask.len());
    case Mask::Kind::AllFalse:
      return ConstantArray::new_bool(false, mask.len());
    case Mask::Kind::Values:
      break;
  }
  // Only the Values kind gets here, so the bit buffer is not requested for constant masks.
  return BoolArray::make(mask.values()->bit_buffer(), Validity::non_nullable()).into_array();
}

}  // namespace tarnel
