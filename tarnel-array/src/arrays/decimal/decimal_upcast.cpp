// Moving decimal values to a wider storage type: every value sign-extended,
// the decimal numbers unchanged. Only widening exists; a kernel that must
// write a value too wide for the array upcasts it first.
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

template <DecimalNative To, DecimalNative From>
Buffer<To> upcast_buffer(Buffer<From> values) {
  static_assert(sizeof(To) > sizeof(From), "widening only");
  BufferMut<To> out = BufferMut<To>::with_capacity_aligned(values.len(), Alignment::of<To>());
  for (const From& v : values) out.push(*convert_decimal_native<To>(v));
  return std::move(out).freeze();
}

}  // namespace

TarnelResult<ArrayRef> DecimalArray::upcast_to(const ArrayRef& array, DecimalType target) {
  const DecimalData& data = array.data<Decimal>();
  if (target == data.values_type) return array;
  if (target < data.values_type) {
    return TarnelError::other(fmt::format("Cannot downcast decimal values from {} to {}. Only upcasting is supported.",
                                          decimal_type_name(data.values_type), decimal_type_name(target)));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  return match_each_decimal_type(data.values_type, [&]<class From>() {
    return match_each_decimal_type(target, [&]<class To>() -> ArrayRef {
      if constexpr (sizeof(To) > sizeof(From)) {
        return make<To>(upcast_buffer<To, From>(buffer<From>(data)), data.decimal_dtype, validity);
      } else {
        TN_UNREACHABLE("only a wider target is converted");
      }
    });
  });
}

}  // namespace tarnel
