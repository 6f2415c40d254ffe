// Constructors of scalars for arguments known to be valid, and the try_ twins
// of those that may be handed values from a file or a query.

#include "tarnel/array/scalar/scalar.hpp"

#include <limits>

#include <fmt/format.h>

#include "scalar_internal.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

using scalar_detail::panic_other;
using scalar_detail::resolve_field;

// Builds through the plain constructor and not `try_new`, so nullability is checked here. Without
// the check, a non-nullable scalar could exist with no value.
Scalar Scalar::null(DType dtype) {
  if (!dtype.is_nullable()) {
    tarnel_panic(
        TarnelError::assertion_failed(fmt::format("Cannot create null scalar with non-nullable dtype {}", dtype)));
  }
  return Scalar(std::move(dtype), std::nullopt);
}

Scalar Scalar::boolean(bool value, Nullability n) {
  return tarnel_expect(try_new(DType::boolean(n), ScalarValue::boolean(value)), "unable to construct a boolean `Scalar`");
}

Scalar Scalar::primitive(PValue value, PType ptype, Nullability n) {
  return tarnel_expect(try_new(DType::primitive(ptype, n), ScalarValue::primitive(value)),
                       "unable to construct a primitive `Scalar`");
}

// The stopping form of `try_decimal`, for a value known to fit the decimal type. Values that come
// from data belong in the other one.
Scalar Scalar::decimal(DecimalValue value, DecimalDType decimal, Nullability n) {
  return tarnel_expect(try_decimal(value, decimal, n), "unable to construct a decimal `Scalar`");
}

TarnelResult<Scalar> Scalar::try_decimal(DecimalValue value, DecimalDType decimal, Nullability n) {
  return try_new(DType::decimal(decimal, n), ScalarValue::decimal(value));
}

// The outer variant is non-nullable, and the nested scalar keeps its own dtype. A null nested
// scalar is therefore a present variant that holds a null.
Scalar Scalar::variant(Scalar nested) {
  return tarnel_expect(try_new(DType::variant(Nullability::NonNullable), ScalarValue::variant(std::move(nested))),
                       "unable to construct a variant `Scalar`");
}

Scalar Scalar::extension(ExtDTypeRef ext, Scalar storage) {
  // `try_extension` makes the same comparison, but testing here first stops with both types in
  // debug form, like a failed equality assertion.
  if (!(ext->storage_dtype() == storage.dtype())) {
    scalar_detail::assert_eq_failed(to_debug_string(ext->storage_dtype()), to_debug_string(storage.dtype()));
  }
  return tarnel_expect(try_extension(std::move(ext), std::move(storage)), "unable to construct an extension `Scalar`");
}

TarnelResult<Scalar> Scalar::try_extension(ExtDTypeRef ext, Scalar storage) {
  if (!(ext->storage_dtype() == storage.dtype())) {
    return TarnelError::other(fmt::format("extension {} stores {}, not {}", ext->id(), ext->storage_dtype(),
                                          storage.dtype()));
  }
  // The storage dtype is dropped once it is known to match, and just the value moves on. A null
  // storage scalar thus becomes an extension scalar without a value.
  return try_new(DType::extension(std::move(ext)), std::move(storage).into_value());
}

Scalar Scalar::create_list(DType element, std::vector<Scalar> children, Nullability n, ListKind kind) {
  // Types are compared before any child is moved, because `into_value` strips them and a mismatch
  // could no longer be seen. With no children the list is empty but still typed by `element`.
  for (const Scalar& child : children) {
    if (!(child.dtype() == element)) {
      panic_other(fmt::format("tried to create list of {} with values of type {}", element, child.dtype()));
    }
  }
  ScalarValue::Tuple values;
  values.reserve(children.size());
  for (Scalar& child : children) values.push_back(std::move(child).into_value());
  // The count must fit in 32 bits. The limit applies to plain lists too, although just the
  // fixed-size type stores the count.
  const std::optional<uint32_t> size =
      values.size() <= std::numeric_limits<uint32_t>::max() ? std::optional<uint32_t>(values.size()) : std::nullopt;
  const uint32_t count = tarnel_expect(size, "tried to create a list that was too large");
  DType dtype = kind == ListKind::List ? DType::list(std::move(element), n)
                                       : DType::fixed_size_list(std::move(element), count, n);
  return tarnel_expect(try_new(std::move(dtype), ScalarValue::tuple(std::move(values))),
                       "unable to construct a list `Scalar`");
}

// Children match fields by position, and names play no part. Kind, count and each child's type are
// checked in that order, so the loop can index both sides without going out of range.
Scalar Scalar::struct_(DType dtype, std::vector<Scalar> children) {
  if (!dtype.is_struct()) panic_other(fmt::format("Expected struct dtype, found {}", dtype));
  const StructFields& fields = dtype.as_struct_fields();
  if (fields.size() != children.size()) {
    panic_other(fmt::format("Struct has {} fields but {} children were provided", fields.size(), children.size()));
  }
  for (size_t i = 0; i < children.size(); ++i) {
    const DType field = resolve_field(fields.dtypes()[i]);
    if (!(children[i].dtype() == field)) {
      panic_other(fmt::format("Field {} expected dtype {} but got {}", i, field, children[i].dtype()));
    }
  }
  // A null child becomes an empty slot in the tuple, so positions still line up with the fields.
  ScalarValue::Tuple values;
  values.reserve(children.size());
  for (Scalar& child : children) values.push_back(std::move(child).into_value());
  return tarnel_expect(try_new(std::move(dtype), ScalarValue::tuple(std::move(values))),
                       "unable to construct a struct `Scalar`");
}

// Skips the checks of `struct_` and of `try_new`. The caller must pass a struct dtype and one
// child per field, in field order and with matching types; a mistake would surface later, when a
// field is read under the wrong type.
Scalar Scalar::struct_unchecked(DType dtype, std::vector<Scalar> children) {
  ScalarValue::Tuple values;
  values.reserve(children.size());
  for (Scalar& child : children) values.push_back(std::move(child).into_value());
  return Scalar(std::move(dtype), ScalarValue::tuple(std::move(values)));
}

// Nothing is checked here: `dtype` must be boolean, and nullable when `value` is empty.
Scalar Scalar::from_optional_bool(DType dtype, std::optional<bool> value) {
  std::optional<ScalarValue> v;
  if (value) v = ScalarValue::boolean(*value);
  return Scalar(std::move(dtype), std::move(v));
}

Scalar Scalar::from_bool(bool value) {
  return tarnel_expect(try_new(DType::boolean(Nullability::NonNullable), ScalarValue::boolean(value)),
                       "unable to construct a `Scalar`");
}

// Stops if `try_from_slice` refuses the text, so it suits text known to be valid, such as
// literals.
Scalar Scalar::from_str(std::string_view text) {
  BufferString s = tarnel_expect(BufferString::try_from_slice(text), "unable to construct a `Scalar`");
  return tarnel_expect(try_new(DType::utf8(Nullability::NonNullable), ScalarValue::utf8(std::move(s))),
                       "unable to construct a `Scalar`");
}

// Uses the plain constructor, relying on `ScalarValue::zero_value` to build a value that suits the
// same dtype.
Scalar Scalar::zero_value(const DType& dtype) { return Scalar(dtype, ScalarValue::zero_value(dtype)); }

Scalar Scalar::default_value(const DType& dtype) { return Scalar(dtype, ScalarValue::default_value(dtype)); }

// Consumes the scalar, since the value is moved out. Widening to nullable admits each value the
// old type did, so a failure would mean that the scalar was already invalid.
Scalar Scalar::into_nullable() && {
  return tarnel_expect(try_new(dtype_.as_nullable(), std::move(value_)), "Casting to nullable should always succeed");
}

void Scalar::fmt_debug(DebugWriter& w) const { w.record("Scalar").field("dtype", dtype_).field("value", value_).finish(); }

}  // namespace tarnel
