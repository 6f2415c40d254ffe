// The dictionary builder of decimals, keyed by their stored integers in the
// storage width of the first array it was made for.
#include <fmt/format.h>

#include "fixed_width_dict_builder.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/canonical/canonical.hpp"

namespace tarnel::dict_detail {

namespace {

template <DecimalNative T>
struct DecimalColumn {
  using Value = T;
  DType dtype;

  TarnelResult<FixedWidthRows<T>> read(const ArrayRef& array, ExecutionCtx& ctx) const {
    // Chunks of one column share a type; another type cannot join this dictionary.
    if (!array.dtype().eq_ignore_nullability(dtype)) {
      return TarnelError::mismatched_types(fmt::format("{}", dtype), fmt::format("{}", array.dtype()));
    }
    TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(array, ctx));
    // A chunk stored narrower joins the dictionary widened; a wider one is refused.
    TN_ASSIGN_OR_RETURN(ArrayRef decimal,
                        DecimalArray::upcast_to(std::move(canonical).into_decimal(), decimal_type_of<T>));
    TN_ASSIGN_OR_RETURN(Validity validity, DecimalArray::validity(decimal));
    TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(decimal.len(), ctx));
    const Buffer<T> values = DecimalArray::buffer<T>(decimal.data<Decimal>());
    return FixedWidthRows<T>{decimal, values.as_slice(), std::move(valid)};
  }

  ArrayRef values(BufferMut<T> values, Validity validity) const {
    return DecimalArray::new_unchecked(std::move(values).freeze(), dtype.as_decimal(), validity);
  }

  Nullability nullability() const { return dtype.nullability(); }
};

}  // namespace

std::unique_ptr<DictBuilder> new_decimal_dict_builder(const ArrayRef& array, DictLimits limits) {
  const DecimalType storage = array.data<Decimal>().values_type;
  return match_each_decimal_type(storage, [&]<class T>() {
    return new_fixed_width_dict_builder(DecimalColumn<T>{array.dtype()}, limits);
  });
}

}  // namespace tarnel::dict_detail
