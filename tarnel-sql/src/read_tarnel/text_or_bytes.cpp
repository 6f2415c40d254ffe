/*
 * Lets a file's text or bytes be read as stored and given the wanted type afterwards.
 * in_stored_forms works on types alone and mixes the wanted type with the file's; once values of
 * that mixed type exist, in_forms_of walks them and the target together, through structs and
 * lists, down to the text or bytes that differ. columns_in_forms does this for chosen columns of a
 * scan. Both walks must descend through the same kinds of types, or a form taken from the file
 * could not be turned back.
 */
#include "read_tarnel/text_or_bytes.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include <tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp>
#include <tarnel/array/arrays/listview/listview.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/array/canonical/canonical.hpp>

#include "read_tarnel/column_names.hpp"

namespace tarnel::sql::read_tarnel {
namespace {

TarnelResult<ArrayRef> views_in_form_of(ArrayRef array, const DType& target, ExecutionCtx& ctx) {
  // Views first: bytes that are no text are then reported by their row, not
  // by the place in a dictionary's values that a kernel pushed the cast onto.
  TN_ASSIGN_OR_RETURN(VarBinViewArray views, to_varbinview(std::move(array), ctx));
  // The views' own nullability is kept, so this cast changes the form alone.
  const DType shown = target.with_nullability(views.dtype().nullability());
  TN_ASSIGN_OR_RETURN(ArrayRef cast, std::move(views).into_array().cast(shown));
  TN_ASSIGN_OR_RETURN(VarBinViewArray retyped, to_varbinview(std::move(cast), ctx));
  return std::move(retyped).into_array();
}

TarnelResult<ArrayRef> struct_in_forms_of(ArrayRef array, const DType& target, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(StructArray members, to_struct(std::move(array), ctx));
  const StructFields& fields = target.as_struct_fields();
  std::vector<ArrayRef> retyped;
  retyped.reserve(fields.size());
  // Members pair by position, not by name: in_stored_forms keeps the target's order and count,
  // while the names may still be the file's.
  for (size_t i = 0; i < fields.size(); ++i) {
    std::optional<DType> member = fields.field_by_index(i);
    if (!member) {
      return TarnelError::other(fmt::format("Failed to read the type of member {}", fields.names()[i].str()));
    }
    TN_ASSIGN_OR_RETURN(ArrayRef values, in_forms_of(members.field(i), *member, ctx));
    retyped.push_back(std::move(values));
  }
  // Nothing checks the members against the fields here, so each must already have its field's
  // type. Length and row validity are the input's.
  return StructArray::new_unchecked_with_fields(std::move(retyped), fields, members.len(), members.validity());
}

}  // namespace

bool text_or_bytes(const DType& dtype) { return dtype.is_utf8() || dtype.is_binary(); }

DType in_stored_forms(const DType& shown, const DType& stored) {
  if (text_or_bytes(shown) && text_or_bytes(stored)) return stored.with_nullability(shown.nullability());
  if (shown.is_struct() && stored.is_struct()) {
    const StructFields& fields = shown.as_struct_fields();
    const StructFields& own = stored.as_struct_fields();
    // For shown {a: text, b: i64, c: text} and stored {c: bytes, a: text}, places is {1, none, 0}
    // and the result {a: text, b: i64, c: bytes}: shown's order holds, and a member the file lacks
    // keeps its shown type.
    const std::vector<std::optional<size_t>> places = places_in(fields.names().span(), own.names().span());
    std::vector<std::pair<FieldName, DType>> members;
    for (size_t i = 0; i < fields.size(); ++i) {
      std::optional<DType> member = fields.field_by_index(i);
      if (!member) return shown;  // read as the cast reads it, which reports it
      const std::optional<DType> stored_member = places[i] ? own.field_by_index(*places[i]) : std::nullopt;
      if (stored_member) {
        members.emplace_back(own.names()[*places[i]], in_stored_forms(*member, *stored_member));
      } else {
        members.emplace_back(fields.names()[i], *member);
      }
    }
    return DType::struct_(StructFields::from_pairs(std::move(members)), shown.nullability());
  }
  if (same_list_kind(shown, stored)) {
    return list_like(shown, in_stored_forms(shown.element_type(), stored.element_type()));
  }
  return shown;
}

TarnelResult<ArrayRef> in_forms_of(ArrayRef array, const DType& target, ExecutionCtx& ctx) {
  const DType dtype = array.dtype();
  // Also ends the recursion at numbers and other plain values; an array that already fits is
  // returned without being executed.
  if (dtype == target) return array;
  if (text_or_bytes(dtype) && text_or_bytes(target)) return views_in_form_of(std::move(array), target, ctx);
  if (dtype.is_struct() && target.is_struct()) return struct_in_forms_of(std::move(array), target, ctx);
  if (dtype.is_list() && target.is_list()) {
    TN_ASSIGN_OR_RETURN(ListViewArray lists, ListViewArray::execute(std::move(array), ctx));
    TN_ASSIGN_OR_RETURN(ArrayRef elements, in_forms_of(lists.elements(), target.element_type(), ctx));
    // Elements are converted one for one, so the offsets, sizes and zero-copy flag still describe
    // them.
    return ListViewArray::new_unchecked(std::move(elements), lists.offsets(), lists.sizes(), lists.validity(),
                                        lists.is_zero_copy_to_list())
        .into_array();
  }
  if (dtype.is_fixed_size_list() && target.is_fixed_size_list()) {
    TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
    const ArrayRef lists = std::move(canonical).into_fixed_size_list();
    TN_ASSIGN_OR_RETURN(ArrayRef elements,
                        in_forms_of(FixedSizeListArray::elements(lists), target.element_type(), ctx));
    return FixedSizeListArray::rebuild(lists, std::move(elements), FixedSizeListArray::validity(lists));
  }
  // Types that differ by more than form or names end here, such as i32 against i64; that cast has
  // to come before this call.
  return TarnelError::other(fmt::format("Cannot read {} as {}", dtype, target));
}

TarnelResult<ArrayRef> columns_in_forms(StructArray columns, std::span<const std::pair<size_t, DType>> forms,
                                        ExecutionCtx& ctx) {
  std::vector<ArrayRef> values = columns.fields();
  std::vector<std::pair<FieldName, DType>> types;
  const StructFields& fields = columns.struct_fields();
  // Types are taken from the values, so columns that no form names keep theirs.
  for (size_t i = 0; i < values.size(); ++i) types.emplace_back(fields.names()[i], values[i].dtype());
  for (const auto& [position, target] : forms) {
    if (position >= values.size()) return TarnelError::other("A column to read in another form is not in the scan");
    TN_ASSIGN_OR_RETURN(values[position], in_forms_of(std::move(values[position]), target, ctx));
    // Kept in step with the value just replaced, because the struct below is built unchecked from
    // both vectors.
    types[position].second = target;
  }
  return StructArray::new_unchecked_with_fields(std::move(values), StructFields::from_pairs(std::move(types)),
                                                columns.len(), columns.validity());
}

}  // namespace tarnel::sql::read_tarnel
