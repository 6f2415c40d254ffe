#pragma once
// Builders produce canonical arrays value by value. Each canonical form has
// its builder kind; callers hold them through this interface.
//
// Misuse of a builder (nulls into a non-nullable builder, a validity mask of
// the wrong length) stops the program; data of the wrong shape (a scalar of
// another type) is a returned error.

#include <cstdint>
#include <memory>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class Canonical;
class ExecutionCtx;
class Mask;
class Scalar;

// The identity of a concrete builder kind: the address of a tag that exists
// once per kind, so a downcast is one pointer comparison and needs no RTTI.
using BuilderKind = const void*;
template <class B>
struct BuilderKindTag {
  static constexpr char tag = 0;
};
template <class B>
constexpr BuilderKind builder_kind() {
  return &BuilderKindTag<B>::tag;
}

class ArrayBuilder {
 public:
  virtual ~ArrayBuilder() = default;

  // Every concrete builder reports `builder_kind<Itself>()`.
  virtual BuilderKind kind() const = 0;

  // The concrete builder, for appends that copy buffers in bulk.
  virtual const void* as_any() const = 0;
  virtual void* as_any_mut() = 0;
  virtual const DType& dtype() const = 0;
  virtual uint64_t len() const = 0;
  bool is_empty() const { return len() == 0; }

  void append_zero() { append_zeros(1); }
  virtual void append_zeros(uint64_t n) = 0;
  void append_null() { append_nulls(1); }
  virtual void append_nulls_unchecked(uint64_t n) = 0;
  // The builder's type must be nullable (a stop otherwise).
  virtual void append_nulls(uint64_t n);
  void append_default() { append_defaults(1); }
  // Nulls for a nullable type, zeros otherwise.
  virtual void append_defaults(uint64_t n);
  virtual TarnelResult<void> append_scalar(const Scalar& scalar) = 0;
  virtual void reserve(uint64_t additional) = 0;
  // For a nullable type the mask must have the builder's length (a stop
  // otherwise); a non-nullable builder ignores the mask.
  virtual TarnelResult<void> set_validity(const Mask& validity);
  virtual void set_validity_unchecked(const Mask& validity) = 0;
  virtual ArrayRef finish() = 0;
  // `finish` as its canonical variant.
  virtual Canonical finish_into_canonical();
  virtual TarnelResult<void> append_list_array(const ArrayRef& array, ExecutionCtx& ctx);
  virtual TarnelResult<void> append_listview_array(const ArrayRef& array, ExecutionCtx& ctx);
};

// The builder as its concrete kind B, or null when it is of another kind.
template <class B>
B* builder_as(ArrayBuilder& builder) {
  return builder.kind() == builder_kind<B>() ? static_cast<B*>(&builder) : nullptr;
}
template <class B>
const B* builder_as(const ArrayBuilder& builder) {
  return builder.kind() == builder_kind<B>() ? static_cast<const B*>(&builder) : nullptr;
}

// An empty builder for `dtype`; `capacity` sizes the first allocations and
// never limits the rows. Types without a builder kind stop the program.
std::unique_ptr<ArrayBuilder> builder_with_capacity(const DType& dtype, uint64_t capacity);
// The same for types that come from files or users: a type with no builder
// kind anywhere inside it (variant, union) is a NotImplemented error.
TarnelResult<std::unique_ptr<ArrayBuilder>> try_builder_with_capacity(const DType& dtype, uint64_t capacity);
// Whether values of the type can be collected value by value: no variant or
// union anywhere inside, every struct field type decodable.
bool builder_exists_for(const DType& dtype);

}  // namespace tarnel
