#pragma once
// Extension arrays: an extension type over an ordinary array of its storage
// type (slot 0, "storage"). The canonical form of every Extension-typed
// array; nearly every operation is the storage's, wrapped again.

#include <optional>
#include <span>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/empty_array_data.hpp"
#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/dtype/temporal/temporal_metadata.hpp"

namespace tarnel {

struct Extension {
  using Data = EmptyArrayData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::extension::vtable::Extension";
  static constexpr bool kCanonical = true;
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  // Slices and filters fold in (extension_parents.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  static TarnelResult<void> append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx);
  // An extension over a constant becomes a constant.
  static TarnelResult<std::optional<ArrayRef>> reduce(const Data& data, const ArrayRef& array);
};

// A typed handle over an extension array.
class ExtensionArray {
 public:
  // "Tried to create an `ExtensionArray` with an incompatible storage array"
  // unless the storage's type is exactly the extension's storage type.
  static TarnelResult<ArrayRef> try_new(ExtDTypeRef ext, ArrayRef storage);
  // `try_new` for a storage known to fit: a refusal stops the program.
  static ArrayRef make(ExtDTypeRef ext, ArrayRef storage);
  static Id id() { return Extension::id(); }

  // The handle viewed as an extension array, if it is one.
  static std::optional<ExtensionArray> from_array(ArrayRef array);

  // The rebuild from a serialized node: no metadata, one child (the storage).
  static TarnelResult<ArrayParts<Extension>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                   const ArrayChildren& children);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  const ArrayRef& storage() const;
  const ExtDTypeRef& ext_dtype() const { return array_.dtype().as_extension(); }
  // The unit (and a timestamp's zone) of a timestamp, date or time array;
  // an extension of any other kind stops: callers pass temporal arrays only.
  TemporalMetadata temporal_metadata() const;

  // The same extension over the storage taken at `indices` (extension_take.cpp)
  // or masked lazily by the boolean array `mask` (extension_parents.cpp); the
  // type takes the new storage's nullability.
  TarnelResult<ArrayRef> take(const ArrayRef& indices) const;
  TarnelResult<ArrayRef> mask(const ArrayRef& mask) const;
  // This extension type over `storage`, whose type may differ from the
  // extension's storage type in nullability only.
  ArrayRef rewrap(ArrayRef storage) const;

 private:
  explicit ExtensionArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Extension>::table;
