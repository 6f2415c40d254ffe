#pragma once
// `ScalarValue`: the value part of a scalar, without its type. A null is never
// a value: wherever a value may be null the system holds an optional one.
// The type decides how a value reads (an extension scalar holds its storage
// type's value; list, fixed-size list and struct values are all tuples).

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tarnel/array/scalar/decimal_value.hpp"
#include "tarnel/array/scalar/pvalue.hpp"
#include "tarnel/buffer/buffer_string.hpp"
#include "tarnel/buffer/byte_buffer.hpp"

namespace tarnel {

class DebugWriter;
class Hasher;
class DType;
class Scalar;

namespace scalar_detail {
struct ValueAccess;

// The nested scalar of a variant value, owned and deep-copied with it.
class BoxedScalar {
 public:
  explicit BoxedScalar(Scalar scalar);
  BoxedScalar(const BoxedScalar& other);
  BoxedScalar(BoxedScalar&& other) noexcept;
  BoxedScalar& operator=(const BoxedScalar& other);
  BoxedScalar& operator=(BoxedScalar&& other) noexcept;
  ~BoxedScalar();

  const Scalar& get() const noexcept { return *scalar_; }
  Scalar& get_mut() noexcept { return *scalar_; }

 private:
  std::unique_ptr<Scalar> scalar_;
};
}  // namespace scalar_detail

class ScalarValue {
 public:
  // The variants, in this order; the tag is the position.
  enum class Kind : uint8_t { Bool = 0, Primitive, Decimal, Utf8, Binary, Tuple, Variant };
  // The elements of a list or fixed-size list, or the fields of a struct in
  // field order; an absent element is a null element.
  using Tuple = std::vector<std::optional<ScalarValue>>;

  static ScalarValue boolean(bool value) { return ScalarValue(Storage(std::in_place_index<0>, value)); }
  static ScalarValue primitive(PValue value) { return ScalarValue(Storage(std::in_place_index<1>, value)); }
  static ScalarValue decimal(DecimalValue value) { return ScalarValue(Storage(std::in_place_index<2>, value)); }
  static ScalarValue utf8(BufferString value) { return ScalarValue(Storage(std::in_place_index<3>, std::move(value))); }
  static ScalarValue binary(ByteBuffer value) { return ScalarValue(Storage(std::in_place_index<4>, std::move(value))); }
  static ScalarValue tuple(Tuple elements) { return ScalarValue(Storage(std::in_place_index<5>, std::move(elements))); }
  static ScalarValue variant(Scalar nested);

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_primitive() const noexcept { return kind() == Kind::Primitive; }
  bool is_decimal() const noexcept { return kind() == Kind::Decimal; }
  bool is_utf8() const noexcept { return kind() == Kind::Utf8; }
  bool is_binary() const noexcept { return kind() == Kind::Binary; }
  bool is_tuple() const noexcept { return kind() == Kind::Tuple; }
  bool is_variant() const noexcept { return kind() == Kind::Variant; }

  // Payload accessors: the caller knows the variant; another one is a
  // programming error that stops with "ScalarValue is not a <Variant>".
  bool as_bool() const;
  PValue as_primitive() const;
  const DecimalValue& as_decimal() const;
  const BufferString& as_utf8() const;
  const ByteBuffer& as_binary() const;
  const Tuple& as_tuple() const;
  const Scalar& as_variant() const;
  BufferString into_utf8() &&;
  ByteBuffer into_binary() &&;

  // The payload, or null for another variant: for readers that cannot rule
  // the other variants out.
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&value_);
  }

  // Values of different variants are unequal. Primitives compare with the
  // `PValue` rules, decimals by number whatever their widths, strings and
  // bytes by content, tuples element by element, variants as scalars.
  friend bool operator==(const ScalarValue& a, const ScalarValue& b);

  // Orders two optional values under `dtype` (which is only consulted for
  // tuples): a null sorts first; different variants, two variants, and
  // tuples that do not match their type are unordered.
  static std::partial_ordering partial_cmp(const DType& dtype, const std::optional<ScalarValue>& a,
                                           const std::optional<ScalarValue>& b);

  // The zero of a type (an extension's is its storage type's); the Null type
  // has none, and asking for it is a programming error.
  static ScalarValue zero_value(const DType& dtype);
  // Null for a nullable type; otherwise the zero, with nullable fields of
  // structs and elements of fixed-size lists left null.
  static std::optional<ScalarValue> default_value(const DType& dtype);

  // The form used inside messages: strings and bytes longer than 10 are
  // shortened to their first and last five, as in "hello..world".
  std::string to_string() const;
  void fmt_display(std::string& out) const;
  void fmt_debug(DebugWriter& w) const;
  // Equal values (for one type) feed equal sequences: integers and decimals
  // by number whatever their width.
  void hash(Hasher& h) const;

 private:
  friend class Scalar;
  friend struct scalar_detail::ValueAccess;
  using Storage =
      std::variant<bool, PValue, DecimalValue, BufferString, ByteBuffer, Tuple, scalar_detail::BoxedScalar>;
  explicit ScalarValue(Storage value) : value_(std::move(value)) {}

  Storage value_;
};

// Displays an optional value, "null" when absent.
void fmt_display_optional(const std::optional<ScalarValue>& value, std::string& out);

}  // namespace tarnel
