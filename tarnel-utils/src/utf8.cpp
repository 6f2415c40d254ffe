/*
 * Validates, decodes and encodes UTF-8. The validator and the decoder share sequence_width and
 * second_byte_range, so they accept the same sequences: the lead byte sets the length and the
 * bounds of the second byte, and later bytes need only be continuations. The validator reports
 * where a text breaks, while the decoder steps over one bad byte so that its caller can go on.
 */
#include "tarnel/utils/utf8.hpp"

#include <cstring>

#include "utf8_encode.hpp"

#include <fmt/format.h>

namespace tarnel {

namespace {

constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Bounds of the second byte of a sequence that starts with `first`, which
// exclude overlong forms, surrogates and code points above U+10FFFF.
struct SecondByteRange {
  uint8_t lo;
  uint8_t hi;
};

// E0 A0 80 is U+0800, the first code point that needs three bytes, so a lower second byte would be
// overlong. ED 9F BF is U+D7FF, the last one before the surrogates.
SecondByteRange second_byte_range(uint8_t first) {
  switch (first) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

// Bytes in the sequence that `first` starts; 0 for a byte that cannot start one.
size_t sequence_width(uint8_t first) {
  if (first < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (first >= 0xC2 && first <= 0xDF) return 2;
  if (first >= 0xE0 && first <= 0xEF) return 3;
  if (first >= 0xF0 && first <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::optional<Utf8Error> validate_utf8(std::span<const uint8_t> bytes) noexcept {
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // Text is mostly ASCII: skip it eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & HIGH_BITS) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const uint8_t first = p[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    const size_t width = sequence_width(first);
    if (width == 0) return Utf8Error{i, 1};
    // No length means that the text ended inside a sequence that was valid so far.
    if (i + 1 >= n) return Utf8Error{i, std::nullopt};
    const SecondByteRange range = second_byte_range(first);
    if (p[i + 1] < range.lo || p[i + 1] > range.hi) return Utf8Error{i, 1};
    for (size_t k = 2; k < width; ++k) {
      if (i + k >= n) return Utf8Error{i, std::nullopt};
      // For E6 97 41 the check fails at k = 2, so the error covers the two bytes before 41.
      if (!is_continuation(p[i + k])) return Utf8Error{i, static_cast<uint8_t>(k)};
    }
    i += width;
  }
  return std::nullopt;
}

// pos must be below text.size(), since the lead byte is read unchecked. A truncated E6 97 fails
// twice, once for each byte.
std::optional<char32_t> decode_code_point(std::string_view text, size_t& pos) noexcept {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + pos;
  const size_t left = text.size() - pos;
  const size_t width = sequence_width(p[0]);
  if (width == 1) {
    ++pos;
    return p[0];
  }
  const auto broken = [&pos] {
    ++pos;
    return std::nullopt;
  };
  if (width == 0 || left < width) return broken();
  const SecondByteRange range = second_byte_range(p[0]);
  if (p[1] < range.lo || p[1] > range.hi) return broken();
  for (size_t k = 2; k < width; ++k) {
    if (!is_continuation(p[k])) return broken();
  }
  // The lead byte keeps 7 - width bits of the code point.
  char32_t c = p[0] & (0x7F >> width);
  // E2 82 AC gives 0x2, then 0x02 and 0x2C, which join to 0x20AC.
  for (size_t k = 1; k < width; ++k) c = (c << 6) | (p[k] & 0x3F);
  pos += width;
  return c;
}

}  // namespace tarnel

namespace tarnel::utf8_detail {

size_t encode_utf8(char32_t c, char* out) noexcept {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace tarnel::utf8_detail

namespace tarnel {

void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, utf8_detail::encode_utf8(c, bytes));
}

// The presence of error_len picks the wording: a bad sequence or an incomplete one.
TarnelError invalid_utf8_error(const Utf8Error& error) {
  const std::string detail =
      error.error_len ? fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_len, error.valid_up_to)
                      : fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
  return TarnelError::other(fmt::format("invalid utf-8: {}", detail));
}

}  // namespace tarnel
