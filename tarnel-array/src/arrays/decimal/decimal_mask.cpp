// Masking a decimal array: the same values, with rows whose mask value is
// false (or null) made null. No value is read.
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/validity/lazy_mask_rows.hpp"

namespace tarnel {

TarnelResult<ArrayRef> DecimalArray::mask_validity(const ArrayRef& array, const ArrayRef& mask) {
  DecimalData data = array.data<Decimal>();
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Validity combined, validity_masked_by(std::move(validity), mask));
  return decimal_detail::assemble(std::move(data), array.len(), combined);
}

}  // namespace tarnel
