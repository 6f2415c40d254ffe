#pragma once
// `Utf8Scalar`: the view of a Utf8 scalar, borrowed from it, and the text
// increments that build upper bounds of strings.

#include <optional>
#include <string>
#include <string_view>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"

namespace tarnel {

class Scalar;

class Utf8Scalar {
 public:
  // "Can only construct utf8 scalar from utf8 dtype, found {}" for another kind.
  static TarnelResult<Utf8Scalar> try_new(const DType& dtype, const std::optional<ScalarValue>& value);
  // The text of a Utf8 scalar (shared), none when null; "Expected utf8
  // scalar, got {}" for another type.
  static TarnelResult<std::optional<BufferString>> try_from_scalar(const Scalar& scalar);

  const DType& dtype() const noexcept { return *dtype_; }
  // Null for a null scalar.
  const BufferString* value() const noexcept { return value_; }
  bool is_null() const noexcept { return value_ == nullptr; }

  // To Utf8 of either nullability only; nulls are handled by `Scalar::cast`.
  TarnelResult<Scalar> cast(const DType& target) const;

  // "null", or the whole text in double quotes.
  void fmt_display(std::string& out) const;

 private:
  Utf8Scalar(const DType& dtype, const BufferString* value) noexcept : dtype_(&dtype), value_(value) {}
  const DType* dtype_;
  const BufferString* value_;
};

struct IncrementedText {
  std::string text;
  // False when the last character has no successor; `text` is then unchanged.
  bool incremented;
};

// The text with its last character replaced by the next one (whose UTF-8
// form may be longer). Empty text counts as incremented.
IncrementedText increment_last_char(std::string text);

// As `increment_last_char`, but rewrites the last character's bytes in place
// (copying only when the bytes are shared); a character whose successor is
// longer or does not exist, and empty text, give the input back unchanged.
BufferString increment_last_char_in_place(BufferString text);

}  // namespace tarnel
