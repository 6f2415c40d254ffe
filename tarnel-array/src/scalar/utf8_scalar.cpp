/*
 * Provides a checked view of a text scalar, with casting and printing, and two functions that
 * replace a string's last character by the next code point. The view borrows its text, so the
 * value it was made from must outlive it. Both increment functions decode the last character, test
 * that a successor exists and re-encode it; one may lengthen the text, the other keeps its byte
 * length.
 */
#include "tarnel/array/scalar/utf8_scalar.hpp"

#include <fmt/format.h>

#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

TarnelResult<Utf8Scalar> Utf8Scalar::try_new(const DType& dtype, const std::optional<ScalarValue>& value) {
  if (!dtype.is_utf8()) {
    return TarnelError::other(fmt::format("Can only construct utf8 scalar from utf8 dtype, found {}", dtype));
  }
  return Utf8Scalar(dtype, value ? &value->as_utf8() : nullptr);
}

// Unlike try_new, this hands back a BufferString of its own instead of a view. A null scalar is a
// success with an empty optional; just a wrong type is an error.
TarnelResult<std::optional<BufferString>> Utf8Scalar::try_from_scalar(const Scalar& scalar) {
  if (!scalar.dtype().is_utf8()) {
    return TarnelError::other(fmt::format("Expected utf8 scalar, got {}", scalar.dtype()));
  }
  if (scalar.is_null()) return std::optional<BufferString>{};
  return std::optional<BufferString>{scalar.value()->as_utf8()};
}

TarnelResult<Scalar> Utf8Scalar::cast(const DType& target) const {
  if (!target.is_utf8()) {
    return TarnelError::other(fmt::format(
        "Cannot cast utf8 to {}: UTF-8 scalars can only be cast to UTF-8 types with different nullability", target));
  }
  // The view must not be null here: the pointer is wrapped in an optional so that tarnel_expect
  // stops on a null one.
  const BufferString* v = tarnel_expect(value_ ? std::optional(value_) : std::nullopt, "nullness handled in Scalar::cast");
  return Scalar::try_new(target, ScalarValue::utf8(*v));
}

void Utf8Scalar::fmt_display(std::string& out) const {
  if (value_ == nullptr) {
    out += "null";
    return;
  }
  // The quotes tell the text "null" apart from a null scalar.
  out += '"';
  out += value_->as_str();
  out += '"';
}

namespace {

struct LastChar {
  size_t start;  // byte offset of its first byte
  char32_t code;
};

// The last character of valid UTF-8 text that is not empty.
LastChar last_char(std::string_view text) {
  // On empty text this subtraction would wrap, so both callers return early for it. The loop then
  // steps back over continuation bytes, which have the form 10xxxxxx.
  size_t start = text.size() - 1;
  while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
  const auto lead = static_cast<uint8_t>(text[start]);
  const size_t len = text.size() - start;
  // The masks strip the length marker from the lead byte, and each later byte adds six bits. For
  // C3 A9, the lead gives 3, and (3 << 6) | 0x29 is 0xE9.
  char32_t code = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
  for (size_t i = start + 1; i < text.size(); ++i) code = (code << 6) | (static_cast<uint8_t>(text[i]) & 0x3F);
  return {start, code};
}

// Surrogates, 0xD800 to 0xDFFF, are not characters and have no valid UTF-8 form.
bool is_char(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Does not test `c` itself, so callers run is_char first. U+20AC takes the three-byte branch and
// gives E2 82 AC.
void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// The flag is false when the last character has no direct successor, as for U+D7FF or U+10FFFF,
// and the text then comes back unchanged. Empty text is also unchanged but reports true. "ab"
// becomes "ac".
IncrementedText increment_last_char(std::string text) {
  if (text.empty()) return {std::move(text), true};
  const LastChar last = last_char(text);
  if (!is_char(last.code + 1)) return {std::move(text), false};
  text.resize(last.start);
  // The new character may need one byte more than the old: 0x7F becomes the two bytes of 0x80.
  append_utf8(last.code + 1, text);
  return {std::move(text), true};
}

// There is no flag: text that cannot be incremented within its length is returned as it was, which
// a caller can detect by comparing.
BufferString increment_last_char_in_place(BufferString text) {
  if (text.is_empty()) return text;
  const LastChar last = last_char(text.as_str());
  const char32_t next = last.code + 1;
  // The successor must exist and encode in as many bytes as the character.
  if (!is_char(next) || last.code == 0x7F || last.code == 0x7FF || last.code == 0xFFFF) return text;
  std::string encoded;
  append_utf8(next, encoded);
  // `last` holds an offset and not a pointer, so it stays usable after `text` is moved from.
  BufferMut<uint8_t> bytes = std::move(text).into_inner().into_mut();
  std::copy(encoded.begin(), encoded.end(), bytes.data() + last.start);
  return tarnel_expect(BufferString::try_from_buffer(std::move(bytes).freeze()),
                       "incrementing a character keeps the text UTF-8");
}

}  // namespace tarnel
