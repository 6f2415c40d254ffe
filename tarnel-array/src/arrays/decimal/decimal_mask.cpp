// Masking a decimal array: the same values, with rows whose mask value is
// false (or null) made null. No value is read.
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/validity/mask_execute.hpp"
#include "tarnel/array/validity/lazy_mask_rows.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

TarnelResult<ArrayRef> DecimalArray::mask_with(const ArrayRef& array, const ArrayRef& mask) {
  DecimalData data = array.data<Decimal>();
  Validity keep = Validity::from_array(mask);
  if (mask.dtype().is_nullable()) {
    // A null in the mask hides its row, like false; read later by whoever reads the validity.
    TN_ASSIGN_OR_RETURN(ArrayRef rows, lazy_mask_rows(mask));
    keep = Validity::from_array(std::move(rows));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Validity combined, Validity::and_(std::move(validity), std::move(keep)));
  if (combined.kind() == Validity::Kind::NonNullable) combined = Validity::all_valid();
  return decimal_detail::assemble(std::move(data), array.len(), combined);
}

}  // namespace tarnel
