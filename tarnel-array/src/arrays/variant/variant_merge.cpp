// The merge of a typed (shredded) value with the core value of the same row
// into one variant value.
#include <algorithm>
#include <string>
#include <vector>

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"

namespace tarnel {

namespace {

DType variant_non_nullable() { return DType::variant(Nullability::NonNullable); }

void expect_struct(const Scalar& scalar) {
  if (!scalar.dtype().is_struct()) tarnel_panic(TarnelError::other("StructScalar always has struct dtype"));
}

// The nested value of a variant scalar, or the scalar itself when it is not a variant.
const Scalar* variant_content(const Scalar& scalar) {
  if (!scalar.dtype().is_variant()) return &scalar;
  return scalar.as_variant().value();
}

// A non-null struct value, seen through a variant wrapper.
const Scalar* struct_content(const Scalar& scalar) {
  const Scalar* content = variant_content(scalar);
  if (content == nullptr || content->is_null() || !content->dtype().is_struct()) return nullptr;
  return content;
}

}  // namespace

// A value as the content of a variant. A null of any type is held as the null
// of the Null type: a variant scalar whose content is a typed null does not
// validate, so it could be neither built nor read back from a file.
Scalar wrap_variant(const Scalar& value) {
  if (value.is_null()) return Scalar::variant(Scalar());
  return Scalar::variant(value);
}

namespace {

// A field value as a variant: variants keep their value (made non-nullable), others are wrapped.
TarnelResult<Scalar> as_variant_value(const Scalar& value) {
  if (value.dtype().is_variant()) return value.cast(variant_non_nullable());
  return wrap_variant(value);
}

}  // namespace

TarnelResult<Scalar> VariantArray::merge_scalars(const Scalar& typed, const std::optional<Scalar>& core,
                                                 const DType& target) {
  std::optional<Scalar> merged;
  if (typed.is_null()) {
    if (!core) return Scalar::null(target);
    merged = *core;
  } else if (typed.dtype().is_list() || typed.dtype().is_fixed_size_list()) {
    ScalarValue::Tuple elements;
    const std::vector<Scalar> typed_elements = *typed.as_list().elements();
    for (const Scalar& element : typed_elements) {
      Scalar value = element.dtype().is_variant() ? element : wrap_variant(element);
      elements.push_back(std::move(value).into_value());
    }
    TN_ASSIGN_OR_RETURN(Scalar list, Scalar::try_new(DType::list(variant_non_nullable(), Nullability::NonNullable),
                                                     ScalarValue::tuple(std::move(elements))));
    merged = Scalar::variant(std::move(list));
  } else if (typed.dtype().is_struct()) {
    const Scalar* object = core ? struct_content(*core) : nullptr;
    if (object != nullptr) {
      TN_ASSIGN_OR_RETURN(Scalar fields, merge_objects(typed, *object));
      merged = Scalar::variant(std::move(fields));
    } else {
      merged = Scalar::variant(typed);
    }
  } else if (typed.dtype().is_variant()) {
    merged = typed;
  } else {
    merged = Scalar::variant(typed);
  }
  if (merged->dtype() == target) return *std::move(merged);
  return merged->cast(target);
}

TarnelResult<Scalar> VariantArray::merge_objects(const Scalar& typed, const std::optional<Scalar>& core) {
  expect_struct(typed);
  if (core) expect_struct(*core);
  const bool has_core = core && !core->is_null();
  std::vector<FieldName> names;
  ScalarValue::Tuple values;

  const StructScalar t = typed.as_struct();
  const FieldNames& typed_names = t.struct_fields().names();
  for (size_t i = 0; i < typed_names.size(); ++i) {
    Scalar v = *t.field_by_idx(i);
    if (v.is_null()) continue;  // the core may still hold this field
    const FieldName& name = typed_names[i];
    std::optional<Scalar> merged;
    if (has_core && v.dtype().is_struct()) {
      const StructScalar c = core->as_struct();
      if (std::optional<size_t> at = c.struct_fields().find(name)) {
        const Scalar u = *c.field_by_idx(*at);
        if (const Scalar* object = struct_content(u)) {
          TN_ASSIGN_OR_RETURN(Scalar nested, merge_objects(v, *object));
          merged = Scalar::variant(std::move(nested));
        }
      }
    }
    if (!merged) {
      TN_ASSIGN_OR_RETURN(Scalar wrapped, as_variant_value(v));
      merged = std::move(wrapped);
    }
    names.push_back(name);
    values.push_back(std::move(*merged).into_value());
  }

  if (has_core) {
    const StructScalar c = core->as_struct();
    const FieldNames& core_names = c.struct_fields().names();
    for (size_t i = 0; i < core_names.size(); ++i) {
      const FieldName& name = core_names[i];
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      Scalar u = *c.field_by_idx(i);
      if (u.is_null()) continue;
      TN_ASSIGN_OR_RETURN(Scalar wrapped, as_variant_value(u));
      names.push_back(name);
      values.push_back(std::move(wrapped).into_value());
    }
  }

  std::vector<DType> dtypes(names.size(), variant_non_nullable());
  DType dtype = DType::struct_(StructFields::from_dtypes(FieldNames(std::move(names)), std::move(dtypes)),
                               Nullability::NonNullable);
  return tarnel_expect(Scalar::try_new(std::move(dtype), ScalarValue::tuple(std::move(values))),
                       "merged variant object is a valid struct");
}

TarnelResult<ArrayRef> VariantArray::merge_rows(const ArrayRef& typed, const std::optional<ArrayRef>& core,
                                                ExecutionCtx& ctx) {
  const DType target = DType::variant(Nullability::Nullable);
  std::vector<ArrayRef> rows;
  rows.reserve(typed.len());
  for (uint64_t i = 0; i < typed.len(); ++i) {
    TN_ASSIGN_OR_RETURN(Scalar t, typed.scalar_at(i, ctx));
    std::optional<Scalar> r;
    if (core) {
      TN_ASSIGN_OR_RETURN(Scalar value, core->scalar_at(i, ctx));
      r = std::move(value);
    }
    TN_ASSIGN_OR_RETURN(Scalar merged, merge_scalars(t, r, target));
    rows.push_back(ConstantArray::make(std::move(merged), 1));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef merged_core, ChunkedArray::try_new(std::move(rows), target));
  return try_new(std::move(merged_core));
}

}  // namespace tarnel
