#pragma once
// `PrimitiveScalar`: the view of a primitive scalar with its value already
// read as the view's own primitive type, and the native reads kernels use.
//
//     typed_value<T>()      the view's own type T; another T is a programming error
//     try_typed_value<T>()  the same, another T is an error
//     as<T>()               any view, converted to T; a value T cannot hold stops

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/scalar/pvalue.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"

namespace tarnel {

class Scalar;

namespace scalar_detail {
[[noreturn]] void stop_typed_read(PType actual, PType requested);
TarnelError typed_read_error(PType actual, PType requested);
[[noreturn]] void stop_out_of_range(PType actual, std::string_view requested);
// "cast {actual} to {requested}: value out of range", for reads that may meet such a value.
TarnelError out_of_range_error(PType actual, std::string_view requested);
}  // namespace scalar_detail

class PrimitiveScalar {
 public:
  // "Cannot convert DType {} into PType" for a type of another kind; a value
  // that does not read as the type gives the conversion's error.
  static TarnelResult<PrimitiveScalar> try_new(const DType& dtype, const std::optional<ScalarValue>& value);

  const DType& dtype() const noexcept { return *dtype_; }
  PType ptype() const noexcept { return ptype_; }
  // Always of the view's type when present.
  std::optional<PValue> pvalue() const noexcept { return pvalue_; }
  bool is_null() const noexcept { return !pvalue_.has_value(); }

  template <NativePType T>
  std::optional<T> typed_value() const {
    if (ptype_ != ptype_of<T>) [[unlikely]]
      scalar_detail::stop_typed_read(ptype_, ptype_of<T>);
    if (!pvalue_) return std::nullopt;
    TarnelResult<T> v = pvalue_->cast<T>();
    if (!v.ok()) return std::nullopt;
    return std::move(v).value();
  }

  template <NativePType T>
  TarnelResult<std::optional<T>> try_typed_value() const {
    if (ptype_ != ptype_of<T>) return scalar_detail::typed_read_error(ptype_, ptype_of<T>);
    if (!pvalue_) return std::optional<T>{};
    TN_ASSIGN_OR_RETURN(T v, pvalue_->cast<T>());
    return std::optional<T>{v};
  }

  // F16 never converts to a signed integer; float targets never refuse.
  template <NativePType T>
  std::optional<T> as() const {
    if (!pvalue_) return std::nullopt;
    TarnelResult<T> v = pvalue_->cast<T>();
    if (!v.ok()) [[unlikely]]
      scalar_detail::stop_out_of_range(ptype_, ptype_name(ptype_of<T>));
    return std::move(v).value();
  }
  // Follows the u64 rule.
  std::optional<size_t> as_usize() const;

#define TN_PRIMITIVE_SCALAR_READS(T, name)                                                          \
  std::optional<T> typed_value_##name() const { return typed_value<T>(); }                          \
  TarnelResult<std::optional<T>> try_typed_value_##name() const { return try_typed_value<T>(); } \
  std::optional<T> as_##name() const { return as<T>(); }
  TN_PRIMITIVE_SCALAR_READS(uint8_t, u8)
  TN_PRIMITIVE_SCALAR_READS(uint16_t, u16)
  TN_PRIMITIVE_SCALAR_READS(uint32_t, u32)
  TN_PRIMITIVE_SCALAR_READS(uint64_t, u64)
  TN_PRIMITIVE_SCALAR_READS(int8_t, i8)
  TN_PRIMITIVE_SCALAR_READS(int16_t, i16)
  TN_PRIMITIVE_SCALAR_READS(int32_t, i32)
  TN_PRIMITIVE_SCALAR_READS(int64_t, i64)
  TN_PRIMITIVE_SCALAR_READS(f16, f16)
  TN_PRIMITIVE_SCALAR_READS(float, f32)
  TN_PRIMITIVE_SCALAR_READS(double, f64)
#undef TN_PRIMITIVE_SCALAR_READS

  // A present value to another primitive type (range checked for integers)
  // or, for an integer value, to a decimal type; nulls, nullability changes
  // and extension targets are `Scalar::cast`'s.
  TarnelResult<Scalar> cast(const DType& target) const;

  // "null" or the value's display form, "5i32".
  void fmt_display(std::string& out) const;
  // PrimitiveScalar { dtype: ..., ptype: ..., pvalue: ... }
  void fmt_debug(DebugWriter& w) const;

 private:
  PrimitiveScalar(const DType& dtype, PType ptype, std::optional<PValue> pvalue) noexcept
      : dtype_(&dtype), ptype_(ptype), pvalue_(pvalue) {}
  const DType* dtype_;
  PType ptype_;
  std::optional<PValue> pvalue_;
};

}  // namespace tarnel
