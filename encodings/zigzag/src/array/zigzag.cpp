// The zig-zag array: construction with its checks, validity, the slot's name
// and the value of one row.
#include "tarnel/zigzag/zigzag.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include <tarnel/array/array/slot_names.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/error/stop.hpp>

#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel::zigzag {

void ZigZagData::fmt_debug(DebugWriter& w) const { w.unit("ZigZagData"); }

Id ZigZag::id() {
  // constinit makes the cell ready before any code runs, so id() can be called during another
  // file's static initialisation.
  static constinit IdCell cell{"tarnel.zigzag"};
  return Id::intern_static(cell);
}

// Keeps the width and nullability and changes only the sign: a nullable u16 child gives a nullable
// i16 array. Signed and float children get through here, so try_new also needs
// check_encoded_dtype.
TarnelResult<DType> ZigZagArray::dtype_from_encoded(const DType& encoded) {
  if (!encoded.is_primitive()) return TarnelError::other(fmt::format("Cannot convert DType {} into PType", encoded));
  return DType::primitive(ptype_to_signed(encoded.as_ptype()), encoded.nullability());
}

TarnelResult<void> ZigZagArray::check_encoded_dtype(const DType& encoded) {
  if (!encoded.is_unsigned_int()) return TarnelError::mismatched_types("unsigned int", encoded.to_string());
  return ok();
}

TarnelResult<ArrayRef> ZigZagArray::try_new(ArrayRef encoded) {
  TN_ASSIGN_OR_RETURN(DType dtype, dtype_from_encoded(encoded.dtype()));
  TN_TRY(check_encoded_dtype(encoded.dtype()));
  // The length is read before the child is moved into the slots.
  const uint64_t len = encoded.len();
  return tarnel::into_array(
      ArrayParts<ZigZag>{ZigZagData{}, std::move(dtype), len, ArraySlots{std::move(encoded)}, std::nullopt});
}

// A missing child goes to tarnel_stop, while a wrong child count, dtype or length comes back as an
// error. The expected dtype is worked out again from the child, so the array's dtype and its
// child's cannot drift apart.
TarnelResult<void> ZigZag::validate(const Data&, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  if (slots.empty() || !slots[0]) tarnel_stop("ZigZagArray encoded slot");
  if (slots.size() != 1) return TarnelError::other(fmt::format("ZigZagArray expects 1 child, got {}", slots.size()));
  const ArrayRef& encoded = slots[0];
  TN_ASSIGN_OR_RETURN(DType expected, ZigZagArray::dtype_from_encoded(encoded.dtype()));
  if (!(expected == dtype)) return TarnelError::other(fmt::format("expected dtype {}, got {}", expected, dtype));
  if (encoded.len() != len) return TarnelError::other(fmt::format("expected len {}, got {}", len, encoded.len()));
  return ok();
}

// Gives nullopt for an array of another encoding. The methods below dereference the result at
// once, so they must be handed a zig-zag array.
std::optional<ZigZagArray> ZigZagArray::from_array(ArrayRef array) {
  if (!array.is<ZigZag>()) return std::nullopt;
  return ZigZagArray(std::move(array));
}

const ArrayRef& ZigZagArray::encoded() const {
  const ArraySlots& slots = array_.slots();
  if (slots.size() == 0 || !slots[0]) tarnel_stop("ZigZagArray encoded slot");
  return slots[0];
}

// The mapping changes values and not which rows are null, so the child's validity is the array's
// own.
TarnelResult<Validity> ZigZag::validity(const Data&, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  return ZigZagArray::from_array(array)->encoded().validity();
}

std::string ZigZag::slot_name(const Data&, size_t slot) {
  static constexpr std::array<std::string_view, 1> kNames = {"encoded"};
  return fixed_slot_name(kNames, slot);
}

TarnelResult<Scalar> ZigZag::scalar_at(const Data&, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  const ArrayRef& encoded = ZigZagArray::from_array(array)->encoded();
  TN_ASSIGN_OR_RETURN(Scalar stored, encoded.scalar_at(index, ctx));
  const Nullability nullability = array.dtype().nullability();
  // Nulls leave here, before the value is asked for; after this point a scalar without a value
  // counts as corruption.
  if (stored.is_null()) return Scalar::null(DType::primitive(ptype_to_signed(encoded.dtype().as_ptype()), nullability));
  const PrimitiveScalar primitive = stored.as_primitive();
  const std::optional<PValue> value = primitive.pvalue();
  if (!value) tarnel_stop("zigzag corruption");
  if (!ptype_is_unsigned_int(primitive.ptype())) tarnel_stop(fmt::format("Unsupported ptype {}", primitive.ptype()));
  return match_each_unsigned_integer_ptype(primitive.ptype(), [&]<class U>() {
    const U raw = tarnel_expect(value->cast<U>(), "zigzag corruption");
    // For a u8 child, stored 255 decodes to -128 and 254 to 127; the result carries the signed
    // type and the array's nullability.
    const auto decoded = decode_value<U>(raw);
    return Scalar::primitive(PValue(decoded), ptype_to_signed(primitive.ptype()), nullability);
  });
}

}  // namespace tarnel::zigzag

// The encoding's table of operations, made once here.
template struct tarnel::VTableAdapter<tarnel::zigzag::ZigZag>;
