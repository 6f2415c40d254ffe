#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "escape_text.hpp"
#include "tarnel/utils/escape.hpp"
#include "unicode_tables.hpp"

namespace tarnel::escape_detail {
namespace {

using unicode_detail::CodePointRange;

bool in_ranges(const CodePointRange* ranges, std::size_t len, char32_t c) {
  const CodePointRange* end = ranges + len;
  const CodePointRange* it = std::upper_bound(
      ranges, end, c, [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return it != ranges && c <= (it - 1)->last;
}

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// One UTF-8 sequence at the start of `s`, or none when it is malformed
// (overlong, surrogate, beyond U+10FFFF or truncated).
std::optional<Decoded> decode_utf8(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

bool is_printable(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return true;
  return !in_ranges(unicode_detail::kNotPrintable, unicode_detail::kNotPrintable_len, c);
}

bool is_grapheme_extend(char32_t c) {
  if (c < 0x300) return false;
  return in_ranges(unicode_detail::kGraphemeExtend, unicode_detail::kGraphemeExtend_len, c);
}

void append_escaped_char(std::string& out, char32_t c, bool first, Quotes quotes) {
  switch (c) {
    case U'\0': out += "\\0"; return;
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\\': out += "\\\\"; return;
    case U'"':
      out += quotes == Quotes::Single ? "\"" : "\\\"";
      return;
    case U'\'':
      out += quotes == Quotes::Double ? "'" : "\\'";
      return;
    default: break;
  }
  if (!is_printable(c) || (first && is_grapheme_extend(c))) {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    return;
  }
  append_utf8(out, c);
}

void append_escaped(std::string& out, std::string_view text, Quotes quotes) {
  bool first = true;
  while (!text.empty()) {
    const std::optional<Decoded> d = decode_utf8(text);
    if (!d) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
    } else {
      append_escaped_char(out, d->code_point, first, quotes);
      text.remove_prefix(d->length);
    }
    first = false;
  }
}

}  // namespace tarnel::escape_detail

namespace tarnel {

void display_escaped(std::string& out, std::string_view text) {
  escape_detail::append_escaped(out, text, escape_detail::Quotes::Both);
}

}  // namespace tarnel
