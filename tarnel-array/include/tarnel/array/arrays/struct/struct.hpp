#pragma once
// Struct arrays: the canonical form of a Struct type. Slot 0 holds the
// validity (see validity_slot.hpp), slots 1 to n the field arrays in field
// order; the encoding has no buffers and no metadata.

#include <optional>
#include <span>
#include <vector>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/empty_array_data.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

struct Struct {
  using Data = EmptyArrayData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::struct_::vtable::Struct";
  static constexpr bool kCanonical = true;
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  // "validity", then the field names.
  static std::string slot_name(const Data& data, const ArrayRef& array, size_t slot);
  // Slices and filters fold in (struct_parents.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  static TarnelResult<void> append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx);
};

// The parts of a struct array taken apart.
struct StructParts {
  Validity validity;
  StructFields struct_fields;
  std::vector<ArrayRef> fields;
};

// A typed handle over a struct array.
class StructArray {
 public:
  // ---- Construction: every constructor takes the length (never inferred from
  // the fields); the validity decides the type's nullability. ----
  // Field types from the field arrays; validated.
  static TarnelResult<ArrayRef> new_unchecked(FieldNames names, std::vector<ArrayRef> fields, uint64_t len,
                                              Validity validity);
  // Validated against `struct_fields`.
  static TarnelResult<ArrayRef> try_new_with_fields(std::vector<ArrayRef> fields, StructFields struct_fields,
                                                    uint64_t len, Validity validity);
  // Not validated: for fields consistent by construction (slices, casts, expansions).
  static ArrayRef new_unchecked_with_fields(std::vector<ArrayRef> fields, StructFields struct_fields, uint64_t len,
                                            Validity validity);
  static ArrayRef new_unchecked_with_fields_vec(std::vector<ArrayRef> fields, StructFields struct_fields,
                                                uint64_t len, Validity validity) {
    return new_unchecked_with_fields(std::move(fields), std::move(struct_fields), len, std::move(validity));
  }
  // The validity slot, then one slot per field.
  static ArraySlots make_slots(std::span<const ArrayRef> fields, const Validity& validity, uint64_t len);
  static TarnelResult<ArrayRef> into_array(ArrayParts<Struct> parts);
  static ArrayRef into_array_unchecked(ArrayParts<Struct> parts);
  static Id id() { return Struct::id(); }

  // The handle viewed as a struct array, if it is one.
  static std::optional<StructArray> from_array(ArrayRef array);

  // The rebuild from a serialized node: an optional validity child, then one child per field.
  static TarnelResult<ArrayParts<Struct>> deserialize(const DType& dtype, uint64_t len,
                                                      std::span<const uint8_t> metadata,
                                                      const ArrayChildren& children);

  // ---- Access ----
  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  const StructFields& struct_fields() const;
  size_t nfields() const { return array_.slots().size() - 1; }
  // Field `index` (slot index + 1).
  const ArrayRef& field(size_t index) const;
  std::vector<ArrayRef> fields() const;
  std::optional<ArrayRef> field_by_name_opt(const FieldName& name) const;
  // "Field {} not found in struct array with names {}" when absent.
  TarnelResult<ArrayRef> field_by_name(const FieldName& name) const;
  // For names taken from this array's own type: a missing one is a programming error.
  std::vector<ArrayRef> fields_for_names(std::span<const FieldName> names) const;
  // The named fields in the order given (a name may repeat); "Unknown field {}" for another.
  TarnelResult<ArrayRef> project(std::span<const FieldName> names) const;
  // The validity as the slot holds it (never fails for a well-formed array).
  Validity validity() const;

  // ---- Lazy row operations: the fields are wrapped, never executed ----
  // Rows at `indices` (struct_take.cpp); a null index gives a null row.
  TarnelResult<ArrayRef> take(const ArrayRef& indices) const;
  // The same fields, null where the boolean array `mask` is false (struct_parents.cpp).
  TarnelResult<ArrayRef> mask(const ArrayRef& mask) const;
  StructParts into_parts() &&;

 private:
  explicit StructArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Struct>::table;
