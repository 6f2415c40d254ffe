/*
 * Makes arbitrary bytes presentable, either with backslash escapes or, for a terminal, with
 * control characters replaced by U+FFFD. Both ways decode one code point at a time; an invalid
 * byte becomes \xNN in the first and U+FFFD in the second. The terminal text is produced in pieces
 * into a fixed buffer, with `pos` carrying the progress from call to call.
 */
#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "escape_text.hpp"
#include "tarnel/utils/escape.hpp"
#include "tarnel/utils/utf8.hpp"
#include "unicode_tables.hpp"
#include "utf8_encode.hpp"

namespace tarnel::escape_detail {
namespace {

using unicode_detail::CodePointRange;

// The ranges must be sorted and disjoint. The search finds the first range that starts after `c`,
// so only the one before it can contain `c`; there is none when `c` precedes them all.
bool in_ranges(const CodePointRange* ranges, std::size_t len, char32_t c) {
  const CodePointRange* end = ranges + len;
  const CodePointRange* it = std::upper_bound(
      ranges, end, c, [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return it != ranges && c <= (it - 1)->last;
}

}  // namespace

bool is_printable(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return true;
  return !in_ranges(unicode_detail::kNotPrintable, unicode_detail::kNotPrintable_len, c);
}

bool is_grapheme_extend(char32_t c) {
  // U+0300 is the first code point with this property, so lower ones skip the search.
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
  // A combining mark at the start would merge with whatever is printed before the text; later ones
  // stay as they are.
  if (!is_printable(c) || (first && is_grapheme_extend(c))) {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    return;
  }
  append_utf8(out, c);
}

void append_escaped(std::string& out, std::string_view text, Quotes quotes) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    if (const std::optional<char32_t> c = decode_code_point(text, pos)) {
      append_escaped_char(out, *c, start == 0, quotes);
    } else {
      // The failed decode moved `pos` by one byte, so each bad byte gets its own escape, such as
      // \xff, and decoding resumes at the next.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(text[start]));
    }
  }
}

}  // namespace tarnel::escape_detail

namespace tarnel {

void display_escaped(std::string& out, std::string_view text) {
  escape_detail::append_escaped(out, text, escape_detail::Quotes::Both);
}

bool is_terminal_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

// Returns the bytes written and moves `pos` only past code points that were written whole, so a
// further call continues there. `out` needs room for 4 bytes to guarantee progress.
size_t write_terminal_text(std::string_view text, size_t& pos, std::span<char> out, TerminalLayout layout) noexcept {
  size_t written = 0;
  while (pos < text.size()) {
    size_t next = pos;
    char32_t c = next_code_point(text, next);
    const bool own_layout = layout == TerminalLayout::Kept && (c == U'\n' || c == U'\t');
    if (is_terminal_control(c) && !own_layout) c = kReplacementCharacter;
    char bytes[4];
    // Measured after the replacement, which can be longer than its source: a one-byte control
    // character becomes three bytes.
    const size_t size = utf8_detail::encode_utf8(c, bytes);
    if (out.size() - written < size) break;
    std::copy_n(bytes, size, out.data() + written);
    written += size;
    pos = next;
  }
  return written;
}

void append_terminal_text(std::string& out, std::string_view text, TerminalLayout layout) {
  char piece[256];
  // The buffer holds more than one code point, so every pass advances and the loop ends.
  for (size_t pos = 0; pos < text.size();) out.append(piece, write_terminal_text(text, pos, piece, layout));
}

std::string terminal_text(std::string_view text, TerminalLayout layout) {
  std::string out;
  append_terminal_text(out, text, layout);
  return out;
}

}  // namespace tarnel
