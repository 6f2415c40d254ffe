// The decimal byte-parts array: construction with its checks, validity and
// the slot's name.
#include "tarnel/decimal-byte-parts/decimal_byte_parts.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include <tarnel/array/array/slot_names.hpp>
#include <tarnel/array/dtype/decimal.hpp>
#include <tarnel/error/stop.hpp>

#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel::decimal_byte_parts {

// Builds and checks the node that the other files work on: one signed integer child in slot 0,
// under a decimal type that supplies precision and scale. DecimalBytePartsArray::try_new derives
// the type and length from the part, while validate takes a type, length and slots given
// separately and checks that they agree. Both send the part's type through
// DecimalBytePartsData::try_new, so the signedness rule stands in one place. Nulls are kept only
// in the part, which is why its nullability must equal the column's. from_array gives the typed
// view through which msp and validity reach the part.
void DecimalBytePartsData::fmt_debug(DebugWriter& w) const {
  w.record("DecimalBytePartsData")
      .field_with("_lower_parts",
                  [&](DebugWriter& lw) {
                    DebugList list = lw.list();
                    for (const ArrayRef& part : _lower_parts) list.entry(part);
                    list.finish();
                  })
      .finish();
}

// Looks at the part's type alone, so it can run before any array is put together. The result holds
// no lower parts.
TarnelResult<DecimalBytePartsData> DecimalBytePartsData::try_new(const DType& msp_dtype) {
  if (!msp_dtype.is_signed_int()) return TarnelError::other("decimal bytes parts, first part must be a signed array");
  return DecimalBytePartsData{};
}

Id DecimalByteParts::id() {
  static constinit IdCell cell{"tarnel.decimal_byte_parts"};
  return Id::intern_static(cell);
}

TarnelResult<void> DecimalByteParts::validate(const Data&, const DType& dtype, uint64_t len,
                                              std::span<const ArrayRef> slots) {
  if (!dtype.is_decimal()) return TarnelError::other(fmt::format("expected decimal dtype, got {}", dtype));
  // An absent part stops the program, whereas the other mismatches here come back as errors. This
  // test precedes the count test because slots[0] is read below.
  if (slots.empty() || !slots[0]) tarnel_stop("DecimalBytePartsArray msp slot");
  if (slots.size() != 1) {
    return TarnelError::other(fmt::format("DecimalBytePartsArray expects 1 child, got {}", slots.size()));
  }
  const ArrayRef& msp = slots[0];
  TN_TRY(DecimalBytePartsData::try_new(msp.dtype()));
  // Precision and scale are copied from the given type, so only nullability can differ here: a
  // nullable decimal(18,2) over a non-nullable i8 part is refused.
  const DType expected = DType::decimal(dtype.as_decimal(), msp.dtype().nullability());
  if (!(expected == dtype)) return TarnelError::other(fmt::format("expected dtype {}, got {}", expected, dtype));
  if (msp.len() != len) return TarnelError::other(fmt::format("expected len {}, got {}", len, msp.len()));
  return ok();
}

TarnelResult<ArrayRef> DecimalBytePartsArray::try_new(ArrayRef msp, uint8_t precision, int8_t scale) {
  TN_ASSIGN_OR_RETURN(DecimalBytePartsData data, DecimalBytePartsData::try_new(msp.dtype()));
  TN_ASSIGN_OR_RETURN(DecimalDType decimal, DecimalDType::try_new(precision, scale));
  DType dtype = DType::decimal(decimal, msp.dtype().nullability());
  // The length is read before the part is moved into the slots; after the move msp can no longer
  // be asked for it.
  const uint64_t len = msp.len();
  return try_from_parts(
      ArrayParts<DecimalByteParts>{std::move(data), std::move(dtype), len, ArraySlots{std::move(msp)}, std::nullopt});
}

// Empty when the array has another encoding. Callers that dereference the result at once must
// already know the encoding.
std::optional<DecimalBytePartsArray> DecimalBytePartsArray::from_array(ArrayRef array) {
  if (!array.is<DecimalByteParts>()) return std::nullopt;
  return DecimalBytePartsArray(std::move(array));
}

const ArrayRef& DecimalBytePartsArray::msp() const {
  const ArraySlots& slots = array_.slots();
  if (slots.size() == 0 || !slots[0]) tarnel_stop("DecimalBytePartsArray msp slot");
  return slots[0];
}

TarnelResult<Validity> DecimalByteParts::validity(const Data&, const ArrayRef& array) {
  // A non-nullable column is answered from its type, without touching the part. Otherwise the
  // part's validity is the column's, row for row.
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  return DecimalBytePartsArray::from_array(array)->msp().validity();
}

std::string DecimalByteParts::slot_name(const Data&, size_t slot) {
  static constexpr std::array<std::string_view, 1> kNames = {"msp"};
  return fixed_slot_name(kNames, slot);
}

}  // namespace tarnel::decimal_byte_parts

// The encoding's table of operations, made once here.
template struct tarnel::VTableAdapter<tarnel::decimal_byte_parts::DecimalByteParts>;
