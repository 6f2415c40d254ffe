// Decimals to the four Arrow decimal widths: values shared when the storage
// width is the target's, widened or range-checked and narrowed otherwise.

#include <fmt/format.h>

#include "export_common.hpp"
#include "exporters.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/decimal_value.hpp"
#include "tarnel/utils/i256.hpp"

namespace tarnel::arrow_detail {

using arrow::TypeId;

namespace {

struct Target {
  DecimalType width;
  int32_t max_precision;
};

Target target_of(TypeId id) {
  switch (id) {
    case TypeId::Decimal32: return {DecimalType::I32, 9};
    case TypeId::Decimal64: return {DecimalType::I64, 18};
    case TypeId::Decimal128: return {DecimalType::I128, 38};
    default: return {DecimalType::I256, 76};
  }
}

std::string_view width_name(DecimalType t) {
  static constexpr std::string_view names[] = {"i8", "i16", "i32", "i64", "i128", "i256"};
  return names[static_cast<uint8_t>(t)];
}

// Every stored value converted to `To`, those under null rows too; one that
// does not fit ends the export.
template <DecimalNative To, DecimalNative From>
TarnelResult<ByteBuffer> converted(const DecimalData& data) {
  const Buffer<From> in = DecimalArray::buffer<From>(data);
  BufferMut<To> out = BufferMut<To>::with_capacity_aligned(in.len(), Alignment(decimal_required_alignment(decimal_type_of<To>)));
  if constexpr (sizeof(From) <= sizeof(To)) {
    // Every value fits: one plain pass.
    out.set_len(in.len());
    for (size_t i = 0; i < in.len(); ++i) out[i] = To(in[i]);
    return std::move(out).freeze().into_byte_buffer();
  }
  for (size_t i = 0; i < in.len(); ++i) {
    const std::optional<To> v = convert_decimal_native<To, From>(in[i]);
    if (!v)
      return TarnelError::other(fmt::format("{} to {} narrowing cannot be done safely",
                                            width_name(decimal_type_of<From>), width_name(decimal_type_of<To>)));
    out.push(*v);
  }
  return std::move(out).freeze().into_byte_buffer();
}

}  // namespace

TarnelResult<ExportedArray> to_arrow_decimal(ArrayRef array, const DataType& type, ExecutionCtx& ctx) {
  if (!array.dtype().is_decimal()) return cannot_export(array.dtype(), type);
  const Target target = target_of(type.id());
  const uint64_t len = array.len();
  TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
  ArrayRef decimal = std::move(canonical).into_decimal();
  const DecimalData& data = decimal.data<Decimal>();
  const DecimalDType d = data.decimal_dtype;
  TN_ASSIGN_OR_RETURN(Validity validity, DecimalArray::validity(decimal));
  TN_ASSIGN_OR_RETURN(NullBuffer nulls, null_buffer(validity, len, ctx));
  ByteBuffer values;
  if (data.values_type == target.width) {
    values = data.values.expect_host().slice_with_alignment(0, len * decimal_type_byte_width(target.width), Alignment(1));
  } else {
    TN_ASSIGN_OR_RETURN(values, match_each_decimal_type(data.values_type, [&]<class From>() {
      return match_each_decimal_type(target.width, [&]<class To>() { return converted<To, From>(data); });
    }));
  }
  const int32_t precision = d.precision();
  const int32_t scale = d.scale();
  if (precision > target.max_precision)
    return TarnelError::from_arrow(fmt::format("precision {} is greater than max {}", precision, target.max_precision));
  if (scale > target.max_precision)
    return TarnelError::from_arrow(fmt::format("scale {} is greater than max {}", scale, target.max_precision));
  if (scale > 0 && scale > precision)
    return TarnelError::from_arrow(fmt::format("scale {} is greater than precision {}", scale, precision));
  return ExportedArray{DataType::decimal(type.id(), precision, scale), node(len, std::move(nulls), {std::move(values)})};
}

}  // namespace tarnel::arrow_detail
