// A decimal column as byte parts: its unscaled values, in the narrowest
// signed width that holds them, become the part.
#include <fmt/format.h>

#include <tarnel/array/arrays/decimal/decimal.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>

#include "tarnel/array/validity/validity.hpp"
#include "tarnel/decimal-byte-parts/decimal_byte_parts.hpp"

namespace tarnel::decimal_byte_parts {

namespace {

// Turns a decimal column of any encoding into an integer part by relabelling its storage.
// split_decimal brings the column to canonical form, narrows it, and uses this mapping to find the
// integer type of the same width. The 128 and 256 bit widths have none, which split_decimal
// reports as an absent part and decimal_byte_parts_encode as an error.
std::optional<PType> part_ptype(DecimalType width) {
  switch (width) {
    case DecimalType::I8: return PType::I8;
    case DecimalType::I16: return PType::I16;
    case DecimalType::I32: return PType::I32;
    case DecimalType::I64: return PType::I64;
    case DecimalType::I128:
    case DecimalType::I256: break;
  }
  return std::nullopt;
}

}  // namespace

TarnelResult<DecimalSplit> split_decimal(const ArrayRef& decimals, ExecutionCtx& ctx) {
  if (!decimals.dtype().is_decimal()) {
    return TarnelError::other(fmt::format("expected decimal dtype, got {}", decimals.dtype()));
  }
  TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(decimals, ctx));
  ArrayRef narrowed = narrow_decimal_storage(std::move(canonical).into_decimal());
  // `data` refers into `narrowed`, so its width and buffer are used before `narrowed` is moved
  // into the result.
  const DecimalData& data = narrowed.data<Decimal>();
  const std::optional<PType> ptype = part_ptype(data.values_type);
  if (!ptype) return DecimalSplit{std::move(narrowed), std::nullopt};
  TN_ASSIGN_OR_RETURN(Validity validity, narrowed.validity());
  // Only the type label changes: I16 storage becomes an i16 column with the same nulls.
  ArrayRef msp = PrimitiveArray::from_buffer_handle(data.values, *ptype, std::move(validity)).into_array();
  return DecimalSplit{std::move(narrowed), std::move(msp)};
}

TarnelResult<ArrayRef> decimal_byte_parts_encode(const ArrayRef& decimals, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(DecimalSplit split, split_decimal(decimals, ctx));
  if (!split.msp) return TarnelError::other("decimal values need more than 64 bits");
  // The part is a plain integer column, so precision and scale must come from the decimal side.
  const DecimalDType decimal = split.narrowed.dtype().as_decimal();
  return DecimalBytePartsArray::try_new(std::move(*split.msp), decimal.precision(), decimal.scale());
}

}  // namespace tarnel::decimal_byte_parts
