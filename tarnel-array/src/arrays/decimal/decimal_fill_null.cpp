// Only the null rows are written: the validity bits are inverted and their
// set bits enumerated a word at a time. The fit test and the choice of
// storage width happen once per call.
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/decimal/decimal_fill_null.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/decimal_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null_adaptor.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/bit_ops.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

// The values of width T as a writable buffer of width W (W at least as wide):
// the array's own bytes are reused only when nobody else holds them.
template <DecimalNative W, DecimalNative T>
BufferMut<W> writable_values(Buffer<T> values) {
  if constexpr (std::is_same_v<W, T>) {
    return std::move(values).into_mut();
  } else {
    BufferMut<W> out = BufferMut<W>::with_capacity_aligned(values.len(), Alignment::of<W>());
    for (const T& v : values) out.push(*convert_decimal_native<W>(v));
    return out;
  }
}

template <DecimalNative W, DecimalNative T>
ArrayRef fill_values(const DecimalData& data, const BitBuffer& nulls, W value, const Validity& validity) {
  BufferMut<W> values = writable_values<W>(DecimalArray::buffer<T>(data));
  TN_ASSERT(nulls.len() == values.len(), "null mask and values have one length");
  for (uint64_t row : nulls.set_indices()) values[row] = value;
  return DecimalArray::make<W>(std::move(values).freeze(), data.decimal_dtype, validity);
}

template <DecimalNative T>
ArrayRef fill_typed(const DecimalData& data, const BitBuffer& nulls, const DecimalValue& fill,
                    const Validity& validity) {
  if (std::optional<T> value = fill.to_native<T>()) return fill_values<T, T>(data, nulls, *value, validity);
  // Only a fill wider than T can miss T's range; the values widen to its width.
  return match_each_decimal_type(fill.decimal_type(), [&]<class W>() -> ArrayRef {
    if constexpr (sizeof(W) > sizeof(T)) {
      return fill_values<W, T>(data, nulls, fill.get<W>(), validity);
    } else {
      TN_UNREACHABLE("a fill no wider than the storage fits it");
    }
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
  const DecimalData& data = array.data<Decimal>();
  return std::optional<ArrayRef>(match_each_decimal_type(
      data.values_type, [&]<class T>() { return fill_typed<T>(data, nulls, value, result_validity); }));
}

void register_decimal_fill_null(const EncodingTables& tables) {
  tables.execute_parent(FillNullFn::id(), Decimal::id(), execute_parent_kernel<FillNullExecuteAdaptor<DecimalFillNull>>());
}

}  // namespace tarnel
