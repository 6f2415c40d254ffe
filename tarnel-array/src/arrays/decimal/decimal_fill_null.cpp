// Only the null rows are written: the validity bits are inverted and their
// set bits enumerated a word at a time. The fit test and the choice of
// storage width happen once per call.
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/decimal/decimal_fill_null.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar/decimal_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null_adaptor.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/bit_ops.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

// The array's values with `value` at every null row; the array's own bytes
// are reused only when nobody else holds them.
template <DecimalNative T>
ArrayRef fill_values(const DecimalData& data, const BitBuffer& nulls, T value, const Validity& validity) {
  BufferMut<T> values = DecimalArray::buffer<T>(data).into_mut();
  TN_ASSERT(nulls.len() == values.len(), "null mask and values have one length");
  for (uint64_t row : nulls.set_indices()) values[row] = value;
  return DecimalArray::make<T>(std::move(values).freeze(), data.decimal_dtype, validity);
}

template <DecimalNative T>
TarnelResult<ArrayRef> fill_typed(const ArrayRef& array, const BitBuffer& nulls, const DecimalValue& fill,
                                  const Validity& validity) {
  const DecimalData& data = array.data<Decimal>();
  if (std::optional<T> value = fill.to_native<T>()) return fill_values<T>(data, nulls, *value, validity);
  // Only a fill wider than T can miss T's range: the values move to its width first.
  TN_ASSIGN_OR_RETURN(ArrayRef wide, DecimalArray::upcast_to(array, fill.decimal_type()));
  return match_each_decimal_type(fill.decimal_type(), [&]<class W>() -> ArrayRef {
    return fill_values<W>(wide.data<Decimal>(), nulls, fill.get<W>(), validity);
  });
}

struct DecimalFillNull {
  using Encoding = Decimal;
  static constexpr std::string_view name = "Decimal";
  static TarnelResult<std::optional<ArrayRef>> fill_null(const ArrayRef& array, const Scalar& fill,
                                                         ExecutionCtx& ctx) {
    return decimal_fill_null(array, fill, ctx);
  }
};

}  // namespace

TarnelResult<std::optional<ArrayRef>> decimal_fill_null(const ArrayRef& array, const Scalar& fill, ExecutionCtx& ctx) {
  const Validity result_validity = Validity::from_nullability(fill.dtype().nullability());
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  if (!validity.is_array()) TN_UNREACHABLE("checked in entry point");
  TN_ASSIGN_OR_RETURN(BoolArray valid, to_bool(validity.array(), ctx));
  const BitBuffer nulls = ~valid.bit_buffer();
  const DecimalValue value =
      tarnel_expect(std::optional<DecimalValue>(fill.as_decimal().value()), "fill_null requires a non-null fill value");
  TN_ASSIGN_OR_RETURN(ArrayRef filled, match_each_decimal_type(array.data<Decimal>().values_type, [&]<class T>() {
    return fill_typed<T>(array, nulls, value, result_validity);
  }));
  return std::optional<ArrayRef>(std::move(filled));
}

void register_decimal_fill_null(const EncodingTables& tables) {
  tables.execute_parent(FillNullFn::id(), Decimal::id(),
                        registered_execute_parent_kernel<Decimal, FillNullExecuteAdaptor<DecimalFillNull>>());
}

}  // namespace tarnel
