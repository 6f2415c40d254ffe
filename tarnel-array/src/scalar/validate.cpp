// The one rule by which every value is checked against its type. The same
// walk, run on a value that `Scalar::try_new` owns, also stores the U64 bit
// patterns that f16 types accept as F16 values, so scalars of one type always
// compare and read alike.

#include <type_traits>

#include <fmt/format.h>

#include "scalar_internal.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

namespace scalar_detail {
// Reaches the members of ScalarValue and Scalar directly, so that the normalising walk can rewrite
// a value where it lies.
struct ValueAccess {
  static ScalarValue::Storage& storage(ScalarValue& v) { return v.value_; }
  static std::optional<ScalarValue>& value(Scalar& s) { return s.value_; }
};
}  // namespace scalar_detail

namespace {

using scalar_detail::resolve_field;
using scalar_detail::ValueAccess;

// Checks only (`kFix` false), or checks and normalises in place (`kFix` true).
template <bool kFix>
using ValueRef = std::conditional_t<kFix, ScalarValue&, const ScalarValue&>;
// kFix cannot be deduced through std::conditional_t, so each call to the functions below has to
// name it.
template <bool kFix>
using OptionalRef = std::conditional_t<kFix, std::optional<ScalarValue>&, const std::optional<ScalarValue>&>;

// Declared ahead because the walk is mutually recursive: check_optional calls check_present, which
// comes back here for elements, fields and nested scalars.
template <bool kFix>
TarnelResult<void> check_optional(const DType& dtype, OptionalRef<kFix> value);

TarnelError expected(std::string_view what, const ScalarValue& value) {
  return TarnelError::other(fmt::format("{} value, got {}", what, value.to_string()));
}

template <bool kFix>
ScalarValue::Tuple* tuple_of(ValueRef<kFix> value) {
  if constexpr (kFix) {
    return std::get_if<ScalarValue::Tuple>(&ValueAccess::storage(value));
  } else {
    // Dropping const lets both walks share check_elements. The checking walk still writes nothing,
    // since check_optional<false> binds each element as const again.
    return const_cast<ScalarValue::Tuple*>(value.template get_if<ScalarValue::Tuple>());
  }
}

template <bool kFix>
TarnelResult<void> check_primitive(PType ptype, ValueRef<kFix> value) {
  const PValue* p = value.template get_if<PValue>();
  if (p == nullptr) {
    return TarnelError::other(
        fmt::format("primitive dtype {} expected Primitive value, got {}", ptype_name(ptype), value.to_string()));
  }
  // Apart from the F16 case below, the ptype must be identical: a U32 value is refused for a U64
  // type even though it would fit.
  if (p->ptype() == ptype) return {};
  if (ptype == PType::F16 && p->ptype() == PType::U64) {
    // A bit pattern; one that is wider than 16 bits is no f16 at all.
    TN_ASSIGN_OR_RETURN(const f16 half, p->coerce_f16());
    // `half` is a copy, which matters because this assignment replaces the storage `p` points
    // into. A U64 of 15360 becomes the F16 value 1.0 here, while the checking walk accepts it and
    // leaves it alone.
    if constexpr (kFix) value = ScalarValue::primitive(PValue(half));
    return {};
  }
  return TarnelError::other(
      fmt::format("primitive dtype {} is not compatible with value {}", ptype_name(ptype), p->to_string()));
}

// Stops at the first bad element and puts its position before the inner message. Nested lists add
// one such prefix per level, so the text reads as a path to the fault.
template <bool kFix>
TarnelResult<void> check_elements(const DType& element, ScalarValue::Tuple& elements, std::string_view what) {
  for (size_t i = 0; i < elements.size(); ++i) {
    TarnelResult<void> r = check_optional<kFix>(element, elements[i]);
    if (!r.ok()) return TarnelError::other(fmt::format("{} at index {}: {}", what, i, r.error().to_string()));
  }
  return {};
}

// Expects a value that is present; null has been settled by check_optional. Containers send their
// children back there, so nullability is applied afresh at each level.
template <bool kFix>
TarnelResult<void> check_present(const DType& dtype, ValueRef<kFix> value) {
  switch (dtype.kind()) {
    case DTypeKind::Null:
      return TarnelError::other(fmt::format("null dtype cannot hold a non-null value {}", value.to_string()));
    case DTypeKind::Bool:
      if (!value.is_bool()) return expected("bool dtype expected Bool", value);
      return {};
    case DTypeKind::Primitive:
      return check_primitive<kFix>(dtype.as_ptype(), value);
    case DTypeKind::Decimal: {
      const DecimalValue* d = value.template get_if<DecimalValue>();
      if (d == nullptr) return expected("decimal dtype expected Decimal", value);
      const DecimalDType decimal = dtype.as_decimal();
      // Just the precision counts, not the width the number is stored in: with a precision of 4,
      // 9999 passes and 12345 fails in either an I16 or an I64.
      if (!d->fits_in_precision(decimal.precision())) {
        return TarnelError::other(
            fmt::format("decimal value {} does not fit in precision of {}", d->to_string(), decimal.to_string()));
      }
      return {};
    }
    case DTypeKind::Utf8:
      if (!value.is_utf8()) return expected("utf8 dtype expected Utf8", value);
      return {};
    case DTypeKind::Binary:
      if (!value.is_binary()) return expected("binary dtype expected Binary", value);
      return {};
    case DTypeKind::List: {
      ScalarValue::Tuple* elements = tuple_of<kFix>(value);
      if (elements == nullptr) return expected("list dtype expected Tuple", value);
      return check_elements<kFix>(dtype.element_type(), *elements, "list element");
    }
    case DTypeKind::FixedSizeList: {
      ScalarValue::Tuple* elements = tuple_of<kFix>(value);
      if (elements == nullptr) return expected("fixed-size list dtype expected Tuple", value);
      // The length belongs to the type here, so it is tested before the elements; the plain list
      // above has no such rule.
      if (elements->size() != dtype.list_size()) {
        return TarnelError::other(fmt::format("fixed-size list dtype expected {} elements, got {}", dtype.list_size(),
                                              elements->size()));
      }
      return check_elements<kFix>(dtype.element_type(), *elements, "fixed-size list element");
    }
    case DTypeKind::Struct: {
      ScalarValue::Tuple* fields = tuple_of<kFix>(value);
      if (fields == nullptr) return expected("struct dtype expected Tuple", value);
      const StructFields& struct_fields = dtype.as_struct_fields();
      // Values have no names and are paired with field types by position, so the counts must agree
      // before the loop.
      if (fields->size() != struct_fields.names().size()) {
        return TarnelError::other(
            fmt::format("struct dtype expected {} fields, got {}", struct_fields.names().size(), fields->size()));
      }
      const auto field_dtypes = struct_fields.dtypes();
      for (size_t i = 0; i < fields->size() && i < field_dtypes.size(); ++i) {
        TN_TRY(check_optional<kFix>(resolve_field(field_dtypes[i]), (*fields)[i]));
      }
      return {};
    }
    case DTypeKind::Union:
      // This system has no union values; only the null of a nullable union exists.
      return TarnelError::other(fmt::format("union dtype cannot hold a non-null value {}", value.to_string()));
    case DTypeKind::Variant: {
      if (!value.is_variant()) return expected("variant dtype expected Variant", value);
      if constexpr (kFix) {
        Scalar& nested = std::get<scalar_detail::BoxedScalar>(ValueAccess::storage(value)).get_mut();
        // Null inside a variant has one form, a nested scalar of the null type. A nested null of
        // another type, such as a nullable I32, is refused, so two spellings of null cannot
        // coexist.
        if (nested.is_null() && !nested.dtype().is_null()) {
          return TarnelError::other(fmt::format("variant nulls must use a nested null scalar, got {}", nested.dtype()));
        }
        // The nested scalar's own type governs its value. Just the value can be rewritten, so a
        // nested F16 scalar holding U64 bits keeps its type and gets F16 storage.
        return check_optional<true>(nested.dtype(), ValueAccess::value(nested));
      } else {
        const Scalar& nested = value.as_variant();
        if (nested.is_null() && !nested.dtype().is_null()) {
          return TarnelError::other(fmt::format("variant nulls must use a nested null scalar, got {}", nested.dtype()));
        }
        return check_optional<false>(nested.dtype(), nested.value());
      }
    }
    case DTypeKind::Extension: {
      const ExtDTypeRef& ext = dtype.as_extension();
      // The extension's check runs before any normalising, so with F16 storage it may be shown a
      // U64 bit pattern. It has to accept both forms.
      TN_TRY(ext->validate_value(value));
      // The views read the value as the storage type's, whatever the
      // extension's own check looked at.
      return check_present<kFix>(ext->storage_dtype(), value);
    }
  }
  return {};
}

// The one place where null meets nullability, for the top value as well as elements, fields and
// nested scalars. For an extension the extension type's nullability decides, because its storage
// type is entered through check_present.
template <bool kFix>
TarnelResult<void> check_optional(const DType& dtype, OptionalRef<kFix> value) {
  if (value) return check_present<kFix>(dtype, *value);
  if (dtype.is_nullable()) return {};
  return TarnelError::other(fmt::format("non-nullable dtype {} cannot hold a null value", dtype));
}

}  // namespace

// Gives the same verdict as try_new but changes nothing: U64 bits under an F16 type pass and stay
// U64. Use try_new when the stored form matters.
TarnelResult<void> Scalar::validate(const DType& dtype, const std::optional<ScalarValue>& value) {
  return check_optional<false>(dtype, value);
}

TarnelResult<Scalar> Scalar::try_new(DType dtype, std::optional<ScalarValue> value) {
  // `value` is this function's own copy, so it can be rewritten in place. If a late element fails
  // after earlier ones were normalised, the partly changed value is discarded with the error. The
  // walk must finish before the moves below, since it reads both arguments.
  TN_TRY(check_optional<true>(dtype, value));
  return Scalar(std::move(dtype), std::move(value));
}

}  // namespace tarnel
