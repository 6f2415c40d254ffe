// The frame-of-reference array: construction with its checks, validity,
// single values and the record's text, hash and equality.
#include "tarnel/fastlanes/for.hpp"

#include <fmt/format.h>

#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/validity/validity.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/array/array/adapter_impl.hpp>

namespace tarnel::fastlanes {

// A null is refused before its dtype is looked at. FoRArray::try_new runs this on the reference
// after the cast to the child's nullability, so the dtype tested is the one that is stored.
TarnelResult<void> validate_reference(const Scalar& reference) {
  if (reference.is_null()) return TarnelError::other("Reference value cannot be null");
  const DType& dtype = reference.dtype();
  if (!dtype.is_primitive() || !ptype_is_int(dtype.as_ptype())) {
    return TarnelError::other(fmt::format("FoR requires an integer reference dtype, got {}", dtype));
  }
  return ok();
}

void FoRData::fmt_debug(DebugWriter& w) const { w.record("FoRData").field("reference", reference.to_string()).finish(); }

Id FoR::id() {
  static constinit IdCell cell{"fastlanes.for"};
  return Id::intern_static(cell);
}

// The slot count is tested before slots[0] is touched, and an empty slot stops the program instead
// of returning an error. The reference and the child must both have exactly the array's dtype,
// since the readers add the two as one type T and hand out the sum as that dtype.
TarnelResult<void> FoR::validate(const Data& data, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  if (slots.size() != 1) return TarnelError::other(fmt::format("FoRArray expects 1 child, got {}", slots.size()));
  if (!slots[0]) tarnel_stop("FoRArray encoded slot");
  if (!dtype.is_primitive() || !ptype_is_int(dtype.as_ptype())) {
    return TarnelError::other(fmt::format("FoR requires an integer dtype, got {}", dtype));
  }
  if (data.reference.dtype() != dtype) {
    return TarnelError::other(
        fmt::format("FoR reference dtype mismatch: expected {}, got {}", dtype, data.reference.dtype()));
  }
  // Every reader takes the reference's value.
  if (data.reference.is_null()) return TarnelError::other("Reference value cannot be null");
  if (slots[0].dtype() != dtype) {
    return TarnelError::other(fmt::format("FoR encoded dtype mismatch: expected {}, got {}", dtype, slots[0].dtype()));
  }
  if (slots[0].len() != len) {
    return TarnelError::other(fmt::format("FoR encoded length mismatch: expected {}, got {}", len, slots[0].len()));
  }
  return ok();
}

// The reference takes over the child's nullability, because validate wants equal dtypes: a
// non-nullable i32 reference over a nullable i32 child is stored as a nullable i32 that still
// holds a value.
TarnelResult<ArrayRef> FoRArray::try_new(ArrayRef encoded, const Scalar& reference) {
  if (reference.is_null()) return TarnelError::other("Reference value cannot be null");
  TN_ASSIGN_OR_RETURN(Scalar cast, reference.cast(reference.dtype().with_nullability(encoded.dtype().nullability())));
  TN_TRY(validate_reference(cast));
  DType dtype = cast.dtype();
  // Both dtype and len are read before the moves below, which leave cast and encoded without their
  // contents.
  const uint64_t len = encoded.len();
  return try_from_parts(
      ArrayParts<FoR>{FoRData{std::move(cast)}, std::move(dtype), len, ArraySlots{std::move(encoded)}, std::nullopt});
}

// Another encoding gives nullopt, which kernels use to decline. The methods of FoR dereference the
// result unchecked, so they may only be called with a FoR array.
std::optional<FoRArray> FoRArray::from_array(ArrayRef array) {
  if (!array.is<FoR>()) return std::nullopt;
  return FoRArray(std::move(array));
}

const ArrayRef& FoRArray::encoded() const {
  const ArrayRef& encoded = array_.slots()[0];
  if (!encoded) tarnel_stop("FoRArray encoded slot");
  return encoded;
}

// The reference is never null, so a row is null exactly where its encoded value is.
TarnelResult<Validity> FoR::validity(const Data&, const ArrayRef& array) {
  return FoRArray::from_array(array)->encoded().validity();
}

TarnelResult<Scalar> FoR::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Scalar encoded, FoRArray::from_array(array)->encoded().scalar_at(index, ctx));
  // A null row has no value to add to, and the dereference of typed_value below relies on this
  // return.
  if (encoded.is_null()) return Scalar::null(array.dtype());
  const PType ptype = array.dtype().as_ptype();
  return match_each_integer_ptype(ptype, [&]<class T>() -> TarnelResult<Scalar> {
    using U = std::make_unsigned_t<T>;
    const T value = *encoded.as_primitive().typed_value<T>();
    const T reference = *data.reference.as_primitive().typed_value<T>();
    // The sum is taken in the unsigned type, where wrapping is defined, and cut back to the width
    // after integer promotion. For i8 with reference -100 and encoded -56, 156 + 200 = 356 becomes
    // 100, which is -100 plus the distance 200.
    const T sum = static_cast<T>(static_cast<U>(static_cast<U>(value) + static_cast<U>(reference)));
    return Scalar::primitive(sum, array.dtype().nullability());
  });
}

std::string FoR::slot_name(const Data&, size_t slot) {
  if (slot == 0) return "encoded";
  tarnel_stop(fmt::format("index out of bounds: the len is 1 but the index is {}", slot));
}

void FoR::fmt_metadata(const Data& data, std::string& out) {
  out += "reference: ";
  data.reference.fmt_display(out);
}

// Hash and equality both look at the reference alone, so equal records hash alike; the child is
// not part of this record.
void FoR::hash(const Data& data, Hasher& h, EqPrecision) { data.reference.hash(h); }

bool FoR::eq(const Data& a, const Data& b, EqPrecision) { return a.reference == b.reference; }

}  // namespace tarnel::fastlanes

template struct tarnel::VTableAdapter<tarnel::fastlanes::FoR>;
