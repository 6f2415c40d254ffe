// Shortening string and byte-string values to bounds of at most n bytes.
#include "tarnel/array/aggregate_fn/fns/bounded.hpp"

namespace tarnel {

namespace {

bool is_continuation(uint8_t byte) { return (byte & 0xc0) == 0x80; }

// The code point of one UTF-8 character and its encoded length.
char32_t decode_char(std::span<const uint8_t> c) {
  switch (c.size()) {
    case 1: return c[0];
    case 2: return (char32_t{c[0] & 0x1fu} << 6) | (c[1] & 0x3fu);
    case 3: return (char32_t{c[0] & 0x0fu} << 12) | (char32_t{c[1] & 0x3fu} << 6) | (c[2] & 0x3fu);
    default:
      return (char32_t{c[0] & 0x07u} << 18) | (char32_t{c[1] & 0x3fu} << 12) | (char32_t{c[2] & 0x3fu} << 6) |
             (c[3] & 0x3fu);
  }
}

void encode_char(char32_t cp, size_t len, uint8_t* out) {
  switch (len) {
    case 1: out[0] = static_cast<uint8_t>(cp); break;
    case 2:
      out[0] = static_cast<uint8_t>(0xc0 | (cp >> 6));
      out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3f));
      break;
    case 3:
      out[0] = static_cast<uint8_t>(0xe0 | (cp >> 12));
      out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3f));
      out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3f));
      break;
    default:
      out[0] = static_cast<uint8_t>(0xf0 | (cp >> 18));
      out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3f));
      out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3f));
      out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3f));
      break;
  }
}

}  // namespace

std::span<const uint8_t> truncate_utf8_lower_bound(std::span<const uint8_t> text, uint64_t n) {
  if (text.size() <= n) return text;
  // A character is at most four bytes, so a boundary lies at most three back.
  for (uint64_t cut = n, back = 0; back <= 3 && back <= n; ++back, --cut) {
    if (!is_continuation(text[cut])) return text.first(cut);
    if (cut == 0) break;
  }
  // Not UTF-8 after all (a corrupt input): the empty string still bounds it from below.
  return text.first(0);
}

std::optional<std::vector<uint8_t>> truncate_utf8_upper_bound(std::span<const uint8_t> text, uint64_t n) {
  const std::span<const uint8_t> prefix = truncate_utf8_lower_bound(text, n);
  if (prefix.empty()) return std::nullopt;
  size_t start = prefix.size() - 1;
  while (start > 0 && is_continuation(prefix[start])) --start;
  const size_t len = prefix.size() - start;
  const char32_t last = decode_char(prefix.subspan(start));
  // Past the last code point of each encoded length there is none of that length.
  if (last == 0x7f || last == 0x7ff || last == 0xd7ff || last == 0xffff || last == 0x10ffff) return std::nullopt;
  std::vector<uint8_t> out(prefix.begin(), prefix.end());
  encode_char(last + 1, len, out.data() + start);
  return out;
}

std::optional<std::vector<uint8_t>> binary_upper_bound(std::span<const uint8_t> bytes, uint64_t n) {
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(n, bytes.size())));
  for (size_t i = out.size(); i-- > 0;) {
    if (out[i] != 0xff) {
      ++out[i];
      return out;
    }
    out[i] = 0x00;
  }
  return std::nullopt;
}

}  // namespace tarnel
