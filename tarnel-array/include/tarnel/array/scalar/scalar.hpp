#pragma once
// `Scalar`: one value together with its logical type. Every scalar built
// through `Scalar::try_new` (and so through every constructor here) holds a
// value that `Scalar::validate` accepts for its type; the typed views rely on
// that. Copying a scalar copies its value (strings and bytes share their
// buffers) and shares the nested parts of its type.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/scalar/binary_scalar.hpp"
#include "tarnel/array/scalar/bool_scalar.hpp"
#include "tarnel/array/scalar/decimal_scalar.hpp"
#include "tarnel/array/scalar/ext_scalar.hpp"
#include "tarnel/array/scalar/list_scalar.hpp"
#include "tarnel/array/scalar/primitive_scalar.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"
#include "tarnel/array/scalar/struct_scalar.hpp"
#include "tarnel/array/scalar/utf8_scalar.hpp"
#include "tarnel/array/scalar/variant_scalar.hpp"

namespace tarnel {

enum class ListKind : uint8_t { List, FixedSizeList };

class Scalar {
 public:
  // The null scalar of the Null type.
  Scalar() noexcept = default;

  // ---- Construction --------------------------------------------------------------
  // Validates the value against the type; the error is of kind Other.
  static TarnelResult<Scalar> try_new(DType dtype, std::optional<ScalarValue> value);
  static TarnelResult<void> validate(const DType& dtype, const std::optional<ScalarValue>& value);

  // The convenience constructors below are for arguments known to be valid:
  // a rejection is a programming error and stops the program.

  // Stops for a type that is not nullable (looked at through extensions).
  static Scalar null(DType dtype);
  static Scalar boolean(bool value, Nullability n);
  static Scalar primitive(PValue value, PType ptype, Nullability n);
  // A native value fits its own type of either nullability.
  template <NativePType T>
  static Scalar primitive(T value, Nullability n);
  static Scalar decimal(DecimalValue value, DecimalDType decimal, Nullability n);
  // The same for values that may come from a file or a query: a value the
  // type refuses (beyond the precision) is an error of kind Other.
  static TarnelResult<Scalar> try_decimal(DecimalValue value, DecimalDType decimal, Nullability n);
  // Variant(NonNullable) holding `nested`.
  static Scalar variant(Scalar nested);
  // `storage` must be of exactly the extension's storage type.
  static Scalar extension(ExtDTypeRef ext, Scalar storage);
  // The same for storage values that may come from a file or a query: a
  // storage type other than the extension's, or a value the extension
  // refuses (a timestamp past the calendar), is an error of kind Other.
  static TarnelResult<Scalar> try_extension(ExtDTypeRef ext, Scalar storage);
  // Every child must be of exactly the element type (nullability included);
  // a fixed-size list takes the number of children as its size.
  static Scalar create_list(DType element, std::vector<Scalar> children, Nullability n, ListKind kind);
  static Scalar list(DType element, std::vector<Scalar> children, Nullability n) {
    return create_list(std::move(element), std::move(children), n, ListKind::List);
  }
  // One child per field, each of exactly the field's type.
  static Scalar struct_(DType dtype, std::vector<Scalar> children);
  // The same without any check, for internal states whose shape is fixed.
  static Scalar struct_unchecked(DType dtype, std::vector<Scalar> children);
  // Not checked: the caller passes a Bool type.
  static Scalar from_optional_bool(DType dtype, std::optional<bool> value);

  static Scalar from_bool(bool value);
  // Copies the text into a new buffer; it must be valid UTF-8.
  static Scalar from_str(std::string_view text);
  // Primitive(T, NonNullable) holding `value`.
  template <NativePType T>
  static Scalar from(T value);
  static Scalar from_u8(uint8_t v) { return from(v); }
  static Scalar from_u16(uint16_t v) { return from(v); }
  static Scalar from_u32(uint32_t v) { return from(v); }
  static Scalar from_u64(uint64_t v) { return from(v); }
  static Scalar from_i8(int8_t v) { return from(v); }
  static Scalar from_i16(int16_t v) { return from(v); }
  static Scalar from_i32(int32_t v) { return from(v); }
  static Scalar from_i64(int64_t v) { return from(v); }
  static Scalar from_f16(f16 v) { return from(v); }
  static Scalar from_f32(float v) { return from(v); }
  static Scalar from_f64(double v) { return from(v); }

  // The zero (default) value of a type with a copy of it, not validated.
  static Scalar zero_value(const DType& dtype);
  static Scalar default_value(const DType& dtype);

  // ---- Parts ---------------------------------------------------------------------
  const DType& dtype() const noexcept { return dtype_; }
  const std::optional<ScalarValue>& value() const noexcept { return value_; }
  bool is_null() const noexcept { return !value_.has_value(); }
  bool is_valid() const noexcept { return value_.has_value(); }
  std::optional<ScalarValue> into_value() && noexcept { return std::move(value_); }

  // The same value under the nullable form of the type.
  Scalar into_nullable() &&;

  // ---- Typed views -----------------------------------------------------------------
  // The caller asserts the kind: a scalar of another kind stops the program
  // ("Failed to convert scalar to bool", ...). The `_opt` forms give none.
  BoolScalar as_bool() const;
  PrimitiveScalar as_primitive() const;
  DecimalScalar as_decimal() const;
  Utf8Scalar as_utf8() const;
  BinaryScalar as_binary() const;
  // List and FixedSizeList.
  ListScalar as_list() const;
  StructScalar as_struct() const;
  VariantScalar as_variant() const;
  ExtScalar as_extension() const;
  std::optional<BoolScalar> as_bool_opt() const;
  std::optional<PrimitiveScalar> as_primitive_opt() const;
  std::optional<Utf8Scalar> as_utf8_opt() const;
  std::optional<BinaryScalar> as_binary_opt() const;

  // ---- Native reads --------------------------------------------------------------------
  TarnelResult<bool> try_into_bool() const;
  // Any primitive value converted to T with the checked rules (floats truncate
  // toward zero); a null scalar or another kind is an error. The type is not
  // consulted.
  template <NativePType T>
  TarnelResult<T> try_into() const;
  TarnelResult<uint8_t> try_into_u8() const { return try_into<uint8_t>(); }
  TarnelResult<uint16_t> try_into_u16() const { return try_into<uint16_t>(); }
  TarnelResult<uint32_t> try_into_u32() const { return try_into<uint32_t>(); }
  TarnelResult<uint64_t> try_into_u64() const { return try_into<uint64_t>(); }
  TarnelResult<int8_t> try_into_i8() const { return try_into<int8_t>(); }
  TarnelResult<int16_t> try_into_i16() const { return try_into<int16_t>(); }
  TarnelResult<int32_t> try_into_i32() const { return try_into<int32_t>(); }
  TarnelResult<int64_t> try_into_i64() const { return try_into<int64_t>(); }
  TarnelResult<f16> try_into_f16() const { return try_into<f16>(); }
  TarnelResult<float> try_into_f32() const { return try_into<float>(); }
  TarnelResult<double> try_into_f64() const { return try_into<double>(); }
  // The fallible read for offsets, indices and counts that come from input.
  TarnelResult<size_t> try_into_usize() const;
  // The bytes of a Binary scalar, none when null; another type is an error.
  TarnelResult<std::optional<ByteBuffer>> try_into_binary() const;

  // ---- Conversions ------------------------------------------------------------------------
  // A primitive scalar as another primitive type of the same byte width, same bits.
  TarnelResult<Scalar> reinterpret(PType target) const;
  // This value as a scalar of `target` (identity, nullability, nulls,
  // extension targets, then the cast of this scalar's kind).
  TarnelResult<Scalar> cast(const DType& target) const;

  // ---- Comparison -----------------------------------------------------------------------------
  // Types equal ignoring nullability, then equal values (two nulls are equal).
  friend bool operator==(const Scalar& a, const Scalar& b);
  // Unordered unless the types are equal ignoring nullability; a null sorts first.
  std::partial_ordering partial_cmp(const Scalar& other) const;
  friend std::partial_ordering operator<=>(const Scalar& a, const Scalar& b) { return a.partial_cmp(b); }

  // None for a null scalar.
  std::optional<bool> is_zero() const;

  // ---- Text ---------------------------------------------------------------------------------------
  // "null", "true", "5i32", "\"text\"", "[1i32, null]", "{a: 1i32}", ...
  std::string to_string() const;
  void fmt_display(std::string& out) const;
  // Scalar { dtype: ..., value: ... }
  void fmt_debug(DebugWriter& w) const;
  // The type without its nullability, a word telling null from present, then
  // the value: scalars that differ only in nullability hash alike.
  void hash(Hasher& h) const;

 private:
  friend class ListScalar;
  friend class StructScalar;
  friend struct scalar_detail::ValueAccess;
  // No validation: for values that are valid by construction.
  Scalar(DType dtype, std::optional<ScalarValue> value) noexcept
      : dtype_(std::move(dtype)), value_(std::move(value)) {}

  DType dtype_;
  std::optional<ScalarValue> value_;
};

// ---- Template definitions -------------------------------------------------------------------

template <NativePType T>
Scalar Scalar::primitive(T value, Nullability n) {
  return tarnel_expect(try_new(DType::primitive(ptype_of<T>, n), ScalarValue::primitive(value)),
                       "somehow unable to construct a primitive `Scalar` from a native type");
}

template <NativePType T>
Scalar Scalar::from(T value) {
  return primitive(value, Nullability::NonNullable);
}

namespace scalar_detail {
TarnelError null_extract_error();
TarnelError expected_primitive_error(const DType& dtype);
}  // namespace scalar_detail

template <NativePType T>
TarnelResult<T> Scalar::try_into() const {
  if (!value_) return scalar_detail::null_extract_error();
  const PValue* p = value_->get_if<PValue>();
  if (p == nullptr) return scalar_detail::expected_primitive_error(dtype_);
  return p->cast<T>();
}

}  // namespace tarnel

template <>
struct fmt::formatter<tarnel::Scalar> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const tarnel::Scalar& s, Ctx& ctx) const {
    const std::string text = s.to_string();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
