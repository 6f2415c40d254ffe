// Slice of decimal arrays: a view of the same bytes; a validity array is
// cut to the same rows.
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> DecimalArray::slice(const ArrayRef& array, uint64_t start, uint64_t end) {
  const DecimalData& data = array.data<Decimal>();
  if (start > end || end > array.len()) return TarnelError::out_of_bounds(end, start, array.len());
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  if (validity.is_array()) {
    // The validity is executed here: slices of other encodings are not built lazily yet.
    ExecutionCtx ctx(array_library_session());
    TN_ASSIGN_OR_RETURN(BoolArray valid, to_bool(validity.array(), ctx));
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> cut, valid.slice(start, end));
    validity = Validity::from_array(std::move(*cut));
  }
  return match_each_decimal_type(data.values_type, [&]<class D>() {
    // The typed view records the element alignment, so every row is a valid cut.
    const Buffer<D> values = DecimalArray::buffer<D>(data);
    return std::optional<ArrayRef>(new_unchecked(values.slice(start, end), data.decimal_dtype, validity));
  });
}

}  // namespace tarnel
