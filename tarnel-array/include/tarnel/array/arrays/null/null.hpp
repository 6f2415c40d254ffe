#pragma once
// Null arrays: the canonical form of the Null type, every row null. Only the
// length is stored.

#include <optional>
#include <span>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/arrays/empty_array_data.hpp"

namespace tarnel {

class PrimitiveArray;

struct Null {
  using Data = EmptyArrayData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::null::vtable::Null";
  static constexpr bool kCanonical = true;
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  // A null array has no slots: asking for a name is a programming error.
  static std::string slot_name(const Data& data, size_t slot);
  // Slices, filters, takes (a dictionary over null values), casts and masks fold in (null_parents.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  static TarnelResult<void> append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx);
};

class NullArray {
 public:
  // "new": the all-null array of `len` rows.
  static ArrayRef make(uint64_t len);
  // The rebuild from a serialized node: no metadata.
  static TarnelResult<ArrayParts<Null>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata);
  static Id id() { return Null::id(); }
  // A null array of the indices' length, once every index (whatever its
  // validity) is below the array's length; else the out-of-bounds error of
  // the first one that is not (null_take.cpp).
  static TarnelResult<ArrayRef> take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx);
  // The same over indices already in primitive form: nothing to execute.
  static TarnelResult<ArrayRef> take_primitive(const ArrayRef& array, const PrimitiveArray& indices);
  // Null rows under a nullable `target` (not Null): a null constant; a
  // non-nullable target is the error "Cannot cast Null to {}" (null_cast.cpp).
  static TarnelResult<std::optional<ArrayRef>> cast(const ArrayRef& array, const DType& target);
};

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Null>::table;
