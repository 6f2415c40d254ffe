// A slice of a struct array is a struct of sliced fields (a filter of one
// moves into the fields through the filter encoding's own rule), a take one
// of taken fields, a mask only changes the struct's validity, and a field
// access is the field with the struct's nulls laid over it, without executing.
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/arrays/struct/struct_field.hpp"
#include "tarnel/array/dtype/field_path_text.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/validity/lazy_mask_rows.hpp"

namespace tarnel {

namespace {

// Reached through reduce_slice_parent, which has already dealt with empty and whole ranges, so
// start is below end and the new length end - start cannot wrap.
TarnelResult<std::optional<ArrayRef>> slice_struct(const ArrayRef& child, uint64_t start, uint64_t end) {
  const StructArray st = *StructArray::from_array(child);
  std::vector<ArrayRef> fields;
  fields.reserve(st.nfields());
  for (const ArrayRef& field : st.fields()) {
    TN_ASSIGN_OR_RETURN(ArrayRef sliced, field.slice(start, end));
    fields.push_back(std::move(sliced));
  }
  TN_ASSIGN_OR_RETURN(Validity whole, child.validity());
  // The validity is cut to the same range as the fields, so that row 0 of each belongs to the same
  // old row start.
  TN_ASSIGN_OR_RETURN(Validity validity, slice_validity(whole, start, end));
  return std::optional<ArrayRef>(
      StructArray::new_unchecked_with_fields(std::move(fields), st.struct_fields(), end - start, std::move(validity)));
}

TarnelResult<ArrayRef> mask_struct(const ArrayRef& child, const ArrayRef& mask) {
  return StructArray::from_array(child)->mask(mask);
}

TarnelResult<std::optional<ArrayRef>> take_struct(const ArrayRef& child, const ArrayRef& indices) {
  TN_ASSIGN_OR_RETURN(ArrayRef taken, StructArray::from_array(child)->take(indices));
  return std::optional<ArrayRef>(std::move(taken));
}

}  // namespace

// Only the validity changes: the fields are passed on as they are, and their values under newly
// masked rows remain. The dtype is rebuilt from the combined validity, so a non-nullable struct
// can become nullable.
TarnelResult<ArrayRef> StructArray::mask(const ArrayRef& mask) const {
  TN_ASSIGN_OR_RETURN(Validity own, array_.validity());
  TN_ASSIGN_OR_RETURN(Validity combined, validity_masked_by(std::move(own), mask));
  return try_new_with_fields(fields(), struct_fields(), len(), std::move(combined));
}

// A field read on its own must still show the struct's nulls: with field values 1, 2, 3 and the
// struct null in row 1, the result is 1, null, 3.
TarnelResult<ArrayRef> struct_field_with_validity(const StructArray& array, const FieldName& name) {
  std::optional<ArrayRef> field = array.field_by_name_opt(name);
  if (!field) {
    return TarnelError::other(fmt::format("Field '{}' missing from struct array {}", name.view(),
                                          field_names_to_string(array.struct_fields().names())));
  }
  TN_ASSIGN_OR_RETURN(const Validity nulls, array.array().validity());
  switch (nulls.kind()) {
    case Validity::Kind::NonNullable:
    // No struct nulls to lay over, so the field keeps its own type too; reduce_parent casts it
    // afterwards where the parent expects a nullable one.
    case Validity::Kind::AllValid: return std::move(*field);
    case Validity::Kind::AllInvalid:
      // With every struct row null the field's values no longer matter, so one null constant of
      // the same length replaces them, in the nullable form of its type.
      return ConstantArray::make(Scalar::null(field->dtype().as_nullable()), field->len());
    case Validity::Kind::Array: break;
  }
  return mask_array(std::move(*field), nulls.array());
}

// Chooses the rule by the kind of parent; an empty optional leaves the parent as it is.
TarnelResult<std::optional<ArrayRef>> Struct::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                            size_t slot) {
  // Tested before the general scalar function case below, because a field access is a scalar
  // function as well and would otherwise be treated as a possible mask.
  if (const ScalarFnData* fn = parent.data_if<ScalarFn>(); fn != nullptr && fn->scalar_fn.is<GetItemFn>()) {
    TN_ASSIGN_OR_RETURN(ArrayRef field,
                        struct_field_with_validity(*StructArray::from_array(child), fn->scalar_fn.options<GetItemFn>()));
    // A nullable struct without nulls still gives a nullable column.
    TN_ASSIGN_OR_RETURN(ArrayRef typed, field.cast(parent.dtype()));
    return std::optional<ArrayRef>(std::move(typed));
  }
  // Any other function goes to the mask helper, which gets mask_struct as the rule to apply.
  if (parent.is<ScalarFn>()) return reduce_mask_parent(child, parent, slot, &mask_struct);
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_struct);
  // A dictionary parent picks rows by its codes, which amounts to a take on the struct.
  if (parent.is<Dict>()) return adaptor_detail::reduce_take_parent(child, parent, slot, &take_struct);
  return std::optional<ArrayRef>();
}

}  // namespace tarnel
