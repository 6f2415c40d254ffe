/*
 * Stores a struct as a list of slots: slot 0 is the validity and slot i + 1 is field i, a shift
 * that validation, reads, building and deserialization all rely on. Names and field types live in
 * the dtype alone and are matched to the slots by position. The constructors lay out their slots
 * through one helper, then either return an error from the checked path or an array from the
 * unchecked one. Struct answers the calls every encoding must serve, while StructArray is a typed
 * view over an array already known to be a struct.
 */
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/array/plugin_input.hpp"

#include "tarnel/array/builders/struct_builder.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/error/unreachable.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace {

TarnelError expected_struct_dtype(const DType& dtype) {
  return TarnelError::other(fmt::format("Expected struct dtype, found {}", to_debug_string(dtype)));
}

// A field type may still be in its serialized form: a file's undecodable
// type is an error, not a stop.
TarnelResult<DType> field_dtype(const StructFields& fields, size_t index) {
  TN_ASSERT(index < fields.size(), "no out of bounds");
  return fields.dtypes()[index].value();
}

// For arrays whose dtype was already found to be a struct, so anything else stops the program.
// Code that handles a dtype from outside tests is_struct itself and returns an error.
const StructFields& struct_fields_of(const DType& dtype) {
  if (!dtype.is_struct()) {
    TN_UNREACHABLE("StructArrayExt requires a struct dtype");
  }
  return dtype.as_struct_fields();
}

// Takes the slot number, not the field number: callers add 1 to step over the validity. An empty
// field slot panics, as validate does not let one through.
const ArrayRef& field_slot(const ArrayRef& array, size_t slot) {
  const ArrayRef& field = array.slots()[slot];
  if (!field) tarnel_panic(TarnelError::assertion_failed("StructArray field slot"));
  return field;
}

// Nullability is taken from the validity, so the dtype and slot 0 agree by construction.
DType struct_dtype(StructFields fields, const Validity& validity) {
  return DType::struct_(std::move(fields), validity.nullability());
}

}  // namespace

// ---- The encoding's table -------------------------------------------------------

Id Struct::id() {
  static constinit IdCell cell{"tarnel.struct"};
  return Id::intern_static(cell);
}

TarnelResult<void> Struct::validate(const Data&, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  if (!dtype.is_struct()) return expected_struct_dtype(dtype);
  const StructFields& fields = dtype.as_struct_fields();
  // The validity slot counts even when it is empty, so three fields need four slots. This also
  // ensures that slot 0 exists before it is read below.
  if (slots.size() != fields.size() + 1) {
    return TarnelError::invalid_argument(
        fmt::format("StructArray has {} slots but expected {}", slots.size(), fields.size() + 1));
  }
  const Validity validity = Validity::from_slot(slots[0], dtype.nullability());
  // Only validity held as an array has a length to compare; the other kinds fit any number of
  // rows.
  if (validity.is_array() && validity.array().len() != len) {
    return TarnelError::invalid_argument(fmt::format("StructArray validity length {} does not match outer length {}",
                                                     validity.array().len(), len));
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    // Resolving the type can fail, and that error is returned as it is before the field's slot is
    // looked at.
    TN_ASSIGN_OR_RETURN(const DType expected, field_dtype(fields, i));
    const ArrayRef& field = slots[i + 1];
    if (!field) return TarnelError::other(fmt::format("StructArray missing field slot {}", i));
    if (field.len() != len) {
      return TarnelError::invalid_argument(
          fmt::format("StructArray field {} has length {} but expected {}", i, field.len(), len));
    }
    if (!(field.dtype() == expected)) {
      return TarnelError::invalid_argument(
          fmt::format("StructArray field {} has dtype {} but expected {}", i, field.dtype(), expected));
    }
  }
  return ok();
}

TarnelResult<Validity> Struct::validity(const Data&, const ArrayRef& array) {
  return StructArray::from_array(array)->validity();
}

// Reads the row from each field in slot order, which is the dtype's field order, so the tuple
// lines up with the dtype. The struct's own validity is not consulted here.
TarnelResult<Scalar> Struct::scalar_at(const Data&, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  ScalarValue::Tuple values;
  values.reserve(array.slots().size() - 1);
  for (size_t slot = 1; slot < array.slots().size(); ++slot) {
    TN_ASSIGN_OR_RETURN(Scalar value, field_slot(array, slot).scalar_at(index, ctx));
    values.push_back(std::move(value).into_value());
  }
  return Scalar::try_new(array.dtype(), ScalarValue::tuple(std::move(values)));
}

std::string Struct::slot_name(const Data&, const ArrayRef& array, size_t slot) {
  if (slot == 0) return "validity";
  const FieldNames& names = struct_fields_of(array.dtype()).names();
  // Slot 1 is the first name, so with two fields slots 1 and 2 are valid and slot 3 stops the
  // program.
  if (slot - 1 >= names.size()) [[unlikely]]
    tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", names.size(), slot - 1));
  return names[slot - 1].str();
}

TarnelResult<void> Struct::append_to_builder(const Data&, const ArrayRef& array, ArrayBuilder& builder,
                                             ExecutionCtx& ctx) {
  auto* target = builder_as<StructBuilder>(builder);
  if (target == nullptr) return TarnelError::other("append_to_builder for Struct requires a StructBuilder");
  auto& field_builders = target->field_builders();
  // The builder must have been made for the same number of fields, because the loop below pairs
  // builder i with slot i + 1 by position alone.
  TN_ASSERT(field_builders.size() + 1 == array.slots().size(), "field builders line up with the field slots");
  for (size_t i = 0; i < field_builders.size(); ++i) {
    TN_TRY(field_slot(array, i + 1).append_to_builder(*field_builders[i], ctx));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  // Turning the validity into a mask may need executing, hence the ctx. The mask covers
  // array.len() rows, as many as each field has just appended.
  TN_ASSIGN_OR_RETURN(Mask mask, validity.to_logical(array.len(), ctx));
  target->append_validity_mask(mask);
  return ok();
}

// ---- StructArray -------------------------------------------------------------------

TarnelResult<ArrayRef> StructArray::new_unchecked(FieldNames names, std::vector<ArrayRef> fields, uint64_t len,
                                                  Validity validity) {
  // The field types are read from the arrays themselves, so only names, lengths and validity are
  // left to be wrong. The result can still be an error, because into_array goes through
  // try_from_parts.
  std::vector<DType> dtypes;
  dtypes.reserve(fields.size());
  for (const ArrayRef& f : fields) dtypes.push_back(f.dtype());
  StructFields struct_fields = StructFields::from_dtypes(std::move(names), std::move(dtypes));
  ArraySlots slots = make_slots(fields, validity, len);
  return into_array(ArrayParts<Struct>{EmptyArrayData{}, struct_dtype(std::move(struct_fields), validity), len,
                                       std::move(slots), std::nullopt});
}

// Takes the field types from the caller, so they can disagree with the arrays; errors from
// try_from_parts come back to the caller.
TarnelResult<ArrayRef> StructArray::try_new_with_fields(std::vector<ArrayRef> fields, StructFields struct_fields,
                                                        uint64_t len, Validity validity) {
  ArraySlots slots = make_slots(fields, validity, len);
  return into_array(ArrayParts<Struct>{EmptyArrayData{}, struct_dtype(std::move(struct_fields), validity), len,
                                       std::move(slots), std::nullopt});
}

// Returns no error, so the caller must already know that the fields match struct_fields in number,
// order and type, and that each is len rows long.
ArrayRef StructArray::new_unchecked_with_fields(std::vector<ArrayRef> fields, StructFields struct_fields, uint64_t len,
                                                Validity validity) {
  ArraySlots slots = make_slots(fields, validity, len);
  return into_array_unchecked(ArrayParts<Struct>{EmptyArrayData{}, struct_dtype(std::move(struct_fields), validity),
                                                 len, std::move(slots), std::nullopt});
}

// The one place where the slot order is written down; changing it means changing each reader that
// adds 1 to a field index.
ArraySlots StructArray::make_slots(std::span<const ArrayRef> fields, const Validity& validity, uint64_t len) {
  ArraySlots slots;
  slots.reserve(fields.size() + 1);
  slots.push_back(validity.to_slot(len));
  for (const ArrayRef& f : fields) slots.push_back(f);
  return slots;
}

TarnelResult<ArrayRef> StructArray::into_array(ArrayParts<Struct> parts) { return try_from_parts(std::move(parts)); }

ArrayRef StructArray::into_array_unchecked(ArrayParts<Struct> parts) { return tarnel::into_array(std::move(parts)); }

std::optional<StructArray> StructArray::from_array(ArrayRef array) {
  if (!array.is<Struct>()) return std::nullopt;
  return StructArray(std::move(array));
}

const StructFields& StructArray::struct_fields() const { return struct_fields_of(array_.dtype()); }

const ArrayRef& StructArray::field(size_t index) const {
  // Counts fields from 0: with three fields there are four slots, so index 2 passes and index 3
  // fails.
  TN_ASSERT(index + 1 < array_.slots().size(), "field index < nfields");
  return field_slot(array_, index + 1);
}

std::vector<ArrayRef> StructArray::fields() const {
  std::vector<ArrayRef> out;
  out.reserve(nfields());
  for (size_t i = 0; i < nfields(); ++i) out.push_back(field(i));
  return out;
}

std::optional<ArrayRef> StructArray::field_by_name_opt(const FieldName& name) const {
  std::optional<size_t> index = struct_fields().find(name);
  if (!index) return std::nullopt;
  return field(*index);
}

TarnelResult<ArrayRef> StructArray::field_by_name(const FieldName& name) const {
  if (auto f = field_by_name_opt(name)) return *std::move(f);
  // The list of names is built only on the failing path, for the message.
  std::vector<std::string_view> names;
  for (const FieldName& n : struct_fields().names()) names.push_back(n.view());
  return TarnelError::other(
      fmt::format("Field {} not found in struct array with names {}", name.view(), to_debug_string(names)));
}

// Meant for names already known to be in the dtype: an unknown one stops the program, where
// field_by_name would return an error.
std::vector<ArrayRef> StructArray::fields_for_names(std::span<const FieldName> names) const {
  std::vector<ArrayRef> out;
  out.reserve(names.size());
  for (const FieldName& name : names) out.push_back(tarnel_expect(field_by_name(name), "field exists because it is in dtype"));
  return out;
}

// The result follows the order of names, not that of the struct: asking {a, b, c} for c and a
// gives c, then a. A name given twice is kept twice. Length and validity stay the same, so an
// empty list gives a struct without fields but with all its rows.
TarnelResult<ArrayRef> StructArray::project(std::span<const FieldName> names) const {
  std::vector<FieldName> kept;
  std::vector<ArrayRef> fields;
  kept.reserve(names.size());
  fields.reserve(names.size());
  const StructFields& sf = struct_fields();
  for (const FieldName& name : names) {
    std::optional<size_t> index = sf.find(name);
    if (!index) return TarnelError::other(fmt::format("Unknown field {}", name.view()));
    kept.push_back(sf.names()[*index]);
    fields.push_back(field(*index));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, array_.validity());
  return new_unchecked(FieldNames(std::move(kept)), std::move(fields), len(), std::move(validity));
}

// Reads slot 0 directly because Struct::validity calls this method; going through
// array_.validity() here would lead back to it.
Validity StructArray::validity() const {
  TN_ASSERT(!array_.slots().empty(), "StructArray has a validity slot");
  // Called only for its check that the dtype is a struct; the result is not needed.
  struct_fields_of(array_.dtype());
  return Validity::from_slot(array_.slots()[0], array_.dtype().nullability());
}

StructParts StructArray::into_parts() && {
  // The fields, validity and field list are all copied out before the array is released, since
  // each is read through it.
  std::vector<ArrayRef> fs = fields();
  Validity validity = tarnel_expect(array_.validity(), "StructArray validity");
  StructFields sf = struct_fields();
  // Drops this view's hold on the array, so the view must not be used afterwards.
  array_ = ArrayRef();
  return StructParts{std::move(validity), std::move(sf), std::move(fs)};
}

// Accepts children with or without a stored validity and tells the two apart by their count alone.
TarnelResult<ArrayParts<Struct>> StructArray::deserialize(const DType& dtype, uint64_t len,
                                                          std::span<const uint8_t> metadata,
                                                          const ArrayChildren& children) {
  TN_TRY(plugin_input::no_metadata(metadata, "StructArray expects empty metadata, got {} bytes"));
  if (!dtype.is_struct()) return expected_struct_dtype(dtype);
  const StructFields& struct_fields = dtype.as_struct_fields();
  const size_t n = struct_fields.size();
  const size_t c = children.len();
  // Stands when no validity child was written; it follows from the dtype's nullability.
  Validity validity = Validity::from_nullability(dtype.nullability());
  size_t first_field = 0;
  // For three fields, three children are all fields, while four mean that child 0 is the validity
  // and the fields start at child 1. Any other count is an error.
  if (c != n) {
    if (c != n + 1) return TarnelError::other(fmt::format("Expected {} or {} children, found {}", n, n + 1, c));
    TN_ASSIGN_OR_RETURN(validity, plugin_input::validity_child(children, 0, len));
    first_field = 1;
  }
  std::vector<ArrayRef> fields;
  fields.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    TN_ASSIGN_OR_RETURN(const DType expected, field_dtype(struct_fields, i));
    // The type and length expected by the dtype are passed along with each request for a child.
    TN_ASSIGN_OR_RETURN(ArrayRef field, children.get(i + first_field, expected, len));
    fields.push_back(std::move(field));
  }
  ArraySlots slots = make_slots(fields, validity, len);
  return ArrayParts<Struct>{EmptyArrayData{}, dtype, len, std::move(slots), std::nullopt};
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Struct>;

}  // namespace tarnel
