#pragma once
// Variant arrays: semi-structured values. Slot 0 ("core_storage") holds every
// row in a general self-describing form, of any encoding whose type is
// Variant; slot 1 ("shredded", optional) holds the same rows in a typed,
// columnar form for the parts of the values that have a fixed shape. A
// reader takes the typed value when there is one and falls back on the core
// for what it does not cover. The canonical form of every Variant-typed array.

#include <optional>
#include <span>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/empty_array_data.hpp"

namespace tarnel {

class Mask;

// `value` as the content of a Variant(NonNullable) scalar; a null of any type
// is held as the null of the Null type (variants hold no typed nulls).
Scalar wrap_variant(const Scalar& value);

struct Variant {
  using Data = EmptyArrayData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::variant::vtable::Variant";
  static constexpr bool kCanonical = true;
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  // Slice, filter and take parents move into both children (variant_parents.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
};

class VariantArray {
 public:
  static Id id() { return Variant::id(); }

  // Type and length from the core storage (whose type must be Variant), its
  // statistics copied; `shredded` may be an empty handle (no typed form).
  static TarnelResult<ArrayRef> try_new(ArrayRef core, ArrayRef shredded = {});
  // Zero rows of `dtype` (a Variant type): a core storage without chunks and
  // no shredded child. The empty canonical form of Variant types.
  static TarnelResult<ArrayRef> empty(const DType& dtype);

  static std::optional<VariantArray> from_array(ArrayRef array);
  // Two or more chunks of one Variant type as one variant array: each chunk
  // executed, its core storages and its shredded children chunked together.
  static TarnelResult<ArrayRef> from_chunks(const std::vector<ArrayRef>& chunks, ExecutionCtx& ctx);

  // The rebuild from a serialized node: `VariantMetadataProto` metadata, no
  // buffers, the core storage and, when the metadata names its type, the shredded child.
  static TarnelResult<ArrayParts<Variant>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                 std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                                 const TarnelSession& session);
  // The metadata bytes: empty without a shredded child, else its type as field 1.
  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const ArrayRef& array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  const ArrayRef& core_storage() const;
  // An empty handle when the array has no typed form.
  const ArrayRef& shredded() const { return array_.slots()[1]; }

  // Both children sliced, filtered or taken (the core first).
  TarnelResult<ArrayRef> slice(uint64_t start, uint64_t end) const;
  TarnelResult<ArrayRef> filter(const Mask& mask) const;
  TarnelResult<ArrayRef> take(const ArrayRef& indices) const;

  // One variant value of `target` from a typed value and, optionally, the
  // core value of the same row (consulted only for null or struct typed values).
  static TarnelResult<Scalar> merge_scalars(const Scalar& typed, const std::optional<Scalar>& core,
                                            const DType& target);
  // A struct whose fields are variant values: the typed fields first, then
  // the core's fields that the typed value does not hold.
  static TarnelResult<Scalar> merge_objects(const Scalar& typed, const std::optional<Scalar>& core);
  // Every row merged into one core storage; the result has no shredded child.
  static TarnelResult<ArrayRef> merge_rows(const ArrayRef& typed, const std::optional<ArrayRef>& core,
                                           ExecutionCtx& ctx);

 private:
  explicit VariantArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Variant>::table;
