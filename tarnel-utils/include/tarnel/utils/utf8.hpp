#pragma once
// UTF-8 validation with the position of the first invalid sequence, and
// decoding and encoding one code point at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tarnel/error/error.hpp>

namespace tarnel {

struct Utf8Error {
  // Number of leading bytes that are valid UTF-8.
  size_t valid_up_to = 0;
  // Length (1 to 3) of the invalid sequence at `valid_up_to`; none when the
  // input ends inside a multi-byte sequence.
  std::optional<uint8_t> error_len;

  bool operator==(const Utf8Error&) const = default;
};

// The first error, or none when every byte belongs to a valid sequence.
// Overlong forms, surrogates and code points above U+10FFFF are invalid.
std::optional<Utf8Error> validate_utf8(std::span<const uint8_t> bytes) noexcept;
inline std::optional<Utf8Error> validate_utf8(std::string_view text) noexcept {
  return validate_utf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// "invalid utf-8: invalid utf-8 sequence of {n} bytes from index {i}" or
// "invalid utf-8: incomplete utf-8 byte sequence from index {i}".
TarnelError invalid_utf8_error(const Utf8Error& error);

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// The code point whose sequence starts at `pos` (below the text's size),
// moving `pos` past it; none, moving `pos` one byte, where no valid sequence
// starts there.
std::optional<char32_t> decode_code_point(std::string_view text, size_t& pos) noexcept;

// As `decode_code_point`, with U+FFFD for a byte that starts no valid sequence.
inline char32_t next_code_point(std::string_view text, size_t& pos) noexcept {
  return decode_code_point(text, pos).value_or(kReplacementCharacter);
}

// Appends the UTF-8 bytes of `c`, a code point outside the surrogates.
void append_utf8(std::string& out, char32_t c);

}  // namespace tarnel
